#include "platform/etcd/connection.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/support/channel_arguments.h>

namespace quarnel::etcd {
namespace {

std::shared_ptr<grpc::ChannelCredentials> Credentials(const std::optional<TlsConfig>& tls) {
  if (!tls) return grpc::InsecureChannelCredentials();
  if (!tls->insecure_skip_verify) {
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = tls->ca_pem;
    ssl.pem_private_key = tls->key_pem;
    ssl.pem_cert_chain = tls->cert_pem;
    return grpc::SslCredentials(ssl);
  }
  // No verification at all: neither the chain nor the host name is checked, but the client
  // still presents its certificate.
  using namespace grpc::experimental;
  auto provider = std::make_shared<StaticDataCertificateProvider>(
      tls->ca_pem, std::vector<IdentityKeyCertPair>{{tls->key_pem, tls->cert_pem}});
  TlsChannelCredentialsOptions options;
  options.set_certificate_provider(provider);
  options.watch_identity_key_cert_pairs();
  if (!tls->ca_pem.empty()) options.watch_root_certs();
  options.set_verify_server_certs(false);
  options.set_check_call_host(false);
  options.set_certificate_verifier(std::make_shared<NoOpCertificateVerifier>());
  return TlsCredentials(options);
}

}  // namespace

std::string HostPort(const std::string& endpoint) {
  size_t scheme = endpoint.find("://");
  std::string rest = scheme == std::string::npos ? endpoint : endpoint.substr(scheme + 3);
  size_t slash = rest.find('/');
  return slash == std::string::npos ? rest : rest.substr(0, slash);
}

std::shared_ptr<Connection> Connect(const std::string& endpoint,
                                    const std::optional<TlsConfig>& tls) {
  grpc::ChannelArguments args;
  // Each client keeps its own connections: two clients of different settings must not
  // share a subchannel.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // Failed calls are retried by this library on the next endpoint, not by the runtime.
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  // A broken connection is retried soon: a restarted member is found again within a second.
  // (The runtime's minimum reconnect backoff is left alone: it also bounds each connection
  // attempt, TLS handshake included.)
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 200);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
  // A connection whose member has gone silent (frozen, or cut off without a reset) breaks
  // within about 13 s by HTTP/2 pings instead of when TCP gives up minutes later, so that
  // a watch moves to another member. etcd answers pings more often than every 5 s with
  // GOAWAY "too_many_pings", and counts pings on a connection without open calls against
  // the client: pings go every 10 s, and only while a stream (a watch, a keep-alive) is
  // open, however long it carries no data.
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 10000);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 3000);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);

  auto c = std::make_shared<Connection>();
  c->endpoint = endpoint;
  c->channel = grpc::CreateCustomChannel(HostPort(endpoint), Credentials(tls), args);
  c->kv = etcdserverpb::KV::NewStub(c->channel);
  c->watch = etcdserverpb::Watch::NewStub(c->channel);
  c->lease = etcdserverpb::Lease::NewStub(c->channel);
  c->cluster = etcdserverpb::Cluster::NewStub(c->channel);
  c->maintenance = etcdserverpb::Maintenance::NewStub(c->channel);
  c->auth = etcdserverpb::Auth::NewStub(c->channel);
  return c;
}

}  // namespace quarnel::etcd
