// Any message a caller can send is written as valid JSON or fails with a reason, never
// crashes. The message type is protobuf's own descriptor record: it nests messages and
// repeats them, and holds enums, strings, bytes, 64-bit integers and doubles, so arbitrary
// bytes decode into rich values of every kind the writer handles.
#include <fmt/format.h>
#include <google/protobuf/descriptor.pb.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "frame/interceptors/request_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  google::protobuf::FileDescriptorProto msg;
  if (!msg.ParseFromArray(data, static_cast<int>(size))) return 0;
  fmt::memory_buffer out;
  quarnel::frame::Error err = quarnel::frame::interceptors::AppendRequestJson(out, msg);
  if (!err.ok()) {
    if (err.text().empty()) __builtin_trap();  // every failure says why
    return 0;
  }
  if (!nlohmann::json::accept(std::string_view(out.data(), out.size()))) __builtin_trap();
  return 0;
}
