// AuthModel: the store of the device register, table `auth`.
//
// Sends fixed statement texts with bound values over the model's own database handle;
// each statement writes one SQL log record naming the operation. No call context reaches
// it. Safe for concurrent use without a lock of its own; nothing serializes the lookup and
// the write of GetOrSave, so two concurrent calls for the same new MAC may both insert.
#pragma once

#include <memory>

#include "common/db/handle.h"
#include "common/db/mysql.h"
#include "frame/core/error.h"
#include "model/auth.h"

namespace quarnel::model {

class AuthModel {
 public:
  explicit AuthModel(std::shared_ptr<db::Handle> db);

  // Looks the device up by `auth.Mac` (and by `auth.Id` too when it is not 0), filling
  // `auth` from the first row the server returns; NULL columns leave their fields as they
  // were. An enabled device (`Enable` 1) is left alone. Any other is stored by the save
  // rule: an unknown MAC is inserted with the fields it carries and `auth.Id` becomes the
  // new id; a known device is rewritten with its own values, normally followed by the
  // upsert. Errors of the lookup are ignored (the device then counts as unknown); the
  // result is that of the last write.
  frame::Error GetOrSave(Auth& auth) const;

 private:
  std::shared_ptr<db::Handle> db_;
};

// An AuthModel over the handle in `config.DB`.
AuthModel NewAuthModel(const db::Config& config);

}  // namespace quarnel::model
