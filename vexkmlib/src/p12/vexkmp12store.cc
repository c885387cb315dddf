#include "vexkmp12store.h"

#include <cstring>
#include <mutex>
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

// Registered when the library is loaded, so that every PKCS#12 store the
// companion opens is the locked one.
const bool kRegistered = (vexkm::registerP12Stores(), true);
}  // namespace

void vexkm::registerP12Stores() {
  static std::once_flag once;
  std::call_once(once, [] {
    VEXUtilityP12::setStoreWrapper(&wrapInLockedStore);
    VEXUtilityP12::registerOpener();
  });
}

VEXP12DataStore::VEXP12DataStore(const VEXDBConnectInfo& info) : impl_(notNull(VEXUtilityP12::implFor(info))) {
  (void)kRegistered;
}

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

bool VEXP12DataStore::isReadOnly() const { return impl_->isReadOnly(); }
bool VEXP12DataStore::isFIPSMode() const { return impl_->isFIPSMode(); }

#define VEXKM_P12_LOCKED0(Ret, Name, Const)                           \
  Ret VEXP12DataStore::Name() Const {                                 \
    return locked([&] { return impl_->Name(); });                     \
  }
#define VEXKM_P12_LOCKED1(Ret, Name, Arg, Const)                      \
  Ret VEXP12DataStore::Name(Arg a) Const {                            \
    return locked([&] { return impl_->Name(a); });                    \
  }
#define VEXKM_P12_LOCKED2(Ret, Name, Arg1, Arg2, Const)               \
  Ret VEXP12DataStore::Name(Arg1 a, Arg2 b) Const {                   \
    return locked([&] { return impl_->Name(a, b); });                 \
  }

VEXKM_P12_LOCKED0(VEXDataStore::Iterator*, createCrlIterator, const)
VEXKM_P12_LOCKED0(VEXDataStore::Iterator*, createCertIterator, const)
VEXKM_P12_LOCKED0(VEXDataStore::Iterator*, createKeyCertIterator, const)
VEXKM_P12_LOCKED0(VEXDataStore::Iterator*, createKeyCertReqIterator, const)
VEXKM_P12_LOCKED0(VEXDataStore::Iterator*, createKeyIterator, const)
VEXKM_P12_LOCKED1(VEXCrlItem*, getNextCrlItem, Iterator&, const)
VEXKM_P12_LOCKED1(VEXCertItem*, getNextCertItem, Iterator&, const)
VEXKM_P12_LOCKED1(VEXKeyCertItem*, getNextKeyCertItem, Iterator&, const)
VEXKM_P12_LOCKED1(VEXKeyCertReqItem*, getNextKeyCertReqItem, Iterator&, const)
VEXKM_P12_LOCKED1(VEXKeyItem*, getNextKeyItem, Iterator&, const)

VEXKM_P12_LOCKED2(VEXCrlItem*, getItem, CrlUniqueIndex, const VEXBuffer&, const)
VEXKM_P12_LOCKED2(VEXCertItem*, getItem, CertUniqueIndex, const VEXBuffer&, const)
VEXKM_P12_LOCKED2(VEXKeyCertItem*, getItem, KeyCertUniqueIndex, const VEXBuffer&, const)
VEXKM_P12_LOCKED2(VEXKeyCertReqItem*, getItem, KeyCertReqUniqueIndex, const VEXBuffer&, const)
VEXKM_P12_LOCKED2(VEXKeyItem*, getItem, KeyUniqueIndex, const VEXBuffer&, const)

VEXKM_P12_LOCKED2(VEXDataStore::ItemList<VEXCrlItem>, getItems, CrlMultipleIndex, const VEXBuffer&, const)
VEXKM_P12_LOCKED2(VEXDataStore::ItemList<VEXCertItem>, getItems, CertMultipleIndex, const VEXBuffer&, const)
VEXKM_P12_LOCKED2(VEXDataStore::ItemList<VEXKeyCertItem>, getItems, KeyCertMultipleIndex, const VEXBuffer&,
                  const)
