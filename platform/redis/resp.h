// The Redis protocol (RESP) on the client side: commands encoded and replies decoded by
// hiredis, with replies handed out as plain values so that no caller sees hiredis types.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/redis/error.h"

struct redisReader;

namespace quarnel::redis {

// One decoded reply.
struct Reply {
  enum class Type { kString, kStatus, kError, kInteger, kNil, kArray };
  Type type = Type::kNil;
  std::string text;  // kString, kStatus, kError
  long long integer = 0;
  std::vector<Reply> elements;  // kArray
};

// The wire form of a command, as a multi-bulk request of its arguments.
std::string EncodeCommand(std::span<const std::string_view> args);

// Decodes the replies of one connection from the bytes received on it, in order.
class ReplyReader {
 public:
  ReplyReader();
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Adds received bytes.
  void Feed(std::string_view bytes);
  // The next complete reply; nullopt while more bytes are needed; a kProtocol error for
  // bytes that are not a reply (the connection cannot be used any more).
  Result<std::optional<Reply>> Next();

 private:
  struct Free {
    void operator()(redisReader* r) const;
  };
  std::unique_ptr<redisReader, Free> reader_;
  bool broken_ = false;
};

}  // namespace quarnel::redis
