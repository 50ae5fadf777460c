/*
 * Runs the MariaDB client library's global set-up at most once, and ties each thread's set-up and
 * release to the lifetime of a thread_local object.
 */
#include "common/db/client_library.h"

#include <mysql.h>

#include <mutex>

namespace quarnel::db {

namespace {

struct ThreadRegistration {
  ThreadRegistration() { mysql_thread_init(); }
  ~ThreadRegistration() { mysql_thread_end(); }
};

}  // namespace

void InitClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

void EnsureClientThread() {
  InitClientLibrary();
  thread_local ThreadRegistration registration;
}

}  // namespace quarnel::db
