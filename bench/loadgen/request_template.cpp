/*
 * Turns a method name and Field=value words into encoded protobuf requests, using descriptors and
 * reflection instead of code per message type. Parse resolves the names and records the settings,
 * Build applies them to a new message for one sequence number, and Render encodes that message.
 * Parse ends with a trial Render, whose result becomes the shared buffer when no value holds the
 * placeholder. After that, Build and Render only read the template.
 */
#include "bench/loadgen/request_template.h"

#include <grpcpp/impl/codegen/proto_utils.h>

#include <charconv>

#include "quarnel.pb.h"

namespace quarnel::bench {

using frame::Error;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

namespace {

constexpr std::string_view kSeqPlaceholder = "{n}";

const google::protobuf::ServiceDescriptor* QuarnelCenter() {
  // Reaching the file through a message type also keeps its registration linked in.
  return pb::SearchTvReq::descriptor()->file()->FindServiceByName("QuarnelCenter");
}

std::string Names(const Descriptor* type) {
  std::string out;
  for (int i = 0; i < type->field_count(); ++i) {
    if (!out.empty()) out += ", ";
    out += type->field(i)->name();
  }
  return out.empty() ? "none" : out;
}

// The search resumes behind each placeholder, so inserted digits are not scanned again. For
// "{n}-{n}" and 7, the matches at 0 and 4 give "7" and then "7-7", and the tail is empty.
std::string Substitute(const std::string& value, uint64_t seq) {
  std::string out;
  std::string n = std::to_string(seq);
  size_t from = 0;
  for (size_t at; (at = value.find(kSeqPlaceholder, from)) != std::string::npos;) {
    out.append(value, from, at - from);
    out += n;
    from = at + kSeqPlaceholder.size();
  }
  out.append(value, from);
  return out;
}

template <typename T>
bool ParseNumber(const std::string& text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops at the first character that does not fit, so the end check rejects "12x". It
  // accepts no leading space or plus sign, no minus for unsigned types, and reports overflow
  // through ec.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Sets one field from its text; the error names the field and the value.
Error SetField(Message& msg, const FieldDescriptor* f, const std::string& text) {
  const auto* r = msg.GetReflection();
  auto bad = [&](const char* what) {
    return Error::Plain("field " + f->name() + ": " + what + ", got \"" + text + "\"");
  };
  // Bytes fields share CPPTYPE_STRING with text. Types without a case, such as 32-bit integers,
  // enums and nested messages, end in the default error.
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      r->SetString(&msg, f, text);
      // A default Error means success; Build tests the returned value as a condition.
      return Error();
    case FieldDescriptor::CPPTYPE_UINT64: {
      uint64_t v;
      if (!ParseNumber(text, v)) return bad("expected an unsigned decimal number");
      r->SetUInt64(&msg, f, v);
      return Error();
    }
    case FieldDescriptor::CPPTYPE_INT64: {
      int64_t v;
      if (!ParseNumber(text, v)) return bad("expected a decimal number");
      r->SetInt64(&msg, f, v);
      return Error();
    }
    case FieldDescriptor::CPPTYPE_BOOL:
      if (text == "true" || text == "1") {
        r->SetBool(&msg, f, true);
      } else if (text == "false" || text == "0") {
        r->SetBool(&msg, f, false);
      } else {
        return bad("expected true, false, 1 or 0");
      }
      return Error();
    default:
      return bad("this field type cannot be set from the command line");
  }
}

}  // namespace

frame::Result<RequestTemplate> RequestTemplate::Parse(const std::vector<std::string>& words) {
  const auto* service = QuarnelCenter();
  if (words.empty()) return Error::Plain("no method given");
  const auto* method = service->FindMethodByName(words[0]);
  if (method == nullptr) {
    std::string known;
    for (int i = 0; i < service->method_count(); ++i) {
      known += (i ? ", " : "") + service->method(i)->name();
    }
    return Error::Plain("unknown method " + words[0] + " (known: " + known + ")");
  }
  RequestTemplate request;
  request.full_method_ = "/" + service->full_name() + "/" + method->name();
  request.request_type_ = method->input_type();
  request.reply_type_ = method->output_type();
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Splits at the first "=", so "Url=a=b" sets Url to "a=b".
    size_t eq = w.find('=');
    if (eq == std::string::npos) {
      return Error::Plain("expected Field=value, got \"" + w + "\"");
    }
    std::string name = w.substr(0, eq);
    const auto* field = request.request_type_->FindFieldByName(name);
    // Repeated fields are refused because SetField uses the setters for single values, which
    // reflection does not allow on them.
    if (field == nullptr || field->is_repeated()) {
      return Error::Plain("no field " + name + " in " + request.request_type_->name() +
                          " (fields: " + Names(request.request_type_) + ")");
    }
    bool templated = w.find(kSeqPlaceholder, eq + 1) != std::string::npos;
    // Order is kept, and Build applies the settings in turn, so the last word for a field wins.
    request.settings_.push_back({field, w.substr(eq + 1), templated});
    request.templated_ = request.templated_ || templated;
  }
  // Checks every value once (with sequence number 0) so that a bad value fails at start.
  auto first = request.Render(0);
  // Passing at 0 does not cover later numbers: ID=1844674407370955161{n} fits a uint64 up to call
  // 5 and overflows at call 6, so callers still check each Render.
  if (!first.ok()) return first.error();
  // fixed_ was unset during the trial, which is why that Render took the full path. With a
  // placeholder it stays unset.
  if (!request.templated_) request.fixed_ = std::move(first.value());
  return request;
}

frame::Result<std::unique_ptr<Message>> RequestTemplate::Build(uint64_t seq) const {
  const Message* prototype =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(request_type_);
  // The factory owns the prototype; New gives a fresh message owned here, so no value carries over
  // between calls.
  std::unique_ptr<Message> msg(prototype->New());
  for (const FieldSetting& s : settings_) {
    if (Error e = SetField(*msg, s.field, s.templated ? Substitute(s.value, seq) : s.value)) {
      return e;
    }
  }
  return msg;
}

frame::Result<grpc::ByteBuffer> RequestTemplate::Render(uint64_t seq) const {
  if (!templated_ && fixed_.Valid()) return fixed_;  // shares the slices
  auto msg = Build(seq);
  if (!msg.ok()) return msg.error();
  grpc::ByteBuffer out;
  // Serialize requires this output, but nothing here acts on it: the ByteBuffer releases its own
  // slices.
  bool own_buffer = false;
  grpc::Status st = grpc::SerializationTraits<Message>::Serialize(**msg, &out, &own_buffer);
  if (!st.ok()) return Error::Plain("cannot encode the request: " + st.error_message());
  return out;
}

}  // namespace quarnel::bench
