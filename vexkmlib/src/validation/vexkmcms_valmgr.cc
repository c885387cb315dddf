/*
 * Assembles validation managers that own everything they read: the data sources, the validators
 * over them and, where asked, a share of the store. The overloads choose the sources and the
 * algorithm factory, and a builder then joins them in a fixed sequence: keep the store, add
 * sources to the sets, finish. A null store or database manager gives a manager with no sources,
 * while a missing factory gives no manager at all. The validating functions at the end use such a
 * manager for one certificate and report refusal by exception.
 */
#include "vexkmcms_valmgr.h"

#include "vexdatastoreif.h"
#include "vexdbmanager.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_crypto.h"
#include "vexkmdb.h"
#include "vexkmtrace.h"
#include "vexvalidator.h"
#include "vexvalmethod.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";
using FactoryPtr = VEXVALMethod::FactoryPtr;
using SourceSet = VEXVALMethod::SourceSet;


// The sequence in which finish puts the two validators into the container: store-based managers
// use X509First, database-manager ones PKIXFirst.
enum class Order { X509First, PKIXFirst };
}  // namespace

// The destructor body runs before any member is destroyed, so this order holds however the members
// are declared.
KMCMS_OwnedValManager::~KMCMS_OwnedValManager() {
  // The validators read the sources: they go first.
  manager_.reset();
}

// Puts the sources and the validators of one manager together.
class KMCMS_ValManagerBuilder {
 public:
  explicit KMCMS_ValManagerBuilder(FactoryPtr factory)
      : factory_(std::move(factory)), made_(std::make_unique<KMCMS_OwnedValManager>()) {}

  // The shared reference travels with the finished manager, so the store lives at least as long as
  // the sources made from it. With null, keeping the store alive is left to the caller.
  void keepStore(std::shared_ptr<VEXDataStore> store) { made_->keptStore_ = std::move(store); }
  // Takes the source over and names it in set.
  template <class Source, class... Args>
  void add(SourceSet& set, Args&&... args) {
    // The set gets a raw pointer while sources_ owns the object. Growth of the vector moves only
    // the owning pointers, so the addresses already handed out stay valid.
    made_->sources_.push_back(std::make_unique<Source>(std::forward<Args>(args)...));
    set.add(made_->sources_.back().get());
  }

  // Call once, after the last add: it moves made_ out, and a later add or finish would dereference
  // null.
  std::unique_ptr<KMCMS_OwnedValManager> finish(Order order) {
    auto container = std::make_unique<VEXValidatorContainer>(1);
    auto addPkix = [&] {
      // The PKIX method's own switches are the RFC 5280 policy inputs; they
      // stay off here as in the entry's cached manager: on, they would
      // refuse every chain that names no certificate policy.
      VEXVALMethod::PKIX method(&trust, &certs, &crls, factory_);
      container->add(VEXValidator::create(method));
    };
    auto addX509 = [&] {
      VEXVALMethod::X509 method(&trust, &certs, &crls, factory_);
      container->add(VEXValidator::create(method));
    };
    if (order == Order::PKIXFirst) {
      addPkix();
      addX509();
    } else {
      addX509();
      addPkix();
    }
    // The container is released only once the constructor has returned. If that throws, the
    // unique_ptr still frees the container.
    made_->manager_ = std::make_unique<VEXVALManager>(container.get(), 1);
    (void)container.release();
    return std::move(made_);
  }

  SourceSet trust, certs, crls;

 private:
  FactoryPtr factory_;
  std::unique_ptr<KMCMS_OwnedValManager> made_;
};

namespace {
// Anchors the store's trusted certificates, chain material all of them.
std::unique_ptr<KMCMS_OwnedValManager> overStore(const VEXDataStore* store, FactoryPtr factory,
                                                 std::shared_ptr<VEXDataStore> keep) {
  if (factory == nullptr) return nullptr;
  KMCMS_ValManagerBuilder b(std::move(factory));
  b.keepStore(std::move(keep));
  if (store != nullptr) {
    b.add<VEXTrustPoints>(b.trust, *store);
    b.add<VEXP12DataSource>(b.certs, *store);
  }
  return b.finish(Order::X509First);
}
}  // namespace

