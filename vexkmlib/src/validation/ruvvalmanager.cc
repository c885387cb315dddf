#include "ruvvalmanager.h"

#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vexdatastoreif.h"
#include "vexdbdatastore.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_selfissued.h"
#include "vexkmdb.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/ruvval";


std::string_view bytesOf(const VEXBuffer& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The certificates of certificate items, then of key-certificate items;
// only the trusted ones unless includeUntrusted.
void takeCertificates(const VEXDataStore& store, bool includeUntrusted, std::vector<VEXBuffer>& trusted,
                      std::vector<VEXBuffer>& untrusted) {
  std::vector<VEXBuffer> all, trustedOnly;
  VEXValStoreWalk::certificates(store, true, trustedOnly);
  if (includeUntrusted) VEXValStoreWalk::certificates(store, false, all);
  trusted = std::move(trustedOnly);
  // The untrusted ones are those of the full walk that the trusted walk did
  // not give; the same DER under two items counts as trusted. A set of the
  // trusted DER keeps this linear in the store's size.
  std::unordered_set<std::string_view> trustedDer;
  trustedDer.reserve(trusted.size());
  for (const VEXBuffer& t : trusted) trustedDer.insert(bytesOf(t));
  for (VEXBuffer& der : all)
    if (trustedDer.count(bytesOf(der)) == 0) untrusted.push_back(std::move(der));
}
}  // namespace

// The certificates added to a store since its snapshot, shared by the line
// of managers extended one from another: each takes the first so many, and
// only the last of the line may add one.
class RUVVALManager::AddedCertificates {
 public:
  // Appends der when count is the number held, that is when no other
  // manager extended the one holding count before.
  bool appendAt(size_t count, const VEXBuffer& der) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (ders_.size() != count) return false;
    ders_.push_back(der);
    return true;
  }
  void copyFirst(size_t count, std::vector<VEXBuffer>& out) const {
    std::lock_guard<std::mutex> hold(mutex_);
    out.insert(out.end(), ders_.begin(), ders_.begin() + static_cast<std::ptrdiff_t>(count));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<VEXBuffer> ders_;
};

// One manager's share of the added certificates: chain material after the
// snapshot's.
class RUVVALManager::AddedSource final : public VEXDataSource {
 public:
  AddedSource(std::shared_ptr<AddedCertificates> all, size_t count) : all_(std::move(all)), count_(count) {}
  void getCertificates(std::vector<VEXBuffer>& out) const override { all_->copyFirst(count_, out); }
  void getCrls(std::vector<VEXBuffer>&) const override {}
  const char* getInstanceName() const override { return "RUVAddedCertificates"; }
  size_t count() const { return count_; }

 private:
  std::shared_ptr<AddedCertificates> all_;
  size_t count_;
};

RUVVALManager::RUVVALManager(FactoryPtr factory, int32_t validatorFlags)
    : algorithmFactory_(std::move(factory)), includeUntrusted_(true), validatorFlags_(validatorFlags) {}

RUVVALManager::RUVVALManager(const VEXDataStore& store, int32_t validatorFlags, bool includeUntrusted,
                             FactoryPtr factory)
    : algorithmFactory_(std::move(factory)), includeUntrusted_(includeUntrusted), validatorFlags_(validatorFlags) {
  VEXKM_TRACE_FUNCTION("RUVVALManager::RUVVALManager");
  std::vector<VEXBuffer> trusted, untrusted;
  takeCertificates(store, includeUntrusted, trusted, untrusted);
  std::vector<VEXBuffer> roots, untrustedRoots, others;
  for (VEXBuffer& der : trusted) (KMCMS_IsSelfSigned(der) ? roots : others).push_back(std::move(der));
  for (VEXBuffer& der : untrusted) (KMCMS_IsSelfSigned(der) ? untrustedRoots : others).push_back(std::move(der));
  std::vector<VEXBuffer> crls;
  VEXValStoreWalk::crls(store, crls);

  snapshot_ = std::make_shared<StoreSnapshot>();
  snapshot_->roots = std::make_unique<VEXMemoryDataSource>(std::move(roots), std::vector<VEXBuffer>());
  if (includeUntrusted)
    snapshot_->untrustedRoots =
        std::make_unique<VEXMemoryDataSource>(std::move(untrustedRoots), std::vector<VEXBuffer>());
  snapshot_->chain = std::make_unique<VEXMemoryDataSource>(std::move(others), std::move(crls));
  added_ = std::make_shared<AddedCertificates>();
  addedSource_ = std::make_unique<AddedSource>(added_, 0);
  setSources(includeUntrusted);
  initVALManager({});
}

