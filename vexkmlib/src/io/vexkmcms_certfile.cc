#include "vexkmcms_certfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vexfile.h"
#include "vexkm.h"
#include "vexkmbase64.h"

namespace {

// Opens for writing; created tells whether this call made the file.
int openForWrite(const char* fileName, bool& created) {
  int fd = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    created = true;
    return fd;
  }
  if (errno != EEXIST) return -1;
  created = false;
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
  fd = ::open(fileName, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int writeBytes(const char* fileName, const void* data, size_t n) {
  if (fileName == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  bool created = false;
  VEXFd fd(openForWrite(fileName, created));
  if (fd.get() < 0) return VEXKM_ERR_FILE_OPEN_TO_WRITE;
  bool ok = vexfile::writeAll(fd.get(), data, n);
  if (::close(fd.release()) != 0) ok = false;
  if (!ok) {
    if (created) ::unlink(fileName);
    return VEXKM_ERR_FILE_WRITE;
  }
  return VEXKM_OK;
}
}  // namespace

int KMCMS_WriteDERFile(const char* fileName, const VEXBuffer& der) {
  return writeBytes(fileName, der.data(), der.length());
}

int KMCMS_WritePEMFile(const char* fileName, const char* label, const VEXBuffer& der) {
  unsigned char* b64 = nullptr;
  unsigned b64Length = 0;
  int rc = KMBase64_EncodeBufToBuf(der.data(), static_cast<unsigned>(der.length()), &b64, &b64Length);
  if (rc != VEXKM_OK) return rc;
  std::string text = std::string("-----BEGIN ") + label + "-----\n";
  for (unsigned at = 0; at < b64Length; at += 64) {
    unsigned n = b64Length - at < 64 ? b64Length - at : 64;
    text.append(reinterpret_cast<const char*>(b64) + at, n).append("\n");
  }
  text.append("-----END ").append(label).append("-----\n");
  VEXKM_Free(b64);
  return writeBytes(fileName, text.data(), text.size());
}

int KMCMS_WriteCertFile(const char* fileName, const VEXBuffer& der, bool base64) {
  return base64 ? KMCMS_WritePEMFile(fileName, "CERTIFICATE", der) : KMCMS_WriteDERFile(fileName, der);
}

int KMCMS_CopyOut(const VEXBuffer& der, unsigned char** out, uint32_t* length) {
  auto* copy = static_cast<unsigned char*>(VEXKM_Malloc(der.length() == 0 ? 1 : der.length()));
  if (copy == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
  if (der.length() > 0) std::memcpy(copy, der.data(), der.length());
  *out = copy;
  *length = static_cast<uint32_t>(der.length());
  return VEXKM_OK;
}
