#include "frame/conf/secret_mask.h"

#include <vector>

#include "frame/base/hex.h"
#include "frame/base/json_string.h"
#include "frame/base/text.h"
#include "frame/base/url_credentials.h"

namespace quarnel::frame::conf {
namespace {

struct StringToken {
  size_t end = 0;       // just past the token
  bool closed = false;  // ended by its closing quote
  std::string value;    // escapes decoded
};

void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The 4 hex digits at `at`, or -1.
int32_t Hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int32_t value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The string token whose opening quote is at `start`.
StringToken ScanString(std::string_view text, size_t start) {
  StringToken token;
  size_t at = start + 1;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      token.closed = true;
      ++at;
      break;
    }
    if (c == '\n') break;
    if (c != '\\' || at + 1 >= text.size()) {
      token.value += c;
      ++at;
      continue;
    }
    const char escaped = text[at + 1];
    at += 2;
    switch (escaped) {
      case 'n':
        token.value += '\n';
        break;
      case 't':
        token.value += '\t';
        break;
      case 'r':
        token.value += '\r';
        break;
      case 'b':
        token.value += '\b';
        break;
      case 'f':
        token.value += '\f';
        break;
      case 'u': {
        int32_t code = Hex4(text, at);
        if (code < 0) break;
        at += 4;
        if (code >= 0xD800 && code <= 0xDBFF && text.substr(at, 2) == "\\u") {
          const int32_t low = Hex4(text, at + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            at += 6;
          }
        }
        if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
        AppendUtf8(static_cast<char32_t>(code), token.value);
        break;
      }
      default:
        token.value += escaped;  // \" \\ \/ and anything a broken file holds
    }
  }
  token.end = at;
  return token;
}

std::string MaskDsnPassword(const std::string& dsn) {
  const size_t slash = dsn.rfind('/');
  const std::string_view head = std::string_view(dsn).substr(0, slash);
  const size_t at = head.rfind('@');
  if (at == std::string_view::npos) return dsn;
  const size_t colon = head.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return dsn;
  return dsn.substr(0, colon + 1) + std::string(kSecretMask) + dsn.substr(at);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t SkipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// End of the bare value (number, word, or the debris of a broken file) that starts at `at`.
size_t BareValueEnd(std::string_view text, size_t at) {
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
         text[at] != '\n' && text[at] != '\r') {
    ++at;
  }
  return at;
}

// Appends `value` (a string token's decoded text) with `masked` in its place when they
// differ, quoted as JSON and left open when the token was; else the token as written.
void AppendString(std::string_view text, size_t start, const StringToken& value,
                  const std::string& masked, std::string& out) {
  if (masked == value.value) {
    out.append(text.substr(start, value.end - start));
    return;
  }
  std::string quoted = JsonString(masked);
  if (!value.closed) quoted.pop_back();
  out += quoted;
}

std::string MaskAll(const std::string& value) {
  return value.empty() ? value : std::string(kSecretMask);
}

// Masks every value inside the mapping (or list) that opens at `at`, at any depth, keeping
// the keys: a string is a key only where a mapping expects one (after its "{" or a ",") and
// a ":" follows it. Returns the position just past the closing bracket, or the text's end.
size_t MaskNestedValues(std::string_view text, size_t at, std::string& out) {
  std::vector<char> open;  // the brackets not yet closed
  bool expect_key = false;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '{' || c == '[') {
      open.push_back(c);
      expect_key = c == '{';
      out += text[at++];
    } else if (c == '}' || c == ']') {
      out += text[at++];
      if (!open.empty()) open.pop_back();
      if (open.empty()) break;
      expect_key = false;
    } else if (c == ',') {
      expect_key = open.back() == '{';
      out += text[at++];
    } else if (c == ':' || IsBlank(c)) {
      if (c == ':') expect_key = false;
      out += text[at++];
    } else if (c == '"') {
      const StringToken token = ScanString(text, at);
      const size_t next = SkipBlanks(text, token.end);
      const bool is_key = expect_key && next < text.size() && text[next] == ':';
      AppendString(text, at, token, is_key ? token.value : MaskAll(token.value), out);
      expect_key = false;
      at = token.end;
    } else {
      at = BareValueEnd(text, at);
      out += kSecretMask;
      expect_key = false;
    }
  }
  return at;
}

}  // namespace

std::string MaskSecrets(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  size_t at = 0;
  while (at < json.size()) {
    if (json[at] != '"') {
      out += json[at++];
      continue;
    }
    const StringToken key = ScanString(json, at);
    out.append(json.substr(at, key.end - at));
    at = key.end;
    const size_t colon = SkipBlanks(json, at);
    if (colon >= json.size() || json[colon] != ':') continue;
    const std::string name = Lower(key.value);
    const bool pass = name == "pass";
    const bool headers = name == "otlpheaders";
    const bool url = name == "endpoint" || name == "metricsurl";
    if (!pass && !headers && !url && name != "datasource") continue;

    const size_t value_start = SkipBlanks(json, colon + 1);
    out.append(json.substr(at, value_start - at));
    at = value_start;
    if (at >= json.size()) break;
    if (json[at] == '"') {
      const StringToken value = ScanString(json, at);
      AppendString(json, at, value,
                   pass || headers ? MaskAll(value.value)
                   : url           ? RedactUrl(value.value)
                                   : MaskDsnPassword(value.value),
                   out);
      at = value.end;
    } else if (json[at] == '{' || json[at] == '[') {
      if (headers) at = MaskNestedValues(json, at, out);
    } else if (url) {
      const size_t end = BareValueEnd(json, at);
      out += RedactUrl(json.substr(at, end - at));
      at = end;
    } else {
      const size_t end = BareValueEnd(json, at);
      if (end > at) out += kSecretMask;
      at = end;
    }
  }
  return out;
}

}  // namespace quarnel::frame::conf
