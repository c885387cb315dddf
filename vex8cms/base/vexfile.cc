#include "vexfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

VEXFd::~VEXFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace vexfile {

bool writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int syncDirectory(const std::string& dir) {
  VEXFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) return errno;
  if (::fsync(d.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

}  // namespace vexfile
