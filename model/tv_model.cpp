/*
 * Reads and writes table `tvs` by handing the texts of TvSql, with their bound values, to the
 * database handle. Save looks the URL up first, then goes either to Update for the row found or to
 * SaveRecord for a new one. Update writes the time stamp in the calling thread and leaves the
 * failure count to the executor.
 */
#include "model/tv_model.h"

#include "model/row_errors.h"
#include "model/save_rule.h"
#include "model/statements.h"

namespace quarnel::model {

namespace {

// The indexes follow the column order of the SELECT texts. All five scans run even if one fails,
// so the remaining fields are still filled.
frame::Error ScanTv(const db::Row& row, Tv& tv) {
  return JoinRowErrors({db::Scan(row, 0, tv.ID), db::Scan(row, 1, tv.Name),
                        db::Scan(row, 2, tv.Url), db::Scan(row, 3, tv.Address),
                        db::Scan(row, 4, tv.UpdateTime)});
}

db::RowScanner AppendTo(std::vector<Tv>& rows) {
  // The row is appended before it is scanned, which keeps a row with a scan error in the result.
  // `rows` is held by reference and must outlive the scanner.
  return [&rows](const db::Row& row) { return ScanTv(row, rows.emplace_back()); };
}

}  // namespace

TvModel::TvModel(std::shared_ptr<db::Handle> db, frame::Executor& failure_counts)
    : db_(std::move(db)), failure_counts_(&failure_counts) {}

TvRows TvModel::TableFindByName(std::string_view name) const {
  std::string pattern;
  pattern.reserve(name.size() + 2);
  pattern += '%';
  pattern += name;
  pattern += '%';
  TvRows out;
  out.err = db_->Query(sql::TvSql().name_search, sql::Bind(std::move(pattern)), AppendTo(out.rows));
  return out;
}

TvRows TvModel::TableList() const {
  TvRows out;
  out.err = db_->Query(sql::TvSql().recent_list, {}, AppendTo(out.rows));
  return out;
}

frame::Error TvModel::Save(Tv& tv, bool fail) const {
  Tv found;
  // A failed lookup counts as "not found": the report then creates the entry.
  (void)db_->QueryFirst(sql::TvSql().url_lookup, sql::Bind(tv.Url),
                        [&found](const db::Row& row) { return ScanTv(row, found); });
  // Stored ids are not 0, so 0 here covers both a missing row and a failed lookup.
  if (found.ID != 0) return Update(found, fail);

  tv.UpdateTime = frame::Now();
  return SaveRecord(*db_, sql::TvSql().save, sql::Bind(tv.Name, tv.Url, tv.Address, tv.UpdateTime),
                    tv.ID, std::source_location::current());
}

frame::Error TvModel::Update(const Tv& tv, bool fail) const {
  if (fail) {
    // The task owns what it needs, the handle and the id, and outlives nothing else.
    failure_counts_->Submit(
        [db = db_, id = tv.ID] { (void)db->Exec(sql::TvSql().failure_count, sql::Bind(id)); });
  }
  return db_->Exec(sql::TvSql().time_stamp, sql::Bind(frame::Now(), tv.ID)).error();
}

TvModel NewTvModel(const db::Config& config, frame::Executor& failure_counts) {
  return TvModel(config.DB, failure_counts);
}

}  // namespace quarnel::model
