// A loaded PKCS#11 module (private to the companion library): the dlopen
// handle, the module's function list, whether this process initialised it,
// and the per-slot login bookkeeping shared by all sessions.
#pragma once
#include <p11-kit/pkcs11.h>

#include <map>
#include <mutex>

#include "vexbuffer.h"
#include "vexstring.h"

class VEXPKCS11Module {
 public:
  VEXPKCS11Module(const VEXString& path, void* dl, CK_FUNCTION_LIST* fn, bool initialisedHere);
  ~VEXPKCS11Module();  // C_Finalize when initialised here, then dlclose
  VEXPKCS11Module(const VEXPKCS11Module&) = delete;
  VEXPKCS11Module& operator=(const VEXPKCS11Module&) = delete;

  const VEXString& path() const { return path_; }
  CK_FUNCTION_LIST* fn() const { return fn_; }

  // Login bookkeeping (see VEXPKCS11Session).
  void acquireLogin(CK_SLOT_ID slot, CK_SESSION_HANDLE session, const VEXBuffer& pin);
  void releaseLogin(CK_SLOT_ID slot, CK_SESSION_HANDLE session);
  void setPIN(CK_SLOT_ID slot, CK_SESSION_HANDLE session, const VEXBuffer& oldPin,
              const VEXBuffer& newPin);

  int refs = 0;  // guarded by the process-wide module registry mutex

 private:
  struct SlotLogin {
    int count = 0;
    unsigned char verifier[32] = {};
  };
  void pinVerifier(const VEXBuffer& pin, unsigned char out[32]) const;

  VEXString path_;
  void* dl_;
  CK_FUNCTION_LIST* fn_;
  bool initialisedHere_;
  unsigned char verifierKey_[32];
  std::mutex loginMutex_;
  std::map<CK_SLOT_ID, SlotLogin> logins_;
};

namespace vexp11 {
// Throws the VEXPKCS11Exception for a module return value other than CKR_OK
// (CKR_HOST_MEMORY becomes std::bad_alloc).
void check(CK_RV rv, const char* function, int line);
// The companion error number for a module return value.
long errorNumber(CK_RV rv);
// The PKCS#11 name of a return value ("CKR_PIN_INCORRECT"), or null.
const char* rvName(CK_RV rv);
[[noreturn]] void raise(long number, int line, const std::string& text);
// True once the process has begun to exit: modules are no longer called.
bool processExiting();
// Copies a fixed-width, blank-padded token field without its padding.
VEXString trimPadded(const unsigned char* field, size_t width);
}  // namespace vexp11

#define VEXP11_CHECK(call, name) vexp11::check((call), (name), __LINE__)
