/*
 * Connects tests to Redis servers, both the shared ones named in environment variables and private
 * ones that redis.sh starts in a temporary folder. RedisScript runs the script and parses the
 * KEY=VALUE lines it prints, from which OwnRedis and OwnRedisCluster take addresses and password;
 * their destructors stop the servers and then delete the folder. Queries go through RedisCli, on
 * which InfoNumber and CommandCalls build. Problems are recorded as test failures rather than
 * thrown, so callers check started() or the returned value.
 */
#include "tests/support/redis_testing.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/process.h"

namespace quarnel::testing {
namespace {

// An unset variable and an empty one both read as "".
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// KEY=VALUE lines.
std::map<std::string, std::string> ParseEnvLines(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    // Splits at the first '=', so "A=b=c" stores "b=c" under A. Lines without '=', such as plain
    // messages, are skipped, and a repeated key keeps its last value.
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// An empty list gives no items, so a cluster whose addresses are missing does not count as
// started.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) out.push_back(item);
  return out;
}

// Runs redis.sh `command` on `dir` with `set` (node, cluster); the KEY=VALUE lines it printed.
std::map<std::string, std::string> RedisScript(const std::string& dir, const std::string& command,
                                               const std::string& set) {
  // Output goes through a file: the servers the script starts in the background must not
  // hold a pipe of ours open.
  std::string out_path = dir + "/script.out";
  std::string cmd = "bash '" QUARNEL_SOURCE_DIR "/scripts/testenv/redis.sh' " + command + " '" +
                    dir + "' " + set + " >'" + out_path + "' 2>&1 </dev/null";
  if (std::system(cmd.c_str()) != 0) {
    // Records the failure without ending the test. The empty map then makes the constructors'
    // lookups yield "", which leaves started() false.
    ADD_FAILURE() << "redis.sh " << command << " failed: " << ReadFile(out_path);
    return {};
  }
  return ParseEnvLines(ReadFile(out_path));
}

// mkdtemp fills in the X's in place, so the template must be a writable array. "" on failure tells
// the constructors and destructors that there is nothing to start or delete.
std::string MakeTempDir() {
  char dir[] = "/tmp/quarnel_redis_XXXXXX";
  return mkdtemp(dir) == nullptr ? "" : dir;
}

int PidFromFile(const std::string& path) {
  std::string text = ReadFile(path);
  // atoi stops at a line break after the number. Callers must check for -1 before signalling,
  // because kill takes it as every process they may signal.
  return text.empty() ? -1 : std::atoi(text.c_str());
}

}  // namespace

std::optional<RedisTestEnv> RedisTestEnv::FromEnvironment() {
  RedisTestEnv env{Env("QUARNEL_REDIS_ADDR"),          Env("QUARNEL_REDIS_PASSWORD"),
                   Env("QUARNEL_REDIS_CLUSTER_ADDRS"), Env("QUARNEL_REDIS_TLS_ADDR"),
                   Env("QUARNEL_REDIS_CA_FILE"),       Env("QUARNEL_REDIS_OTHER_CA_FILE")};
  // The password and the CA files are not checked here and may be empty in the result.
  if (env.addr.empty() || env.cluster_addrs.empty() || env.tls_addr.empty()) {
    // The test command promises the servers: their absence is a failure there, not a skip.
    if (std::getenv("QUARNEL_REQUIRE_TESTENV") != nullptr) {
      ADD_FAILURE() << "QUARNEL_REQUIRE_TESTENV is set but QUARNEL_REDIS_* are not";
    }
    return std::nullopt;
  }
  return env;
}

std::string RedisCli(const std::string& addr, const std::string& password,
                     const std::vector<std::string>& args, const std::vector<std::string>& extra) {
  size_t colon = addr.rfind(':');
  std::vector<std::string> argv{"/usr/bin/redis-cli", "-h", addr.substr(0, colon), "-p",
                                addr.substr(colon + 1)};
  // Options must come first, because redis-cli takes everything from the first non-option on as
  // the command.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess cli(argv, ".", {"REDISCLI_AUTH=" + password});
  // On a timeout the test is marked failed and the output so far is returned; the destructor of
  // cli kills the process.
  if (!cli.Wait(std::chrono::seconds(30))) ADD_FAILURE() << "redis-cli did not end";
  std::string out = cli.Stdout();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

long long InfoNumber(const std::string& addr, const std::string& password,
                     const std::string& section, const std::string& prefix) {
  const std::string info = RedisCli(addr, password, {"info", section});
  const size_t at = info.find(prefix);
  // atoll stops at the first non-digit: with the prefix "cmdstat_hget:calls=", the text
  // "cmdstat_hget:calls=12,usec=30" gives 12.
  return at == std::string::npos ? -1 : std::atoll(info.c_str() + at + prefix.size());
}

long long CommandCalls(const std::string& addr, const std::string& password,
                       const std::string& command) {
  const long long calls =
      InfoNumber(addr, password, "commandstats", "cmdstat_" + command + ":calls=");
  // A command that has not been called has no line in commandstats, so -1 becomes 0 calls.
  return calls < 0 ? 0 : calls;
}

// SOCK_CLOEXEC keeps programs the test starts from inheriting the socket, which would hold the
// port open after the destructor closes it.
SilentServer::SilentServer() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 64) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen on a loopback port";
    return;
  }
  port_ = ntohs(addr.sin_port);
}

SilentServer::~SilentServer() { close(fd_); }

OwnRedis::OwnRedis() : dir_(MakeTempDir()) {
  if (dir_.empty()) return;
  auto env = RedisScript(dir_, "start", "node");
  addr_ = env["QUARNEL_REDIS_ADDR"];
  password_ = env["QUARNEL_REDIS_PASSWORD"];
}

OwnRedis::~OwnRedis() {
  if (dir_.empty()) return;
  // Stopping comes before the removal, since the script writes its output into dir_.
  RedisScript(dir_, "stop", "node");
  std::filesystem::remove_all(dir_);
}

int OwnRedis::Pid() const { return dir_.empty() ? -1 : PidFromFile(dir_ + "/node.pid"); }

void OwnRedis::Stop() { RedisScript(dir_, "stop", "node"); }

// The lines the script prints are dropped, so addr_ and password_ keep their values from the
// start.
void OwnRedis::Restart() { RedisScript(dir_, "restart", "node"); }

OwnRedisCluster::OwnRedisCluster() : dir_(MakeTempDir()) {
  if (dir_.empty()) return;
  auto env = RedisScript(dir_, "start", "cluster");
  masters_ = SplitList(env["QUARNEL_REDIS_CLUSTER_ADDRS"]);
  replicas_ = SplitList(env["QUARNEL_REDIS_CLUSTER_REPLICAS"]);
  password_ = env["QUARNEL_REDIS_PASSWORD"];
}

OwnRedisCluster::~OwnRedisCluster() {
  if (dir_.empty()) return;
  RedisScript(dir_, "stop", "cluster");
  std::filesystem::remove_all(dir_);
}

int OwnRedisCluster::Pid(const std::string& addr) const {
  const std::string port = addr.substr(addr.rfind(':') + 1);
  for (int i = 1; i <= 6; ++i) {
    const std::string node = dir_ + "/cluster" + std::to_string(i);
    std::string written = ReadFile(node + "/port");
    while (!written.empty() && written.back() == '\n') written.pop_back();
    if (written == port) return PidFromFile(node + ".pid");
  }
  return -1;
}

}  // namespace quarnel::testing
