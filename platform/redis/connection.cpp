/*
 * Opens an authenticated connection and runs batches of commands over it. Opening dials first and
 * then sends AUTH through the same exchange path as other commands, under the same deadline. An
 * exchange writes the whole batch, then alternates between decoding buffered bytes and reading
 * more until each command has its reply.
 */
#include "platform/redis/connection.h"

#include <array>

namespace quarnel::redis {
namespace {

// Replaces every occurrence of `secret` in `text` (a server's words are not ours to trust
// with it).
std::string Scrub(std::string text, const std::string& secret) {
  // An empty secret would match at every position, and the loop below would never end.
  if (secret.empty()) return text;
  constexpr std::string_view kMask = "******";
  // Stepping past the mask keeps a secret such as "*" from matching inside it forever.
  for (size_t at = 0; (at = text.find(secret, at)) != std::string::npos; at += kMask.size()) {
    text.replace(at, secret.size(), kMask);
  }
  return text;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::Open(const Endpoint& ep, const TlsContext* tls,
                                                     const std::string& password,
                                                     Deadline deadline) {
  auto stream = Dial(ep, tls, deadline);
  if (!stream.ok()) return stream.error();
  std::unique_ptr<Connection> conn(new Connection(ep, std::move(stream).value()));
  if (!password.empty()) {
    const std::array<std::string_view, 2> auth{"AUTH", password};
    auto reply = conn->Do(auth, deadline);
    if (!reply.ok()) return reply.error();
    if (reply->type == Reply::Type::kError) {
      return Error(Error::Kind::kServer, Scrub(std::move(reply->text), password));
    }
  }
  return conn;
}

Result<std::vector<Reply>> Connection::Exchange(std::span<const Command> commands,
                                                Deadline deadline) {
  if (broken_) return Error(Error::Kind::kIo, OpText("write", endpoint_) + ": connection broken");
  std::string request;
  for (const Command& c : commands) request += EncodeCommand(c);
  // Set before the write so that each early return below leaves it set: a reply arriving late
  // would otherwise be taken for the answer to the next command.
  broken_ = true;  // until the exchange completes
  if (Error err = stream_->Write(request, deadline)) return err;
  std::vector<Reply> replies;
  replies.reserve(commands.size());
  char buf[16 * 1024];
  while (replies.size() < commands.size()) {
    // Decoding comes before reading because one read may bring several replies; reading again with
    // a reply already buffered could wait until the deadline.
    auto next = reader_.Next();
    if (!next.ok()) return next.error();
    if (next->has_value()) {
      replies.push_back(std::move(**next));
      continue;
    }
    auto n = stream_->Read(buf, sizeof(buf), deadline);
    if (!n.ok()) return n.error();
    reader_.Feed(std::string_view(buf, n.value()));
  }
  broken_ = false;
  return replies;
}

Result<Reply> Connection::Do(Command command, Deadline deadline) {
  auto replies = Exchange(std::span<const Command>(&command, 1), deadline);
  if (!replies.ok()) return replies.error();
  return std::move(replies->front());
}

}  // namespace quarnel::redis
