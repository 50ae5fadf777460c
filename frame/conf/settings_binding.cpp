#include "frame/conf/settings_binding.h"

namespace quarnel::frame::conf {
namespace {

const Schema<LogConf>& LogConfSchema() {
  static const Schema<LogConf> schema{
      Field("ServiceName", &LogConf::ServiceName).Optional(),
      Field("Mode", &LogConf::Mode).Default("console").Options({"console", "file", "volume"}),
      Field("Encoding", &LogConf::Encoding).Default("json").Options({"json", "plain"}),
      Field("TimeFormat", &LogConf::TimeFormat).Optional(),
      Field("Path", &LogConf::Path).Default("logs"),
      Field("Level", &LogConf::Level).Default("info").Options({"debug", "info", "error", "severe"}),
      Field("MaxContentLength", &LogConf::MaxContentLength).Optional(),
      Field("Compress", &LogConf::Compress).Optional(),
      Field("Stat", &LogConf::Stat).Default("true"),
      Field("KeepDays", &LogConf::KeepDays).Optional(),
      Field("StackCooldownMillis", &LogConf::StackCooldownMillis).Default("100"),
      Field("MaxBackups", &LogConf::MaxBackups).Default("0"),
      Field("MaxSize", &LogConf::MaxSize).Default("0"),
      Field("Rotation", &LogConf::Rotation).Default("daily").Options({"daily", "size"}),
  };
  return schema;
}

const Schema<PrometheusConf>& PrometheusConfSchema() {
  static const Schema<PrometheusConf> schema{
      Field("Host", &PrometheusConf::Host).Optional(),
      Field("Port", &PrometheusConf::Port).Default("9101"),
      Field("Path", &PrometheusConf::Path).Default("/metrics"),
  };
  return schema;
}

const Schema<TelemetryConf>& TelemetryConfSchema() {
  static const Schema<TelemetryConf> schema{
      Field("Name", &TelemetryConf::Name).Optional(),
      Field("Endpoint", &TelemetryConf::Endpoint).Optional(),
      Field("Sampler", &TelemetryConf::Sampler).Default("1.0"),
      Field("Batcher", &TelemetryConf::Batcher)
          .Default("jaeger")
          .Options({"jaeger", "zipkin", "otlpgrpc", "otlphttp", "file"}),
      Field("OtlpHeaders", &TelemetryConf::OtlpHeaders).Optional(),
      Field("OtlpHttpPath", &TelemetryConf::OtlpHttpPath).Optional(),
      Field("Disabled", &TelemetryConf::Disabled).Optional(),
  };
  return schema;
}

const Schema<DevServerConf>& DevServerConfSchema() {
  static const Schema<DevServerConf> schema{
      Field("Enabled", &DevServerConf::Enabled).Default("true"),
      Field("Host", &DevServerConf::Host).Optional(),
      Field("Port", &DevServerConf::Port).Default("6060"),
      Field("MetricsPath", &DevServerConf::MetricsPath).Default("/metrics"),
      Field("HealthPath", &DevServerConf::HealthPath).Default("/healthz"),
      Field("EnableMetrics", &DevServerConf::EnableMetrics).Default("true"),
      Field("EnablePprof", &DevServerConf::EnablePprof).Default("true"),
      Field("HealthResponse", &DevServerConf::HealthResponse).Default("OK"),
  };
  return schema;
}

const Schema<EtcdConf>& EtcdConfSchema() {
  static const Schema<EtcdConf> schema{
      Field("Hosts", &EtcdConf::Hosts),
      Field("Key", &EtcdConf::Key),
      Field("ID", &EtcdConf::ID).Optional(),
      Field("User", &EtcdConf::User).Optional(),
      Field("Pass", &EtcdConf::Pass).Optional(),
      Field("CertFile", &EtcdConf::CertFile).Optional(),
      Field("CertKeyFile", &EtcdConf::CertKeyFile).OptionalWith("CertFile"),
      Field("CACertFile", &EtcdConf::CACertFile).OptionalWith("CertFile"),
      Field("InsecureSkipVerify", &EtcdConf::InsecureSkipVerify).Optional(),
  };
  return schema;
}

const Schema<RedisConf>& RedisConfSchema() {
  static const Schema<RedisConf> schema{
      Field("Host", &RedisConf::Host),
      Field("Type", &RedisConf::Type).Default("node").Options({"node", "cluster"}),
      Field("Pass", &RedisConf::Pass).Optional(),
      Field("Tls", &RedisConf::Tls).Optional(),
      Field("NonBlock", &RedisConf::NonBlock).Default("true"),
      Field("PingTimeout", &RedisConf::PingTimeout).Default("1s"),
      Field("Key", &RedisConf::Key),
  };
  return schema;
}

const Schema<StatConf>& StatConfSchema() {
  static const Schema<StatConf> schema{
      Field("SlowThreshold", &StatConf::SlowThreshold).Default("500ms"),
      Field("IgnoreContentMethods", &StatConf::IgnoreContentMethods).Optional(),
  };
  return schema;
}

const Schema<MiddlewaresConf>& MiddlewaresConfSchema() {
  static const Schema<MiddlewaresConf> schema{
      Field("Trace", &MiddlewaresConf::Trace).Default("true"),
      Field("Recover", &MiddlewaresConf::Recover).Default("true"),
      Field("Stat", &MiddlewaresConf::Stat).Default("true"),
      Group("StatConf", &MiddlewaresConf::StatConf, StatConfSchema()).Optional(),
      Field("Prometheus", &MiddlewaresConf::Prometheus).Default("true"),
      Field("Breaker", &MiddlewaresConf::Breaker).Default("true"),
  };
  return schema;
}

const Schema<MethodTimeoutConf>& MethodTimeoutConfSchema() {
  static const Schema<MethodTimeoutConf> schema{
      Field("FullMethod", &MethodTimeoutConf::FullMethod),
      Field("Timeout", &MethodTimeoutConf::Timeout),
  };
  return schema;
}

}  // namespace

const Schema<ServiceConf>& ServiceConfSchema() {
  static const Schema<ServiceConf> schema{
      Field("Name", &ServiceConf::Name),
      Group("Log", &ServiceConf::Log, LogConfSchema()),
      Field("Mode", &ServiceConf::Mode).Default("pro").Options({"dev", "test", "rt", "pre", "pro"}),
      Field("MetricsUrl", &ServiceConf::MetricsUrl).Optional(),
      Group("Prometheus", &ServiceConf::Prometheus, PrometheusConfSchema()).Optional(),
      Group("Telemetry", &ServiceConf::Telemetry, TelemetryConfSchema()).Optional(),
      Group("DevServer", &ServiceConf::DevServer, DevServerConfSchema()).Optional(),
  };
  return schema;
}

const Schema<RpcServerConf>& RpcServerConfSchema() {
  static const Schema<RpcServerConf> schema{
      Field("ListenOn", &RpcServerConf::ListenOn),
      Group("Etcd", &RpcServerConf::Etcd, EtcdConfSchema()).Optional().Inherit(),
      Field("Auth", &RpcServerConf::Auth).Optional(),
      Group("Redis", &RpcServerConf::Redis, RedisConfSchema()).Optional(),
      Field("StrictControl", &RpcServerConf::StrictControl).Optional(),
      Field("Timeout", &RpcServerConf::Timeout).Default("2000"),
      Field("CpuThreshold", &RpcServerConf::CpuThreshold).Default("900").Range("[0:1000)"),
      Field("Health", &RpcServerConf::Health).Default("true"),
      Group("Middlewares", &RpcServerConf::Middlewares, MiddlewaresConfSchema()),
      Groups("MethodTimeouts", &RpcServerConf::MethodTimeouts, MethodTimeoutConfSchema())
          .Optional(),
  };
  return schema;
}

}  // namespace quarnel::frame::conf
