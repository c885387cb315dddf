// PKCS#11 modules and slots of the companion library.
//
// A module is the shared library of a token vendor, loaded with dlopen from
// the path the caller names (never searched for or altered). Each path is
// loaded and initialised once per process and shared by reference count:
// every manager, slot manager, session and token store holds one reference,
// and the last reference to go finalises and unloads the module.
//
// Failures of a module are thrown as VEXPKCS11Exception with the numbers of
// vexerrors.h (577xxx); the text names the PKCS#11 function and its return.
#pragma once
#include <memory>
#include <vector>

#include "vexbuffer.h"
#include "vexstring.h"

class VEXPKCS11Module;  // one loaded module; private to the companion library

// A counted reference to a loaded module. Copies count; the destructor of the
// last one finalises (when this process initialised it) and unloads it.
class VEXPKCS11ModuleRef {
 public:
  VEXPKCS11ModuleRef() = default;
  // Loads (or finds the already loaded) module at path.
  static VEXPKCS11ModuleRef acquire(const VEXString& path);
  VEXPKCS11ModuleRef(const VEXPKCS11ModuleRef& o);
  VEXPKCS11ModuleRef(VEXPKCS11ModuleRef&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
  VEXPKCS11ModuleRef& operator=(VEXPKCS11ModuleRef o) noexcept {
    std::swap(m_, o.m_);
    return *this;
  }
  ~VEXPKCS11ModuleRef();

  VEXPKCS11Module* get() const { return m_; }
  explicit operator bool() const { return m_ != nullptr; }
  const VEXString& path() const;

  // References held on the module loaded from path (0: not loaded).
  static int referenceCount(const VEXString& path);
  // Modules this process holds loaded.
  static int loadedModuleCount();

 private:
  explicit VEXPKCS11ModuleRef(VEXPKCS11Module* m) : m_(m) {}
  VEXPKCS11Module* m_ = nullptr;
};

// What a token tells about itself, with the blank padding of its fixed-width
// fields removed.
struct VEXPKCS11TokenInfo {
  VEXString label;
  VEXString manufacturer;
  VEXString model;
  VEXString serialNumber;
  unsigned long flags = 0;
  unsigned long minPinLength = 0;
  unsigned long maxPinLength = 0;
};

class VEXSlotManager;

// The manager of one loaded module.
class VEXPKCS11Manager {
 public:
  // Loads the module named by the caller (a file path) and returns a new
  // manager owned by the caller. Throws VEXPKCS11Exception when the module
  // cannot be loaded or initialised; never returns null.
  static VEXPKCS11Manager* connectPKCS11(const VEXString& moduleName);
  virtual ~VEXPKCS11Manager();
  VEXPKCS11Manager(const VEXPKCS11Manager&) = delete;
  VEXPKCS11Manager& operator=(const VEXPKCS11Manager&) = delete;

  // The name the module was loaded by, exactly as given.
  VEXString getModuleName() const;
  // Every slot of the module, with or without a token, in the module's order.
  void getSlotList(std::vector<unsigned long>& slots) const;
  // A new slot manager for slotId (owned by the caller), or null when the
  // module does not know the slot. With checked non-zero, a slot whose
  // description cannot be read raises the module's failure instead of
  // giving null.
  VEXSlotManager* getSlotManager(unsigned long slotId, int checked) const;

  const VEXPKCS11ModuleRef& module() const { return module_; }

 private:
  explicit VEXPKCS11Manager(VEXPKCS11ModuleRef module) : module_(std::move(module)) {}
  VEXPKCS11ModuleRef module_;
};

class VEXPKCS11Session;

// One slot of a loaded module. Every query asks the module afresh.
class VEXSlotManager {
 public:
  VEXSlotManager(VEXPKCS11ModuleRef module, unsigned long slotId)
      : module_(std::move(module)), slotId_(slotId) {}
  virtual ~VEXSlotManager();
  virtual VEXSlotManager* clone() const { return new VEXSlotManager(module_, slotId_); }

  unsigned long getSlotId() const { return slotId_; }
  VEXString getModuleName() const { return module_.path(); }
  const VEXPKCS11ModuleRef& module() const { return module_; }

  bool isTokenPresent() const;
  VEXPKCS11TokenInfo getTokenInfo() const;
  VEXString getTokenLabel() const { return getTokenInfo().label; }
  // The token asks for a PIN before its private objects can be used.
  bool isPasswordRequired() const;
  bool isTokenInitialized() const;

  // A new session on the slot; read-write when asked.
  std::unique_ptr<VEXPKCS11Session> openSession(bool readWrite) const;

 private:
  VEXPKCS11ModuleRef module_;
  unsigned long slotId_;
};

// A session on a slot (RAII): opened by the constructor, logged out (when it
// holds a login) and closed by the destructor.
//
// A PKCS#11 login belongs to the whole application, not to one session, so
// the module keeps one login per slot, counted over the sessions that asked
// for it. A session that asks while the slot is already logged in has its PIN
// compared with the one that logged in (a keyed digest kept in memory, never
// the PIN itself), so a wrong PIN is refused as the token would refuse it.
class VEXPKCS11Session {
 public:
  VEXPKCS11Session(VEXPKCS11ModuleRef module, unsigned long slotId, bool readWrite);
  ~VEXPKCS11Session();
  VEXPKCS11Session(const VEXPKCS11Session&) = delete;
  VEXPKCS11Session& operator=(const VEXPKCS11Session&) = delete;

  unsigned long handle() const { return handle_; }
  unsigned long slotId() const { return slotId_; }
  bool isReadWrite() const { return readWrite_; }
  const VEXPKCS11ModuleRef& module() const { return module_; }

  // Logs the normal user in with pin (a sensitive buffer). A wrong PIN throws
  // VEXErr::PKCS11_PIN_INCORRECT. Logging in twice through one session is a
  // no-op after the check.
  void login(const VEXBuffer& pin);
  void logout();
  bool isLoggedIn() const { return loggedIn_; }
  // Changes the user PIN (C_SetPIN). Needs a read-write session.
  void setPIN(const VEXBuffer& oldPin, const VEXBuffer& newPin);

 private:
  VEXPKCS11ModuleRef module_;
  unsigned long slotId_;
  unsigned long handle_ = 0;
  bool readWrite_;
  bool loggedIn_ = false;
};
