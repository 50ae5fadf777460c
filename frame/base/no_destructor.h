// Storage for a process-wide object that is never destroyed.
//
// The facility's state must outlive static destruction: background threads keep writing
// lines while the process exits, and a destroyed sink or lock would turn those lines into a
// crash.
#pragma once

#include <new>
#include <utility>

namespace quarnel::frame {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace quarnel::frame
