/*
 * Writes a protobuf message as JSON text by walking its descriptor, with no code specific to a
 * message type. AppendObject visits the fields, skips those HoldsValue or an empty list rules out,
 * and hands the rest to AppendMap or AppendValue; AppendValue calls AppendObject again for nested
 * messages, so recursion follows the nesting of the data. Text goes straight into the shared
 * buffer. Only a NaN or infinite number produces an error, which each level returns at once,
 * leaving brackets open.
 */
#include "frame/interceptors/request_json.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "frame/base/json_string.h"

namespace quarnel::frame::interceptors {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

void Append(fmt::memory_buffer& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

// Takes three bytes at a time as a 24-bit number and writes it as four 6-bit digits, quotes
// included. For "hi" the loop does not run; the two remaining bytes give 0x686900, whose leading
// digits 26, 6 and 36 are a, G and k, and one = completes "aGk=".
void AppendBase64(fmt::memory_buffer& out, std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.push_back('"');
  size_t i = 0;
  // Goes through unsigned char because a plain char of 0x80 or more may be negative, and its sign
  // bits would spill over the neighbouring bytes in the shifts.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    char quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                    kAlphabet[v & 63]};
    out.append(quad, quad + 4);
  }
  // One or two bytes are left over; one yields two digits and "==", two yield three digits and
  // "=". Empty input skips both branches and gives "".
  if (size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    char quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63],
                    rest == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
    out.append(quad, quad + 4);
  }
  out.push_back('"');
}

// Shortest text that reads back as the same value of type T (float or double).
template <typename T>
Error AppendFloat(fmt::memory_buffer& out, T value) {
  if (std::isnan(value)) return Error::Plain("json: unsupported value: NaN");
  if (std::isinf(value)) {
    return Error::Plain(value > 0 ? "json: unsupported value: +Inf"
                                  : "json: unsupported value: -Inf");
  }
  T magnitude = std::fabs(value);
  // Zero is excluded explicitly: it lies below 1e-6 and would otherwise come out as 0e+00. The
  // limits are converted to T so that a float is compared in its own precision.
  bool exponent = magnitude != 0 && (magnitude < T(1e-6) || magnitude >= T(1e21));
  // Ample for both notations: fixed is used only below 1e21, so at most 21 digits stand before the
  // point, and small values begin no lower than 1e-6.
  char buf[64];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, value,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = end - buf;
  // A two-digit negative exponent loses its leading zero: 1e-07 is written 1e-7.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    // In 1e-07 the 7 moves over the 0 and the length drops from 5 to 4. 1e-10 has no zero there
    // and is kept, as are three-digit exponents; positive ones start at 21 and need no such care.
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, buf + n);
  return {};
}

