/*
 * Looks a device up by MAC and stores it unless it is enabled. The id that GetOrSave holds after
 * the lookup steers SaveRecord: 0 inserts, any other value rewrites.
 */
#include "model/auth_model.h"

#include "model/row_errors.h"
#include "model/save_rule.h"
#include "model/statements.h"

namespace quarnel::model {

AuthModel::AuthModel(std::shared_ptr<db::Handle> db) : db_(std::move(db)) {}

frame::Error AuthModel::GetOrSave(Auth& auth) const {
  const bool by_id = auth.Id != 0;
  // The values follow the order of the placeholders: mac first, then id.
  db::Params key = by_id ? sql::Bind(auth.Mac, auth.Id) : sql::Bind(auth.Mac);
  // A failed lookup counts as "not found": the device is then stored as new.
  (void)db_->QueryFirst(
      by_id ? sql::AuthSql().mac_and_id_lookup : sql::AuthSql().mac_lookup, key,
      [&auth](const db::Row& row) {
        // Positions follow kAuthColumns in statements.cpp, from id at 0 to enable at 5; change
        // both together.
        return JoinRowErrors({db::Scan(row, 0, auth.Id), db::Scan(row, 1, auth.WxNick),
                              db::Scan(row, 2, auth.WxNo), db::Scan(row, 3, auth.Mac),
                              db::Scan(row, 4, auth.Desc), db::Scan(row, 5, auth.Enable)});
      });
  if (auth.Enable == 1) return {};
  return SaveRecord(*db_, sql::AuthSql().save,
                    sql::Bind(auth.WxNick, auth.WxNo, auth.Mac, auth.Desc, auth.Enable), auth.Id,
                    std::source_location::current());
}

AuthModel NewAuthModel(const db::Config& config) { return AuthModel(config.DB); }

}  // namespace quarnel::model
