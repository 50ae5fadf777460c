// Errors and results of the Redis client, returned as values.
//
// The client speaks Redis terms only, so it has its own small error type instead of the
// service's: an empty error is success; otherwise a kind and a text. Texts never hold a
// command's arguments, so a password sent with AUTH cannot leak into one.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quarnel::redis {

class [[nodiscard]] Error {
 public:
  enum class Kind {
    kNone,
    kNil,       // the reply was nil: HGET of a missing field or key ("redis: nil")
    kServer,    // an error reply of the server, its text as sent ("WRONGPASS ...")
    kTimeout,   // the connect or command limit passed ("... i/o timeout")
    kIo,        // the connection failed: refused, reset, closed, TLS failures
    kProtocol,  // a reply the client cannot read, or an answer of an unexpected shape
    kConfig,    // a setting the client cannot use (a malformed address)
  };

  Error() = default;
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static Error Nil() { return {Kind::kNil, "redis: nil"}; }

  bool ok() const { return kind_ == Kind::kNone; }
  explicit operator bool() const { return !ok(); }  // true when there is an error
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  Kind kind_ = Kind::kNone;
  std::string text_;
};

// A value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return error_.ok(); }
  const Error& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace quarnel::redis
