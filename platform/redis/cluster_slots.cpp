/*
 * Works out which node a command belongs to. A key is hashed to a slot, and a map built from one
 * CLUSTER SLOTS reply gives that slot's master; an error reply that redirects is parsed into a
 * slot and an address. Replies are checked before their values are used, so a malformed one gives
 * an error or nullopt, not a half-filled result.
 */
#include "platform/redis/cluster_slots.h"

#include <array>
#include <charconv>
#include <string>

namespace quarnel::redis {
namespace {

// Entry i is what remains of byte i, placed in the high half, after eight shifts. For i = 1, seven
// shifts take 0x0100 to 0x8000; the eighth drops that bit and XORs in 0x1021, so entry 1 is
// 0x1021.
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

Error BadSlots(std::string_view why) {
  return Error(Error::Kind::kProtocol,
               "redis: unexpected CLUSTER SLOTS reply: " + std::string(why));
}

}  // namespace

uint16_t Crc16(std::string_view data) {
  uint16_t crc = 0;
  for (unsigned char c : data) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ c) & 0xff]);
  }
  return crc;
}

int KeySlot(std::string_view key) {
  if (size_t open = key.find('{'); open != std::string_view::npos) {
    size_t close = key.find('}', open + 1);
    // The strict comparison skips an empty tag. In "foo{bar}{zap}" open is 3 and close is 7, so
    // the three characters from 4, "bar", are hashed.
    if (close != std::string_view::npos && close > open + 1) {
      key = key.substr(open + 1, close - open - 1);
    }
  }
  return Crc16(key) % kSlotCount;
}

std::optional<Redirect> ParseRedirect(std::string_view text, const Endpoint& from) {
  Redirect r;
  if (text.starts_with("MOVED ")) {
    r.kind = Redirect::Kind::kMoved;
    text.remove_prefix(6);
  } else if (text.starts_with("ASK ")) {
    r.kind = Redirect::Kind::kAsk;
    text.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view slot = text.substr(0, space);
  auto [end, ec] = std::from_chars(slot.data(), slot.data() + slot.size(), r.slot);
  // from_chars stops at the first character it cannot use, so the end check refuses "12x"; it
  // accepts a minus sign, hence the lower bound.
  if (ec != std::errc() || end != slot.data() + slot.size() || r.slot < 0 || r.slot >= kSlotCount) {
    return std::nullopt;
  }
  // "host:port", where the host may be an IPv6 address (bracketed or not) or empty.
  std::string_view address = text.substr(space + 1);
  // Splitting at the last colon turns "::1:7001" into host "::1" and port 7001.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string_view port = address.substr(colon + 1);
  unsigned port_value = 0;
  auto [port_end, port_ec] = std::from_chars(port.data(), port.data() + port.size(), port_value);
  if (port_ec != std::errc() || port_end != port.data() + port.size() || port_value == 0 ||
      port_value > 65535) {
    return std::nullopt;
  }
  r.to = Endpoint{host.empty() ? from.host : std::string(host), static_cast<uint16_t>(port_value)};
  return r;
}

Result<SlotMap> SlotMap::FromClusterSlots(const Reply& reply, const Endpoint& asked) {
  if (reply.type == Reply::Type::kError) return Error(Error::Kind::kServer, reply.text);
  if (reply.type != Reply::Type::kArray) return BadSlots("not an array");
  SlotMap map;
  map.owner_.assign(kSlotCount, -1);
  for (const Reply& range : reply.elements) {
    if (range.type != Reply::Type::kArray || range.elements.size() < 3) {
      return BadSlots("a range without a master");
    }
    const Reply& first = range.elements[0];
    const Reply& last = range.elements[1];
    const Reply& master = range.elements[2];
    // These bounds keep the fill loop below inside owner_.
    if (first.type != Reply::Type::kInteger || last.type != Reply::Type::kInteger ||
        first.integer < 0 || last.integer >= kSlotCount || first.integer > last.integer) {
      return BadSlots("a bad slot range");
    }
    if (master.type != Reply::Type::kArray || master.elements.size() < 2 ||
        master.elements[0].type != Reply::Type::kString ||
        master.elements[1].type != Reply::Type::kInteger || master.elements[1].integer <= 0 ||
        master.elements[1].integer > 65535) {
      return BadSlots("a bad master address");
    }
    Endpoint ep{master.elements[0].text, static_cast<uint16_t>(master.elements[1].integer)};
    // Filled in before the search below, so a master listed both with and without this host gets
    // one entry.
    if (ep.host.empty() || ep.host == "?") ep.host = asked.host;
    int16_t index = -1;
    for (size_t i = 0; i < map.masters_.size(); ++i) {
      if (map.masters_[i] == ep) index = static_cast<int16_t>(i);
    }
    if (index < 0) {
      index = static_cast<int16_t>(map.masters_.size());
      map.masters_.push_back(std::move(ep));
    }
    // Where ranges overlap the later one wins; slots in no range keep -1.
    for (long long s = first.integer; s <= last.integer; ++s) map.owner_[s] = index;
  }
  return map;
}

const Endpoint* SlotMap::Owner(int slot) const {
  // A default-constructed map has an empty owner_ and answers nullptr. The pointer returned leads
  // into masters_, so it must not outlive the map.
  if (slot < 0 || slot >= kSlotCount || owner_.empty() || owner_[slot] < 0) return nullptr;
  return &masters_[owner_[slot]];
}

}  // namespace quarnel::redis
