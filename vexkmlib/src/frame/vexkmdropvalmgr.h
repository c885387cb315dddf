// Every write that changes trust or stored certificates leaves the entry's
// cached validation manager stale: this drops it when the writing scope
// ends, however it ends (a failure may still have stored part of the
// change, and a rolled-back transaction's manager saw its rows).
#pragma once
#include "vexkmdb.h"

namespace vexkm {
class DropValMgrOnExit {
 public:
  explicit DropValMgrOnExit(VEXKM_DBEntry& entry) : entry_(entry) {}
  ~DropValMgrOnExit() {
    if (armed_) entry_.dropValMgr();
  }
  DropValMgrOnExit(const DropValMgrOnExit&) = delete;
  DropValMgrOnExit& operator=(const DropValMgrOnExit&) = delete;
  // The write is complete and its caller updates the cached manager itself
  // (KMCMS_ValMgrCertificateAdded, which drops it when unsure).
  void dismiss() { armed_ = false; }

 private:
  VEXKM_DBEntry& entry_;
  bool armed_ = true;
};
}  // namespace vexkm
