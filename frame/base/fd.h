// File descriptors: ownership and the loops that a single read(2) or write(2) leaves to
// its caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::frame {

// Owns a file descriptor and closes it on destruction. -1 is "none".
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes `fd`.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, retrying interrupted and partial writes. Returns 0, or the
// errno of the write that failed (what was written before it stays written). `written`, when
// given, receives the number of bytes written, on failure too.
int WriteAll(int fd, std::string_view data, size_t* written = nullptr);

// Reads `fd` to its end into `out`, retrying interrupted reads; stops with EFBIG once more
// than `limit` bytes came. Returns 0 or the errno of the failure.
int ReadAll(int fd, std::string& out, size_t limit = static_cast<size_t>(-1));

// The whole content of the file at `path`; empty when it cannot be read (tests and
// diagnostics; code that must tell why uses ReadAll).
std::string ReadFileOrEmpty(const std::string& path);

}  // namespace quarnel::frame
