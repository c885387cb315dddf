// The small file-system pieces that every writer of a database file needs:
// a descriptor that closes itself, a write that finishes, the directory of a
// path and flushing that directory after a rename.
#pragma once
#include <cstddef>
#include <string>

// A file descriptor owned by one scope (closed at its end, unless released).
class VEXFd {
 public:
  explicit VEXFd(int fd = -1) : fd_(fd) {}
  ~VEXFd();
  VEXFd(const VEXFd&) = delete;
  VEXFd& operator=(const VEXFd&) = delete;
  VEXFd(VEXFd&& other) noexcept : fd_(other.release()) {}
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

namespace vexfile {
// Writes all n bytes, retrying interrupted and short writes; false (errno
// set) when a write fails or writes nothing.
bool writeAll(int fd, const void* data, size_t n);
// The directory part of path: "." when it has none, "/" for a file at the root.
std::string directoryOf(const std::string& path);
// fsync of a directory, so that a name just made or renamed in it lasts:
// 0, or the errno of the failed open or flush (a file system that cannot
// flush directories, EINVAL, counts as done).
int syncDirectory(const std::string& dir);
}  // namespace vexfile
