// The manager of a loaded module, its slot managers and sessions.
#include <cstring>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexpkcs11.h"
#include "vexpkcs11module.h"

namespace {
// An empty module reference becomes a PKCS11_LOAD_MODULE error here, so the methods below can use
// the returned function list without a null test of their own.
CK_FUNCTION_LIST* functions(const VEXPKCS11ModuleRef& m) {
  if (!m) vexp11::raise(VEXErr::PKCS11_LOAD_MODULE, __LINE__, "no module loaded");
  return m.get()->fn();
}

// A module may leave entries of its function list null. Passing each one through here before the
// call turns that into an error naming the function, instead of a jump to address zero; the
// pointer comes back unchanged, so it can be called in the same expression.
template <class F>
F need(F f, const char* name) {
  if (f == nullptr)
    vexp11::raise(VEXErr::PKCS11_FUNCTION_MISSING, __LINE__, std::string("module has no ") + name);
  return f;
}
}  // namespace

// ----------------------------------------------------------- VEXPKCS11Manager

VEXPKCS11Manager* VEXPKCS11Manager::connectPKCS11(const VEXString& moduleName) {
  // The caller owns the returned manager. Connecting twice to the same path loads the module once
  // and gives two managers that share it through the reference count.
  return new VEXPKCS11Manager(VEXPKCS11ModuleRef::acquire(moduleName));
}

VEXPKCS11Manager::~VEXPKCS11Manager() = default;

VEXString VEXPKCS11Manager::getModuleName() const { return module_.path(); }

void VEXPKCS11Manager::getSlotList(std::vector<unsigned long>& slots) const {
  // CK_FALSE asks for all slots, those without a token included; isTokenPresent tells them apart.
  CK_FUNCTION_LIST* fn = functions(module_);
  auto getSlotList = need(fn->C_GetSlotList, "C_GetSlotList");
  slots.clear();
  // The count may grow between the two calls (a token plugged in): ask again
  // while the module says the buffer is too small.
  for (int attempt = 0; attempt < 8; ++attempt) {
    CK_ULONG count = 0;
    VEXP11_CHECK(getSlotList(CK_FALSE, nullptr, &count), "C_GetSlotList");
    std::vector<CK_SLOT_ID> ids(count);
    CK_RV rv = getSlotList(CK_FALSE, ids.empty() ? nullptr : ids.data(), &count);
    if (rv == CKR_BUFFER_TOO_SMALL) continue;
    VEXP11_CHECK(rv, "C_GetSlotList");
    ids.resize(count);
    slots.assign(ids.begin(), ids.end());
    return;
  }
  vexp11::raise(VEXErr::PKCS11_GENERAL, __LINE__, "C_GetSlotList: slot count keeps changing");
}

// The caller owns the result. A slot ID the module does not know gives null whatever `checked`
// says; any other failure gives null only when `checked` is 0 and is raised otherwise.
VEXSlotManager* VEXPKCS11Manager::getSlotManager(unsigned long slotId, int checked) const {
  CK_FUNCTION_LIST* fn = functions(module_);
  auto getSlotInfo = need(fn->C_GetSlotInfo, "C_GetSlotInfo");
  CK_SLOT_INFO info;
  CK_RV rv = getSlotInfo(slotId, &info);
  if (rv == CKR_SLOT_ID_INVALID) return nullptr;
  if (rv != CKR_OK) {
    if (checked == 0) return nullptr;
    VEXP11_CHECK(rv, "C_GetSlotInfo");
  }
  return new VEXSlotManager(module_, slotId);
}

// ------------------------------------------------------------- VEXSlotManager

VEXSlotManager::~VEXSlotManager() = default;

bool VEXSlotManager::isTokenPresent() const {
  CK_FUNCTION_LIST* fn = functions(module_);
  CK_SLOT_INFO info;
  VEXP11_CHECK(need(fn->C_GetSlotInfo, "C_GetSlotInfo")(slotId_, &info), "C_GetSlotInfo");
  return (info.flags & CKF_TOKEN_PRESENT) != 0;
}

