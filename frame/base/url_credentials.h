// Credentials in the user information of a URL ("http://user:password@host:port/path"): the
// one rule by which a URL is shown in a message, and the one by which its credentials are
// taken out to be sent as HTTP basic authorisation.
//
// The authority is what follows "scheme://" (the start of the text when there is no scheme,
// as in "user:password@host:4318") up to the first "/", "?" or "#"; its user information is
// the part before its last "@", and the password the part of that after the first ":".
#pragma once

#include <string>
#include <string_view>

namespace quarnel::frame {

// `url` as a message may show it: the password replaced by kSecretMask
// ("http://admin:******@zipkin:9411/api/v2/spans"); user information without a password may
// itself be a token and is replaced whole ("https://******@host/"). Anything else is kept as
// written; a URL without user information comes back unchanged.
std::string RedactUrl(std::string_view url);

struct UrlCredentials {
  std::string url;       // the URL without its user information and its "@"
  bool present = false;  // whether `url` had user information
  std::string user;      // percent-decoded (kept as written when it does not decode)
  std::string password;  // likewise; empty when none was given
};

// Takes the user information out of `url`.
UrlCredentials TakeUrlCredentials(std::string_view url);

}  // namespace quarnel::frame
