#include "vextempfile.h"
#include "vexfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

namespace vextempfile {
namespace {


class Dir {
 public:
  explicit Dir(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~Dir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

bool isRandomChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void split(const std::string& prefixPath, std::string& dir, std::string& prefix) {
  size_t slash = prefixPath.rfind('/');
  dir = vexfile::directoryOf(prefixPath);
  prefix = slash == std::string::npos ? prefixPath : prefixPath.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes one entry when it is a left-over: a regular file of ours that we
// can lock. The lock is held across the last look and the unlink, so that a
// writer that has just made the file (and locks it first) keeps it.
bool removeIfLeftover(int dirFd, const char* name) {
  struct stat before {};
  if (::fstatat(dirFd, name, &before, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(before.st_mode) || before.st_uid != ::geteuid()) return false;
  VEXFd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(before, opened)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // a writer at work
  struct stat now {};
  if (::fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, opened)) return false;
  return ::unlinkat(dirFd, name, 0) == 0;
}
}  // namespace

bool isTempName(const std::string& name, const std::string& prefix) {
  if (prefix.empty() || name.size() != prefix.size() + kRandomLength) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (!isRandomChar(name[i])) return false;
  return true;
}

int create(const std::string& prefixPath, std::string& name) {
  name.clear();
  // An unnamed file cannot be left over: only giveName, right before the
  // rename, puts a name on it.
  // (The name is linked through /proc, which must be there.)
  if (::access("/proc/self/fd", X_OK) == 0) {
    VEXFd unnamed(
        ::open(vexfile::directoryOf(prefixPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (unnamed.get() >= 0 && ::flock(unnamed.get(), LOCK_EX | LOCK_NB) == 0) return unnamed.release();
    if (unnamed.get() < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  // A cleaner that opened the new file before this writer locked it holds
  // the lock and removes the file: then another name is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> tmpl(prefixPath.begin(), prefixPath.end());
    tmpl.insert(tmpl.end(), kRandomLength, 'X');
    tmpl.push_back('\0');
    VEXFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (fd.get() < 0) return -1;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) {
        int err = errno;
        ::unlink(tmpl.data());
        errno = err;
        return -1;
      }
      name = tmpl.data();
      return fd.release();
    }
    if (errno != EWOULDBLOCK) {
      int err = errno;
      ::unlink(tmpl.data());
      errno = err;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

bool giveName(int fd, const std::string& prefixPath, std::string& name) {
  if (!name.empty()) return true;
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = prefixPath;
    for (size_t i = 0; i < kRandomLength; ++i) candidate += kChars[pick(random)];
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool linkInPlace(int fd, const std::string& name, const std::string& finalPath) {
  if (!name.empty()) return ::link(name.c_str(), finalPath.c_str()) == 0;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, finalPath.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

size_t removeLeftovers(const std::string& prefixPath) {
  std::string dir, prefix;
  split(prefixPath, dir, prefix);
  if (prefix.empty()) return 0;
  Dir d(dir);
  if (d.get() == nullptr) return 0;
  const int dirFd = ::dirfd(d.get());
  // Names first, removal after: the directory is not changed under readdir.
  std::vector<std::string> candidates;
  while (const struct dirent* e = ::readdir(d.get()))
    if (isTempName(e->d_name, prefix)) candidates.emplace_back(e->d_name);
  size_t removed = 0;
  for (const std::string& name : candidates)
    if (removeIfLeftover(dirFd, name.c_str())) ++removed;
  return removed;
}

}  // namespace vextempfile
