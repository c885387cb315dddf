#include "ruvvalmanager.h"

#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vexdatastoreif.h"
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

RUVVALManager::RUVVALManager(const VEXDataStore& store, int32_t validatorFlags, bool includeUntrusted,
                             FactoryPtr factory)
    : algorithmFactory_(std::move(factory)), validatorFlags_(validatorFlags) {
  VEXKM_TRACE_FUNCTION("RUVVALManager::RUVVALManager");
  std::vector<VEXBuffer> trusted, untrusted;
  takeCertificates(store, includeUntrusted, trusted, untrusted);
  std::vector<VEXBuffer> roots, untrustedRoots, others;
  for (VEXBuffer& der : trusted) (KMCMS_IsSelfSigned(der) ? roots : others).push_back(std::move(der));
  for (VEXBuffer& der : untrusted) (KMCMS_IsSelfSigned(der) ? untrustedRoots : others).push_back(std::move(der));
  std::vector<VEXBuffer> crls;
  VEXValStoreWalk::crls(store, crls);

  rootSource_ = std::make_unique<VEXMemoryDataSource>(std::move(roots), std::vector<VEXBuffer>());
  trustSources_.add(rootSource_.get());
  if (includeUntrusted) {
    untrustedRootSource_ =
        std::make_unique<VEXMemoryDataSource>(std::move(untrustedRoots), std::vector<VEXBuffer>());
    certSources_.add(untrustedRootSource_.get());
  }
  chainSource_ = std::make_unique<VEXMemoryDataSource>(std::move(others), std::move(crls));
  certSources_.add(chainSource_.get());
  initVALManager({});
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
  if (useStoreCrls_) crlSources.add(chainSource_.get());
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
  int32_t flags = KMCMS_IsFIPSMode() ? RUVVALManager::kPKIX : RUVVALManager::kPKIX | RUVVALManager::kX509;
  auto made = std::make_shared<RUVVALManager>(*store, flags, true, std::move(factory));
  // The caller's settings outlive the manager they were made on.
  const VEXKM_DBEntry::ValidationSettings settings = entry.validationSettings();
  made->set_attribute4000(settings.attribute4000);
  made->setInitialPolicyCert(settings.policyLabel, settings.policyCert);
  return entry.installValMgr(std::move(made), generation);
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