void RUVVALManager::setSources(bool includeUntrusted) {
  trustSources_.add(snapshot_->roots.get());
  if (includeUntrusted) certSources_.add(snapshot_->untrustedRoots.get());
  certSources_.add(snapshot_->chain.get());
  // After the snapshot's chain certificates, as a new build would list them
  // too (the place matters only among certificates of one subject, and
  // extendedBy takes none whose subject is there already).
  certSources_.add(addedSource_.get());
}

std::shared_ptr<RUVVALManager> RUVVALManager::extendedBy(const VEXBuffer& certificateDer) const {
  VEXKM_TRACE_FUNCTION("RUVVALManager::extendedBy");
  // A self-signed certificate is sorted among the anchors or the roots, not
  // appended to the chain material.
  if (KMCMS_IsSelfSigned(certificateDer)) return nullptr;
  std::shared_ptr<Built> built;
  {
    std::lock_guard<std::mutex> g(builtMutex_);
    built = built_;
  }
  // A directory inserted is this manager's own; a new build has none.
  if (built == nullptr || built->directory != nullptr) return nullptr;
  std::shared_ptr<RUVVALManager> next(new RUVVALManager(algorithmFactory_, validatorFlags_));
  next->includeUntrusted_ = includeUntrusted_;
  next->snapshot_ = snapshot_;
  next->added_ = added_;
  next->addedSource_ = std::make_unique<AddedSource>(added_, addedSource_->count() + 1);
  next->setSources(includeUntrusted_);
  VEXPrioritySet<VEXDataSource*> crlSources;
  if (useStoreCrls_) crlSources.add(snapshot_->chain.get());
  // The validators in the order initVALManager makes them, each extended
  // from this manager's one of its kind.
  const VEXPrioritySet<VEXValidator*>& previous = built->manager->container().validators();
  auto container = std::make_unique<VEXValidatorContainer>(1);
  size_t at = 0;
  auto extend = [&](const VEXVALMethod& method) {
    if (at >= previous.size()) return false;
    std::unique_ptr<VEXValidator> v(previous[at++]->extendedBy(method, certificateDer));
    if (v == nullptr) return false;
    container->add(v.get());
    (void)v.release();
    return true;
  };
  if (validatorFlags_ & kPKIX) {
    VEXVALMethod::PKIX method(&next->trustSources_, &next->certSources_, &crlSources, algorithmFactory_);
    if (!extend(method)) return nullptr;
  }
  if (validatorFlags_ & kX509) {
    VEXVALMethod::X509 method(&next->trustSources_, &next->certSources_, &crlSources, algorithmFactory_);
    if (!extend(method)) return nullptr;
  }
  if (at != previous.size()) return nullptr;
  // Last: the line's list takes the certificate only for the one manager
  // that extends this one.
  if (!added_->appendAt(addedSource_->count(), certificateDer)) return nullptr;
  auto made = std::make_shared<Built>();
  made->manager = std::make_unique<VEXVALManager>(container.get(), 1);
  (void)container.release();
  next->built_ = std::move(made);
  return next;
}

RUVVALManager::~RUVVALManager() {
  // The validators refer to the sources: they go first.
  built_.reset();
}

std::shared_ptr<VEXVALManager> RUVVALManager::valManagerRef() const {
  std::shared_ptr<Built> built;
  {
    std::lock_guard<std::mutex> g(builtMutex_);
    built = built_;
  }
  VEXVALManager* manager = built->manager.get();
  // Shares ownership of the whole bundle: the directory source lives as
  // long as the manager handed out.
  return std::shared_ptr<VEXVALManager>(std::move(built), manager);
}

void RUVVALManager::insertLDAPInfo(const VEXDataSource& source) {
  VEXKM_TRACE_FUNCTION("RUVVALManager::insertLDAPInfo");
  std::unique_ptr<VEXDataSource> copy(source.duplicate());
  VEXPrioritySet<VEXDataSource*> crlSources;
  crlSources.add(copy.get());
  initVALManager(std::move(crlSources), std::move(copy));
}

