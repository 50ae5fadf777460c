// gzip compression of rotated log files.
#pragma once

#include <string>

#include "frame/core/error.h"

namespace quarnel::frame::log {

// Copies `path` into `path` + ".gz" in gzip format at zlib's default level, closes both
// files and, only when the copy and the closing of the compressed file succeeded, deletes
// `path`. On failure the incomplete ".gz" is removed, so a full disk is not filled further
// and only the intact backup remains; the error names the step and the file, as
// "write logs/a.log.gz: No space left on device". A failure to close `path` itself is
// returned apart in `*close_error` and does not stop the deletion.
frame::Error GzipFile(const std::string& path, frame::Error* close_error);

}  // namespace quarnel::frame::log
