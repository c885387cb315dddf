// The token layer's mappings on top of the shared guard, and its call-trace
// log lines.
//
// Every KMPKCS11_* back end and the module list run their work inside the
// shared guard with these additions, and write one numbered line to the
// developer call-trace log for the kind they caught:
//   VEXPKCS11Exception  "<fn> 8000[, module=..][, errCode=..]", dumped, then
//                       VEXErr::PKCS11_PIN_INCORRECT ->
//                       VEXKM_ERR_DATABASE_INVALID_PASSWORD ("<fn> 8010"),
//                       VEXErr::PKCS11_FUNCTION_FAILED ->
//                       VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED ("<fn> 8020"),
//                       any other -> VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED
//                       ("<fn> 8030");
//   other VEXException  dumped, then the library's exception map;
//   std::bad_alloc      VEXKM_ERR_MEMORY_ALLOCATE;
//   a thrown code       that code;
//   anything else       VEXKM_ERR_UNKNOWN.
// Log lines carry numbers and text only; no PIN ever reaches them.
#pragma once
#include <string>

#include "vexexception.h"
#include "vexkm.h"
#include "vexkmguard.h"

#include "vexkmcalltrace.h"

namespace kmpkcs11 {

// Writes one line (printf-style; %s, %d and %ld only) to the call-trace log.
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Lets a test see every line the token layer writes (null: none).
using LogObserver = void (*)(const char* line);
void setLogObserver(LogObserver observer);

// The lines one catching block writes.
struct CatchLines {
  const char* fn;              // "KMPKCS11_OpenCryptoToken()"
  const char* moduleKey;       // printed as ", <key>=<module>" on line 8000, or null
  const char* module;          // the module name for that
  bool errCode;                // line 8000 ends in ", errCode=<n>"
  int vexLine, allocLine, intLine, otherLine;
};

// The token layer's additions to the shared map: its own numbers for token
// exceptions and one log line for every kind caught.
class TokenRemap final : public vexkm::Remap {
 public:
  explicit TokenRemap(const CatchLines& lines) : lines_(lines) {}
  int companion(VEXException& e) const override;
  int caught(vexkm::Caught kind, int code) const override;

 private:
  const CatchLines& lines_;
};

// Runs work() (returning int) inside the shared guard with the token
// layer's lines.
template <class Work>
int guard(const CatchLines& c, Work&& work) {
  return vexkm::guard(TokenRemap(c), static_cast<Work&&>(work));
}

// A module name or label as log text: control characters become '?', so a
// caller's text cannot forge log lines.
std::string printable(const char* text);

}  // namespace kmpkcs11