// Asks the token anew on each call, so the flags are current; with no token in the slot the
// module's error is raised.
VEXPKCS11TokenInfo VEXSlotManager::getTokenInfo() const {
  CK_FUNCTION_LIST* fn = functions(module_);
  CK_TOKEN_INFO info;
  // Fields that a module leaves untouched then read as empty text and zero numbers, because
  // trimPadded strips zero bytes as well as blanks.
  std::memset(&info, 0, sizeof info);
  VEXP11_CHECK(need(fn->C_GetTokenInfo, "C_GetTokenInfo")(slotId_, &info), "C_GetTokenInfo");
  VEXPKCS11TokenInfo out;
  // The text fields have a fixed width and no terminator, so the width must be passed along;
  // treating them as C strings would read into the next field.
  out.label = vexp11::trimPadded(info.label, sizeof info.label);
  out.manufacturer = vexp11::trimPadded(info.manufacturerID, sizeof info.manufacturerID);
  out.model = vexp11::trimPadded(info.model, sizeof info.model);
  out.serialNumber = vexp11::trimPadded(info.serialNumber, sizeof info.serialNumber);
  out.flags = info.flags;
  out.minPinLength = info.ulMinPinLen;
  out.maxPinLength = info.ulMaxPinLen;
  return out;
}

bool VEXSlotManager::isPasswordRequired() const {
  return (getTokenInfo().flags & CKF_LOGIN_REQUIRED) != 0;
}

bool VEXSlotManager::isTokenInitialized() const {
  return (getTokenInfo().flags & CKF_TOKEN_INITIALIZED) != 0;
}

// The session gets its own module reference, which keeps the module loaded even if this slot
// manager is deleted first.
std::unique_ptr<VEXPKCS11Session> VEXSlotManager::openSession(bool readWrite) const {
  return std::make_unique<VEXPKCS11Session>(module_, slotId_, readWrite);
}

// ----------------------------------------------------------- VEXPKCS11Session

VEXPKCS11Session::VEXPKCS11Session(VEXPKCS11ModuleRef module, unsigned long slotId,
                                   bool readWrite)
    : module_(std::move(module)), slotId_(slotId), readWrite_(readWrite) {
  CK_FUNCTION_LIST* fn = functions(module_);
  // PKCS#11 requires CKF_SERIAL_SESSION on every C_OpenSession call; modules refuse a session
  // without it.
  CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
  CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
  VEXP11_CHECK(need(fn->C_OpenSession, "C_OpenSession")(slotId, flags, nullptr, nullptr, &h),
               "C_OpenSession");
  // Reached only on success. If opening fails, the constructor throws and the destructor does not
  // run, so no invalid handle is ever closed.
  handle_ = h;
}

VEXPKCS11Session::~VEXPKCS11Session() {
  if (!module_) return;
  // The login goes before the session is closed, since the last release of a slot calls C_Logout
  // with this handle. It is also released during process exit: releaseLogin then updates its count
  // without calling the module.
  if (loggedIn_) module_.get()->releaseLogin(slotId_, handle_);
  CK_FUNCTION_LIST* fn = module_.get()->fn();
  if (fn->C_CloseSession != nullptr && !vexp11::processExiting()) fn->C_CloseSession(handle_);
}

void VEXPKCS11Session::login(const VEXBuffer& pin) {
  if (loggedIn_) {
    // One login per session; a second call still has to show the right PIN.
    module_.get()->acquireLogin(slotId_, handle_, pin);
    // Takes back the count that the check above added, for example 1 to 2 and back to 1. With a
    // wrong PIN acquireLogin throws before counting, so the existing login stays as it was.
    module_.get()->releaseLogin(slotId_, handle_);
    return;
  }
  module_.get()->acquireLogin(slotId_, handle_, pin);
  loggedIn_ = true;
}

// Gives up this session's share of the slot's login; the token itself stays logged in while other
// sessions on the slot still hold one. Without a login this does nothing.
void VEXPKCS11Session::logout() {
  if (!loggedIn_) return;
  // Cleared first so that the destructor cannot release the same login a second time, which would
  // take away another session's share.
  loggedIn_ = false;
  module_.get()->releaseLogin(slotId_, handle_);
}

void VEXPKCS11Session::setPIN(const VEXBuffer& oldPin, const VEXBuffer& newPin) {
  // The mode was fixed when the session was opened, so this is refused here without asking the
  // module.
  if (!readWrite_)
    vexp11::raise(VEXErr::PKCS11_READ_ONLY, __LINE__, "C_SetPIN needs a read-write session");
  module_.get()->setPIN(slotId_, handle_, oldPin, newPin);
}
