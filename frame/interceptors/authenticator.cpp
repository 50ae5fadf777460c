#include "frame/interceptors/authenticator.h"

#include <fmt/format.h>

#include "frame/log/log.h"
#include "frame/metrics/scrape_family.h"
#include "platform/redis/client.h"

namespace quarnel::frame::interceptors {
namespace {

// Lookups block a thread for up to the Redis command limit each; with several apps missing
// at once (a cold start, Redis slow) a few run side by side.
constexpr size_t kLookupThreads = 4;
constexpr Duration kDefaultPingTimeout = std::chrono::seconds(1);

const Error& RequiredError() {
  static const Error kRequired = Error::Status(Code::kUnauthenticated, "app/token required");
  return kRequired;
}

const Error& DeniedError() {
  static const Error kDenied = Error::Status(Code::kUnauthenticated, "access denied");
  return kDenied;
}

Error ConnectError(const std::string& host, const redis::Error& cause) {
  return Error::Plain("redis connect error, addr: " + host + ": " + cause.text());
}

}  // namespace

void Authenticator::RegisterFailureCount(const std::shared_ptr<Core>& core) {
  metrics::RegisterScrapeFamily(
      {"quarnel_auth_lookup_failures_total",
       "Token lookups in Redis that failed: Redis unreachable, silent or answering an error "
       "(an app without a token is not counted).",
       metrics::ScrapeType::kCounter,
       {{{}, [weak = std::weak_ptr<Core>(core)]() -> std::optional<double> {
           auto alive = weak.lock();
           if (!alive) return std::nullopt;
           return static_cast<double>(alive->failures.load(std::memory_order_relaxed));
         }}}});
}

Result<std::shared_ptr<Authenticator>> Authenticator::New(const RedisConf& redis, bool strict) {
  auto client = redis::Client::New({.addr = redis.Host,
                                    .cluster = redis.Type == "cluster",
                                    .password = redis.Pass,
                                    .tls = redis.Tls});
  if (!client.ok()) return ConnectError(redis.Host, client.error());
  if (!redis.NonBlock) {
    Duration limit = redis.PingTimeout > Duration::zero() ? redis.PingTimeout : kDefaultPingTimeout;
    if (redis::Error err = client.value()->Ping(limit)) return ConnectError(redis.Host, err);
  }
  auto core = std::make_shared<Core>();
  core->client = std::move(client).value();
  core->key = redis.Key;
  core->strict = strict;
  core->cache = TokenCache::New("proc", TokenCache::Options{});
  RegisterFailureCount(core);
  return std::shared_ptr<Authenticator>(new Authenticator(std::move(core)));
}

Authenticator::Authenticator(std::shared_ptr<Core> core)
    : core_(std::move(core)), lookups_("auth-lookup", kLookupThreads) {}

Authenticator::~Authenticator() = default;

std::optional<Error> Authenticator::CheckCached(const Context& ctx) {
  const std::string* app = ctx.MetadataValue("app");
  const std::string* token = ctx.MetadataValue("token");
  if (app == nullptr || token == nullptr || app->empty() || token->empty()) {
    return RequiredError();
  }
  switch (core_->cache->Compare(*app, *token)) {
    case TokenCache::Match::kEqual:
      return Error();
    case TokenCache::Match::kDifferent:
      return DeniedError();
    case TokenCache::Match::kAbsent:
      break;
  }
  return std::nullopt;
}

void Authenticator::CheckAfterLookup(const ContextPtr& ctx, std::function<void(Error)> verdict) {
  const std::string* app = ctx->MetadataValue("app");
  if (app == nullptr || ctx->MetadataValue("token") == nullptr) {
    verdict(RequiredError());
    return;
  }
  TokenCache::Waiter waiter{ctx, [core = core_.get(), ctx,
                                  verdict = std::move(verdict)](const TokenCache::Lookup& found) {
                              verdict(core->Judge(found, *ctx->MetadataValue("token")));
                            }};
  if (core_->cache->Await(*app, std::move(waiter))) {
    lookups_.Submit([core = core_, app = *app] { core->ReadToken(app); });
  }
}

void Authenticator::Core::ReadToken(const std::string& app) {
  // Calls that have ended meanwhile (their time limit passed while lookups queued) need no
  // answer from Redis: a Redis that has stopped answering then costs each queued app
  // nothing instead of the command limit.
  if (cache->DropIfUnwanted(app)) return;
  auto token = client->HGet(key, app);
  if (token.ok()) {
    cache->Finish(app, std::move(token).value());
    return;
  }
  if (token.error().kind() != redis::Error::Kind::kNil) {
    // Every call of an app not cached meets the failure while Redis is away: counted each
    // time, written as a line only as often as the throttle lets through.
    failures.fetch_add(1, std::memory_order_relaxed);
    log::ThrottledError(
        fmt::format("auth: reading the token of app {} failed: {}", app, token.error().text()));
  }
  cache->Finish(app, Error::Plain(token.error().text()));
}

Error Authenticator::Core::Judge(const TokenCache::Lookup& found, const std::string& token) const {
  if (!found.ok()) {
    return strict ? Error::Status(Code::kInternal, found.error().text()) : DeniedError();
  }
  return SameToken(found.value(), token) ? Error() : DeniedError();
}

}  // namespace quarnel::frame::interceptors
