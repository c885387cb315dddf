// Loading PKCS#11 modules once per process, counted references to them, and
// the application-wide login state of their slots.
#include "vexpkcs11module.h"

#include <dlfcn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexinputfile.h"
#include "vexmemory.h"
#include "vexpkcs11.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexpkcs11module";

// Loaded modules by path. Loading, counting and unloading all happen under
// this one mutex, so a module is never initialised by one reference while a
// previous instance of it is still being finalised.
// Both live until the process ends (never destroyed): stores still open
// when the library's own globals are torn down release their modules through
// them.
std::mutex& registryMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Owns the modules through raw pointers. An entry exists only while its module has at least one
// reference, and callers must hold registryMutex() while they use the map.
std::map<std::string, VEXPKCS11Module*>& registry() {
  static auto* r = new std::map<std::string, VEXPKCS11Module*>;
  return *r;
}

// Set by an exit handler registered after the first module was initialised,
// so it runs before that module's own static objects are destroyed. From
// then on no module is called or unloaded: stores that end during process
// exit (databases left open) only forget their sessions.
std::atomic<bool> g_exiting{false};
void markExiting() { g_exiting.store(true); }
void registerExitHandler() {
  // The initialiser of a local static runs once, so loading several modules registers the handler
  // a single time.
  static const bool registered = std::atexit(markExiting) == 0;
  (void)registered;
}

// Lets the module use the operating system's locking: the library may be
// called from several threads.
CK_C_INITIALIZE_ARGS initArgs() {
  CK_C_INITIALIZE_ARGS a;
  // The mutex callbacks must be null for CKF_OS_LOCKING_OK to mean the system's own locks, and the
  // reserved pointer must be null as well.
  std::memset(&a, 0, sizeof a);
  a.flags = CKF_OS_LOCKING_OK;
  return a;
}

// Opens the library, gets its function list and initialises it, undoing the finished steps when a
// later one fails. The caller holds the registry mutex and sets the reference count of the result.
VEXPKCS11Module* load(const VEXString& path) {
  if (path.empty()) vexp11::raise(VEXErr::PKCS11_LOAD_MODULE, __LINE__, "empty module name");
  // A module named by its path is read by the loader, which would wait for
  // ever on a FIFO there; a bare name is looked up on the library path.
  if (std::strchr(path.c_str(), '/') != nullptr && !VEXInputFile::isRegularOrAbsent(path.str()))
    vexp11::raise(VEXErr::PKCS11_LOAD_MODULE, __LINE__, "module is not a regular file: " + path.str());
  // RTLD_NOW makes a module with unresolved symbols fail here rather than at some later call;
  // RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded afterwards.
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    vexp11::raise(VEXErr::PKCS11_LOAD_MODULE, __LINE__,
                  std::string("cannot load PKCS#11 module: ") + (why != nullptr ? why : ""));
  }
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(dl, "C_GetFunctionList"));
  CK_FUNCTION_LIST* fn = nullptr;
  CK_RV rv = CKR_GENERAL_ERROR;
  if (getList != nullptr) rv = getList(&fn);
  if (getList == nullptr || rv != CKR_OK || fn == nullptr || fn->C_Initialize == nullptr) {
    // No VEXPKCS11Module owns the handle yet, so each failure from here on has to close it before
    // raising.
    dlclose(dl);
    vexp11::raise(VEXErr::PKCS11_NO_FUNCTION_LIST, __LINE__,
                  "the library has no usable PKCS#11 function list");
  }
  CK_C_INITIALIZE_ARGS args = initArgs();
  rv = fn->C_Initialize(&args);
  // Another part of this process may have initialised the module already;
  // that is no failure, but then its finalisation is not ours either.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    dlclose(dl);
    std::string text = "C_Initialize: ";
    const char* name = vexp11::rvName(rv);
    text += name != nullptr ? name : std::to_string(rv);
    vexp11::raise(VEXErr::PKCS11_INITIALIZE, __LINE__, text);
  }
  registerExitHandler();
  try {
    // The last argument records whether this call did the initialising. It is false after
    // CKR_CRYPTOKI_ALREADY_INITIALIZED, and the destructor then leaves out C_Finalize.
    return new VEXPKCS11Module(path, dl, fn, rv == CKR_OK);
  } catch (...) {
    // If the constructor throws, for example for lack of random data, the destructor does not run,
    // so its two steps are done by hand, in the same order.
    if (rv == CKR_OK) fn->C_Finalize(nullptr);
    dlclose(dl);
    throw;
  }
}
}  // namespace