template <typename T>
void AppendInteger(fmt::memory_buffer& out, T value) {
  // The longest 64-bit values, the smallest signed and the largest unsigned, take 20 characters.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

// Declared early because AppendValue and AppendObject call each other.
Error AppendObject(fmt::memory_buffer& out, const Message& msg);

// One value of `field`: the singular value when `index` is -1, else element `index`. `r` is
// `msg`'s reflection, looked up once per message by the caller: each lookup goes through
// the library's descriptor set-up check.
Error AppendValue(fmt::memory_buffer& out, const Message& msg, const Reflection* r,
                  const FieldDescriptor* field, int index) {
  bool one = index < 0;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      AppendInteger(out, one ? r->GetInt32(msg, field) : r->GetRepeatedInt32(msg, field, index));
      return {};
    case FieldDescriptor::CPPTYPE_INT64:
      AppendInteger(out, one ? r->GetInt64(msg, field) : r->GetRepeatedInt64(msg, field, index));
      return {};
    case FieldDescriptor::CPPTYPE_UINT32:
      AppendInteger(out, one ? r->GetUInt32(msg, field) : r->GetRepeatedUInt32(msg, field, index));
      return {};
    case FieldDescriptor::CPPTYPE_UINT64:
      AppendInteger(out, one ? r->GetUInt64(msg, field) : r->GetRepeatedUInt64(msg, field, index));
      return {};
    // Read as a number, so a value the enum does not declare can still be written.
    case FieldDescriptor::CPPTYPE_ENUM:
      AppendInteger(out,
                    one ? r->GetEnumValue(msg, field) : r->GetRepeatedEnumValue(msg, field, index));
      return {};
    case FieldDescriptor::CPPTYPE_BOOL:
      Append(out, (one ? r->GetBool(msg, field) : r->GetRepeatedBool(msg, field, index)) ? "true"
                                                                                         : "false");
      return {};
    case FieldDescriptor::CPPTYPE_FLOAT:
      return AppendFloat(out,
                         one ? r->GetFloat(msg, field) : r->GetRepeatedFloat(msg, field, index));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return AppendFloat(out,
                         one ? r->GetDouble(msg, field) : r->GetRepeatedDouble(msg, field, index));
    case FieldDescriptor::CPPTYPE_STRING: {
      // The reflection call may return a reference to this string instead of the field's own, so
      // it has to live as long as text is used.
      std::string scratch;
      const std::string& text = one ? r->GetStringReference(msg, field, &scratch)
                                    : r->GetRepeatedStringReference(msg, field, index, &scratch);
      // string and bytes share one C++ type; only the declared type tells them apart.
      if (field->type() == FieldDescriptor::TYPE_BYTES) {
        AppendBase64(out, text);
      } else {
        AppendJsonString(out, text, JsonEscaping::kHtml);
      }
      return {};
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return AppendObject(
          out, one ? r->GetMessage(msg, field) : r->GetRepeatedMessage(msg, field, index));
  }
  return {};
}

// The text of a map key, as JSON object keys need one.
std::string MapKeyText(const Message& entry, const FieldDescriptor* key) {
  const Reflection* r = entry.GetReflection();
  switch (key->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      return r->GetString(entry, key);
    case FieldDescriptor::CPPTYPE_BOOL:
      return r->GetBool(entry, key) ? "true" : "false";
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(r->GetInt32(entry, key));
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(r->GetInt64(entry, key));
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(r->GetUInt32(entry, key));
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(r->GetUInt64(entry, key));
    // Protobuf allows only integer, bool and string keys, which the cases above cover.
    default:
      return {};
  }
}

Error AppendMap(fmt::memory_buffer& out, const Message& msg, const FieldDescriptor* field) {
  const Reflection* r = msg.GetReflection();
  const FieldDescriptor* key = field->message_type()->map_key();
  const FieldDescriptor* value = field->message_type()->map_value();
  // Holds pointers into msg, which must not change until the entries are written.
  std::vector<std::pair<std::string, const Message*>> entries;
  int n = r->FieldSize(msg, field);
  entries.reserve(n);
  for (int i = 0; i < n; ++i) {
    const Message& entry = r->GetRepeatedMessage(msg, field, i);
    entries.emplace_back(MapKeyText(entry, key), &entry);
  }
  // Orders by text, not by number: the integer keys 2 and 10 come out as "10", "2".
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  out.push_back('{');
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJsonString(out, entries[i].first, JsonEscaping::kHtml);
    out.push_back(':');
    // The value is a singular field of the entry message, hence the entry's own reflection and
    // index -1. HoldsValue is not asked, so a zero value is still written, as in {"a":0}.
    if (Error err =
            AppendValue(out, *entries[i].second, entries[i].second->GetReflection(), value, -1)) {
      return err;
    }
  }
  out.push_back('}');
  return {};
}

// Whether a singular field holds something other than its zero value. Fields with explicit
// presence (messages, proto3 optional, oneof members) count when set; a negative zero
// counts as zero.
bool HoldsValue(const Message& msg, const Reflection* r, const FieldDescriptor* field) {
  if (!r->HasField(msg, field)) return false;
  if (field->has_presence()) return true;
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_FLOAT:
      return r->GetFloat(msg, field) != 0;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return r->GetDouble(msg, field) != 0;
    default:
      return true;
  }
}

Error AppendObject(fmt::memory_buffer& out, const Message& msg) {
  const Descriptor* type = msg.GetDescriptor();
  const Reflection* r = msg.GetReflection();
  out.push_back('{');
  bool first = true;
  // Goes through the declared fields by position in the message definition, not by field number.
  // Extensions and unknown fields are not among them.
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* field = type->field(i);
    int count = 0;
    if (field->is_repeated()) {
      count = r->FieldSize(msg, field);
      if (count == 0) continue;
    } else if (!HoldsValue(msg, r, field)) {
      continue;
    }
    // Depends on first rather than on i, because skipped fields must not leave a comma behind.
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    // Needs no escaping: protobuf field names consist of letters, digits and underscores.
    Append(out, field->name());
    Append(out, "\":");
    // Has to be tested before is_repeated, which is true of map fields as well.
    if (field->is_map()) {
      if (Error err = AppendMap(out, msg, field)) return err;
    } else if (field->is_repeated()) {
      out.push_back('[');
      for (int k = 0; k < count; ++k) {
        if (k > 0) out.push_back(',');
        if (Error err = AppendValue(out, msg, r, field, k)) return err;
      }
      out.push_back(']');
    } else if (Error err = AppendValue(out, msg, r, field, -1)) {
      return err;
    }
  }
  out.push_back('}');
  return {};
}

}  // namespace

Error AppendRequestJson(fmt::memory_buffer& out, const Message& msg) {
  return AppendObject(out, msg);
}

}  // namespace quarnel::frame::interceptors
