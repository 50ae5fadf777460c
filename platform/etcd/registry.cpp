/*
 * Turns a list of endpoints into a shared client: the setters and GetClient reduce the list to the
 * same key, and a lookup that finds no client builds one from the settings stored under that key.
 * Clients and settings have separate locks, so recording an account does not wait for a client
 * being created.
 */
#include "platform/etcd/registry.h"

#include <algorithm>

namespace quarnel::etcd {

Registry& Registry::Default() {
  // Leaked on purpose: the clients' threads may still run while the process exits.
  static Registry* registry = new Registry();
  return *registry;
}

std::string Registry::EndpointSetName(std::vector<std::string> endpoints) {
  std::sort(endpoints.begin(), endpoints.end());
  std::string name;
  for (const auto& e : endpoints) {
    if (!name.empty()) name += ",";
    name += e;
  }
  return name;
}

void Registry::SetAccount(const std::vector<std::string>& endpoints, Account account) {
  sync::WriterMutexLock lock(tables_mu_);
  accounts_[EndpointSetName(endpoints)] = std::move(account);
}

void Registry::SetTls(const std::vector<std::string>& endpoints, TlsConfig tls) {
  sync::WriterMutexLock lock(tables_mu_);
  tls_[EndpointSetName(endpoints)] = std::move(tls);
}

grpc::Status Registry::GetClient(const std::vector<std::string>& endpoints,
                                 std::shared_ptr<Client>* out) {
  const std::string name = EndpointSetName(endpoints);
  // Held through Client::New, so two threads asking for the same new set cannot create two
  // clients.
  sync::MutexLock lock(clients_mu_);
  if (auto it = clients_.find(name); it != clients_.end()) {
    *out = it->second;
    return grpc::Status::OK;
  }
  ClientConfig config;
  config.endpoints = endpoints;
  {
    sync::ReaderMutexLock tables(tables_mu_);
    if (auto a = accounts_.find(name); a != accounts_.end()) config.account = a->second;
    if (auto t = tls_.find(name); t != tls_.end()) config.tls = t->second;
  }
  std::unique_ptr<Client> client;
  if (grpc::Status s = Client::New(std::move(config), &client); !s.ok()) return s;
  *out = clients_[name] = std::move(client);
  return grpc::Status::OK;
}

}  // namespace quarnel::etcd