VEXKM_P12_LOCKED2(VEXDataStore::ItemList<VEXKeyCertReqItem>, getItems, KeyCertReqMultipleIndex,
                  const VEXBuffer&, const)
VEXKM_P12_LOCKED2(VEXDataStore::ItemList<VEXKeyItem>, getItems, KeyMultipleIndex, const VEXBuffer&, const)

VEXKM_P12_LOCKED2(VEXCrlItem*, getFirstItem, CrlMultipleIndex, const VEXBuffer&, const)
VEXKM_P12_LOCKED2(VEXCertItem*, getFirstItem, CertMultipleIndex, const VEXBuffer&, const)
VEXKM_P12_LOCKED2(VEXKeyCertItem*, getFirstItem, KeyCertMultipleIndex, const VEXBuffer&, const)
VEXKM_P12_LOCKED2(VEXKeyCertReqItem*, getFirstItem, KeyCertReqMultipleIndex, const VEXBuffer&, const)
VEXKM_P12_LOCKED2(VEXKeyItem*, getFirstItem, KeyMultipleIndex, const VEXBuffer&, const)

VEXKM_P12_LOCKED1(bool, insertItem, const VEXEncKeyCertItem&, )
VEXKM_P12_LOCKED1(bool, insertItem, const VEXCrlItem&, )
VEXKM_P12_LOCKED1(bool, insertItem, const VEXCertItem&, )
VEXKM_P12_LOCKED1(bool, insertItem, const VEXKeyCertItem&, )
VEXKM_P12_LOCKED1(bool, insertItem, const VEXKeyCertReqItem&, )
VEXKM_P12_LOCKED1(bool, insertItem, const VEXKeyItem&, )
VEXKM_P12_LOCKED1(bool, updateItem, const VEXCrlItem&, )
VEXKM_P12_LOCKED1(bool, updateItem, const VEXCertItem&, )
VEXKM_P12_LOCKED1(bool, updateItem, const VEXKeyCertItem&, )
VEXKM_P12_LOCKED1(bool, updateItem, const VEXKeyCertReqItem&, )
VEXKM_P12_LOCKED1(bool, updateItem, const VEXKeyItem&, )
VEXKM_P12_LOCKED1(bool, updateItem, const VEXEncKeyCertItem&, )
VEXKM_P12_LOCKED1(bool, deleteItem, const VEXCrlItem&, )
VEXKM_P12_LOCKED1(bool, deleteItem, const VEXCertItem&, )
VEXKM_P12_LOCKED1(bool, deleteItem, const VEXKeyCertItem&, )
VEXKM_P12_LOCKED1(bool, deleteItem, const VEXKeyCertReqItem&, )
VEXKM_P12_LOCKED1(bool, deleteItem, const VEXKeyItem&, )

VEXKM_P12_LOCKED1(void, setPasswordEncryptor, const VEXPasswordEncryptor&, )
VEXKM_P12_LOCKED0(void, flush, )
VEXKM_P12_LOCKED2(void, changePassword, const VEXPasswordEncryptor&, const VEXPasswordEncryptor&, )
VEXKM_P12_LOCKED0(VEXString, getStoreName, const)
VEXKM_P12_LOCKED0(int, getProtectionScheme, const)

#undef VEXKM_P12_LOCKED0
#undef VEXKM_P12_LOCKED1
#undef VEXKM_P12_LOCKED2

bool VEXP12DataStore::isKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "VEXP12DataStore") == 0;
}

VEXDataStore::AlgorithmFactoryPtr VEXP12DataStore::getAlgorithmFactory() const {
  AlgorithmFactoryPtr f = impl_->getAlgorithmFactory();
  return f ? f : VEXDataStore::getAlgorithmFactory();
}

void VEXP12DataStore::adoptAlgorithmFactory(AlgorithmFactoryPtr factory) {
  impl_->adoptAlgorithmFactory(std::move(factory));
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
