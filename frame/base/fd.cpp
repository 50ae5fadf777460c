/*
 * Wraps the system calls in loops that carry on after a signal or a short transfer and hand errno
 * back as the return value.
 */
#include "frame/base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quarnel::frame {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int WriteAll(int fd, std::string_view data, size_t* written) {
  const size_t total = data.size();
  auto done = [&](int err) {
    // `data` shrinks as writes succeed, so what has left it is the count written.
    if (written) *written = total - data.size();
    return err;
  };
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return done(errno);
    }
    // A write that takes nothing would otherwise be repeated forever.
    if (n == 0) return done(EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return done(0);
}

int ReadAll(int fd, std::string& out, size_t limit) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    // Checked before appending, and against what `out` already held: with a limit of 10 and 8
    // bytes held, a read of 3 fails and leaves the 8.
    if (out.size() + static_cast<size_t>(got) > limit) return EFBIG;
    out.append(buffer, static_cast<size_t>(got));
  }
}

std::string ReadFileOrEmpty(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string content;
  if (fd) (void)ReadAll(fd.get(), content);
  return content;
}

}  // namespace quarnel::frame
