/*
 * Open parses the DSN, builds the handle and starts it, returning the first error; NewMysql either
 * wraps that handle in an Option or passes the failure to AbnormalEnd.
 */
#include "common/db/mysql.h"

#include <fmt/format.h>

#include "common/db/client_library.h"
#include "frame/core/abnormal_end.h"

namespace quarnel::db {

using frame::Error;
using frame::Result;

Result<std::shared_ptr<Handle>> Open(std::string_view source, const OpenOptions& options) {
  InitClientLibrary();
  Result<Dsn> dsn = ParseDsn(source);
  if (!dsn.ok()) return dsn.error();
  SqlLog& log = options.log != nullptr ? *options.log : StandardSqlLog();
  auto handle = std::make_shared<Handle>(std::move(dsn).value(), log, options.max_idle);
  if (Error err = handle->Start(options.returning)) return err;
  return handle;
}

Option NewMysql(std::string_view source, const OpenOptions& options) {
  // Evaluated here, so the logged position is in this file and not at the caller.
  const std::source_location here = std::source_location::current();
  Result<std::shared_ptr<Handle>> handle = Open(source, options);
  if (!handle.ok()) {
    // A kPanic error skips the log message and goes straight to AbnormalEnd.
    if (!handle.error().Is(Error::Kind::kPanic)) {
      StandardSqlLog().OpenFailure(fmt::format("{}:{}", here.file_name(), here.line()),
                                   handle.error().text());
    }
    frame::AbnormalEnd(handle.error());
  }
  // The option shares ownership, so the handle lives at least as long as the option does.
  return [h = std::move(handle).value()](Config& config) { config.DB = h; };
}

}  // namespace quarnel::db
