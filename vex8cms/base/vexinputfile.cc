#include "vexinputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

VEXInputFile::VEXInputFile(const std::string& path) {
  // A look first, so that a device or FIFO is not even opened (opening some
  // devices has effects of its own); the descriptor is checked again below,
  // since the name may change in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    status_ = Status::NOT_REGULAR;
    return;
  }
  // O_NONBLOCK: the open of a FIFO returns at once instead of waiting for a
  // writer. O_NOCTTY: a terminal never becomes the process's controlling one.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    status_ = error_ == ENOENT ? Status::ABSENT : Status::FAILED;
    return;
  }
  int rc = ::fstat(fd_, &st);
  int err = errno;
  if (rc != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    error_ = rc != 0 ? err : 0;
    status_ = rc != 0 ? Status::FAILED : Status::NOT_REGULAR;
    return;
  }
  // Reads of a regular file never wait anyway; blocking mode again keeps
  // every later use of the descriptor ordinary.
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  size_ = st.st_size;
  status_ = Status::OPENED;
}

VEXInputFile::~VEXInputFile() {
  if (fd_ >= 0) ::close(fd_);
}

ssize_t VEXInputFile::readUpTo(void* buffer, size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  auto* p = static_cast<unsigned char*>(buffer);
  size_t have = 0;
  while (have < n) {
    ssize_t got = ::read(fd_, p + have, n - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(have);
}

bool VEXInputFile::isRegularOrAbsent(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return S_ISREG(st.st_mode);
}