// ------------------------------------------------------------ VEXPKCS11Module

VEXPKCS11Module::VEXPKCS11Module(const VEXString& path, void* dl, CK_FUNCTION_LIST* fn,
                                 bool initialisedHere)
    : path_(path), dl_(dl), fn_(fn), initialisedHere_(initialisedHere) {
  // The key is random for each loaded module, so a PIN verifier means nothing outside this object
  // and cannot be compared with one from another module or process.
  if (RAND_bytes(verifierKey_, sizeof verifierKey_) != 1)
    vexp11::raise(VEXErr::PKCS11_GENERAL, __LINE__, "no random data for the PIN verifier key");
}

VEXPKCS11Module::~VEXPKCS11Module() {
  bool exiting = vexp11::processExiting();
  // C_Finalize must come before dlclose, because fn_ points into the library. During process exit
  // both are skipped, but the verifiers and their key are still wiped.
  if (!exiting && initialisedHere_ && fn_ != nullptr && fn_->C_Finalize != nullptr)
    fn_->C_Finalize(nullptr);
  for (auto& [slot, login] : logins_) vex_wipe(login.verifier, sizeof login.verifier);
  vex_wipe(verifierKey_, sizeof verifierKey_);
  if (!exiting && dl_ != nullptr) dlclose(dl_);
}

// Computes HMAC-SHA256 of the PIN under the module's random key. Later logins are compared with
// this value, so the PIN itself need not be kept.
void VEXPKCS11Module::pinVerifier(const VEXBuffer& pin, unsigned char out[32]) const {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  char digest[] = "SHA256";
  // A length of 0 tells OpenSSL to measure the digest name with strlen.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  size_t len = 0;
  // A failed fetch leaves ctx null, which stops the chain at its first test; both free functions
  // below accept null.
  bool ok = ctx != nullptr && EVP_MAC_init(ctx, verifierKey_, sizeof verifierKey_, params) == 1 &&
            EVP_MAC_update(ctx, pin.data(), pin.length()) == 1 &&
            EVP_MAC_final(ctx, out, &len, 32) == 1 && len == 32;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!ok) vexp11::raise(VEXErr::PKCS11_GENERAL, __LINE__, "PIN verifier cannot be computed");
}

// PKCS#11 keeps the login state per token for the whole application, so sessions on one slot share
// one login and this counts them. The first session calls C_Login and sets the count to 1; a
// second with the same PIN only raises it to 2. A wrong PIN is refused even while the slot is
// logged in, and the count stays unchanged.
void VEXPKCS11Module::acquireLogin(CK_SLOT_ID slot, CK_SESSION_HANDLE session,
                                   const VEXBuffer& pin) {
  unsigned char v[32];
  pinVerifier(pin, v);
  std::lock_guard<std::mutex> lock(loginMutex_);
  // Creates the entry if the slot has none. The failure paths below erase it again, so an entry
  // that outlasts the lock stands for a real login.
  SlotLogin& l = logins_[slot];
  if (l.count > 0) {
    // With a login in place C_Login would only answer CKR_USER_ALREADY_LOGGED_IN, so the PIN is
    // checked against the stored verifier instead, in constant time.
    bool same = CRYPTO_memcmp(v, l.verifier, sizeof v) == 0;
    vex_wipe(v, sizeof v);
    if (!same) vexp11::raise(VEXErr::PKCS11_PIN_INCORRECT, __LINE__, "C_Login: CKR_PIN_INCORRECT");
    ++l.count;
    return;
  }
  if (fn_->C_Login == nullptr) {
    vex_wipe(v, sizeof v);
    logins_.erase(slot);
    vexp11::raise(VEXErr::PKCS11_FUNCTION_MISSING, __LINE__, "module has no C_Login");
  }
  CK_RV rv = fn_->C_Login(session, CKU_USER, const_cast<CK_UTF8CHAR*>(pin.data()), pin.length());
  if (rv == CKR_USER_ALREADY_LOGGED_IN && fn_->C_Logout != nullptr) {
    // Logged in outside this bookkeeping: log in again so that the PIN given
    // here is really checked by the token.
    fn_->C_Logout(session);
    rv = fn_->C_Login(session, CKU_USER, const_cast<CK_UTF8CHAR*>(pin.data()), pin.length());
  }
  if (rv != CKR_OK) {
    vex_wipe(v, sizeof v);
    // This ends the life of `l`, so the reference must not be used from here on; check() then
    // throws, since rv is not CKR_OK.
    logins_.erase(slot);
    vexp11::check(rv, "C_Login", __LINE__);
  }
  // Stored only once the token has accepted the PIN; otherwise a wrong PIN could become the one
  // that later logins are measured against.
  std::memcpy(l.verifier, v, sizeof v);
  vex_wipe(v, sizeof v);
  l.count = 1;
}

