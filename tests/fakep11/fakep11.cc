// The test PKCS#11 module: slots and tokens described by the test, return
// values the test chooses, and counters of initialisation, finalisation,
// sessions and logins. No objects; every search finds nothing.
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// C linkage and default visibility keep the plain names findable by dlsym, even in a build that
// hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The test's description of a slot, plus two pieces of running state: the login flag and the
// countdown of good token-info reads.
struct Slot {
  CK_SLOT_ID id;
  bool present;
  bool hasLabel;
  std::string label;
  CK_RV tokenInfoRv;
  CK_RV slotInfoRv;
  bool loginRequired;
  std::string pin;
  bool loggedIn = false;
  int tokenInfoOkCalls = -1;  // >= 0: that many token-info reads succeed, then tokenInfoRv
};

// Guards all the state below; functions that touch it take the lock through LOCKED.
std::mutex g_mutex;
std::vector<Slot> g_slots;
std::map<std::string, CK_RV> g_rv;
std::map<CK_SESSION_HANDLE, CK_SLOT_ID> g_sessions;
// Not rewound by fakep11_reset, so a handle left over from an earlier test never matches a new
// session.
CK_SESSION_HANDLE g_nextSession = 1;
bool g_initialized = false;
int g_initCalls = 0;
int g_finalizeCalls = 0;
int g_loginCalls = 0;

// Set when the module's static objects are destroyed at process exit; a
// call after that is a fault of the caller and ends the process.
bool g_destroyed = false;
// Defined after the containers, so it is destroyed before them and the flag is up before they go.
// The flag is a plain bool and stays readable during exit.
struct DestroyedMark {
  ~DestroyedMark() { g_destroyed = true; }
} g_destroyedMark;

// Functions without an entry get CKR_OK, which callers take as "behave normally".
CK_RV forced(const char* fn) {
  auto it = g_rv.find(fn);
  return it == g_rv.end() ? CKR_OK : it->second;
}

// The pointer leads into g_slots, so it is good only while the lock is held and no slot is added.
Slot* slotOf(CK_SLOT_ID id) {
  for (Slot& s : g_slots)
    if (s.id == id) return &s;
  return nullptr;
}

Slot* slotOfSession(CK_SESSION_HANDLE h) {
  auto it = g_sessions.find(h);
  return it == g_sessions.end() ? nullptr : slotOf(it->second);
}

// PKCS#11 text fields are filled with blanks and have no terminator. "fake" in the 16-byte model
// field becomes four letters and twelve blanks; longer text is cut.
void pad(unsigned char* field, size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

// The lock lasts until the end of the calling function, so this must stand at function scope. The
// mutex isn't recursive: a function using LOCKED must not call another that does. The exit check
// comes first, before the mutex is touched.
#define LOCKED                   \
  if (g_destroyed) std::abort(); \
  std::lock_guard<std::mutex> lock(g_mutex)
// Returns from the enclosing function and reads guarded state, so it must follow LOCKED.
#define NEED_INIT \
  if (!g_initialized) return CKR_CRYPTOKI_NOT_INITIALIZED

CK_RV fInitialize(void*) {
  LOCKED;
  // Counted before anything can refuse the call, so forced failures and repeated initialisations
  // count too.
  ++g_initCalls;
  CK_RV rv = forced("C_Initialize");
  if (rv != CKR_OK) return rv;
  if (g_initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
  g_initialized = true;
  return CKR_OK;
}

CK_RV fFinalize(void*) {
  LOCKED;
  NEED_INIT;
  g_initialized = false;
  // Counts successful finalisations only; a call on an uninitialised module has already returned.
  ++g_finalizeCalls;
  g_sessions.clear();
  for (Slot& s : g_slots) s.loggedIn = false;
  return CKR_OK;
}

CK_RV fGetInfo(CK_INFO* info) {
  LOCKED;
  NEED_INIT;
  std::memset(info, 0, sizeof *info);
  info->cryptokiVersion = {2, 40};
  pad(info->manufacturerID, sizeof info->manufacturerID, "vexkm tests");
  pad(info->libraryDescription, sizeof info->libraryDescription, "fake module");
  return CKR_OK;
}

CK_RV fGetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
  LOCKED;
  NEED_INIT;
  CK_RV rv = forced("C_GetSlotList");
  if (rv != CKR_OK) return rv;
  std::vector<CK_SLOT_ID> ids;
  for (const Slot& s : g_slots)
    if (!tokenPresent || s.present) ids.push_back(s.id);
  // The usual two-step call: a null list asks for the count alone. With three slots and room for
  // two, the caller gets CKR_BUFFER_TOO_SMALL and a count of 3, and the list isn't written.
  if (list == nullptr) {
    *count = ids.size();
    return CKR_OK;
  }
  if (*count < ids.size()) {
    *count = ids.size();
    return CKR_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < ids.size(); ++i) list[i] = ids[i];
  *count = ids.size();
  return CKR_OK;
}

CK_RV fGetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO* info) {
  LOCKED;
  NEED_INIT;
  Slot* s = slotOf(id);
  if (s == nullptr) return CKR_SLOT_ID_INVALID;
  if (s->slotInfoRv != CKR_OK) return s->slotInfoRv;
  std::memset(info, 0, sizeof *info);
  pad(info->slotDescription, sizeof info->slotDescription, "fake slot");
  pad(info->manufacturerID, sizeof info->manufacturerID, "vexkm tests");
  info->flags = CKF_REMOVABLE_DEVICE | (s->present ? CKF_TOKEN_PRESENT : 0);
  return CKR_OK;
}

