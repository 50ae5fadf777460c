// A point read and a one-row write through a database handle, against the same statements
// issued directly with Connector/C (a connection per thread, prepare/execute/close per
// statement, the write inside START TRANSACTION/COMMIT), from the same number of threads.
//
// Needs the test server's QUARNEL_MYSQL_ADDR / _USER / _PASSWORD. The handle's SQL log goes
// to /dev/null: each record is still formatted and written, but no terminal is timed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mysql.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "common/db/client_library.h"
#include "common/db/mysql.h"
#include "common/db/testing.h"
#include "common/db/timestamp.h"

namespace quarnel::db {
namespace {

// The benchmarks step their ids through 1 to kRows, so this must match the number of rows the
// fixture inserts.
constexpr int kRows = 1000;
constexpr const char* kPointRead =
    "SELECT `tvs`.`id`,`tvs`.`name`,`tvs`.`url`,`tvs`.`address`,`tvs`.`update_time` FROM `tvs` "
    "WHERE id = ?";
constexpr const char* kWrite = "UPDATE `tvs` SET `update_time`=? WHERE id = ?";

// Set-up shared by the benchmarks: a scratch database filled with rows and a handle opened on it.
// Members are destroyed in reverse order, so the handle is released before the log it was given by
// pointer, and the log before the database. A null handle means set-up did not finish, and each
// benchmark checks for that before it starts.
struct Env {
  std::optional<testing::TestServer> server = testing::TestServer::FromEnvironment();
  std::unique_ptr<testing::ScratchDatabase> db;
  std::unique_ptr<SqlLog> log;
  std::shared_ptr<Handle> handle;