// Counterpart of acquireLogin, to be called once for each successful acquire. Going from 2 to 1
// leaves the token logged in; going from 1 to 0 logs it out and forgets the verifier. A slot
// without an entry is ignored.
void VEXPKCS11Module::releaseLogin(CK_SLOT_ID slot, CK_SESSION_HANDLE session) {
  std::lock_guard<std::mutex> lock(loginMutex_);
  auto it = logins_.find(slot);
  if (it == logins_.end() || it->second.count <= 0) return;
  if (--it->second.count == 0) {
    // The result is ignored: the bookkeeping is dropped either way, and session destructors come
    // through here, which must not throw.
    if (fn_->C_Logout != nullptr && !vexp11::processExiting()) fn_->C_Logout(session);
    vex_wipe(it->second.verifier, sizeof it->second.verifier);
    logins_.erase(it);
  }
}

void VEXPKCS11Module::setPIN(CK_SLOT_ID slot, CK_SESSION_HANDLE session, const VEXBuffer& oldPin,
                             const VEXBuffer& newPin) {
  if (fn_->C_SetPIN == nullptr)
    vexp11::raise(VEXErr::PKCS11_FUNCTION_MISSING, __LINE__, "module has no C_SetPIN");
  unsigned char v[32];
  // Computed before the token is touched, so a failure here leaves the old PIN in force and the
  // stored verifier still matching it.
  pinVerifier(newPin, v);
  std::lock_guard<std::mutex> lock(loginMutex_);
  CK_RV rv = fn_->C_SetPIN(session, const_cast<CK_UTF8CHAR*>(oldPin.data()), oldPin.length(),
                           const_cast<CK_UTF8CHAR*>(newPin.data()), newPin.length());
  if (rv == CKR_OK) {
    auto it = logins_.find(slot);
    // Sessions already logged in stay so, but further logins on the slot must now show the new
    // PIN. Without an entry nobody is logged in and there is nothing to update.
    if (it != logins_.end()) std::memcpy(it->second.verifier, v, sizeof v);
  }
  vex_wipe(v, sizeof v);
  // Throws on failure, so it has to follow the wipe and the verifier update.
  vexp11::check(rv, "C_SetPIN", __LINE__);
}

// --------------------------------------------------------- VEXPKCS11ModuleRef

VEXPKCS11ModuleRef VEXPKCS11ModuleRef::acquire(const VEXString& path) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto& r = registry();
  // Modules are matched by the text of the path as given; a bare name and a full path are separate
  // entries even if they lead to the same library.
  auto it = r.find(path.str());
  if (it != r.end()) {
    ++it->second->refs;
    return VEXPKCS11ModuleRef(it->second);
  }
  VEXPKCS11Module* m = load(path);
  try {
    r.emplace(path.str(), m);
  } catch (...) {
    // Its destructor finalises and unloads the module, so a failed insertion leaves nothing
    // behind.
    delete m;
    throw;
  }
  m->refs = 1;
  return VEXPKCS11ModuleRef(m);
}

// The source holds a reference of its own, so the count is at least 1 and the module cannot go
// away while this waits for the lock.
VEXPKCS11ModuleRef::VEXPKCS11ModuleRef(const VEXPKCS11ModuleRef& o) : m_(o.m_) {
  if (m_ == nullptr) return;
  std::lock_guard<std::mutex> lock(registryMutex());
  ++m_->refs;
}

