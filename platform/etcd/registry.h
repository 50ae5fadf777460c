// The process-wide clients, one per endpoint set, with the accounts and TLS settings
// recorded for each set. A set's name is its endpoints sorted and joined with ",", so the
// same endpoints in another order share one client. A client is created on first use with
// the account and TLS settings recorded for its set by then, and kept for the life of the
// process; a creation that fails is not kept, so the next use tries again.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/etcd/client.h"
#include "platform/etcd/config.h"
#include "platform/sync/mutex.h"

namespace quarnel::etcd {

class Registry {
 public:
  // The process's registry.
  static Registry& Default();

  // The name of the set `endpoints` make (above): the key of the set's client, account and
  // TLS settings.
  static std::string EndpointSetName(std::vector<std::string> endpoints);

  void SetAccount(const std::vector<std::string>& endpoints, Account account);
  void SetTls(const std::vector<std::string>& endpoints, TlsConfig tls);

  // The client of the set, created (ClientConfig defaults, Client::New) when there is none.
  grpc::Status GetClient(const std::vector<std::string>& endpoints, std::shared_ptr<Client>* out);

 private:
  sync::Mutex clients_mu_;
  std::map<std::string, std::shared_ptr<Client>> clients_ ABSL_GUARDED_BY(clients_mu_);

  sync::SharedMutex tables_mu_;
  std::map<std::string, Account> accounts_ ABSL_GUARDED_BY(tables_mu_);
  std::map<std::string, TlsConfig> tls_ ABSL_GUARDED_BY(tables_mu_);
};

}  // namespace quarnel::etcd
