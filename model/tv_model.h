// TvModel: the store of the TV stream catalogue, table `tvs`.
//
// Every operation sends fixed statement texts with bound values over the model's own
// database handle; each statement writes one SQL log record naming the operation. No
// operation takes a call context: once started, a statement runs to completion whatever
// becomes of the call that caused it. Safe for concurrent use without a lock of its own;
// nothing serializes the lookup and the write of Save, so two concurrent reports about the
// same new URL may both insert.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "common/db/handle.h"
#include "common/db/mysql.h"
#include "frame/core/error.h"
#include "frame/core/executor.h"
#include "model/tv.h"

namespace quarnel::model {

// The rows a read delivered and its error. The rows read before an error are kept.
struct TvRows {
  std::vector<Tv> rows;
  frame::Error err;
};

class TvModel {
 public:
  // `failure_counts` runs the detached failure counts of Update; it must outlive every
  // Update call (its owner drains it after the last one).
  TvModel(std::shared_ptr<db::Handle> db, frame::Executor& failure_counts);

  // Entries whose name contains `name`, at most 9000, in the server's order. `name` is not
  // escaped: "%" and "_" in it act as LIKE wildcards. A row whose `update_time` cannot be
  // read (DSN without parseTime) is kept with the other fields filled, and adds a scan
  // error to `err`.
  TvRows TableFindByName(std::string_view name) const;

  // Entries updated since the start of the month 18 months ago, newest first.
  TvRows TableList() const;

  // Records a report about the entry with `tv.Url`: when an entry with that URL exists
  // (the first one the server returns), Update of that entry with `fail`; otherwise stamps
  // `tv.UpdateTime` with the current time and stores `tv` by the save rule (for `tv.ID` 0
  // an insert, after which `tv.ID` is the new id; `fail` plays no part). Errors of the
  // lookup are ignored; the result is that of the write.
  frame::Error Save(Tv& tv, bool fail) const;

  // Stamps `update_time` of row `tv.ID` with the current time and returns that write's
  // error. With `fail`, the failure count of the row is incremented by a detached task on
  // the failure-count executor, concurrently with the stamp; nobody sees its result. Only `tv.ID` is
  // used; an id without a row changes nothing and is no error.
  frame::Error Update(const Tv& tv, bool fail) const;

 private:
  std::shared_ptr<db::Handle> db_;
  frame::Executor* failure_counts_;  // not owned
};

// A TvModel over the handle in `config.DB`, its failure counts run by `failure_counts`.
TvModel NewTvModel(const db::Config& config, frame::Executor& failure_counts);

}  // namespace quarnel::model
