// Test support for etcd: the throw-away servers the test command started (their addresses
// in the environment), servers of a test's own started through scripts/testenv/etcd.sh so
// the test may stop and restart them, and etcdctl to read what a process wrote.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::testing {

// The value of `variable` (one of etcd.sh's QUARNEL_ETCD_*), or nullopt when the test
// command did not set it; then the test fails when QUARNEL_REQUIRE_TESTENV is set and
// should skip otherwise.
std::optional<std::string> EtcdEnv(const char* variable);

// An etcd of the test's own (etcd.sh start DIR MODE), stopped and removed at the end.
class OwnEtcd {
 public:
  explicit OwnEtcd(const std::string& mode = "plain");
  ~OwnEtcd();
  OwnEtcd(const OwnEtcd&) = delete;
  OwnEtcd& operator=(const OwnEtcd&) = delete;

  bool started() const { return !vars_.empty(); }
  // A variable etcd.sh printed, as QUARNEL_ETCD_ADDR; empty when absent.
  std::string Var(const std::string& name) const;
  void Stop();
  // Stops member `n` (1 to 3) of a cluster.
  void StopMember(int n);
  bool Restart();
  // The PID of member `n` (1 to 3) as etcd.sh recorded it, for signals such as SIGSTOP;
  // -1 when there is none.
  int Pid(int n = 1) const;

 private:
  std::string Script(const std::string& args);

  std::string dir_;
  std::map<std::string, std::string> vars_;
};

// Runs etcdctl (API 3) against `endpoints` with `args`; `env` adds variables such as
// ETCDCTL_USER or ETCDCTL_CACERT. Returns its standard output, or nullopt when it failed.
std::optional<std::string> Etcdctl(const std::string& endpoints,
                                   const std::vector<std::string>& args,
                                   const std::vector<std::string>& env = {});

// A key read back with etcdctl.
struct EtcdEntry {
  std::string key;
  std::string value;
  int64_t lease = 0;
};

// Every key under `prefix`, through etcdctl's JSON output; nullopt when etcdctl failed.
std::optional<std::vector<EtcdEntry>> EtcdGetPrefix(const std::string& endpoints,
                                                    const std::string& prefix,
                                                    const std::vector<std::string>& env = {});

// The remaining and granted TTL of a lease in seconds; nullopt when etcdctl failed.
// A lease that no longer exists has a remaining TTL of -1.
std::optional<std::pair<int64_t, int64_t>> EtcdLeaseTtl(const std::string& endpoints, int64_t lease,
                                                        const std::vector<std::string>& env = {});

}  // namespace quarnel::testing
