// What the request and certificate makers hand out besides the stored item:
// a DER copy for the caller and a file, both prepared so that a failure
// later in the call can take them back and leave the caller's directory as
// it was.
#pragma once
#include <cstdint>
#include <string>

#include "vexbuffer.h"

// A copy of DER in memory from the library's allocator, made before the
// call changes anything (so that a failed allocation changes nothing) and
// handed to the caller only at the end; freed when never handed out.
class KMCMS_DerCopy {
 public:
  KMCMS_DerCopy() = default;
  // Throws std::bad_alloc when the copy cannot be allocated.
  explicit KMCMS_DerCopy(const VEXBuffer& der);
  ~KMCMS_DerCopy();
  KMCMS_DerCopy(const KMCMS_DerCopy&) = delete;
  KMCMS_DerCopy& operator=(const KMCMS_DerCopy&) = delete;
  // Gives the copy to *out and its length to *outLength (the copy is then
  // the caller's, freed with VEXKM_Free).
  template <class Length>
  void handTo(unsigned char** out, Length* outLength) {
    *outLength = static_cast<Length>(length_);
    *out = data_;
    data_ = nullptr;
  }

 private:
  unsigned char* data_ = nullptr;
  size_t length_ = 0;
};

// An output file of this call: whether it was there before the call is
// noted first, so that undo() removes only a file that this call created.
class KMCMS_OutputFile {
 public:
  explicit KMCMS_OutputFile(const char* fileName);
  // Writes der: base64 in the armour of msgType (KMBase64_WriteFile) or, with
  // base64 off, the raw DER ("wb"). 0; VEXKM_ERR_FILE_OPEN_TO_WRITE,
  // VEXKM_ERR_FILE_WRITE or the base64 code. A failed write leaves no file
  // that this call made.
  int write(const VEXBuffer& der, bool base64, int msgType);
  // Removes the file when this call created it.
  void undo();

 private:
  std::string name_;
  bool existed_;
  bool written_ = false;
};
