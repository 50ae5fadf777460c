// The authenticator: checks a call's "app" and "token" metadata against the tokens kept in
// a Redis hash (field: app name, value: its token), through a cache of found tokens.
//
// Verdicts, as the authorisation link answers them:
//   - no "app" or no "token" value, or an empty first value: 16 "app/token required";
//   - the token differs from the app's: 16 "access denied";
//   - the app's token cannot be read (Redis unreachable, or no field for the app, "redis:
//     nil"): with the strict flag, 13 with that failure's text; else 16 "access denied".
// Tokens are compared in constant time.
//
// A cached token gives the verdict at once, on the caller's thread, with no Redis round
// trip. Otherwise the token is read (HGET) on the authenticator's own lookup threads, one
// lookup per app at a time, and the verdict comes from there. Failed lookups are counted in
// the metric quarnel_auth_lookup_failures_total and written as throttled error lines
// "auth: reading the token of app <app> failed: <cause>" (without the token or the
// password); "redis: nil" is the caller's mistake, not the service's, and is neither.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frame/conf/settings.h"
#include "frame/core/context.h"
#include "frame/core/error.h"
#include "frame/core/executor.h"
#include "frame/core/result.h"
#include "frame/interceptors/token_cache.h"

namespace quarnel::redis {
class Client;
}

namespace quarnel::frame::interceptors {

class Authenticator {
 public:
  // Makes the Redis client from `redis` (Host: one address, or for Type "cluster" one or
  // more, comma-separated; Pass when not empty; Tls). With NonBlock off, PINGs Redis within
  // PingTimeout (1 s when 0 or less). Fails with "redis connect error, addr: <Host>: " and
  // the cause.
  static Result<std::shared_ptr<Authenticator>> New(const RedisConf& redis, bool strict);
  ~Authenticator();

  // The verdict on the credentials of the call of `ctx` when it can be given without
  // reading Redis: an empty error to admit the call, or the error to answer. nullopt when
  // the app's token must be read first (then call CheckAfterLookup).
  std::optional<Error> CheckCached(const Context& ctx);
  // Reads the token of the call's app (or joins the running read) and gives the verdict to
  // `verdict`, from a lookup thread, or at once when the token has been cached meanwhile.
  // For a call whose credentials are present (CheckCached returned nullopt).
  void CheckAfterLookup(const ContextPtr& ctx, std::function<void(Error)> verdict);

  // The token cache (benchmarks fill it directly).
  TokenCache& cache() { return *core_->cache; }

 private:
  // What lookups need; shared with the lookup tasks.
  struct Core {
    std::unique_ptr<redis::Client> client;
    std::string key;  // the hash holding the tokens
    bool strict;
    std::shared_ptr<TokenCache> cache;
    std::atomic<uint64_t> failures{0};  // failed lookups, "redis: nil" aside

    // Reads the token of `app` and ends its lookup in the cache with the outcome.
    void ReadToken(const std::string& app);
    Error Judge(const TokenCache::Lookup& found, const std::string& token) const;
  };

  explicit Authenticator(std::shared_ptr<Core> core);
  // Exposes the count of failed lookups to scrapes (replacing an earlier authenticator's).
  static void RegisterFailureCount(const std::shared_ptr<Core>& core);

  const std::shared_ptr<Core> core_;
  // Last, so it is drained and joined before anything the tasks use goes.
  Executor lookups_;
};

}  // namespace quarnel::frame::interceptors
