// The validation manager an open key database keeps: the store's
// certificates and CRLs as validator data sources, and the companion
// validation manager (PKIX and/or X.509 validators) over them.
//
// Trust anchors are the store's trusted self-signed certificates and nothing
// else. With "include untrusted" the untrusted self-signed ones are loaded
// too, but only as certificates to build chains from: an untrusted root never
// makes a chain valid.
//
// The sources are a snapshot of the store at construction; whoever changes
// trust or the stored certificates drops the entry's cached manager
// (VEXKM_DBEntry::dropValMgr) so the next use builds a new one, or, for a
// write that only added one certificate, replaces it with the manager
// extendedBy gives (KMCMS_ValMgrCertificateAdded). The companion
// manager is replaced only by insertLDAPInfo, and validations that hold the
// previous one (valManagerRef) keep it, with the directory source it reads,
// until they let go; so validations may share the manager across threads.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "vexbuffer.h"
#include "vexpriorityset.h"
#include "vexvaldatasource.h"
#include "vexvalmanager.h"

class VEXDataStore;
class VEXKM_DBEntry;
class VEXKRYCompositeAlgorithmFactory;

class RUVVALManager {
 public:
  using FactoryPtr = std::shared_ptr<const VEXKRYCompositeAlgorithmFactory>;
  // Validator flags.
  static constexpr int kX509 = 1;
  static constexpr int kPKIX = 2;

  // Reads the store's certificate, key-certificate and CRL items and builds
  // the validators that flags name. Companion exceptions pass to the caller.
  RUVVALManager(const VEXDataStore& store, int32_t validatorFlags, bool includeUntrusted,
                FactoryPtr factory);
  ~RUVVALManager();
  RUVVALManager(const RUVVALManager&) = delete;
  RUVVALManager& operator=(const RUVVALManager&) = delete;

  // This manager's snapshot with one more certificate to build chains
  // from, as a manager built anew over the store that then holds it would
  // validate: the validators are extended (VEXValidator::extendedBy), not
  // rebuilt, and the sources shared. Null when that is not sure: a
  // self-signed certificate (an anchor or root candidate), a directory
  // inserted (insertLDAPInfo), a validator that cannot extend, or another
  // manager extended from this one before. The caller judges whether a new
  // build would take the same factory and validator flags.
  std::shared_ptr<RUVVALManager> extendedBy(const VEXBuffer& certificateDer) const;
  const FactoryPtr& algorithmFactory() const { return algorithmFactory_; }

  // The current companion manager. The reference stays good until the next
  // insertLDAPInfo; code that may run beside one holds valManagerRef.
  VEXVALManager& valManager() const { return *valManagerRef(); }
  std::shared_ptr<VEXVALManager> valManagerRef() const;
  // Rebuilds the validators with a copy of source (made here, owned with
  // the new validators) as the first CRL source, before the store's CRLs;
  // the source of an earlier call is no longer used. The caller keeps its
  // source.
  void insertLDAPInfo(const VEXDataSource& source);
  int32_t validatorFlags() const { return validatorFlags_; }
  const VEXPrioritySet<VEXDataSource*>& trustSources() const { return trustSources_; }
  const VEXPrioritySet<VEXDataSource*>& certSources() const { return certSources_; }
  // The switch of the enumerated attribute 4000.
  bool attribute4000() const { return attribute4000_.load(); }
  void set_attribute4000(bool on) { attribute4000_.store(on); }
  // The initial policy certificate (attribute 270): the label it was found
  // under and its DER; both empty until one is set.
  void setInitialPolicyCert(const std::string& label, const VEXBuffer& der);
  std::string initialPolicyCertLabel() const;
  VEXBuffer initialPolicyCert() const;

 private:
  // Builds the validators over the sources and a new companion manager;
  // crlSources come before the store's own CRLs.
  // directory: a source copy that the new validators read and that ends
  // with them (may be null).
  void initVALManager(VEXPrioritySet<VEXDataSource*> crlSources,
                      std::unique_ptr<VEXDataSource> directory = nullptr);
  // Fills the source sets from the store's snapshot and the added ones.
  void setSources(bool includeUntrusted);

  // What the store held when the first manager of a line of extended ones
  // was built; never changed after, shared along the line.
  struct StoreSnapshot {
    // Trusted self-signed certificates: the anchors.
    std::unique_ptr<VEXMemoryDataSource> roots;
    // Untrusted self-signed certificates (with include untrusted): chain
    // material only.
    std::unique_ptr<VEXMemoryDataSource> untrustedRoots;
    // Every other certificate taken, with every CRL of the store.
    std::unique_ptr<VEXMemoryDataSource> chain;
  };
  class AddedCertificates;
  class AddedSource;
  RUVVALManager(FactoryPtr factory, int32_t validatorFlags);

  VEXPrioritySet<VEXDataSource*> trustSources_;
  VEXPrioritySet<VEXDataSource*> certSources_;
  std::shared_ptr<StoreSnapshot> snapshot_;
  // The certificates added since the snapshot along the line (appended
  // only), of which this manager takes the first addedSource_ holds.
  std::shared_ptr<AddedCertificates> added_;
  std::unique_ptr<AddedSource> addedSource_;
  FactoryPtr algorithmFactory_;
  bool includeUntrusted_;
  bool useStoreCrls_ = true;
  int32_t validatorFlags_;
  std::atomic<bool> attribute4000_{false};
  mutable std::mutex policyMutex_;  // guards the two below
  std::string policyLabel_;
  VEXBuffer policyCert_;
  // The companion manager together with the directory source its
  // validators read (the manager ends first).
  struct Built {
    std::unique_ptr<VEXDataSource> directory;
    std::unique_ptr<VEXVALManager> manager;
    ~Built() { manager.reset(); }
  };
  mutable std::mutex builtMutex_;  // guards built_ (the pointer)
  std::shared_ptr<Built> built_;
};

// After a write that stored exactly one more certificate item (certificateDer)
// in the entry's store and changed nothing else: the cached manager is
// replaced by its extension when that validates as a new build would (a
// native store without a secondary, the factory and validator flags a build
// would take now, RUVVALManager::extendedBy), else dropped. Never throws:
// the drop is always right.
void KMCMS_ValMgrCertificateAdded(VEXKM_DBEntry& entry, const VEXBuffer& certificateDer) noexcept;

// The entry's cached manager, built over its store first when there is none
// (PKIX only in FIPS mode, else PKIX and X.509; untrusted certificates
// included as chain material). Empty when the entry has no store or the
// store has no algorithm factory. The counted reference keeps the manager
// alive for the caller even when a trust change drops it meanwhile.
std::shared_ptr<RUVVALManager> KMCMS_GetValMgr(VEXKM_DBEntry& entry);
