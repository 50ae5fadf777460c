/*
 * Runs etcd for tests through a shell script and reads its contents back with etcdctl. An OwnEtcd
 * makes a temporary folder, has the script start servers there and keeps the variables it prints;
 * later calls pass the same folder to name those servers. The free functions take endpoints
 * instead, so they work on any etcd. EtcdGetPrefix and EtcdLeaseTtl both go through Etcdctl and
 * parse its JSON.
 */
#include "tests/support/etcd_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "frame/base/fd.h"
#include "tests/support/process.h"

namespace quarnel::testing {
namespace {

std::string Base64Decode(const std::string& in) {
  // Four characters decode to three bytes; the extra 3 leave room to spare.
  std::string out(in.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  // Malformed input gives an empty string, just as an empty value does.
  if (n < 0) return {};
  // The decoder counts padding as zero bytes.
  size_t padding = 0;
  for (size_t i = in.size(); i > 0 && in[i - 1] == '='; --i) ++padding;
  // "YQ==" decodes to n = 3 with two padding characters, so one byte stays: "a".
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace

std::optional<std::string> EtcdEnv(const char* variable) {
  const char* v = std::getenv(variable);
  if (v == nullptr || v[0] == '\0') {
    if (std::getenv("QUARNEL_REQUIRE_TESTENV") != nullptr) {
      ADD_FAILURE() << "QUARNEL_REQUIRE_TESTENV is set but " << variable << " is not";
    }
    return std::nullopt;
  }
  return std::string(v);
}

OwnEtcd::OwnEtcd(const std::string& mode) {
  char dir[] = "/tmp/quarnel_etcd_XXXXXX";
  // On failure dir_ stays empty, which the destructor and Pid take as nothing to act on.
  if (mkdtemp(dir) == nullptr) return;
  dir_ = dir;
  std::istringstream lines(Script("start '" + dir_ + "' " + mode));
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    // Other output of the script is skipped. The split is at the first '=', so a value may itself
    // contain one.
    if (line.rfind("QUARNEL_ETCD_", 0) == 0 && eq != std::string::npos) {
      vars_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
}

OwnEtcd::~OwnEtcd() {
  if (dir_.empty()) return;
  // The servers stop before their folder is removed, also when the start failed and left vars_
  // empty.
  Stop();
  std::filesystem::remove_all(dir_);
}

std::string OwnEtcd::Var(const std::string& name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? "" : it->second;
}

void OwnEtcd::Stop() { Script("stop '" + dir_ + "'"); }

void OwnEtcd::StopMember(int n) { Script("stop-member '" + dir_ + "' " + std::to_string(n)); }

// Success is judged by output: Script returns an empty string for a failure, so the restart
// command has to print something.
bool OwnEtcd::Restart() { return !Script("restart '" + dir_ + "'").empty(); }

int OwnEtcd::Pid(int n) const {
  if (dir_.empty()) return -1;
  std::string text = ReadFile(dir_ + "/member-" + std::to_string(n) + "/server.pid");
  return text.empty() ? -1 : std::atoi(text.c_str());
}

std::string OwnEtcd::Script(const std::string& args) {
  // Output goes through a file: the servers the script starts must not hold a pipe of ours.
  std::string out = dir_ + "/script.out";
  std::string cmd = "bash '" + std::string(QUARNEL_SOURCE_DIR) + "/scripts/testenv/etcd.sh' " +
                    args + " >'" + out + "' 2>'" + dir_ + "/script.err' </dev/null";
  // Blocks until the script exits; a non-zero status drops whatever it had printed.
  if (std::system(cmd.c_str()) != 0) return {};
  return frame::ReadFileOrEmpty(out);
}

std::optional<std::string> Etcdctl(const std::string& endpoints,
                                   const std::vector<std::string>& args,
                                   const std::vector<std::string>& env) {
  std::vector<std::string> argv{"/usr/bin/etcdctl", "--endpoints=" + endpoints};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> all_env{"ETCDCTL_API=3"};
  all_env.insert(all_env.end(), env.begin(), env.end());
  ChildProcess child(argv, ".", all_env);
  std::optional<int> status = child.Wait(std::chrono::seconds(20));
  // An empty optional also differs from 0, so a run with no exit status after 20 s counts as
  // failed.
  if (status != 0) return std::nullopt;
  return child.Stdout();
}

std::optional<std::vector<EtcdEntry>> EtcdGetPrefix(const std::string& endpoints,
                                                    const std::string& prefix,
                                                    const std::vector<std::string>& env) {
  auto out = Etcdctl(endpoints, {"get", "--prefix", "-w", "json", prefix}, env);
  if (!out) return std::nullopt;
  auto doc = nlohmann::json::parse(*out, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  std::vector<EtcdEntry> entries;
  // With no match "kvs" is absent and the result is an empty list, not nullopt. etcdctl's JSON
  // holds keys and values in base64.
  for (const auto& kv : doc.value("kvs", nlohmann::json::array())) {
    entries.push_back({Base64Decode(kv.value("key", "")), Base64Decode(kv.value("value", "")),
                       kv.value("lease", int64_t{0})});
  }
  return entries;
}

std::optional<std::pair<int64_t, int64_t>> EtcdLeaseTtl(const std::string& endpoints, int64_t lease,
                                                        const std::vector<std::string>& env) {
  char hex[32];
  // etcdctl takes lease IDs in hexadecimal: 255 is passed as "ff".
  std::snprintf(hex, sizeof(hex), "%llx", static_cast<unsigned long long>(lease));
  auto out = Etcdctl(endpoints, {"lease", "timetolive", "-w", "json", hex}, env);
  if (!out) return std::nullopt;
  auto doc = nlohmann::json::parse(*out, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return std::make_pair(doc.value("ttl", int64_t{-1}), doc.value("granted-ttl", int64_t{0}));
}

}  // namespace quarnel::testing
