/*
 * Compresses a file into a neighbouring ".gz" and gives up the source only after the copy has been
 * closed without error. Data passes through zlib chunk by chunk, and failures of system calls and
 * of zlib are brought into one form: step, path, reason. The first failure is the one returned,
 * while the closing and removal steps after it still run.
 */
#include "frame/log/gzip.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace quarnel::frame::log {
namespace {

// Size of both the read buffer and zlib's own buffer; small enough that a read count fits the
// unsigned length gzwrite takes.
constexpr size_t kChunk = 64 * 1024;

frame::Error SystemError(std::string_view op, const std::string& path, int error) {
  return frame::Error::Plain(fmt::format(
      "{} {}: {}", op, path, std::error_code(error, std::generic_category()).message()));
}

// The error of the last failed zlib call on `file`: the system's when zlib reports one.
frame::Error ZlibError(std::string_view op, const std::string& path, gzFile file, int saved_errno) {
  int code = Z_OK;
  const char* text = gzerror(file, &code);
  // When zlib points to errno or has no text, the saved errno is used, with EIO in place of 0 so
  // that the error never reads as success.
  if (code == Z_ERRNO || text == nullptr || *text == '\0') {
    return SystemError(op, path, saved_errno != 0 ? saved_errno : EIO);
  }
  return frame::Error::Plain(fmt::format("{} {}: {}", op, path, text));
}

// Reads all of `in` into `out`; the first failure.
frame::Error Copy(int in, const std::string& path, gzFile out, const std::string& gz_path) {
  std::vector<char> buffer(kChunk);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemError("read", path, errno);
    if (n == 0) return {};
    // Cleared so that a value left by an earlier call is not taken for the cause of a gzwrite
    // failure.
    errno = 0;
    if (gzwrite(out, buffer.data(), static_cast<unsigned>(n)) != n) {
      return ZlibError("write", gz_path, out, errno);
    }
  }
}

}  // namespace

frame::Error GzipFile(const std::string& path, frame::Error* close_error) {
  *close_error = {};
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SystemError("open", path, errno);

  const std::string gz_path = path + ".gz";
  int out_fd = ::open(gz_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out_fd < 0) {
    frame::Error err = SystemError("open", gz_path, errno);
    ::close(in);
    return err;
  }
  frame::Error err;
  // From here a successful gzdopen owns the descriptor and gzclose closes it; after a failure it
  // must be closed by hand.
  gzFile out = gzdopen(out_fd, "wb");  // "wb": zlib's default compression level
  if (out == nullptr) {
    err = frame::Error::Plain(fmt::format("open {}: out of memory", gz_path));
    ::close(out_fd);
  } else {
    // Has to come before the first write, since zlib allocates its buffers then.
    gzbuffer(out, kChunk);
    err = Copy(in, path, out, gz_path);
    errno = 0;
    // gzclose writes what is still buffered, so a full disk often shows only here.
    int rc = gzclose(out);
    int saved = errno;
    // An error from Copy is kept, because a failing gzclose after it is usually just a
    // consequence.
    if (rc != Z_OK && err.ok()) {
      err = rc == Z_ERRNO
                ? SystemError("close", gz_path, saved != 0 ? saved : EIO)
                : frame::Error::Plain(fmt::format("close {}: zlib error {}", gz_path, rc));
    }
  }
  if (::close(in) != 0) *close_error = SystemError("close", path, errno);

  if (!err.ok()) {
    ::unlink(gz_path.c_str());
    return err;
  }
  // If this fails, both the source and the complete ".gz" remain.
  if (::unlink(path.c_str()) != 0) return SystemError("remove", path, errno);
  return {};
}

}  // namespace quarnel::frame::log
