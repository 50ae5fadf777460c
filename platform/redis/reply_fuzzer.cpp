// Any bytes a server sends yield replies, a wait for more or a protocol error, never a
// crash; redirections and slot maps read from those replies are checked the same way. The
// first byte says where the input is cut in two, so replies split across reads are covered.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/redis/cluster_slots.h"
#include "platform/redis/resp.h"

namespace {

using quarnel::redis::Endpoint;
using quarnel::redis::Reply;

void Inspect(const Reply& reply, const Endpoint& from, int depth) {
  if (reply.type == Reply::Type::kError) {
    if (auto redirect = quarnel::redis::ParseRedirect(reply.text, from)) {
      if (redirect->slot < 0 || redirect->slot > 16383) __builtin_trap();
    }
  }
  if (reply.type != Reply::Type::kArray) return;
  auto map = quarnel::redis::SlotMap::FromClusterSlots(reply, from);
  if (map.ok()) {
    for (int slot : {0, 5460, 16383}) (void)map.value().Owner(slot);
  }
  if (depth < 4) {
    for (const Reply& element : reply.elements) Inspect(element, from, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t cut = data[0] % (bytes.size() + 1);
  const Endpoint from{"127.0.0.1", 6379};
  quarnel::redis::ReplyReader reader;
  for (std::string_view part : {bytes.substr(0, cut), bytes.substr(cut)}) {
    reader.Feed(part);
    for (;;) {
      auto next = reader.Next();
      if (!next.ok() || !next.value()) break;
      Inspect(*next.value(), from, 0);
    }
  }
  return 0;
}
