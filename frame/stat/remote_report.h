// The remote report: each minute's request statistics report, also posted as JSON to a URL
// (MetricsUrl).
//
// Installed once, by the service setup; from then on every collector's report is sent
// before its stat line is written. Sends are serialised, one exchange at a time in the
// process, outside any collector's lock, so a slow endpoint delays the next report but never
// a request. The whole exchange, the wait for the one before included, is limited to 5 s,
// or less where a deadline says so (the last report of a drain).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "frame/core/error.h"
#include "frame/stat/request_report.h"

namespace quarnel::frame::stat {

// Sets the URL that reports are posted to; only the first call in a process acts.
void InstallRemoteReport(std::string url);

// Posts `report` to the installed URL, if any (success when none is installed). A status
// other than 200 writes the error line "write report failed, code: %d, reason: %s" and
// fails with "submit failed"; a failure to connect or to complete the exchange fails with
// its own text.
// The exchange ends by `deadline` at the latest, when one is given.
Error SendRemoteReport(const RequestReport& report,
                       std::optional<std::chrono::steady_clock::time_point> deadline = {});

// Posts `report` to `url` (http or https; certificates verified) with the content type
// "application/json; charset=utf-8", within 5 s and by `deadline`, when one is given. User
// information in the URL ("https://user:pass@host/") is sent as basic authorisation; error
// texts show the URL with its password masked.
Error PostReport(const std::string& url, const RequestReport& report,
                 std::optional<std::chrono::steady_clock::time_point> deadline = {});

// The report as JSON: the keys name, tm, pid, qps, drops, avg, med, t90, t99, t99p9 in that
// order; single-precision figures in the shortest text that reads back as the same value.
std::string ReportJson(const RequestReport& report);

}  // namespace quarnel::frame::stat
