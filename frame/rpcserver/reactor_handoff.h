// The transport runs a reactor's reactions (OnReadDone, OnWriteDone, OnCancel, OnDone) on its
// own threads, only after the reactor was handed to it, and it orders the two inside its
// library, where the race checker cannot see that order. A reactor publishes itself once it
// is set up and each reaction observes that, which makes the same order visible to the
// checker; it changes nothing else (on x86 both are plain moves).
#pragma once

#include <atomic>

namespace quarnel::frame::rpc {

class ReactorHandOff {
 public:
  void Publish() { published_.store(true, std::memory_order_release); }
  void Observe() const { (void)published_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> published_{false};
};

}  // namespace quarnel::frame::rpc
