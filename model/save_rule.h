// The save rule shared by the store objects: how a record reaches its table.
//
// A record whose key is 0 is inserted and takes the id the server assigned. A record with
// a key is rewritten; when the server reports that the rewrite touched no row, the same
// values are sent again as an upsert. Without clientFoundRows the server counts only
// changed rows, so an unchanged row also leads to the upsert, which then leaves it as it
// is; a key without a row makes the upsert insert the record under that key.
#pragma once

#include <source_location>

#include "common/db/handle.h"
#include "frame/core/error.h"
#include "model/statements.h"

namespace quarnel::model {

// Stores the record whose non-key column values are `values` (in the statements' order)
// and whose key is `key`; sets `key` to the new id after an insert. The result is the
// error of the last statement sent. `where` names the store operation in the SQL log.
template <typename Key>
frame::Error SaveRecord(db::Handle& db, const sql::SaveStatements& sql, db::Params values, Key& key,
                        std::source_location where) {
  if (key == 0) {
    frame::Result<db::ExecResult> inserted = db.Exec(sql.insert, values, where);
    if (!inserted.ok()) return inserted.error();
    // An id of 0 or less (no auto-increment value) is left alone.
    if (inserted->affected > 0 && inserted->insert_id > 0) {
      key = static_cast<Key>(inserted->insert_id);
    }
    return {};
  }
  values.emplace_back(key);
  frame::Result<db::ExecResult> rewritten = db.Exec(sql.rewrite, values, where);
  if (!rewritten.ok()) return rewritten.error();
  if (rewritten->affected != 0) return {};
  return db.Exec(sql.upsert, values, where).error();
}

}  // namespace quarnel::model