void RUVVALManager::initVALManager(VEXPrioritySet<VEXDataSource*> crlSources,
                                   std::unique_ptr<VEXDataSource> directory) {
  if (useStoreCrls_) crlSources.add(snapshot_->chain.get());
  auto container = std::make_unique<VEXValidatorContainer>(1);
  if (validatorFlags_ & kPKIX) {
    VEXVALMethod::PKIX method(&trustSources_, &certSources_, &crlSources, algorithmFactory_);
    std::unique_ptr<VEXValidator> v(VEXValidator::create(method));
    container->add(v.get());
    (void)v.release();
  }
  if (validatorFlags_ & kX509) {
    VEXVALMethod::X509 method(&trustSources_, &certSources_, &crlSources, algorithmFactory_);
    std::unique_ptr<VEXValidator> v(VEXValidator::create(method));
    container->add(v.get());
    (void)v.release();
  }
  auto built = std::make_shared<Built>();
  built->manager = std::make_unique<VEXVALManager>(container.get(), 1);
  (void)container.release();
  built->directory = std::move(directory);
  std::shared_ptr<Built> previous;
  {
    std::lock_guard<std::mutex> g(builtMutex_);
    previous = std::exchange(built_, std::move(built));
  }
  // previous ends here, outside the lock, unless a validation still holds it.
}

namespace {
// The validators a manager built now takes.
int32_t validatorFlagsNow() {
  return KMCMS_IsFIPSMode() ? RUVVALManager::kPKIX : RUVVALManager::kPKIX | RUVVALManager::kX509;
}

// The caller's settings outlive the manager they were made on.
void applySettings(const VEXKM_DBEntry& entry, RUVVALManager& manager) {
  const VEXKM_DBEntry::ValidationSettings settings = entry.validationSettings();
  manager.set_attribute4000(settings.attribute4000);
  manager.setInitialPolicyCert(settings.policyLabel, settings.policyCert);
}
}  // namespace

std::shared_ptr<RUVVALManager> KMCMS_GetValMgr(VEXKM_DBEntry& entry) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetValMgr");
  std::shared_ptr<VEXDataStore> store = entry.dataStoreRef();
  if (store == nullptr) return nullptr;
  RUVVALManager::FactoryPtr factory = store->getAlgorithmFactory();
  if (factory == nullptr) return nullptr;
  if (std::shared_ptr<RUVVALManager> cached = entry.valMgrRef()) return cached;
  // Read before the store is: a drop during the build makes this snapshot
  // too old to cache (it still serves this one caller).
  uint64_t generation = entry.valMgrGeneration();
  auto made = std::make_shared<RUVVALManager>(*store, validatorFlagsNow(), true, std::move(factory));
  applySettings(entry, *made);
  return entry.installValMgr(std::move(made), generation);
}

void KMCMS_ValMgrCertificateAdded(VEXKM_DBEntry& entry, const VEXBuffer& certificateDer) noexcept {
  VEXKM_TRACE_FUNCTION("KMCMS_ValMgrCertificateAdded");
  try {
    uint64_t generation = 0;
    std::shared_ptr<RUVVALManager> current = entry.valMgrRef(generation);
    std::shared_ptr<RUVVALManager> next;
    if (current != nullptr) {
      std::shared_ptr<VEXDataStore> store = entry.dataStoreRef();
      // Only the native store is known to add exactly the item written; an
      // attached secondary's composite, a token or a PKCS#12 file are left
      // to a new build.
      if (dynamic_cast<VEXDBDataStore*>(store.get()) != nullptr &&
          store->getAlgorithmFactory() == current->algorithmFactory() &&
          current->validatorFlags() == validatorFlagsNow())
        next = current->extendedBy(certificateDer);
    }
    if (next != nullptr) {
      applySettings(entry, *next);
      // Replaced only while current is still the one cached: a drop or
      // another extension meanwhile leaves a new build to the next use.
      if (entry.replaceValMgr(current, generation, std::move(next))) return;
    }
  } catch (...) {
    // The extension is an economy; a new build is always right.
  }
  entry.dropValMgr();
}

void RUVVALManager::setInitialPolicyCert(const std::string& label, const VEXBuffer& der) {
  std::lock_guard<std::mutex> hold(policyMutex_);
  policyLabel_ = label;
  policyCert_ = der;
}

std::string RUVVALManager::initialPolicyCertLabel() const {
  std::lock_guard<std::mutex> hold(policyMutex_);
  return policyLabel_;
}

VEXBuffer RUVVALManager::initialPolicyCert() const {
  std::lock_guard<std::mutex> hold(policyMutex_);
  return policyCert_;
}
