// The module list of one token call.
#include "ruvpkcs11mgrlist.h"

#include <cstring>

#include "vexkm.h"
#include "vexkmpkcs11guard.h"
#include "vexkmtrace.h"

namespace {
// Loads PKCS#11 modules by name and finds the slot whose present token carries a given label. A
// slot search gets its manager through the same add step that callers can use directly, so a
// manager already listed under that name is reused. The list owns its managers, so a manager
// pointer it hands out is valid only while the list lives; a slot manager it finds belongs to the
// caller.
constexpr const char* kSrc = "./vexkmlib/src/vexkmpkcs11";
}

RUVPKCS11MgrList::RUVPKCS11MgrList() { VEXKM_TRACE_FUNCTION("RUVPKCS11MgrList::RUVPKCS11MgrList()"); }

RUVPKCS11MgrList::~RUVPKCS11MgrList() {
  VEXKM_TRACE_FUNCTION("RUVPKCS11MgrList::~RUVPKCS11MgrList()");
  for (auto& m : managers_) {
    VEXString name = m->getModuleName();
    kmpkcs11::log("RUVPKCS11MgrList::~RUVPKCS11MgrList() releasing module=%s",
                  kmpkcs11::printable(name.c_str()).c_str());
    m.reset();
  }
  managers_.clear();
}

VEXPKCS11Manager* RUVPKCS11MgrList::connect(const char* moduleName) {
  return VEXPKCS11Manager::connectPKCS11(VEXString(moduleName));
}

VEXPKCS11Manager* RUVPKCS11MgrList::findByModuleName(const char* moduleName) {
  if (moduleName == nullptr) return nullptr;
  VEXString wanted(moduleName);
  for (auto& m : managers_)
    if (m->getModuleName() == wanted) return m.get();
  return nullptr;
}

int RUVPKCS11MgrList::addMgrByModuleName(const char* moduleName, VEXPKCS11Manager** mgr) {
  if (moduleName == nullptr || mgr == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *mgr = findByModuleName(moduleName);
  // On a miss the lookup has already set *mgr to null, so the failure returns below leave it null.
  if (*mgr != nullptr) return kAlreadyListed;

  const kmpkcs11::CatchLines lines{"RUVPKCS11MgrList::addMgrByModuleName", "module name",
                                   moduleName, true, 8040, 8050, 8060, 8070};
  std::unique_ptr<VEXPKCS11Manager> made;
  int rc = kmpkcs11::guard(lines, [&] {
    made.reset(connect(moduleName));
    return 0;
  });
  // The line reports whether a manager was made; it never prints the pointer.
  kmpkcs11::log("RUVPKCS11MgrList::addMgrByModuleName 8500, pkcs11Mgr=%d", made ? 1 : 0);
  // A null result without an exception would otherwise pass for success.
  if (rc == 0 && !made) rc = VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED;
  if (rc != 0) return rc;
  try {
    // The managers sit on the heap, so pointers handed out earlier stay valid when the deque
    // grows.
    managers_.push_back(std::move(made));
  } catch (const std::bad_alloc&) {
    return VEXKM_ERR_MEMORY_ALLOCATE;
  }
  *mgr = managers_.back().get();
  return 0;
}

int RUVPKCS11MgrList::GetSlotManager(const char* moduleName, const char* tokenLabel,
                                     VEXSlotManager** slotMgr) {
  if (moduleName == nullptr || tokenLabel == nullptr || slotMgr == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  *slotMgr = nullptr;
  VEXPKCS11Manager* mgr = nullptr;
  int rc = addMgrByModuleName(moduleName, &mgr);
  // A repeated search in one module gets kAlreadyListed (-1) with the listed manager, which serves
  // as well as 0.
  if (rc != 0 && rc != kAlreadyListed) return rc;
  if (mgr == nullptr) return VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED;

  const kmpkcs11::CatchLines lines{"RUVPKCS11MgrList::GetSlotManager()", nullptr, nullptr, true,
                                   8100, 8200, 8200, 8200};
  rc = kmpkcs11::guard(lines, [&] {
    std::vector<unsigned long> slots;
    mgr->getSlotList(slots);
    for (unsigned long id : slots) {
      std::unique_ptr<VEXSlotManager> s(mgr->getSlotManager(id, 1));
      if (!s || !s->isTokenPresent()) continue;
      // If slots 3, 5 and 7 are listed and both 5 and 7 carry the label, slot 5 is returned and 7
      // is not opened.
      if (std::strcmp(s->getTokenLabel().c_str(), tokenLabel) == 0) {
        *slotMgr = s.release();
        return 0;
      }
    }
    kmpkcs11::log("RUVPKCS11MgrList::GetSlotManager() 0500");
    return VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST;
  });
  return rc == -1 ? 0 : rc;
}
