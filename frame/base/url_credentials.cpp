#include "frame/base/url_credentials.h"

#include <optional>

#include "frame/base/text.h"

namespace quarnel::frame {
namespace {

struct UserInfo {
  size_t begin = 0;               // where the authority, and so the user information, begins
  size_t at = std::string::npos;  // the "@" that ends it; npos when there is none
};

UserInfo FindUserInfo(std::string_view url) {
  UserInfo info;
  const size_t scheme_end = url.find("://");
  info.begin = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const size_t end = url.find_first_of("/?#", info.begin);
  std::string_view authority =
      url.substr(info.begin, end == std::string_view::npos ? end : end - info.begin);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) info.at = info.begin + at;
  return info;
}

std::string Decoded(std::string_view text) {
  std::optional<std::string> decoded = PercentDecode(text);
  return decoded ? *std::move(decoded) : std::string(text);
}

}  // namespace

std::string RedactUrl(std::string_view url) {
  const UserInfo info = FindUserInfo(url);
  if (info.at == std::string::npos) return std::string(url);
  std::string_view user_info = url.substr(info.begin, info.at - info.begin);
  const size_t colon = user_info.find(':');
  std::string out(url.substr(0, info.begin));
  if (colon != std::string_view::npos) out.append(user_info.substr(0, colon + 1));
  out.append(kSecretMask);
  out.append(url.substr(info.at));
  return out;
}

UrlCredentials TakeUrlCredentials(std::string_view url) {
  const UserInfo info = FindUserInfo(url);
  UrlCredentials taken;
  if (info.at == std::string::npos) {
    taken.url = std::string(url);
    return taken;
  }
  taken.present = true;
  taken.url = std::string(url.substr(0, info.begin));
  taken.url.append(url.substr(info.at + 1));
  std::string_view user_info = url.substr(info.begin, info.at - info.begin);
  const size_t colon = user_info.find(':');
  taken.user = Decoded(user_info.substr(0, colon));
  if (colon != std::string_view::npos) taken.password = Decoded(user_info.substr(colon + 1));
  return taken;
}

}  // namespace quarnel::frame
