#include "bench/loadgen/unsent_call.h"

#include <string_view>

namespace quarnel::bench {

namespace {

// How the channel reports a call for which no connection could be made (its load balancing
// found no address to connect to). The runtime offers no other sign that a call stayed on
// the client; unsent_call_test pins the text against the installed library.
constexpr std::string_view kNoConnection = "failed to connect to all addresses";

}  // namespace

bool NeverReachedAServer(const grpc::Status& status, const grpc::ClientContext& ctx) {
  return status.error_code() == grpc::StatusCode::UNAVAILABLE &&
         ctx.GetServerInitialMetadata().empty() && ctx.GetServerTrailingMetadata().empty() &&
         std::string_view(status.error_message()).starts_with(kNoConnection);
}

}  // namespace quarnel::bench
