// Mutexes that clang's thread-safety analysis understands.
//
// libstdc++'s std::mutex, std::shared_mutex and their lock guards carry no capability
// attributes, so `-Wthread-safety` cannot check a member written as "guarded by mu_". The
// frame uses the thin annotated wrappers of the platform libraries (platform/sync/mutex.h,
// the one copy), named here in the frame's namespace:
//
//   frame::Mutex mu_;
//   int count_ ABSL_GUARDED_BY(mu_) = 0;
//   void BumpLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
//
//   frame::MutexLock lock(mu_);
//   lock.Wait(cv_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return count_ > 0; });
//
// A predicate is a function of its own for the analysis, so one that reads guarded members
// says that it runs under the lock, as above.
#pragma once

#include "platform/sync/mutex.h"

namespace quarnel::frame {

using sync::Mutex;
using sync::MutexLock;
using sync::ReaderMutexLock;
using sync::SharedMutex;
using sync::WriterMutexLock;

}  // namespace quarnel::frame