VEXPKCS11ModuleRef::~VEXPKCS11ModuleRef() {
  if (m_ == nullptr) return;
  std::lock_guard<std::mutex> lock(registryMutex());
  if (--m_->refs > 0) return;
  // The entry goes before the module because the key is read from the module's own path. The lock
  // is held through the unloading, so an acquire of the same path waits and then loads afresh.
  registry().erase(m_->path().str());
  delete m_;
}

// The returned string belongs to the module, so it must not be used after the last reference is
// gone.
const VEXString& VEXPKCS11ModuleRef::path() const {
  static const VEXString* empty = new VEXString;  // usable during process exit
  return m_ != nullptr ? m_->path() : *empty;
}

int VEXPKCS11ModuleRef::referenceCount(const VEXString& path) {
  std::lock_guard<std::mutex> lock(registryMutex());
  auto it = registry().find(path.str());
  return it == registry().end() ? 0 : it->second->refs;
}

// Counts modules, not references: three references to one path give 1 here and 3 from
// referenceCount.
int VEXPKCS11ModuleRef::loadedModuleCount() {
  std::lock_guard<std::mutex> lock(registryMutex());
  return static_cast<int>(registry().size());
}

// ------------------------------------------------------------------- errors

namespace vexp11 {

bool processExiting() { return g_exiting.load(); }

// Gives null for a code not listed, such as a vendor-defined one; callers then print the number.
const char* rvName(CK_RV rv) {
  switch (rv) {
// The # operator takes the argument unexpanded, so the text is the constant's name and not its
// value.
#define VEXP11_RV(n) \
  case n:            \
    return #n;
    VEXP11_RV(CKR_OK)
    VEXP11_RV(CKR_CANCEL)
    VEXP11_RV(CKR_HOST_MEMORY)
    VEXP11_RV(CKR_SLOT_ID_INVALID)
    VEXP11_RV(CKR_GENERAL_ERROR)
    VEXP11_RV(CKR_FUNCTION_FAILED)
    VEXP11_RV(CKR_ARGUMENTS_BAD)
    VEXP11_RV(CKR_ATTRIBUTE_READ_ONLY)
    VEXP11_RV(CKR_ATTRIBUTE_SENSITIVE)
    VEXP11_RV(CKR_ATTRIBUTE_TYPE_INVALID)
    VEXP11_RV(CKR_ATTRIBUTE_VALUE_INVALID)
    VEXP11_RV(CKR_DATA_INVALID)
    VEXP11_RV(CKR_DATA_LEN_RANGE)
    VEXP11_RV(CKR_DEVICE_ERROR)
    VEXP11_RV(CKR_DEVICE_MEMORY)
    VEXP11_RV(CKR_DEVICE_REMOVED)
    VEXP11_RV(CKR_FUNCTION_NOT_SUPPORTED)
    VEXP11_RV(CKR_KEY_HANDLE_INVALID)
    VEXP11_RV(CKR_KEY_TYPE_INCONSISTENT)
    VEXP11_RV(CKR_KEY_FUNCTION_NOT_PERMITTED)
    VEXP11_RV(CKR_MECHANISM_INVALID)
    VEXP11_RV(CKR_MECHANISM_PARAM_INVALID)
    VEXP11_RV(CKR_OBJECT_HANDLE_INVALID)
    VEXP11_RV(CKR_OPERATION_ACTIVE)
    VEXP11_RV(CKR_OPERATION_NOT_INITIALIZED)
    VEXP11_RV(CKR_PIN_INCORRECT)
    VEXP11_RV(CKR_PIN_INVALID)
    VEXP11_RV(CKR_PIN_LEN_RANGE)
    VEXP11_RV(CKR_PIN_EXPIRED)
    VEXP11_RV(CKR_PIN_LOCKED)
    VEXP11_RV(CKR_SESSION_CLOSED)
    VEXP11_RV(CKR_SESSION_COUNT)
    VEXP11_RV(CKR_SESSION_HANDLE_INVALID)
    VEXP11_RV(CKR_SESSION_READ_ONLY)
    VEXP11_RV(CKR_SESSION_EXISTS)
    VEXP11_RV(CKR_TEMPLATE_INCOMPLETE)
    VEXP11_RV(CKR_TEMPLATE_INCONSISTENT)
    VEXP11_RV(CKR_TOKEN_NOT_PRESENT)
    VEXP11_RV(CKR_TOKEN_NOT_RECOGNIZED)
    VEXP11_RV(CKR_TOKEN_WRITE_PROTECTED)
    VEXP11_RV(CKR_USER_ALREADY_LOGGED_IN)
    VEXP11_RV(CKR_USER_NOT_LOGGED_IN)
    VEXP11_RV(CKR_USER_PIN_NOT_INITIALIZED)
    VEXP11_RV(CKR_USER_TYPE_INVALID)
    VEXP11_RV(CKR_BUFFER_TOO_SMALL)
    VEXP11_RV(CKR_CRYPTOKI_NOT_INITIALIZED)
    VEXP11_RV(CKR_CRYPTOKI_ALREADY_INITIALIZED)
#undef VEXP11_RV
    default:
      return nullptr;
  }
}

// Folds the module's codes into the library's coarser error numbers: a locked and an expired PIN
// both give PKCS11_PIN_LOCKED, for instance. The exact code survives only in the message that
// check() builds.
long errorNumber(CK_RV rv) {
  switch (rv) {
    case CKR_PIN_INCORRECT:
      return VEXErr::PKCS11_PIN_INCORRECT;
    case CKR_FUNCTION_FAILED:
      return VEXErr::PKCS11_FUNCTION_FAILED;
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
      return VEXErr::PKCS11_INVALID_PIN;
    case CKR_PIN_LOCKED:
    case CKR_PIN_EXPIRED:
      return VEXErr::PKCS11_PIN_LOCKED;
    case CKR_SLOT_ID_INVALID:
      return VEXErr::PKCS11_SLOT_INVALID;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_REMOVED:
      return VEXErr::PKCS11_TOKEN_NOT_PRESENT;
    case CKR_SESSION_COUNT:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID:
      return VEXErr::PKCS11_SESSION;
    case CKR_SESSION_READ_ONLY:
    case CKR_TOKEN_WRITE_PROTECTED:
      return VEXErr::PKCS11_READ_ONLY;
    case CKR_OBJECT_HANDLE_INVALID:
      return VEXErr::PKCS11_OBJECT_NOT_FOUND;
    case CKR_ATTRIBUTE_READ_ONLY:
    case CKR_ATTRIBUTE_SENSITIVE:
    case CKR_ATTRIBUTE_TYPE_INVALID:
    case CKR_ATTRIBUTE_VALUE_INVALID:
    case CKR_TEMPLATE_INCOMPLETE:
    case CKR_TEMPLATE_INCONSISTENT:
      return VEXErr::PKCS11_ATTRIBUTE;
    case CKR_MECHANISM_INVALID:
    case CKR_MECHANISM_PARAM_INVALID:
      return VEXErr::PKCS11_MECHANISM;
    case CKR_KEY_HANDLE_INVALID:
    case CKR_KEY_TYPE_INCONSISTENT:
    case CKR_KEY_FUNCTION_NOT_PERMITTED:
      return VEXErr::PKCS11_KEY;
    case CKR_USER_NOT_LOGGED_IN:
      return VEXErr::PKCS11_NOT_LOGGED_IN;
    default:
      return VEXErr::PKCS11_GENERAL;
  }
}

// Never returns, so callers need no path after it.
void raise(long number, int line, const std::string& text) {
  throw VEXPKCS11Exception(kSrc, line, number, text);
}

// Turns a module's return value into an exception, with text such as "C_Login: CKR_PIN_INCORRECT".
void check(CK_RV rv, const char* function, int line) {
  if (rv == CKR_OK) return;
  // Running out of memory is reported as the standard exception, so a handler for
  // VEXPKCS11Exception alone does not see it.
  if (rv == CKR_HOST_MEMORY) throw std::bad_alloc();
  std::string text = function;
  text += ": ";
  const char* name = rvName(rv);
  if (name != nullptr) {
    text += name;
  } else {
    // Enough for any value: a 64-bit code takes 2 characters of prefix, 16 digits and the
    // terminator, 19 in all.
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(rv));
    text += hex;
  }
  raise(errorNumber(rv), line, text);
}

// Cuts blanks and zero bytes from the end only: "My Key" padded to 32 bytes gives 6 characters
// with the inner blank kept, and a field of blanks gives an empty string.
VEXString trimPadded(const unsigned char* field, size_t width) {
  size_t n = width;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
  return VEXString(reinterpret_cast<const char*>(field), n);
}

}  // namespace vexp11
