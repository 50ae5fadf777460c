// Redis Cluster routing: the slot of a key, the owners of the slots as CLUSTER SLOTS lists
// them, and the MOVED and ASK redirections of a node that does not serve a slot.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/redis/address.h"
#include "platform/redis/error.h"
#include "platform/redis/resp.h"

namespace quarnel::redis {

constexpr int kSlotCount = 16384;

// CRC16/XMODEM (polynomial 0x1021, initial value 0), the checksum keys are hashed with.
uint16_t Crc16(std::string_view data);

// The slot of `key`: CRC16 of its hash tag (the text between the first "{" and the first
// "}" after it, when not empty) or else of the whole key, modulo 16384.
int KeySlot(std::string_view key);

// "MOVED <slot> <host:port>" (the slot has a new owner for good) or "ASK <slot> <host:port>"
// (this one key is being moved: ask the other node once, after ASKING).
struct Redirect {
  enum class Kind { kMoved, kAsk };
  Kind kind;
  int slot;
  Endpoint to;
};

// The redirection an error reply asks for, if it is one. `from` is the node that replied:
// an empty host in the reply means that node's host.
std::optional<Redirect> ParseRedirect(std::string_view error_text, const Endpoint& from);

// Which master serves each slot.
class SlotMap {
 public:
  // Reads a CLUSTER SLOTS reply given by node `asked` (whose host stands in for an empty or
  // unknown host in the reply). Replicas are left out.
  static Result<SlotMap> FromClusterSlots(const Reply& reply, const Endpoint& asked);

  // The master serving `slot`, or nullptr when the reply gave it none.
  const Endpoint* Owner(int slot) const;
  const std::vector<Endpoint>& masters() const { return masters_; }

 private:
  std::vector<Endpoint> masters_;
  std::vector<int16_t> owner_;  // per slot: an index into masters_, or -1
};

}  // namespace quarnel::redis
