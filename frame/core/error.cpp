/*
 * Builds errors as shared pointers to a constant Rep, with a null pointer for success. The
 * factories fix the kind and code together, Wrap derives a new Rep from an existing one, and the
 * accessors fall back to kOk or an empty string when there is no Rep.
 */
#include "frame/core/error.h"

namespace quarnel::frame {

namespace {
// The accessors return references, so a success needs a string that outlives the call.
const std::string& Empty() {
  static const std::string kEmpty;
  return kEmpty;
}
}  // namespace

Error Error::Plain(std::string text) {
  return Error(std::make_shared<Rep>(Rep{Kind::kPlain, Code::kUnknown, std::move(text), {}}));
}

Error Error::Status(Code code, std::string message) {
  return Error(std::make_shared<Rep>(Rep{Kind::kStatus, code, std::move(message), {}}));
}

Error Error::Canceled() {
  // Built once; every caller gets a copy sharing this Rep.
  static const Error kCanceled(
      std::make_shared<Rep>(Rep{Kind::kCanceled, Code::kCanceled, "context canceled", {}}));
  return kCanceled;
}

Error Error::DeadlineExceeded() {
  static const Error kDeadline(std::make_shared<Rep>(
      Rep{Kind::kDeadlineExceeded, Code::kDeadlineExceeded, "context deadline exceeded", {}}));
  return kDeadline;
}

Error Error::Panic(std::string value, std::string stack) {
  return Error(std::make_shared<Rep>(
      Rep{Kind::kPanic, Code::kInternal, std::move(value), std::move(stack)}));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  // Wrapping a success stays a success.
  if (cause.ok()) return cause;
  std::string text(prefix);
  text += ": ";
  text += cause.text();
  // A wrapped status is no longer the status itself: like any plain error it reaches a
  // peer as UNKNOWN, but it still answers Is() for the context's own errors.
  Kind kind = cause.kind() == Kind::kStatus ? Kind::kPlain : cause.kind();
  // Wrapping a kNotFound status "x" with "load" gives a plain kUnknown error "load: x"; a wrapped
  // deadline keeps kDeadlineExceeded.
  Code code = kind == Kind::kPlain ? Code::kUnknown : cause.code();
  return Error(std::make_shared<Rep>(Rep{kind, code, std::move(text), cause.stack()}));
}

const std::string& Error::text() const { return rep_ ? rep_->text : Empty(); }
const std::string& Error::stack() const { return rep_ ? rep_->stack : Empty(); }
Code Error::code() const { return rep_ ? rep_->code : Code::kOk; }

}  // namespace quarnel::frame
