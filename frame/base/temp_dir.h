// A private folder under $TMPDIR (or /tmp), removed with its content on destruction: for
// scratch files such as a CPU profile being taken, and for tests.
#pragma once

#include <string>

namespace quarnel::frame {

class TempDir {
 public:
  // Makes the folder with mkdtemp; throws std::system_error when it cannot.
  explicit TempDir(const std::string& prefix = "quarnel");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to `name` inside the folder (making subfolders); returns its path.
  // Throws std::system_error when it cannot.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace quarnel::frame
