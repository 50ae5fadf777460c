// The one error type of the process.
//
// An `Error` is either empty (success) or one of:
//   - a plain error: a text, reaching a gRPC peer as 2 UNKNOWN with that text;
//   - a status: a gRPC code and message, sent as they are;
//   - the context's own errors, "context canceled" and "context deadline exceeded",
//     sent as 1 CANCELLED and 4 DEADLINE_EXCEEDED;
//   - a panic: an unrecoverable failure that unwound a call, with the failure value's
//     text and the stack trace of the task that failed. Only the interceptor chain
//     produces and consumes panics; the recovery link turns them into 13 INTERNAL.
//
// Errors are values: cheap to copy when empty, and immutable once built. `Wrap` keeps the
// kind of the wrapped error, so `Is(kDeadlineExceeded)` still holds for a wrapped deadline.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quarnel::frame {

// gRPC status codes, numbered as on the wire.
enum class Code : int {
  kOk = 0,
  kCanceled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

class [[nodiscard]] Error {
 public:
  enum class Kind { kNone, kPlain, kStatus, kCanceled, kDeadlineExceeded, kPanic };

  Error() = default;  // success

  static Error Plain(std::string text);
  static Error Status(Code code, std::string message);
  static Error Canceled();
  static Error DeadlineExceeded();
  // `value` is the failure value's text, `stack` the failing task's stack trace.
  static Error Panic(std::string value, std::string stack);

  // "prefix: <text of cause>", keeping the kind, code and stack of `cause`.
  static Error Wrap(std::string_view prefix, const Error& cause);

  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const { return rep_ != nullptr; }  // true when there is an error
  Kind kind() const { return rep_ ? rep_->kind : Kind::kNone; }
  bool Is(Kind kind) const { return this->kind() == kind; }

  // The error's text: the plain text, the status message, "context canceled",
  // "context deadline exceeded", or a panic's value text.
  const std::string& text() const;
  // Stack of a panic; empty for the other kinds.
  const std::string& stack() const;

  // What a gRPC peer receives for this error.
  Code code() const;
  const std::string& message() const { return text(); }

 private:
  struct Rep {
    Kind kind;
    Code code;
    std::string text;
    std::string stack;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

  std::shared_ptr<const Rep> rep_;
};

}  // namespace quarnel::frame
