/*
 * Appends finished spans to a file as JSON, one object per line. NewFileExporter opens the file
 * and gives the descriptor to a FileExporter, which closes it on Shutdown or destruction. Export
 * renders the batch through SpanJsonLine into one buffer and writes that out; if the write fails
 * midway, it trims the unfinished line and reports failure. The JSON helpers above the class
 * supply the nested parts of a line.
 */
#include "platform/otel/exporters/file_exporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ranges>

#include "platform/otel/exporters/time_text.h"

namespace otel::exporter::file {
namespace {

using Json = nlohmann::ordered_json;

Json ContextJson(const otel::trace::SpanContext& ctx) {
  // Two hex digits and the terminator: flags 1 become "01".
  char flags[3];
  std::snprintf(flags, sizeof flags, "%02x", ctx.trace_flags().flags());
  return Json{{"TraceID", ctx.trace_id().ToHex()},
              {"SpanID", ctx.span_id().ToHex()},
              {"TraceFlags", flags},
              {"TraceState", ctx.trace_state().ToHeader()},
              {"Remote", ctx.IsRemote()}};
}

// The type name goes next to the value, since a JSON number alone would not tell INT64 from
// FLOAT64.
Json ValueJson(const common::AttributeValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) return {{"Type", "BOOL"}, {"Value", v}};
        if constexpr (std::is_same_v<T, int64_t>) return {{"Type", "INT64"}, {"Value", v}};
        if constexpr (std::is_same_v<T, double>) return {{"Type", "FLOAT64"}, {"Value", v}};
        if constexpr (std::is_same_v<T, std::string_view>) {
          return {{"Type", "STRING"}, {"Value", std::string(v)}};
        }
      },
      value);
}

// A template because it takes both the span's own attributes and the transformed view of the
// resource's; the elements need only unpack into a key and a value.
template <typename Range>
Json AttributesJson(const Range& attributes) {
  Json list = Json::array();
  for (const auto& [key, value] : attributes) {
    list.push_back(Json{{"Key", std::string(key)}, {"Value", ValueJson(value)}});
  }
  return list;
}

const char* StatusText(otel::trace::StatusCode code) {
  switch (code) {
    case otel::trace::StatusCode::kError:
      return "Error";
    case otel::trace::StatusCode::kOk:
      return "Ok";
    case otel::trace::StatusCode::kUnset:
      break;
  }
  return "Unset";
}

class FileExporter final : public sdk::trace::SpanExporter {
 public:
  FileExporter(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  // Harmless after an explicit Shutdown, which leaves fd_ at -1 so that the descriptor is closed
  // once.
  ~FileExporter() override { Shutdown(); }

  sdk::trace::ExportResult Export(std::span<std::unique_ptr<sdk::trace::SpanData>> spans,
                                  sdk::trace::Deadline) override {
    if (fd_ < 0) return sdk::trace::ExportResult::Failure("file exporter: shut down");
    std::string lines;
    for (const auto& span : spans) {
      lines += SpanJsonLine(*span);
      lines += '\n';
    }
    // One write per batch, so lines of concurrent writers never interleave.
    size_t written = 0;
    // write may accept only part of the buffer, so the loop continues from `written`. An
    // interrupted call is repeated; a result of 0 counts as failure, or the loop might never end.
    while (written < lines.size()) {
      ssize_t n = ::write(fd_, lines.data() + written, lines.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The error text is taken before CutPartialLine, whose own system calls may change errno.
        std::string why = n < 0 ? std::strerror(errno) : "nothing written";
        CutPartialLine(std::string_view(lines).substr(0, written));
        return sdk::trace::ExportResult::Failure("write " + path_ + ": " + why);
      }
      written += static_cast<size_t>(n);
    }
    return sdk::trace::ExportResult::Success();
  }

  void Shutdown() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // A write the file system cut short (a full disk) loses the rest of its batch. The part of
  // a line it did write is cut off the file again: the file keeps whole lines only, and once space
  // returns the next batch starts on a line of its own instead of finishing the cut one.
  void CutPartialLine(std::string_view written) {
    // Looks only at what this batch wrote. For "aaa\nbb" the last line end is at 3, so 6 - 4 = 2
    // bytes are cut; without any line end everything written goes. Whole lines stay in the file
    // even though the batch is reported as failed.
    const size_t last_end = written.rfind('\n');
    const size_t cut =
        last_end == std::string_view::npos ? written.size() : written.size() - (last_end + 1);
    if (cut == 0) return;
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    // The size check keeps the new length from going negative.
    if (end >= static_cast<off_t>(cut)) (void)::ftruncate(fd_, end - static_cast<off_t>(cut));
  }

  const std::string path_;
  int fd_;  // used by the exporting thread only
};

}  // namespace

// Returns the object without a line end; Export adds it.
std::string SpanJsonLine(const sdk::trace::SpanData& span) {
  Json events = Json::array();
  for (size_t i = 0; i < span.EventCount(); ++i) {
    auto event = span.GetEvent(i);
    events.push_back(Json{{"Name", std::string(event.name)},
                          {"Attributes", AttributesJson(event.attributes)},
                          {"DroppedAttributeCount", event.dropped_attributes},
                          {"Time", Rfc3339Nano(event.time)}});
  }
  Json resource =
      AttributesJson(span.GetResource().GetAttributes() | std::views::transform([](const auto& kv) {
                       // Wraps each resource string as a KeyValue holding a view, so that it gets
                       // the same Type and Value form as span attributes. The view is evaluated
                       // inside AttributesJson, while the resource still exists.
                       return common::KeyValue(kv.first, std::string_view(kv.second));
                     }));
  const auto& scope = span.GetInstrumentationScope();
  // ordered_json keeps insertion order, so the order here is the order of the fields in the file.
  Json line{
      {"Name", std::string(span.GetName())},
      {"SpanContext", ContextJson(span.GetSpanContext())},
      {"Parent", ContextJson(span.GetParent())},
      {"SpanKind", static_cast<int>(span.GetSpanKind())},
      {"StartTime", Rfc3339Nano(span.GetStartTime())},
      {"EndTime", Rfc3339Nano(span.GetEndTime())},
      {"Attributes", AttributesJson(span.GetAttributes())},
      {"Events", std::move(events)},
      {"Links", nullptr},
      {"Status", Json{{"Code", StatusText(span.GetStatus())},
                      {"Description", std::string(span.GetDescription())}}},
      {"DroppedAttributes", span.DroppedAttributes()},
      {"DroppedEvents", span.DroppedEvents()},
      {"DroppedLinks", span.DroppedLinks()},
      {"ChildSpanCount", 0},
      {"Resource", std::move(resource)},
      {"InstrumentationLibrary",
       Json{{"Name", scope.name}, {"Version", scope.version}, {"SchemaURL", scope.schema_url}}},
  };
  // Indent -1 puts everything on one line, and line breaks inside strings are escaped, so a span
  // never spans two lines. With `replace`, bytes that are not UTF-8 become U+FFFD; the default
  // handler would throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::unique_ptr<sdk::trace::SpanExporter> NewFileExporter(const FileExporterOptions& options,
                                                          std::string* error) {
  // O_APPEND places each write at the end of the file, and without O_TRUNC earlier content is
  // kept. The mode 0666 is narrowed by the process's umask.
  int fd = ::open(options.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "open " + options.path + ": " + std::strerror(errno);
    // Null means that *error has been set, so `error` must not be null. On success it is left
    // alone.
    return nullptr;
  }
  return std::make_unique<FileExporter>(options.path, fd);
}

}  // namespace otel::exporter::file
