/*
 * Answers the profiling requests and registers their handlers in a route table. Fixed or short
 * replies go through one plain-text helper, while a CPU profile is streamed from the file it was
 * written to. Query values and symbol lists pass through the pprof_inputs parsers before they are
 * used. The handlers keep no state of their own between requests.
 */
#include "frame/endpoints/pprof_routes.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "frame/base/allocator.h"
#include "frame/base/fd.h"
#include "frame/core/stacktrace.h"
#include "frame/endpoints/cpu_profile.h"
#include "frame/endpoints/pprof_inputs.h"

namespace quarnel::frame::endpoints {
namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kRoot = "/debug/pprof/";

// The nosniff header keeps a browser from guessing another type for text such as the raw command
// line.
void Plain(httplib::Response& res, int status, std::string text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(std::move(text), kPlainText);
}

void Index(httplib::Response& res) {
  std::string allocator;
  // The entry is listed only with tcmalloc present, as the named route has a report to give only
  // then.
  if (TcmallocPresent()) {
    allocator =
        "<li><a href=\"allocator\">allocator</a>: the statistics report of the allocator "
        "(tcmalloc)</li>\n";
  }
  res.set_content(
      "<html>\n<head><title>/debug/pprof/</title></head>\n<body>\n"
      "<h1>/debug/pprof/</h1>\n"
      "<p>Profiles of this process, for <code>google-pprof</code>:</p>\n<ul>\n"
      "<li><a href=\"profile?seconds=" +
          std::to_string(kDefaultProfileSeconds) +
          "\">profile</a>: a CPU profile of every thread over <code>?seconds=N</code> (1 to " +
          std::to_string(kMaxProfileSeconds) + ", default " +
          std::to_string(kDefaultProfileSeconds) + "), one at a time</li>\n" + allocator +
          "<li><a href=\"cmdline\">cmdline</a>: the command line of the process</li>\n"
          "<li><a href=\"symbol\">symbol</a>: function names of code addresses (POST "
          "0x-addresses joined by +)</li>\n"
          "<li>heap: not available (the allocator takes no heap samples)</li>\n"
          "<li><a href=\"trace\">trace</a>: not available (no execution tracer)</li>\n"
          "</ul>\n</body>\n</html>\n",
      "text/html; charset=utf-8");
}

// "/debug/pprof/" and every name below it.
void IndexOrNamedProfile(const httplib::Request& req, httplib::Response& res) {
  // The path must start with kRoot, which the route's pattern provides; "/debug/pprof/heap" leaves
  // "heap", and the bare root leaves an empty name and gets the index.
  std::string_view name = std::string_view(req.path).substr(kRoot.size());
  if (name.empty()) return Index(res);
  if (name == "heap") {
    return Plain(res, 501,
                 "Heap profiles are not available: the allocator takes no heap samples.\n");
  }
  if (name == "allocator") {
    // Without a report, control falls through to the 404 below, as for an unknown name.
    if (std::optional<std::string> stats = TcmallocStats()) return Plain(res, 200, *stats);
  }
  Plain(res, 404, "Unknown profile\n");
}

void Cmdline(const httplib::Request&, httplib::Response& res) {
  // /proc/self/cmdline ends each argument with a NUL; the reply separates them.
  std::string args = ReadFileOrEmpty("/proc/self/cmdline");
  // Drops only the final terminator, so "a\0b\0" is sent as "a\0b" and no empty last argument
  // appears.
  if (!args.empty() && args.back() == '\0') args.pop_back();
  Plain(res, 200, std::move(args));
}

// Streams the profile file from its folder, which lives until the reply is sent.
void SendProfile(httplib::Response& res, const CpuProfile& profile) {
  UniqueFd fd(open(profile.path.c_str(), O_RDONLY | O_CLOEXEC));
  // Seeking to the end yields the size for the reply's length. A failed open also gives -1, so one
  // check covers both failures.
  off_t size = fd ? lseek(fd.get(), 0, SEEK_END) : -1;
  if (size < 0) {
    return Plain(res, 500, "Could not read the CPU profile\n");
  }
  // The content provider is stored as a std::function, which needs a copyable callable; sharing
  // the descriptor allows that and keeps it open until the last copy is gone.
  auto file = std::make_shared<UniqueFd>(std::move(fd));
  res.set_header("Content-Disposition", "attachment; filename=\"profile\"");
  // Capturing dir keeps the profile's folder alive after this function returns, because the
  // provider runs later, when the body is sent.
  res.set_content_provider(
      static_cast<size_t>(size), "application/octet-stream",
      [file, dir = profile.dir](size_t offset, size_t length, httplib::DataSink& sink) {
        // Each call sends at most 64 KiB from the given offset. pread ignores the file position,
        // which the size check left at the end. A read error or an early end of file returns false
        // and ends the transfer.
        char buf[64 * 1024];
        ssize_t n =
            pread(file->get(), buf, std::min(length, sizeof(buf)), static_cast<off_t>(offset));
        return n > 0 && sink.write(buf, static_cast<size_t>(n));
      });
}

void Profile(const httplib::Request& req, httplib::Response& res) {
  // An absent parameter reads as an empty string and so takes the default length.
  std::optional<int> seconds = ProfileSeconds(req.get_param_value("seconds"));
  if (!seconds) {
    return Plain(
        res, 400,
        fmt::format("Profile duration exceeds the limit of {} seconds\n", kMaxProfileSeconds));
  }
  CpuProfile profile = TakeCpuProfile(std::chrono::seconds(*seconds));
  switch (profile.status) {
    case CpuProfile::Status::kTaken:
      return SendProfile(res, profile);
    // Busy is kept apart from failure: 409 tells the client that a later try may work, 500 makes
    // no such promise.
    case CpuProfile::Status::kBusy:
      return Plain(res, 409,
                   "Could not enable CPU profiling: " + profile.problem + "; try again later\n");
    case CpuProfile::Status::kFailed:
      return Plain(res, 500, "Could not enable CPU profiling: " + profile.problem + "\n");
  }
}

void Symbol(const httplib::Request& req, httplib::Response& res) {
  // Only whether the count is 0 (no symbols) matters to pprof.
  std::string out = "num_symbols: 1\n";
  std::string_view list;
  if (req.method == "POST") {
    list = req.body;
  } else if (size_t query = req.target.find('?'); query != std::string::npos) {
    // The query is cut from the raw target because decoded parameters would turn each "+"
    // separator into a space. For "/debug/pprof/symbol?0x1f+0x20" the list is "0x1f+0x20".
    list = std::string_view(req.target).substr(query + 1);
  }
  for (uintptr_t address : SymbolAddresses(list)) {
    std::string name = SymbolName(address);
    // Addresses without a name are left out, so the client must match lines by address and not by
    // position. The address is printed in hex whatever its input form: "31" comes back as 0x1f.
    if (!name.empty()) out += fmt::format("{:#x} {}\n", address, name);
  }
  Plain(res, 200, std::move(out));
}

void Trace(const httplib::Request&, httplib::Response& res) {
  Plain(res, 501,
        "Execution traces are not available: this is a native program without a runtime "
        "tracer. Use /debug/pprof/profile for a CPU profile.\n");
}

}  // namespace

// Stops at the first route that fails and returns its error; routes attached before it stay in the
// table.
Error AttachProfilingRoutes(http::RouteTable& routes) {
  struct Route {
    const char* pattern;
    http::HttpHandler handler;
    // Set only for the symbol route, whose handler takes its list from the POST body.
    bool reads_body;
  };
  const Route all[] = {
      {"/debug/pprof/", IndexOrNamedProfile, false}, {"/debug/pprof/cmdline", Cmdline, false},
      {"/debug/pprof/profile", Profile, false},      {"/debug/pprof/symbol", Symbol, true},
      {"/debug/pprof/trace", Trace, false},
  };
  for (const Route& r : all) {
    if (Error err = routes.Attach(r.pattern, r.handler, r.reads_body)) return err;
  }
  return {};
}

}  // namespace quarnel::frame::endpoints
