// One HTTP POST of an export body, bounded by the export's deadline: the connection,
// reading and writing each get the time left, and a request still running at the deadline
// is cut off. https URLs are verified against the system's trusted certificates; the URL's
// user information goes as basic authorisation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/otel/exporters/url.h"
#include "platform/otel/sdk/exporter.h"

namespace otel::exporter {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Posts `body` to `url`; nullopt on a 2xx answer (whose body goes to `answer` when given),
// else what went wrong, as "post <url>: <reason>" (the URL without its user information).
std::optional<std::string> HttpPost(const Url& url, std::string_view content_type,
                                    const HttpHeaders& headers, const std::string& body,
                                    sdk::trace::Deadline deadline, std::string* answer = nullptr);

}  // namespace otel::exporter
