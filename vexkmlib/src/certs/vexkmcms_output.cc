/*
 * Delivers results to the caller as a heap copy or as a file, each with a way back if the call
 * fails later. The copy is freed by its destructor while data_ is still set.
 */
#include "vexkmcms_output.h"

#include <unistd.h>

#include <new>

#include "vexkm.h"
#include "vexkmbase64.h"
#include "vexkmoutputfile.h"
#include "vexkmpemfile.h"

KMCMS_DerCopy::KMCMS_DerCopy(const VEXBuffer& der) : length_(der.length()) {
  data_ = vexkm::copyForCaller(der);
  if (data_ == nullptr) throw std::bad_alloc();
}

KMCMS_DerCopy::~KMCMS_DerCopy() {
  if (data_ != nullptr) VEXKM_Free(data_);
}

// Whether the file existed is recorded before anything is written, since undo could not tell
// afterwards.
KMCMS_OutputFile::KMCMS_OutputFile(const char* fileName)
    : name_(fileName), existed_(::access(fileName, F_OK) == 0) {}

int KMCMS_OutputFile::write(const VEXBuffer& der, bool base64, int msgType) {
  // Set before the attempt, so that undo also covers a partly written file.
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
  // Raw DER goes to whatever file the name opens (a device too), as 0644.
  vexkm::OutputFileRules rules;
  rules.createMode = 0644;
  rules.regularOnly = false;
  const int rc = vexkm::writeOutputFile(name_.c_str(), der.data(), der.length(), rules);
  if (rc != VEXKM_OK) undo();
  return rc;
}

void KMCMS_OutputFile::undo() {
  // A file that was there beforehand is never unlinked.
  if (written_ && !existed_) ::unlink(name_.c_str());
}