  Env() {
    if (!server) return;
    InitClientLibrary();
    db = std::make_unique<testing::ScratchDatabase>(*server);
    std::string rows = "INSERT INTO tvs (name, url, update_time) VALUES ";
    for (int i = 0; i < kRows; ++i) {
      rows += (i ? "," : "") + std::string("('name") + std::to_string(i) + "', 'http://tv/" +
              std::to_string(i) + "', NOW())";
    }
    if (server->Run(rows, db->name()))
      return;  // no handle: the benchmarks report the missing server
    log = std::make_unique<SqlLog>(open("/dev/null", O_WRONLY | O_CLOEXEC));
    auto h = Open(server->Dsn(db->name(), "parseTime=true"), {.log = log.get()});
    if (h.ok()) handle = *h;
  }
};

Env& GetEnv() {
  // The first caller builds the fixture while other benchmark threads wait on the static's
  // initialisation. The benchmarks call this before their loops, so the set-up is not timed.
  static Env env;
  return env;
}

// The per-thread connection of the direct client.
MYSQL* DirectConnection() {
  struct Conn {
    MYSQL* m = nullptr;
    ~Conn() {
      if (m) mysql_close(m);
    }
  };
  // A MYSQL handle must not be used by two threads at once, so each thread keeps its own; the
  // destructor closes it when the thread ends.
  thread_local Conn conn;
  if (conn.m == nullptr) {
    EnsureClientThread();
    const testing::TestServer& s = *GetEnv().server;
    conn.m = mysql_init(nullptr);
    std::string host = s.addr.substr(0, s.addr.rfind(':'));
    unsigned port = std::stoul(s.addr.substr(s.addr.rfind(':') + 1));
    if (!mysql_real_connect(conn.m, host.c_str(), s.user.c_str(), s.password.c_str(),
                            GetEnv().db->name().c_str(), port, nullptr, 0)) {
      return nullptr;
    }
  }
  return conn.m;
}

// One prepared statement with an id and an optional text value; reads every row as text.
bool DirectStatement(MYSQL* m, const char* sql, const char* text, long long id) {
  MYSQL_STMT* stmt = mysql_stmt_init(m);
  bool ok = mysql_stmt_prepare(stmt, sql, std::strlen(sql)) == 0;
  MYSQL_BIND params[2];
  // Zeroing leaves the unset length and is_null pointers null, so the library takes buffer_length
  // as the text's size and the values as not NULL.
  std::memset(params, 0, sizeof params);
  int n = 0;
  // Parameters fill the placeholders in order: kWrite gets the text in slot 0 and the id in slot
  // 1, while kPointRead, with no text, gets the id in slot 0.
  if (text != nullptr) {
    params[n].buffer_type = MYSQL_TYPE_STRING;
    params[n].buffer = const_cast<char*>(text);
    params[n].buffer_length = std::strlen(text);
    ++n;
  }
  params[n].buffer_type = MYSQL_TYPE_LONGLONG;
  params[n].buffer = &id;
  ok = ok && mysql_stmt_bind_param(stmt, params) == 0 && mysql_stmt_execute(stmt) == 0;
  // An UPDATE has no result columns, so the count is 0 and the fetch is skipped.
  unsigned fields = ok ? mysql_stmt_field_count(stmt) : 0;
  if (fields > 0) {
    // The binds hold raw pointers into these vectors, so they are sized once here and must not
    // grow while bound.
    std::vector<MYSQL_BIND> out(fields);
    std::vector<std::array<char, 256>> bufs(fields);
    std::vector<unsigned long> lens(fields);
    std::vector<my_bool> nulls(fields);
    for (unsigned i = 0; i < fields; ++i) {
      std::memset(&out[i], 0, sizeof out[i]);
      out[i].buffer_type = MYSQL_TYPE_STRING;
      out[i].buffer = bufs[i].data();
      out[i].buffer_length = bufs[i].size();
      out[i].length = &lens[i];
      out[i].is_null = &nulls[i];
    }
    ok = mysql_stmt_bind_result(stmt, out.data()) == 0;
    while (ok && mysql_stmt_fetch(stmt) == 0) {
    }
  }
  // Reached on failure too, so a statement that did not prepare or execute is still released.
  mysql_stmt_close(stmt);
  return ok;
}

struct Tv {
  uint64_t id = 0;
  std::string name, url, address;
  // Optional, so that a NULL column differs from a time.
  std::optional<frame::SystemTime> update_time;
};

void BM_HandlePointRead(benchmark::State& state) {
  Env& env = GetEnv();
  if (!env.handle) return state.SkipWithError("no test server");
  int64_t id = 1 + state.thread_index();
  for (auto _ : state) {
    Tv tv;
    // The indexes 0 to 4 follow the select list of kPointRead; change the two together.
    frame::Error err = env.handle->QueryFirst(kPointRead, {id}, [&](const Row& row) {
      return JoinErrors({Scan(row, 0, tv.id), Scan(row, 1, tv.name), Scan(row, 2, tv.url),
                         Scan(row, 3, tv.address), Scan(row, 4, tv.update_time)});
    });
    if (err) return state.SkipWithError(err.text().c_str());
    benchmark::DoNotOptimize(tv);
    // Wraps within 1 to kRows: 999 goes to 1000, and 1000 goes back to 1.
    id = id % kRows + 1;
  }
}

void BM_DirectPointRead(benchmark::State& state) {
  if (!GetEnv().handle) return state.SkipWithError("no test server");
  // Connecting here, ahead of the loop, keeps the handshake out of the measured time.
  MYSQL* m = DirectConnection();
  long long id = 1 + state.thread_index();
  for (auto _ : state) {
    if (!DirectStatement(m, kPointRead, nullptr, id)) return state.SkipWithError("read failed");
    id = id % kRows + 1;
  }
}

void BM_HandleWrite(benchmark::State& state) {
  Env& env = GetEnv();
  if (!env.handle) return state.SkipWithError("no test server");
  // Threads start on neighbouring rows (thread 0 on id 1, thread 3 on id 4), so they do not all
  // begin by contending for one row lock.
  int64_t id = 1 + state.thread_index();
  for (auto _ : state) {
    auto r = env.handle->Exec(kWrite, {frame::Now(), id});
    if (!r.ok()) return state.SkipWithError(r.error().text().c_str());
    id = id % kRows + 1;
  }
}

void BM_DirectWrite(benchmark::State& state) {
  if (!GetEnv().handle) return state.SkipWithError("no test server");
  MYSQL* m = DirectConnection();
  long long id = 1 + state.thread_index();
  for (auto _ : state) {
    // Formatted inside the loop because the handle's write also takes a fresh time per call. The
    // string must outlive the statement, which binds a pointer to its characters.
    std::string now = FormatTimeParam(frame::Now(), Zone::Utc());
    // The && chain sends COMMIT only after the UPDATE has succeeded.
    bool ok = mysql_query(m, "START TRANSACTION") == 0 &&
              DirectStatement(m, kWrite, now.c_str(), id) && mysql_query(m, "COMMIT") == 0;
    if (!ok) return state.SkipWithError("write failed");
    id = id % kRows + 1;
  }
}

// Wall time is used because the threads mostly wait for the server, which CPU time would not show.
BENCHMARK(BM_HandlePointRead)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DirectPointRead)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_HandleWrite)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DirectWrite)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
}  // namespace quarnel::db
