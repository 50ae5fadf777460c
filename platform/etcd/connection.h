// One endpoint of the cluster: its gRPC channel and the stubs of the etcd services on it.
#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <optional>
#include <string>

#include "etcdserverpb/rpc.grpc.pb.h"
#include "platform/etcd/config.h"

namespace quarnel::etcd {

struct Connection {
  std::string endpoint;  // as configured or as the member list gave it
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<etcdserverpb::KV::Stub> kv;
  std::unique_ptr<etcdserverpb::Watch::Stub> watch;
  std::unique_ptr<etcdserverpb::Lease::Stub> lease;
  std::unique_ptr<etcdserverpb::Cluster::Stub> cluster;
  std::unique_ptr<etcdserverpb::Maintenance::Stub> maintenance;
  std::unique_ptr<etcdserverpb::Auth::Stub> auth;
};

// A lazily connecting channel to `endpoint` ("host:port", "http://host:port" or
// "https://host:port"), over TLS when `tls` is set, plaintext otherwise.
std::shared_ptr<Connection> Connect(const std::string& endpoint,
                                    const std::optional<TlsConfig>& tls);

// The host:port part of an endpoint.
std::string HostPort(const std::string& endpoint);

}  // namespace quarnel::etcd
