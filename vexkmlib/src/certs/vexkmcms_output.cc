#include "vexkmcms_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "vexfile.h"
#include "vexkm.h"
#include "vexkmbase64.h"
#include "vexkmpemfile.h"

KMCMS_DerCopy::KMCMS_DerCopy(const VEXBuffer& der) : length_(der.length()) {
  data_ = static_cast<unsigned char*>(VEXKM_Malloc(length_ == 0 ? 1 : length_));
  if (data_ == nullptr) throw std::bad_alloc();
  std::memcpy(data_, der.data(), length_);
}

KMCMS_DerCopy::~KMCMS_DerCopy() {
  if (data_ != nullptr) VEXKM_Free(data_);
}

KMCMS_OutputFile::KMCMS_OutputFile(const char* fileName)
    : name_(fileName), existed_(::access(fileName, F_OK) == 0) {}

int KMCMS_OutputFile::write(const VEXBuffer& der, bool base64, int msgType) {
  written_ = true;
  if (base64) {
    unsigned char* text = nullptr;
    unsigned textLength = 0;
    int rc = KMBase64_EncodeBufToBuf(der.data(), static_cast<unsigned>(der.length()), &text, &textLength);
    if (rc != VEXKM_OK) return rc;
    rc = KMBase64_WriteFile(name_.c_str(), msgType, text, textLength);
    VEXKM_Free(text);
    return rc;
  }
  VEXFd fd(::open(name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return VEXKM_ERR_FILE_OPEN_TO_WRITE;
  bool ok = vexfile::writeAll(fd.get(), der.data(), der.length());
  if (::close(fd.release()) != 0) ok = false;
  if (!ok) {
    undo();
    return VEXKM_ERR_FILE_WRITE;
  }
  return VEXKM_OK;
}

void KMCMS_OutputFile::undo() {
  if (written_ && !existed_) ::unlink(name_.c_str());
}
