#include "vexp12file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vexerrors.h"
#include "vexexception.h"
#include "vextempfile.h"

namespace vexp12file {
namespace {
constexpr const char* kSrc = "./vex8cms/src/vexp12file";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

[[noreturn]] void writeFailed(int line, const std::string& what, int err) {
  throw VEXDBException(kSrc, line, VEXErr::DB_WRITE, what + ": " + std::strerror(err));
}

void syncDirectory(const std::string& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() < 0) writeFailed(__LINE__, "directory " + dir + " not opened", errno);
  if (::fsync(d.get()) != 0 && errno != EINVAL) writeFailed(__LINE__, "directory not flushed", errno);
}

// Removes the temporary file unless it was put in place.
class TempFile {
 public:
  explicit TempFile(std::string name) : name_(std::move(name)) {}
  ~TempFile() {
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  void keep() { name_.clear(); }

 private:
  std::string name_;
};
}  // namespace

VEXBuffer readFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT)
      throw VEXDBException(kSrc, __LINE__, VEXErr::DB_NOT_EXIST, "no file " + path);
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_READ,
                         "file " + path + " not opened: " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_READ, "not a regular file: " + path);
  if (static_cast<size_t>(st.st_size) > kMaxFileSize)
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_INVALID_FILE_TYPE, "file too large: " + path);
  // Sensitive: a file with plain key bags holds keys in the clear.
  VEXBuffer out(static_cast<size_t>(st.st_size), true);
  size_t done = 0;
  while (done < out.length()) {
    ssize_t n = ::read(fd.get(), out.data() + done, out.length() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw VEXDBException(kSrc, __LINE__, VEXErr::DB_READ,
                           "file " + path + " not read: " + std::strerror(errno));
    if (n == 0) break;  // shrank while being read
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

void writeFileAtomically(const std::string& givenPath, const uint8_t* data, size_t length,
                         bool replace) {
  // A store reached through a symbolic link is rewritten where the link
  // points, so that the link stays a link.
  std::string path = givenPath;
  if (replace) {
    char* real = ::realpath(givenPath.c_str(), nullptr);
    if (real != nullptr) {
      path = real;
      std::free(real);
    }
  }
  const std::string dir = directoryOf(path);
  std::string tmpName;
  // Locked while it is ours: see vextempfile.h.
  Fd fd(vextempfile::create(path + kTempSuffix, tmpName));
  if (fd.get() < 0) writeFailed(__LINE__, "temporary file for " + path + " not made", errno);
  TempFile guard(tmpName);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd.get(), data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) writeFailed(__LINE__, "temporary file not written", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) writeFailed(__LINE__, "temporary file not flushed", errno);
  if (replace) {
    if (::rename(tmpName.c_str(), path.c_str()) != 0)
      writeFailed(__LINE__, "file " + path + " not replaced", errno);
    guard.keep();
  } else {
    // link() refuses to overwrite: two creators never clobber each other.
    if (::link(tmpName.c_str(), path.c_str()) != 0) {
      if (errno == EEXIST)
        throw VEXDBException(kSrc, __LINE__, VEXErr::DB_ALREADY_EXISTS, "file " + path + " exists");
      writeFailed(__LINE__, "file " + path + " not made", errno);
    }
    // Drop the temporary name before the directory is flushed, so that the
    // flushed directory holds the new name only.
    ::unlink(tmpName.c_str());
    guard.keep();
  }
  // Closed only now: the temporary file stays locked until it has its final
  // name, so that no cleaner takes it for a left-over. fsync above made the
  // bytes durable; what close could still report does not concern them.
  ::close(fd.release());
  syncDirectory(dir);
  vextempfile::removeLeftovers(path + kTempSuffix);
}

}  // namespace vexp12file
