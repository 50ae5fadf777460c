// The memory of one served call.
//
// A call makes a few dozen small objects on its way through the chain: its contexts, the
// links' continuations, its timer. Each was an allocation of its own and a free, on the
// transport's thread and later on whichever thread ends the call. The call's objects come
// instead from one block allocated when the call arrives: allocating is a bump of an offset,
// freeing nothing at all until the block goes, once the last object made in it has gone.
//
// Objects are made in the arena as shared objects with its allocator (std::allocate_shared
// with ArenaAllocator): each one's control block holds a reference to the arena, so the
// arena lives exactly as long as anything made in it. A full arena hands out heap memory
// instead, so nothing ever fails for want of room. Thread-safe: a call's objects may be made
// on any thread (a handler on an executor, the timer's thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace quarnel::frame {

class CallArena {
 public:
  // A reference to an arena; the arena goes with the last one.
  class Ref {
   public:
    Ref() = default;
    explicit Ref(CallArena* arena) : arena_(arena) {
      if (arena_) arena_->refs_.fetch_add(1, std::memory_order_relaxed);
    }
    Ref(const Ref& other) : Ref(other.arena_) {}
    Ref(Ref&& other) noexcept : arena_(std::exchange(other.arena_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
      std::swap(arena_, other.arena_);
      return *this;
    }
    ~Ref() {
      if (arena_ && arena_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete arena_;
    }
    CallArena* get() const { return arena_; }
    explicit operator bool() const { return arena_ != nullptr; }

   private:
    CallArena* arena_ = nullptr;
  };

  // A new arena, held by the returned reference. Its bytes are left as they are: a call
  // touches only what it uses.
  static Ref New() { return Ref(new CallArena); }

  // `size` bytes aligned to `align` (at most alignof(std::max_align_t)), or null when the
  // arena has no room left.
  void* Allocate(size_t size, size_t align) {
    size_t at = used_.load(std::memory_order_relaxed);
    size_t start;
    do {
      start = (at + align - 1) & ~(align - 1);
      if (start + size > kCapacity) return nullptr;
    } while (!used_.compare_exchange_weak(at, start + size, std::memory_order_relaxed));
    return bytes_ + start;
  }
  bool Owns(const void* p) const {
    auto* b = static_cast<const unsigned char*>(p);
    return b >= bytes_ && b < bytes_ + kCapacity;
  }

  CallArena(const CallArena&) = delete;
  CallArena& operator=(const CallArena&) = delete;

  // What one call's objects take, with room to spare; a busy server holds one per call in
  // progress (and per context that outlives its call).
  static constexpr size_t kCapacity = 3072;

 private:
  CallArena() {}  // user-provided: a value-initialising new would clear every byte

  std::atomic<uint32_t> refs_{0};
  std::atomic<size_t> used_{0};
  alignas(std::max_align_t) unsigned char bytes_[kCapacity];
};

// An allocator over a call's arena (the heap when it has none, or no room): for
// std::allocate_shared, whose control block keeps the allocator, and so the arena, alive.
template <typename T>
class ArenaAllocator {
 public:
  using value_type = T;

  explicit ArenaAllocator(CallArena* arena) : arena_(arena) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena_(other.arena_) {}  // NOLINT

  T* allocate(size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (void* p = arena_ ? arena_.get()->Allocate(n * sizeof(T), alignof(T)) : nullptr) {
      return static_cast<T*>(p);
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) {
    // Memory of the arena is given back with the arena.
    if (!arena_ || !arena_.get()->Owns(p)) ::operator delete(p);
  }

  template <typename U>
  friend bool operator==(const ArenaAllocator& a, const ArenaAllocator<U>& b) {
    return a.arena_.get() == b.arena_.get();
  }

 private:
  template <typename U>
  friend class ArenaAllocator;
  CallArena::Ref arena_;
};

}  // namespace quarnel::frame
