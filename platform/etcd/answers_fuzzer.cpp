// Any bytes a member sends as a status, member list, keep-alive, watch or range answer are
// read without a crash, an overflow or an unbounded wait. The first byte picks the answer.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/etcd/answers.h"
#include "platform/etcd/connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarnel::etcd;
  if (size == 0) return 0;
  const void* bytes = data + 1;
  const int length = static_cast<int>(size - 1);
  switch (data[0] % 4) {
    case 0: {
      etcdserverpb::StatusResponse resp;
      if (resp.ParseFromArray(bytes, length)) (void)SupportedVersion(resp.version());
      break;
    }
    case 1: {
      etcdserverpb::MemberListResponse resp;
      if (!resp.ParseFromArray(bytes, length)) break;
      for (const std::string& url : ClientUrls(resp)) (void)HostPort(url);
      break;
    }
    case 2: {
      etcdserverpb::LeaseKeepAliveResponse resp;
      if (!resp.ParseFromArray(bytes, length)) break;
      if (auto ttl = GrantedTtl(resp.ttl())) {
        auto now = std::chrono::steady_clock::now();
        if (now + *ttl / 3 < now || now + *ttl <= now) __builtin_trap();
      }
      break;
    }
    case 3: {
      etcdserverpb::WatchResponse resp;
      if (!resp.ParseFromArray(bytes, length)) break;
      const int64_t before = static_cast<int64_t>(size);
      int64_t next = before;
      auto events = ReadWatchAnswer(resp, next);
      if (events.empty() && !resp.canceled() && next != before) __builtin_trap();
      break;
    }
  }
  return 0;
}
