#include "frame/chain/handler.h"

#include <atomic>
#include <exception>

#include "frame/core/stacktrace.h"

namespace quarnel::frame::chain {

UnaryHandler ChainUnary(std::vector<UnaryInterceptor> interceptors, UnaryInfo info,
                        UnaryHandler inner) {
  // Build from the innermost link outward, so each link holds the already built rest.
  auto shared_info = std::make_shared<const UnaryInfo>(std::move(info));
  UnaryHandler next = std::move(inner);
  for (auto it = interceptors.rbegin(); it != interceptors.rend(); ++it) {
    next = [link = *it, shared_info, rest = std::move(next)](
               const ContextPtr& ctx, const RequestPtr& req, UnaryDone done) {
      link(ctx, req, *shared_info, rest, std::move(done));
    };
  }
  return next;
}

StreamHandler ChainStream(std::vector<StreamInterceptor> interceptors, StreamInfo info,
                          StreamHandler inner) {
  auto shared_info = std::make_shared<const StreamInfo>(std::move(info));
  StreamHandler next = std::move(inner);
  for (auto it = interceptors.rbegin(); it != interceptors.rend(); ++it) {
    next = [link = *it, shared_info, rest = std::move(next)](const ServerStreamPtr& stream,
                                                             StreamDone done) {
      link(stream, *shared_info, rest, std::move(done));
    };
  }
  return next;
}

UnaryDone OnceDone(CallArena* arena, UnaryDone done) {
  // Copies of a UnaryDone share one callable, so the flag inside it is shared by them all.
  struct Once {
    explicit Once(UnaryDone d) : done(std::move(d)) {}
    Once(Once&& other) noexcept : done(std::move(other.done)), fired(other.fired.load()) {}
    void operator()(UnaryOutcome outcome) {
      if (!fired.exchange(true, std::memory_order_acq_rel)) done(std::move(outcome));
    }
    UnaryDone done;
    std::atomic<bool> fired{false};
  };
  return UnaryDone(arena, Once(std::move(done)));
}

Error PanicFromCurrentException() {
  std::string value;
  try {
    throw;
  } catch (const std::exception& e) {
    value = e.what();
  } catch (const std::string& s) {
    value = s;
  } catch (const char* s) {
    value = s;
  } catch (...) {
    value = "unknown exception";
  }
  std::string stack = TakeThrowSiteStack();
  if (stack.empty()) stack = CurrentStack(1);
  return Error::Panic(std::move(value), std::move(stack));
}

}  // namespace quarnel::frame::chain