CK_RV fGetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO* info) {
  LOCKED;
  NEED_INIT;
  Slot* s = slotOf(id);
  if (s == nullptr) return CKR_SLOT_ID_INVALID;
  if (!s->present) return CKR_TOKEN_NOT_PRESENT;
  // With a countdown of 2, two reads succeed and the third returns tokenInfoRv, as do later ones,
  // since the count stops at 0. The default of -1 fails at once. If tokenInfoRv is CKR_OK the
  // countdown plays no part.
  if (s->tokenInfoRv != CKR_OK) {
    if (s->tokenInfoOkCalls == 0 || s->tokenInfoOkCalls < 0) return s->tokenInfoRv;
    --s->tokenInfoOkCalls;
  }
  std::memset(info, 0, sizeof *info);
  pad(info->label, sizeof info->label, s->hasLabel ? s->label : std::string());
  pad(info->manufacturerID, sizeof info->manufacturerID, "vexkm tests");
  pad(info->model, sizeof info->model, "fake");
  // The serial number is the slot id, so tokens with equal labels can still be told apart.
  pad(info->serialNumber, sizeof info->serialNumber, std::to_string(id));
  info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED |
                (s->loginRequired ? CKF_LOGIN_REQUIRED : 0);
  info->ulMinPinLen = 4;
  info->ulMaxPinLen = 64;
  return CKR_OK;
}

CK_RV fOpenSession(CK_SLOT_ID id, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* h) {
  LOCKED;
  NEED_INIT;
  CK_RV rv = forced("C_OpenSession");
  if (rv != CKR_OK) return rv;
  Slot* s = slotOf(id);
  if (s == nullptr) return CKR_SLOT_ID_INVALID;
  if (!s->present) return CKR_TOKEN_NOT_PRESENT;
  if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
  *h = g_nextSession++;
  g_sessions[*h] = id;
  return CKR_OK;
}

// Login belongs to the token, not the session. With two sessions on a slot, closing the first
// keeps the login and closing the second ends it.
CK_RV fCloseSession(CK_SESSION_HANDLE h) {
  LOCKED;
  NEED_INIT;
  auto it = g_sessions.find(h);
  if (it == g_sessions.end()) return CKR_SESSION_HANDLE_INVALID;
  // Copied out first, because erasing the entry invalidates the iterator.
  CK_SLOT_ID slot = it->second;
  g_sessions.erase(it);
  bool any = false;
  for (auto& [handle, sid] : g_sessions) any = any || sid == slot;
  if (!any)
    if (Slot* s = slotOf(slot)) s->loggedIn = false;
  return CKR_OK;
}

CK_RV fLogin(CK_SESSION_HANDLE h, CK_USER_TYPE, CK_UTF8CHAR* pin, CK_ULONG len) {
  LOCKED;
  NEED_INIT;
  // Counts attempts, including those with a bad handle or a wrong PIN.
  ++g_loginCalls;
  Slot* s = slotOfSession(h);
  if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
  CK_RV rv = forced("C_Login");
  if (rv != CKR_OK) return rv;
  // Checked before the PIN, so a second login gets this answer even with a wrong PIN.
  if (s->loggedIn) return CKR_USER_ALREADY_LOGGED_IN;
  if (std::string(reinterpret_cast<char*>(pin), len) != s->pin) return CKR_PIN_INCORRECT;
  s->loggedIn = true;
  return CKR_OK;
}

CK_RV fLogout(CK_SESSION_HANDLE h) {
  LOCKED;
  NEED_INIT;
  Slot* s = slotOfSession(h);
  if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
  if (!s->loggedIn) return CKR_USER_NOT_LOGGED_IN;
  s->loggedIn = false;
  return CKR_OK;
}

CK_RV fSetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR* oldPin, CK_ULONG oldLen, CK_UTF8CHAR* newPin,
              CK_ULONG newLen) {
  LOCKED;
  NEED_INIT;
  Slot* s = slotOfSession(h);
  if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
  CK_RV rv = forced("C_SetPIN");
  if (rv != CKR_OK) return rv;
  if (std::string(reinterpret_cast<char*>(oldPin), oldLen) != s->pin) return CKR_PIN_INCORRECT;
  // The same minimum of 4 that fGetTokenInfo reports as ulMinPinLen.
  if (newLen < 4) return CKR_PIN_LEN_RANGE;
  s->pin.assign(reinterpret_cast<char*>(newPin), newLen);
  return CKR_OK;
}

