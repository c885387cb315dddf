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
// (VEXKM_DBEntry::dropValMgr) so the next use builds a new one. The companion
// manager is replaced only by insertLDAPInfo, and validations that hold the
// previous one (valManagerRef) keep it, with the directory source it reads,
// until they let go; so validations may share the manager across threads.
#pragma once
#include <atomic>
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

  VEXPrioritySet<VEXDataSource*> trustSources_;
  VEXPrioritySet<VEXDataSource*> certSources_;
  // Trusted self-signed certificates: the anchors.
  std::unique_ptr<VEXMemoryDataSource> rootSource_;
  // Untrusted self-signed certificates (with include untrusted): chain
  // material only.
  std::unique_ptr<VEXMemoryDataSource> untrustedRootSource_;
  // Every other certificate taken, with every CRL of the store.
  std::unique_ptr<VEXMemoryDataSource> chainSource_;
  FactoryPtr algorithmFactory_;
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

// The entry's cached manager, built over its store first when there is none
// (PKIX only in FIPS mode, else PKIX and X.509; untrusted certificates
// included as chain material). Empty when the entry has no store or the
// store has no algorithm factory. The counted reference keeps the manager
// alive for the caller even when a trust change drops it meanwhile.
std::shared_ptr<RUVVALManager> KMCMS_GetValMgr(VEXKM_DBEntry& entry);
