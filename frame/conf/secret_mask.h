// Masking of the secrets a configuration document can hold, for texts that echo the
// document back (the JSON reader's failure message quotes the whole file).
#pragma once

#include <string>
#include <string_view>

namespace quarnel::frame::conf {

// `json` with these replaced by kSecretMask (frame/base/text.h): the value of every key
// named "Pass" (any case, any depth); every value inside the value of a key named
// "OtlpHeaders" (the header values; the header names stay); in the value of every key named
// "DataSource", the DSN password, the text between the first ":" and the last "@" before
// the last "/"; in the value of every key named "Endpoint" or "MetricsUrl", the URL's
// password (RedactUrl, frame/base/url_credentials.h). Empty texts stay empty. Everything
// else is kept byte for byte. The text need not be valid JSON: the scan is lexical, an
// unterminated string ends at the line end and a bare value runs to the next , } ] or line
// end, so a document that failed to parse is masked as well.
std::string MaskSecrets(std::string_view json);

}  // namespace quarnel::frame::conf
