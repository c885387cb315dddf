// Token label list, password-required test, PIN change and clean-up.
#include "vexkmpkcs11.h"

#include <cstring>

#include "ruvpkcs11mgrlist.h"
#include "vexkmpkcs11guard.h"
#include "vexkmtrace.h"
#include "vexmemory.h"

namespace {
// Lists the labels of a module's tokens, tells whether a token needs a PIN, and changes that PIN.
// The entry points that load a module keep their module list as a local, so its managers are
// released on every return path. Their slot work runs inside kmpkcs11::guard, whose result becomes
// the return code. The two PIN functions share one lookup by token label, while the label list
// walks the slots itself.
constexpr const char* kSrc = "./vexkmlib/src/vexkmpkcs11";

// The text a token gets in the label list when its label cannot be read.
constexpr const char* kTokenError = "! Token Error !";

// A PIN as a sensitive buffer (wiped when released), without its terminator.
VEXBuffer pinBuffer(const char* pin) { return VEXBuffer(pin, std::strlen(pin), true); }

// Appends a node to a label list under construction; an allocation failure
// releases what was built and raises bad_alloc.
void appendLabel(VEXKM_LabelList*& head, VEXKM_LabelList*& tail, const VEXString& label) {
  auto* node = static_cast<VEXKM_LabelList*>(vex_malloc(sizeof(VEXKM_LabelList)));
  char* text = node != nullptr ? vex_strdup(label.c_str()) : nullptr;
  // text is null when either allocation failed, so one test covers both.
  if (text == nullptr) {
    vex_free(node);
    VEXKM_FreeLabelList(head);
    // The caller frees head again when its guarded step fails; null here keeps it from freeing the
    // same nodes twice.
    head = tail = nullptr;
    throw std::bad_alloc();
  }
  node->label = text;
  node->next = nullptr;
  if (tail == nullptr)
    head = node;
  else
    tail->next = node;
  tail = node;
}
}  // namespace

int KMPKCS11_FindSlotManager(RUVPKCS11MgrList& list, const char* moduleName,
                             const char* tokenLabel, std::unique_ptr<VEXSlotManager>& slot) {
  VEXSlotManager* found = nullptr;
  int rc = list.GetSlotManager(moduleName, tokenLabel, &found);
  // Ownership is taken before rc is tested, so a slot manager that came with an error code is
  // still released by slot's owner.
  slot.reset(found);
  if (rc != 0) return rc;
  // A zero code without a slot manager becomes an error, so callers can use slot unchecked after
  // 0.
  if (!slot) return VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED;
  return 0;
}

