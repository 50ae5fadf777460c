/*
 * Starts the binary on a database created for it, by appending the DB section to the caller's
 * settings.
 */
#include "tests/process/scratch_service.h"

namespace quarnel::testing {

// db_ and dir_ are declared before process_, so both exist when its configuration is composed.
ScratchService::ScratchService(const db::testing::TestServer& server, const std::string& settings,
                               const std::string& dsn_params)
    : db_(server),
      process_(std::make_unique<QuarnelProcess>(dir_, settings + "DB:\n  DataSource: \"" +
                                                          server.Dsn(db_.name(), dsn_params) +
                                                          "\"\nHealthyFilter: []\n")) {}

std::string ScratchService::Table(const std::string& table) const {
  return "`" + db_.name() + "`.`" + table + "`";
}

}  // namespace quarnel::testing
