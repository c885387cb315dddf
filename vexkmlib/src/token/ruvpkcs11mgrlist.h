// The modules one token call has loaded, and the search for the slot whose
// token carries a label. Each token back end makes its own list for one call;
// deleting the list releases the module managers it loaded (a module stays
// loaded while a token store opened through it is still open).
#pragma once
#include <deque>
#include <memory>

#include "vexpkcs11.h"

class RUVPKCS11MgrList {
 public:
  RUVPKCS11MgrList();
  virtual ~RUVPKCS11MgrList();
  RUVPKCS11MgrList(const RUVPKCS11MgrList&) = delete;
  RUVPKCS11MgrList& operator=(const RUVPKCS11MgrList&) = delete;

  // The loaded manager whose module name equals moduleName exactly, or null.
  virtual VEXPKCS11Manager* findByModuleName(const char* moduleName);
  // Loads the module: 0 and the new manager; kAlreadyListed and the manager
  // already in the list; else a code (VEXKM_ERR_NULL_PARAMETER,
  // VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED,
  // VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED,
  // VEXKM_ERR_DATABASE_INVALID_PASSWORD, ...) with *mgr null.
  static constexpr int kAlreadyListed = -1;
  virtual int addMgrByModuleName(const char* moduleName, VEXPKCS11Manager** mgr);
  // The first slot, in the module's order, whose present token carries
  // tokenLabel exactly: 0 and a new slot manager owned by the caller;
  // VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST when no present token has
  // the label; else a code with *slotMgr null.
  virtual int GetSlotManager(const char* moduleName, const char* tokenLabel,
                             VEXSlotManager** slotMgr);

  size_t size() const { return managers_.size(); }

 protected:
  // Makes the manager of a module; a null result counts as a module that
  // could not be loaded.
  virtual VEXPKCS11Manager* connect(const char* moduleName);

 private:
  std::deque<std::unique_ptr<VEXPKCS11Manager>> managers_;
};
