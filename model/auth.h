// The stored record of table `auth`: one client device of the register.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel::model {

// Fields in column order. Only `Mac` and `Enable` mean anything to the service; the others
// are carried through unchanged when a device is rewritten.
struct Auth {
  int64_t Id = 0;      // `id`: assigned by the database on insert; 0 means not stored yet
  int64_t WxNick = 0;  // `wx_nick`
  std::string WxNo;    // `wx_no`
  std::string Mac;     // `mac`: the device's MAC address text as the client sent it
  std::string Desc;    // `desc`
  int64_t Enable = 0;  // `enable`: exactly 1 means enabled
};

}  // namespace quarnel::model
