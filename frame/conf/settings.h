// The frame's settings records, as bound from the configuration file.
//
// Field names are the configuration keys. Defaults, options and ranges live in the binding
// description (settings_binding.cpp), not here: a record built by hand holds zeros.
// Records compare member-wise.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quarnel::frame {

using std::chrono::nanoseconds;

struct LogConf {
  std::string ServiceName;
  std::string Mode;      // console | file | volume
  std::string Encoding;  // json | plain
  std::string TimeFormat;
  std::string Path;
  std::string Level;  // debug | info | error | severe
  uint32_t MaxContentLength = 0;
  bool Compress = false;
  bool Stat = false;
  int64_t KeepDays = 0;
  int64_t StackCooldownMillis = 0;
  int64_t MaxBackups = 0;
  int64_t MaxSize = 0;
  std::string Rotation;  // daily | size

  friend bool operator==(const LogConf&, const LogConf&) = default;
};

struct PrometheusConf {
  std::string Host;
  int64_t Port = 0;
  std::string Path;

  friend bool operator==(const PrometheusConf&, const PrometheusConf&) = default;
};

struct TelemetryConf {
  std::string Name;
  std::string Endpoint;
  double Sampler = 0;
  std::string Batcher;  // jaeger | zipkin | otlpgrpc | otlphttp | file
  std::map<std::string, std::string> OtlpHeaders;
  std::string OtlpHttpPath;
  bool Disabled = false;

  friend bool operator==(const TelemetryConf&, const TelemetryConf&) = default;
};

struct DevServerConf {
  bool Enabled = false;
  std::string Host;
  int64_t Port = 0;
  std::string MetricsPath;
  std::string HealthPath;
  bool EnableMetrics = false;
  bool EnablePprof = false;
  std::string HealthResponse;

  friend bool operator==(const DevServerConf&, const DevServerConf&) = default;
};

struct EtcdConf {
  std::vector<std::string> Hosts;
  std::string Key;
  int64_t ID = 0;
  std::string User;
  std::string Pass;
  std::string CertFile;
  std::string CertKeyFile;
  std::string CACertFile;
  bool InsecureSkipVerify = false;

  friend bool operator==(const EtcdConf&, const EtcdConf&) = default;
};

struct RedisConf {
  std::string Host;
  std::string Type;  // node | cluster
  std::string Pass;
  bool Tls = false;
  bool NonBlock = false;
  nanoseconds PingTimeout{0};
  std::string Key;

  friend bool operator==(const RedisConf&, const RedisConf&) = default;
};

struct StatConf {
  nanoseconds SlowThreshold{0};
  std::vector<std::string> IgnoreContentMethods;

  friend bool operator==(const StatConf&, const StatConf&) = default;
};

struct MiddlewaresConf {
  bool Trace = false;
  bool Recover = false;
  bool Stat = false;
  // Qualified: a member named as its type would otherwise change the meaning of the name
  // inside the class, which g++ rejects.
  frame::StatConf StatConf;
  bool Prometheus = false;
  bool Breaker = false;

  friend bool operator==(const MiddlewaresConf&, const MiddlewaresConf&) = default;
};

struct MethodTimeoutConf {
  std::string FullMethod;
  nanoseconds Timeout{0};

  friend bool operator==(const MethodTimeoutConf&, const MethodTimeoutConf&) = default;
};

// The service-level keys: what the process's facilities are set up from (frame/service).
struct ServiceConf {
  std::string Name;
  LogConf Log;
  std::string Mode;  // dev | test | rt | pre | pro
  std::string MetricsUrl;
  PrometheusConf Prometheus;
  TelemetryConf Telemetry;
  DevServerConf DevServer;

  friend bool operator==(const ServiceConf&, const ServiceConf&) = default;
};

// The RPC server's settings. Their keys sit at the top level of the file, beside the
// service-level keys.
struct RpcServerConf {
  std::string ListenOn;
  EtcdConf Etcd;
  bool Auth = false;
  RedisConf Redis;
  bool StrictControl = false;
  int64_t Timeout = 0;  // milliseconds
  int64_t CpuThreshold = 0;
  bool Health = false;
  MiddlewaresConf Middlewares;
  std::vector<MethodTimeoutConf> MethodTimeouts;

  friend bool operator==(const RpcServerConf&, const RpcServerConf&) = default;
};

}  // namespace quarnel::frame
