// What follows the rotation of a log file, away from the writing of lines: compression of
// the new backup and deletion of outdated backups. Its messages are ordinary log lines and
// may land in the log files themselves.
#pragma once

#include <memory>
#include <string>

#include "frame/log/rotate_rule.h"

namespace quarnel::frame::log {

// Runs PostRotate as a task of its own on the background executor. `rule` is read only
// through its clean-up part, which is safe beside the sink's writing.
void StartPostRotation(std::shared_ptr<const RotateRule> rule, std::string backup, bool compress);

// When `compress` is on and `backup` exists, compresses it (CompressLogFile); a failure that
// unwinds the compression is caught and written as a stack line. Then deletes the rule's
// outdated backups (DeleteOutdatedFiles).
void PostRotate(const RotateRule& rule, const std::string& backup, bool compress);

// Replaces `path` by `path`.gz with the info lines "compressing log file: %s" and
// "compressed log file: %s, took %s"; a failure is written as the error line
// "compress error: %s" instead of the second, and a failure to close the backup as
// "failed to close file: %s, error: %v".
void CompressLogFile(const std::string& path);

// Deletes the rule's outdated backups. Error lines: "failed to delete outdated log files,
// error: %s" when the backups cannot be listed, "failed to remove outdated file: %s" for
// each one that cannot be deleted.
void DeleteOutdatedFiles(const RotateRule& rule);

}  // namespace quarnel::frame::log
