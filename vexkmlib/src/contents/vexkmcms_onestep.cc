#include "vexkmcms_onestep.h"

#include <memory>

#include "vexdbdatastore.h"
#include "vexkmp12store.h"
#include "vexmutex.h"

void KMCMS_WriteInOneStep(VEXDataStore& store, const std::function<void(VEXDataStore& target)>& writes) {
  if (auto* native = dynamic_cast<VEXDBDataStore*>(&store)) {
    // The store's own writes nest inside; nothing reaches the files before
    // the commit, and a throw rolls every one of them back.
    std::unique_ptr<VEXDBEngine::Transaction> tx = native->beginTransaction();
    writes(*native);
    tx->commit();
    return;
  }
  if (auto* p12 = dynamic_cast<VEXP12DataStore*>(&store)) {
    // The shell's lock is not recursive: the writes go to the implementation
    // under it.
    VEXMutexLock hold(p12->mutex());
    VEXP12DataStoreImpl& impl = p12->impl();
    impl.editTogether([&] { writes(impl); });
    return;
  }
  writes(store);
}
