// The file exporter: each finished span as one JSON object on a line of its own, appended
// to a file.
//
// Keys, in this order: "Name"; "SpanContext" and "Parent" (each {"TraceID", "SpanID",
// "TraceFlags", "TraceState", "Remote"}; a root's parent has all-zero ids); "SpanKind" (the
// OTLP number); "StartTime" and "EndTime" (RFC 3339 in local time with nine digits of
// nanoseconds); "Attributes" ([{"Key", "Value": {"Type", "Value"}}], types "BOOL", "INT64",
// "FLOAT64", "STRING"); "Events" ([{"Name", "Attributes", "DroppedAttributeCount", "Time"}]);
// "Links" (null: links are not recorded); "Status" ({"Code": "Unset" | "Error" | "Ok",
// "Description"}); "DroppedAttributes", "DroppedEvents", "DroppedLinks", "ChildSpanCount" (0:
// children are not counted);
// "Resource" (the resource's attributes, by key); "InstrumentationLibrary" ({"Name",
// "Version", "SchemaURL"}).
#pragma once

#include <memory>
#include <string>

#include "platform/otel/sdk/exporter.h"

namespace otel::exporter::file {

struct FileExporterOptions {
  std::string path;
};

// Opens `options.path` for appending, creating it with permission bits rw-rw-rw- less the
// umask. The file holds whole lines only: an export that fails part-way (a full disk) cuts
// off the part of a line it wrote. Null with `error` set ("open <path>: <reason>") when it cannot
// be opened.
std::unique_ptr<sdk::trace::SpanExporter> NewFileExporter(const FileExporterOptions& options,
                                                          std::string* error);

// One span's line, without the line break.
std::string SpanJsonLine(const sdk::trace::SpanData& span);

}  // namespace otel::exporter::file
