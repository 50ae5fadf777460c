// The throw-away Redis servers of the test command (scripts/testenv/redis.sh): their
// addresses from the environment, redis-cli for the tests' own set-up and checks, and a
// single node of a test's own that it can stop and restart.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::testing {

struct RedisTestEnv {
  std::string addr;           // the single node, 127.0.0.1:port
  std::string password;       // of every server
  std::string cluster_addrs;  // the three masters, comma-separated
  std::string tls_addr;       // localhost:port
  std::string ca_file;        // signed the TLS node's certificate
  std::string other_ca_file;  // signed nothing the servers use

  // The servers the test command started; nullopt without them, which is a test failure
  // when QUARNEL_REQUIRE_TESTENV is set.
  static std::optional<RedisTestEnv> FromEnvironment();
};

// Runs redis-cli against `addr` (host:port) with `args`, the password passed through the
// environment; its standard output with the trailing line break removed. `extra` are
// further redis-cli options placed before the command (such as --tls).
std::string RedisCli(const std::string& addr, const std::string& password,
                     const std::vector<std::string>& args,
                     const std::vector<std::string>& extra = {});

// The number that follows `prefix` in the INFO `section` of the server at `addr`, as
// "master_repl_offset:" in "replication"; -1 when the prefix is not there.
long long InfoNumber(const std::string& addr, const std::string& password,
                     const std::string& section, const std::string& prefix);

// The count of calls of `command` (lower case, as "hget") on the server at `addr`, from
// INFO commandstats.
long long CommandCalls(const std::string& addr, const std::string& password,
                       const std::string& command);

// A loopback socket that accepts connections (the kernel does) but never reads or answers:
// a Redis that has stopped answering.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// A single Redis node with a password, of the test's own, in a temporary folder. Stopped
// and removed at the end.
class OwnRedis {
 public:
  OwnRedis();
  ~OwnRedis();
  OwnRedis(const OwnRedis&) = delete;
  OwnRedis& operator=(const OwnRedis&) = delete;

  bool started() const { return !addr_.empty(); }
  const std::string& addr() const { return addr_; }
  const std::string& password() const { return password_; }
  // The server's PID (for signals such as SIGSTOP); -1 when it is not running.
  int Pid() const;
  void Stop();
  void Restart();

 private:
  std::string dir_;
  std::string addr_;
  std::string password_;
};

// A Redis Cluster of the test's own (redis.sh start DIR cluster): three masters with a
// replica each, all with one password, and a node timeout of 2 s, so that a master that
// stops answering is replaced by its replica within a few seconds. Stopped and removed at
// the end.
class OwnRedisCluster {
 public:
  OwnRedisCluster();
  ~OwnRedisCluster();
  OwnRedisCluster(const OwnRedisCluster&) = delete;
  OwnRedisCluster& operator=(const OwnRedisCluster&) = delete;

  bool started() const { return masters_.size() == 3 && replicas_.size() == 3; }
  // host:port of the masters, and of their replicas in the same order, as at the start.
  const std::vector<std::string>& masters() const { return masters_; }
  const std::vector<std::string>& replicas() const { return replicas_; }
  const std::string& password() const { return password_; }
  // The PID of the server at `addr` (for signals); -1 when it is not one of the cluster's.
  int Pid(const std::string& addr) const;

 private:
  std::string dir_;
  std::vector<std::string> masters_, replicas_;
  std::string password_;
};

}  // namespace quarnel::testing
