// Joining the scan errors of one row without allocating when there are none.
#pragma once

#include <initializer_list>
#include <vector>

#include "common/db/row.h"
#include "frame/core/error.h"

namespace quarnel::model {

// The errors of one row's columns as one ("; "-joined), or success.
inline frame::Error JoinRowErrors(std::initializer_list<frame::Error> errors) {
  for (const frame::Error& e : errors) {
    if (e) return db::JoinErrors(std::vector<frame::Error>(errors));
  }
  return {};
}

}  // namespace quarnel::model
