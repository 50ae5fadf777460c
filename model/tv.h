// The stored record of table `tvs`: one entry of the TV stream catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame/core/clock.h"

namespace quarnel::model {

// Fields in column order. The table also has `fail_count`, which the store only ever
// increments in SQL and never reads, so it has no field here.
struct Tv {
  uint64_t ID = 0;      // `id`: assigned by the database on insert; 0 means not stored yet
  std::string Name;     // `name`: what the name search matches
  std::string Url;      // `url`: the key by which reports find an entry
  std::string Address;  // `address`: read with the row; the service always writes it empty
  std::optional<frame::SystemTime> UpdateTime;  // `update_time`: absent is NULL
};

}  // namespace quarnel::model
