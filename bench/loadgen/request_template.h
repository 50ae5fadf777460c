// The request a load generator sends, from a short description such as
//
//   SearchTv TvName=abc
//   Auth Mac=00:11:22:33:44:55
//   UpdateTv ID=0 Name=x Url=http://u/{n} Fail=true
//
// The first word names a method of pb.QuarnelCenter, the rest set fields of its request
// message by their contract names. Each "{n}" in a value is replaced by the call's sequence
// number (0, 1, 2, ...), so a flood of reports can carry distinct values. Text fields take the
// value as written; integer fields a decimal number; booleans true, false, 1 or 0.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/core/result.h"

namespace quarnel::bench {

class RequestTemplate {
 public:
  // Parses the method name and the field settings (one "Field=value" per word). Fails with a
  // message that lists what would have been accepted.
  static frame::Result<RequestTemplate> Parse(const std::vector<std::string>& words);

  // "/pb.QuarnelCenter/SearchTv".
  const std::string& full_method() const { return full_method_; }
  const google::protobuf::Descriptor* reply_type() const { return reply_type_; }

  // The encoded request of call number `seq`. Without "{n}" every call shares one buffer.
  frame::Result<grpc::ByteBuffer> Render(uint64_t seq) const;

  // The request of call number `seq` as a message, for tests and diagnostics.
  frame::Result<std::unique_ptr<google::protobuf::Message>> Build(uint64_t seq) const;

 private:
  struct FieldSetting {
    const google::protobuf::FieldDescriptor* field;
    std::string value;  // may hold "{n}"
    bool templated;
  };

  std::string full_method_;
  const google::protobuf::Descriptor* request_type_ = nullptr;
  const google::protobuf::Descriptor* reply_type_ = nullptr;
  std::vector<FieldSetting> settings_;
  bool templated_ = false;
  grpc::ByteBuffer fixed_;  // the shared request when nothing is templated
};

}  // namespace quarnel::bench
