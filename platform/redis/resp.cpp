#include "platform/redis/resp.h"

#include <hiredis/hiredis.h>

#include <new>
#include <utility>

namespace quarnel::redis {
namespace {

Reply Convert(const redisReply& r) {
  Reply out;
  switch (r.type) {
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::kString;
      out.text.assign(r.str, r.len);
      break;
    case REDIS_REPLY_STATUS:
      out.type = Reply::Type::kStatus;
      out.text.assign(r.str, r.len);
      break;
    case REDIS_REPLY_ERROR:
      out.type = Reply::Type::kError;
      out.text.assign(r.str, r.len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::kInteger;
      out.integer = r.integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::kArray;
      out.elements.reserve(r.elements);
      for (size_t i = 0; i < r.elements; ++i) out.elements.push_back(Convert(*r.element[i]));
      break;
    default:
      out.type = Reply::Type::kNil;
      break;
  }
  return out;
}

// The most elements an array reply may announce. The protocol reader allocates room for
// the announced count before any element arrives, so a broken or hostile server could
// otherwise make one short header cost gigabytes. The largest reply we ask for, CLUSTER
// SLOTS, has at most one entry per slot (16384).
constexpr int kMaxArrayElements = 1 << 20;

// The reader's own functions with the array count checked first: a refused count ends
// reading with the reader's out-of-memory error, which makes the connection unusable.
redisReplyObjectFunctions* CheckedFunctions() {
  static void* (*standard_create_array)(const redisReadTask*, int) = nullptr;
  static redisReplyObjectFunctions* checked = [] {
    std::unique_ptr<redisReader, decltype(&redisReaderFree)> probe(redisReaderCreate(),
                                                                   redisReaderFree);
    if (!probe) throw std::bad_alloc();
    static redisReplyObjectFunctions fns = *probe->fn;
    standard_create_array = fns.createArray;
    fns.createArray = [](const redisReadTask* task, int elements) -> void* {
      if (elements > kMaxArrayElements) return nullptr;
      return standard_create_array(task, elements);
    };
    return &fns;
  }();
  return checked;
}

}  // namespace

std::string EncodeCommand(std::span<const std::string_view> args) {
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  argv.reserve(args.size());
  lens.reserve(args.size());
  for (std::string_view a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  char* cmd = nullptr;
  int len = redisFormatCommandArgv(&cmd, static_cast<int>(args.size()), argv.data(), lens.data());
  if (len < 0) throw std::bad_alloc();  // the only way formatting fails
  std::string out(cmd, static_cast<size_t>(len));
  redisFreeCommand(cmd);
  return out;
}

void ReplyReader::Free::operator()(redisReader* r) const { redisReaderFree(r); }

ReplyReader::ReplyReader() : reader_(redisReaderCreateWithFunctions(CheckedFunctions())) {
  if (!reader_) throw std::bad_alloc();
}

ReplyReader::~ReplyReader() = default;

void ReplyReader::Feed(std::string_view bytes) {
  if (broken_ || bytes.empty()) return;
  if (redisReaderFeed(reader_.get(), bytes.data(), bytes.size()) != REDIS_OK) broken_ = true;
}

Result<std::optional<Reply>> ReplyReader::Next() {
  void* raw = nullptr;
  if (broken_ || redisReaderGetReply(reader_.get(), &raw) != REDIS_OK) {
    broken_ = true;
    return Error(Error::Kind::kProtocol, std::string("redis: protocol error: ") + reader_->errstr);
  }
  if (raw == nullptr) return std::optional<Reply>();
  std::unique_ptr<redisReply, decltype(&freeReplyObject)> reply(static_cast<redisReply*>(raw),
                                                                freeReplyObject);
  return std::optional<Reply>(Convert(*reply));
}

}  // namespace quarnel::redis