std::unique_ptr<KMCMS_OwnedValManager> KMCMS_MakeVEXVALManager(VEXDataStore* store) {
  VEXKM_TRACE_FUNCTION("KMCMS_MakeVEXVALManager(VEXDataStore)");
  if (store == nullptr) return overStore(nullptr, KMCMS_GetAlgorithmFactory(), nullptr);
  // Uses the store's own factory and keeps no reference, so the caller's store must outlive the
  // manager. A store without a factory gives null.
  return overStore(store, store->getAlgorithmFactory(), nullptr);
}

std::unique_ptr<KMCMS_OwnedValManager> KMCMS_MakeVEXVALManager(VEXKM_DBEntry& entry) {
  VEXKM_TRACE_FUNCTION("KMCMS_MakeVEXVALManager(VEXKM_DBEntry)");
  std::shared_ptr<VEXDataStore> store = entry.dataStoreRef();
  // Taken before the move below, because argument evaluation order is unspecified: store.get()
  // written in the same call could run after the pointer was emptied.
  const VEXDataStore* s = store.get();
  return overStore(s, KMCMS_GetAlgorithmFactory(), std::move(store));
}

std::unique_ptr<KMCMS_OwnedValManager> KMCMS_MakeVEXVALManager(const VEXSharedPtr<VEXKM_DBEntry>& item) {
  VEXKM_TRACE_FUNCTION("KMCMS_MakeVEXVALManager(DB_List::Item)");
  if (item.get() == nullptr) return overStore(nullptr, KMCMS_GetAlgorithmFactory(), nullptr);
  return KMCMS_MakeVEXVALManager(*item);
}

std::unique_ptr<KMCMS_OwnedValManager> KMCMS_MakeVEXVALManager(VEXDBManager* manager) {
  VEXKM_TRACE_FUNCTION("KMCMS_MakeVEXVALManager(VEXDBManager)");
  FactoryPtr factory = KMCMS_GetAlgorithmFactory();
  if (factory == nullptr) return nullptr;
  KMCMS_ValManagerBuilder b(std::move(factory));
  if (manager != nullptr) {
    // One database manager feeds all three sets, with separate source objects for certificates and
    // CRLs, whereas overStore leaves the CRL set empty.
    b.add<VEXDBTrustPoints>(b.trust, *manager);
    b.add<VEXDBDataSource>(b.certs, *manager);
    b.add<VEXDBDataSource>(b.crls, *manager);
  }
  return b.finish(Order::PKIXFirst);
}

void KMCMS_ValidateCert(VEXDBManager& manager, const VEXBuffer& certificateDer, const std::vector<VEXBuffer>* chain) {
  VEXKM_TRACE_FUNCTION("KMCMS_ValidateCert(VEXDBManager)");
  // A self-issued certificate is validated over no sources, so the database's trust points are not
  // consulted for it. The conditional has type VEXDBManager*, so even its null picks the
  // database-manager overload.
  std::unique_ptr<KMCMS_OwnedValManager> vm =
      KMCMS_MakeVEXVALManager(KMCMS_IsSelfIssued(certificateDer) ? nullptr : &manager);
  // Without a factory there is no manager, and the certificate is refused instead of passing
  // unchecked.
  if (vm == nullptr)
    throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_GENERAL, "no validation manager");
  int status = vm->valManager().validate(certificateDer, chain);
  if (status != 0) throw VEXVALException(kSrc, __LINE__, status, "");
}

// Refusal leaves as the exception from KMCMS_ValidateCert. The flag is cleared first, so a caller
// that catches it reads false; a null flag is allowed.
void KMCMS_IsValidCert(VEXDBManager& manager, const VEXBuffer& certificateDer, const std::vector<VEXBuffer>* chain,
                       bool* valid) {
  VEXKM_TRACE_FUNCTION("KMCMS_IsValidCert");
  if (valid != nullptr) *valid = false;
  KMCMS_ValidateCert(manager, certificateDer, chain);
  if (valid != nullptr) *valid = true;
}