int KMPKCS11_GetCryptoTokenLabelList(const char* moduleName, VEXKM_LabelList** labelList) {
  VEXKM_TRACE_FUNCTION("KMPKCS11_GetCryptoTokenLabelList()");
  if (moduleName == nullptr || labelList == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *labelList = nullptr;
  RUVPKCS11MgrList list;
  VEXPKCS11Manager* mgr = nullptr;
  int rc = list.addMgrByModuleName(moduleName, &mgr);
  if (rc != 0 && rc != RUVPKCS11MgrList::kAlreadyListed) return rc;
  if (mgr == nullptr) return VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED;

  VEXKM_LabelList* head = nullptr;
  VEXKM_LabelList* tail = nullptr;
  const kmpkcs11::CatchLines lines{"KMPKCS11_GetCryptoTokenLabelList()", "module", moduleName,
                                   true, 8100, 8110, 8120, 8130};
  rc = kmpkcs11::guard(lines, [&] {
    std::vector<unsigned long> slots;
    mgr->getSlotList(slots);
    for (unsigned long id : slots) {
      std::unique_ptr<VEXSlotManager> slot(mgr->getSlotManager(id, 0));
      if (!slot || !slot->isTokenPresent()) continue;
      VEXString label;
      // One unreadable token must not end the listing. With token "A" in the first slot, none in
      // the second and an unreadable one in the third, the list is "A", then the error text, and
      // the call still succeeds.
      try {
        label = slot->getTokenLabel();
      } catch (VEXException& e) {
        KMCMS_DumpException(e);
        label = kTokenError;
      }
      appendLabel(head, tail, label);
    }
    return 0;
  });
  // The caller sees only a complete list: *labelList is still null here, and the nodes built so
  // far are freed.
  if (rc != 0) {
    VEXKM_FreeLabelList(head);
    return rc;
  }
  *labelList = head;
  // No present token gives an error code together with a null list.
  return head != nullptr ? 0 : VEXKM_ERR_NO_TOKEN_PRESENT;
}

int KMPKCS11_IsPasswordRequiredCryptoToken(const char* moduleName, const char* tokenLabel,
                                           unsigned char* required) {
  VEXKM_TRACE_FUNCTION("KMPKCS11_IsPasswordRequiredCryptoToken()");
  if (moduleName == nullptr || tokenLabel == nullptr || required == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  *required = 0;
  RUVPKCS11MgrList list;
  // Declared after list so that it is destroyed first: the slot manager goes before the module
  // manager it came from. The PIN change below relies on the same order.
  std::unique_ptr<VEXSlotManager> slot;
  int rc = KMPKCS11_FindSlotManager(list, moduleName, tokenLabel, slot);
  if (rc != 0) return rc;

  const kmpkcs11::CatchLines lines{"KMPKCS11_IsPasswordRequiredCryptoToken()", nullptr, nullptr,
                                   false, 8040, 8050, 8060, 8070};
  rc = kmpkcs11::guard(lines, [&] {
    kmpkcs11::log("KMPKCS11_IsPasswordRequiredCryptoToken() 0120");
    if (slot->isPasswordRequired()) {
      kmpkcs11::log("KMPKCS11_IsPasswordRequiredCryptoToken() 0130");
      *required = 1;
    }
    return 0;
  });
  // The answer may already be 1 when the guarded step fails, so it is set back to 0; a nonzero
  // code goes with 0.
  if (rc != 0) {
    kmpkcs11::log("KMPKCS11_IsPasswordRequiredCryptoToken() 8080");
    *required = 0;
  }
  return rc;
}

int KMPKCS11_ChangeCryptoTokenPassword(const char* moduleName, const char* tokenLabel,
                                       const char* oldPassword, const char* newPassword) {
  VEXKM_TRACE_FUNCTION("KMPKCS11_ChangeCryptoTokenPassword()");
  if (moduleName == nullptr || tokenLabel == nullptr || oldPassword == nullptr ||
      newPassword == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  RUVPKCS11MgrList list;
  std::unique_ptr<VEXSlotManager> slot;
  int rc = KMPKCS11_FindSlotManager(list, moduleName, tokenLabel, slot);
  if (rc != 0) return rc;

  const kmpkcs11::CatchLines lines{"KMPKCS11_ChangeCryptoTokenPassword()", nullptr, nullptr, true,
                                   8100, 8150, 8200, 8250};
  rc = kmpkcs11::guard(lines, [&] {
    // A token that needs no PIN has none to change, so the call ends before a store is opened on
    // the slot.
    if (!slot->isPasswordRequired()) {
      kmpkcs11::log("KMPKCS11_ChangeCryptoTokenPassword() 0030");
      return VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_PASSWORD_NOT_REQUIRED;
    }
    kmpkcs11::log("KMPKCS11_ChangeCryptoTokenPassword() 0040");
    VEXSlotDataStore store(nullptr, *slot);
    kmpkcs11::log("KMPKCS11_ChangeCryptoTokenPassword() 0050");
    VEXBuffer oldPin = pinBuffer(oldPassword);
    VEXBuffer newPin = pinBuffer(newPassword);
    kmpkcs11::log("KMPKCS11_ChangeCryptoTokenPassword() 0060");
    // The login with the old PIN comes first; if it throws, changePassword is not reached and the
    // new PIN is not sent.
    store.loginWithPassword(oldPin);
    kmpkcs11::log("KMPKCS11_ChangeCryptoTokenPassword() 0070");
    store.changePassword(oldPin, newPin);
    return 0;
  });
  // Reached after success and failure alike, so this log line does not show that the PIN was
  // changed.
  kmpkcs11::log("KMPKCS11_ChangeCryptoTokenPassword() 0500");
  return rc;
}

// Only traces the call: the functions above hold their module lists as locals and keep nothing in
// this file between calls.
void KMPKCS11_CleanAll() { VEXKM_TRACE_FUNCTION("KMPKCS11_CleanAll(void)"); }
