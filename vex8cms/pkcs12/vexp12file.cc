#include "vexp12file.h"
#include "vexfile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexinputfile.h"
#include "vextempfile.h"

namespace vexp12file {
namespace {
constexpr const char* kSrc = "./vex8cms/src/vexp12file";


[[noreturn]] void writeFailed(int line, const std::string& what, int err) {
  throw VEXDBException(kSrc, line, VEXErr::DB_WRITE, what + ": " + std::strerror(err));
}

[[noreturn]] void busy(int line, const std::string& what) {
  throw VEXDBException(kSrc, line, VEXErr::DB_BUSY, what);
}

void syncDirectory(const std::string& dir) {
  if (int err = vexfile::syncDirectory(dir); err != 0)
    writeFailed(__LINE__, "directory " + dir + " not flushed", err);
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
  void track(const std::string& name) { name_ = name; }

 private:
  std::string name_;
};

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// SHA-256 over bytes handed in pieces.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "SHA-256 not available");
  }
  void add(const uint8_t* data, size_t length) {
    if (length > 0 && EVP_DigestUpdate(ctx_.get(), data, length) != 1)
      throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "SHA-256 failed");
  }
  std::array<unsigned char, 32> finish() {
    std::array<unsigned char, 32> out{};
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &n) != 1 || n != out.size())
      throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "SHA-256 failed");
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx_;
};

// Does the open file still hold the bytes of the stamp (see FileStamp)? The
// size settles most changes without reading.
bool stillAsStamped(int fd, const struct stat& st, const FileStamp& stamp) {
  if (st.st_size != stamp.size) return false;
  Sha256 sha;
  std::vector<uint8_t> chunk(64 * 1024);
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) writeFailed(__LINE__, "file not read back", errno);
    if (n == 0) break;
    sha.add(chunk.data(), static_cast<size_t>(n));
    at += n;
  }
  return at == st.st_size && sha.finish() == stamp.digest;
}

// The file at path, opened and locked exclusively against the other writers
// of this function. The lock is taken on the file itself; since a writer
// replaces the file by a rename, a lock won on a file that is no longer the
// one at path is let go and the new one tried.
VEXFd lockCurrentFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMilliseconds);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    VEXFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) busy(__LINE__, "file " + path + " was removed by another writer");
      writeFailed(__LINE__, "file " + path + " not opened", errno);
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) writeFailed(__LINE__, "file " + path + " not examined", errno);
    if (!S_ISREG(opened.st_mode)) writeFailed(__LINE__, "not a regular file: " + path, EINVAL);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      struct stat current {};
      if (::stat(path.c_str(), &current) == 0 && current.st_dev == opened.st_dev &&
          current.st_ino == opened.st_ino)
        return fd;
      continue;  // replaced while we waited: lock the new one
    }
    if (errno != EWOULDBLOCK && errno != EINTR) writeFailed(__LINE__, "file " + path + " not locked", errno);
    if (std::chrono::steady_clock::now() >= deadline) busy(__LINE__, "file " + path + " is held by another writer");
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
}
}  // namespace

VEXBuffer readFile(const std::string& path, FileStamp* stamp) {
  VEXInputFile in(path);
  switch (in.status()) {
    case VEXInputFile::Status::OPENED: break;
    case VEXInputFile::Status::ABSENT:
      throw VEXDBException(kSrc, __LINE__, VEXErr::DB_NOT_EXIST, "no file " + path);
    case VEXInputFile::Status::NOT_REGULAR:
      throw VEXDBException(kSrc, __LINE__, VEXErr::DB_READ, "not a regular file: " + path);
    case VEXInputFile::Status::FAILED:
      throw VEXDBException(kSrc, __LINE__, VEXErr::DB_READ,
                           "file " + path + " not opened: " + std::strerror(in.error()));
  }
  if (static_cast<size_t>(in.size()) > kMaxFileSize)
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_INVALID_FILE_TYPE, "file too large: " + path);
  // Sensitive: a file with plain key bags holds keys in the clear.
  VEXBuffer out(static_cast<size_t>(in.size()), true);
  ssize_t n = in.readUpTo(out.data(), out.length());
  if (n < 0)
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_READ,
                         "file " + path + " not read: " + std::strerror(errno));
  out.resize(static_cast<size_t>(n));  // shorter when it shrank while being read
  if (stamp != nullptr) {
    stamp->known = true;
    stamp->size = static_cast<off_t>(out.length());
    Sha256 sha;
    sha.add(out.data(), out.length());
    stamp->digest = sha.finish();
  }
  return out;
}

