#include "vexkmoutputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vexfile.h"
#include "vexkm.h"

namespace {
// Opens fileName for writing; created tells whether this call made it.
int openForWrite(const char* fileName, const vexkm::OutputFileRules& rules, bool& created) {
  int fd = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, rules.createMode);
  if (fd >= 0) {
    created = true;
    return fd;
  }
  if (errno != EEXIST) return -1;
  created = false;
  if (!rules.regularOnly) return ::open(fileName, O_WRONLY | O_TRUNC | O_CLOEXEC);
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
  fd = ::open(fileName, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A secret written over an older file is not left readable by others.
  if (ok && rules.ownerOnly) ok = ::fchmod(fd, st.st_mode & 0700) == 0;
  if (!ok || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

int vexkm::writeOutputFile(const char* fileName, const void* data, size_t length, const OutputFileRules& rules) {
  bool created = false;
  VEXFd fd(openForWrite(fileName, rules, created));
  if (fd.get() < 0) return VEXKM_ERR_FILE_OPEN_TO_WRITE;
  bool ok = vexfile::writeAll(fd.get(), data, length);
  if (::close(fd.release()) != 0) ok = false;
  if (!ok) {
    if (created) ::unlink(fileName);
    return VEXKM_ERR_FILE_WRITE;
  }
  return VEXKM_OK;
}

unsigned char* vexkm::copyForCaller(const VEXBuffer& der) {
  auto* copy = static_cast<unsigned char*>(VEXKM_Malloc(der.length() == 0 ? 1 : der.length()));
  if (copy != nullptr && der.length() > 0) std::memcpy(copy, der.data(), der.length());
  return copy;
}