// Keeps no search state; it checks just that the session exists, and fFindObjects then reports
// zero matches.
CK_RV fFindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE*, CK_ULONG) {
  LOCKED;
  NEED_INIT;
  return slotOfSession(h) != nullptr ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

CK_RV fFindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE*, CK_ULONG, CK_ULONG* count) {
  LOCKED;
  NEED_INIT;
  *count = 0;
  return slotOfSession(h) != nullptr ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

CK_RV fFindObjectsFinal(CK_SESSION_HANDLE h) {
  LOCKED;
  NEED_INIT;
  return slotOfSession(h) != nullptr ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

// Touches no shared state and so takes no lock. With no objects, no handle can be valid.
CK_RV fGetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG) {
  return CKR_OBJECT_HANDLE_INVALID;
}

CK_FUNCTION_LIST makeList() {
  CK_FUNCTION_LIST l;
  // Entries not assigned below stay null, so a caller must not use functions beyond these.
  std::memset(&l, 0, sizeof l);
  l.version = {2, 40};
  l.C_Initialize = fInitialize;
  l.C_Finalize = fFinalize;
  l.C_GetInfo = fGetInfo;
  l.C_GetSlotList = fGetSlotList;
  l.C_GetSlotInfo = fGetSlotInfo;
  l.C_GetTokenInfo = fGetTokenInfo;
  l.C_OpenSession = fOpenSession;
  l.C_CloseSession = fCloseSession;
  l.C_Login = fLogin;
  l.C_Logout = fLogout;
  l.C_SetPIN = fSetPIN;
  l.C_FindObjectsInit = fFindObjectsInit;
  l.C_FindObjects = fFindObjects;
  l.C_FindObjectsFinal = fFindObjectsFinal;
  l.C_GetAttributeValue = fGetAttributeValue;
  return l;
}
CK_FUNCTION_LIST g_list = makeList();
}  // namespace

// Works before C_Initialize, as callers need this table to reach it.
FAKE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** out) {
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  *out = &g_list;
  return CKR_OK;
}

// Leaves g_initialized alone: a test that ends without finalising passes an initialised module on
// to the next.
FAKE_EXPORT void fakep11_reset() {
  LOCKED;
  g_slots.clear();
  g_rv.clear();
  g_sessions.clear();
  g_initCalls = g_finalizeCalls = g_loginCalls = 0;
}

FAKE_EXPORT void fakep11_add_slot(unsigned long id, int tokenPresent, const char* label,
                                  unsigned long tokenInfoRv, unsigned long slotInfoRv,
                                  int loginRequired, const char* pin) {
  LOCKED;
  // Ids aren't checked for duplicates; slotOf would find the first one added.
  g_slots.push_back(Slot{id, tokenPresent != 0, label != nullptr, label != nullptr ? label : "",
                         tokenInfoRv, slotInfoRv, loginRequired != 0, pin != nullptr ? pin : ""});
}

FAKE_EXPORT void fakep11_set_rv(const char* function, unsigned long rv) {
  LOCKED;
  if (rv == CKR_OK)
    g_rv.erase(function);
  else
    g_rv[function] = rv;
}

// The slot's token-info reads succeed n more times, then return its rv.
FAKE_EXPORT void fakep11_token_info_fails_after(unsigned long id, int n) {
  LOCKED;
  if (Slot* s = slotOf(id)) s->tokenInfoOkCalls = n;
}

FAKE_EXPORT int fakep11_initialized() {
  LOCKED;
  return g_initialized ? 1 : 0;
}
FAKE_EXPORT int fakep11_init_calls() {
  LOCKED;
  return g_initCalls;
}
FAKE_EXPORT int fakep11_finalize_calls() {
  LOCKED;
  return g_finalizeCalls;
}
FAKE_EXPORT int fakep11_login_calls() {
  LOCKED;
  return g_loginCalls;
}
FAKE_EXPORT int fakep11_open_sessions() {
  LOCKED;
  return static_cast<int>(g_sessions.size());
}
FAKE_EXPORT int fakep11_logged_in(unsigned long slot) {
  LOCKED;
  Slot* s = slotOf(slot);
  return s != nullptr && s->loggedIn ? 1 : 0;
}
// Marks the module initialised as if another part of the process had done
// it (the next C_Initialize answers CKR_CRYPTOKI_ALREADY_INITIALIZED).
FAKE_EXPORT void fakep11_force_initialized(int on) {
  // Changes the flag but not the call counters, so the counts still show just what the tested code
  // did.
  LOCKED;
  g_initialized = on != 0;
}