void writeFileAtomically(const std::string& givenPath, const uint8_t* data, size_t length,
                         bool replace, FileStamp* stamp) {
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
  const std::string dir = vexfile::directoryOf(path);
  std::array<unsigned char, 32> newDigest{};
  if (stamp != nullptr) {
    Sha256 sha;
    sha.add(data, length);
    newDigest = sha.finish();
  }

  std::string tmpName;
  // Locked while it is ours: see vextempfile.h.
  VEXFd fd(vextempfile::create(path + kTempSuffix, tmpName));
  if (fd.get() < 0) writeFailed(__LINE__, "temporary file for " + path + " not made", errno);
  TempFile guard(tmpName);
  if (!vexfile::writeAll(fd.get(), data, length)) writeFailed(__LINE__, "temporary file not written", errno);
  if (::fsync(fd.get()) != 0) writeFailed(__LINE__, "temporary file not flushed", errno);

  // The check and the rename under one lock, held to the end: no other
  // writer checks or replaces the file in between. (The new version is
  // written before, so that the lock is held only for this.)
  const bool checked = replace && stamp != nullptr && stamp->known;
  VEXFd current(checked ? lockCurrentFile(path).release() : -1);
  if (checked) {
    struct stat st {};
    if (::fstat(current.get(), &st) != 0) writeFailed(__LINE__, "file " + path + " not examined", errno);
    if (!stillAsStamped(current.get(), st, *stamp))
      busy(__LINE__, "file " + path + " was changed by another writer since it was read");
  }
  if (replace) {
    // Named only now, right before it takes its place: a writer killed any
    // earlier leaves no file behind.
    if (!vextempfile::giveName(fd.get(), path + kTempSuffix, tmpName))
      writeFailed(__LINE__, "temporary file not named", errno);
    guard.track(tmpName);
    if (::rename(tmpName.c_str(), path.c_str()) != 0)
      writeFailed(__LINE__, "file " + path + " not replaced", errno);
    guard.keep();
  } else {
    // Linking refuses to overwrite: two creators never clobber each other.
    // An unnamed file goes straight to its name, so a creator killed at any
    // point leaves either nothing or the whole new file.
    guard.track(tmpName);
    if (!vextempfile::linkInPlace(fd.get(), tmpName, path)) {
      if (errno == EEXIST)
        throw VEXDBException(kSrc, __LINE__, VEXErr::DB_ALREADY_EXISTS, "file " + path + " exists");
      writeFailed(__LINE__, "file " + path + " not made", errno);
    }
    // Drop a temporary name before the directory is flushed, so that the
    // flushed directory holds the new name only.
    if (!tmpName.empty()) ::unlink(tmpName.c_str());
    guard.keep();
  }
  // Closed only now: the temporary file stays locked until it has its final
  // name, so that no cleaner takes it for a left-over. fsync above made the
  // bytes durable; what close could still report does not concern them.
  ::close(fd.release());
  // The new file is in place: from now on it is the version this writer knows.
  if (stamp != nullptr) {
    stamp->known = true;
    stamp->size = static_cast<off_t>(length);
    stamp->digest = newDigest;
  }
  syncDirectory(dir);
  // The old file's lock goes before the sweep: a writer killed between its
  // link() and its unlink() leaves a temporary name on that very file, which
  // the sweep could not take while the lock is held.
  if (current.get() >= 0) ::close(current.release());
  vextempfile::removeLeftovers(path + kTempSuffix);
}

}  // namespace vexp12file
