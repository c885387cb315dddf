#include "vexkmp12store.h"

#include <cstring>
#include <utility>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexutility_p12.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmp12store";

std::unique_ptr<VEXP12DataStoreImpl> notNull(std::unique_ptr<VEXP12DataStoreImpl> impl) {
  if (!impl) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "no PKCS#12 implementation");
  return impl;
}

VEXDataStore* wrapInLockedStore(std::unique_ptr<VEXP12DataStoreImpl>& impl) {
  auto* store = new VEXP12DataStore(std::move(impl));
  return store;
}
}  // namespace

void vexkm::registerP12Stores() { VEXUtilityP12::install(&wrapInLockedStore); }

namespace {
// The one place the hook is installed: when the library is loaded (for a
// program linked with the static archive, when it starts), which is before
// anything can open a store. VEXKM_Init would be too late: the internal
// layer opens PKCS#12 stores without it (in-memory databases, the
// companion's general opener), and they must be the locked ones all the
// same.
[[maybe_unused]] const bool kRegisteredAtLoad = (vexkm::registerP12Stores(), true);
}  // namespace

VEXP12DataStore::VEXP12DataStore(const VEXDBConnectInfo& info) : impl_(notNull(VEXUtilityP12::implFor(info))) {}

VEXP12DataStore::VEXP12DataStore(const VEXPasswordEncryptor& password, VEXString& data, bool readData,
                                 AlgorithmFactoryPtr factory, bool fips) {
  VEXBuffer pw = password.getPassword();
  AlgorithmFactoryPtr copy = factory;
  impl_ = std::make_unique<VEXP12DataStoreImpl>(data, pw, readData, fips);
  if (copy) impl_->adoptAlgorithmFactory(std::move(copy));
}

VEXP12DataStore::VEXP12DataStore(std::unique_ptr<VEXP12DataStoreImpl> impl) : impl_(notNull(std::move(impl))) {}

// The lock goes before the implementation (members end in reverse order).
VEXP12DataStore::~VEXP12DataStore() = default;

template <class F>
auto VEXP12DataStore::locked(F&& f) const -> decltype(f()) {
  VEXMutexLock hold(mutex_);
  return f();
}

VEXP12DataStore* VEXP12DataStore::clone() const {
  return locked([&] {
    std::unique_ptr<VEXP12DataStoreImpl> copy(impl_->clone());
    return new VEXP12DataStore(std::move(copy));
  });
}

int VEXP12DataStore::getProtectionScheme() const {
  return locked([&] { return impl_->getProtectionScheme(); });
}

bool VEXP12DataStore::isKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "VEXP12DataStore") == 0;
}

void VEXP12DataStore::suspendCommitOnChange() {
  locked([&] {
    impl_->setDeferredCommit(true);
    return 0;
  });
}

void VEXP12DataStore::resumeCommitOnChange() {
  locked([&] {
    impl_->setDeferredCommit(false);
    return 0;
  });
}

void VEXP12DataStore::finishCreate() {
  locked([&] {
    impl_->finishCreate();
    return 0;
  });
}

VEXP12DataStore::Batch::Batch(VEXP12DataStore& store) : store_(store) { store_.suspendCommitOnChange(); }

void VEXP12DataStore::Batch::commit() {
  done_ = true;
  store_.resumeCommitOnChange();
}

VEXP12DataStore::Batch::~Batch() {
  if (done_) return;
  try {
    commit();
  } catch (const VEXException&) {
    // The edits stay in memory as uncommitted changes; the next flush or
    // edit of the store writes them.
  } catch (const std::bad_alloc&) {
  }
}
