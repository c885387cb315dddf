// Validation managers made for one use, beside the cached manager an open
// database keeps (ruvvalmanager.h): over a data store, over a database
// entry's store, or over a native key database manager, and the validation
// of a certificate against a key database manager.
//
// Trust anchors are the trusted certificates of the store or database and
// nothing else; every other certificate there is chain material only.
#pragma once
#include "vexkmcms_selfissued.h"
#include <memory>
#include <vector>

#include "vexbuffer.h"
#include "vexsharedptr.h"
#include "vexvaldatasource.h"
#include "vexvalmanager.h"

class VEXDataStore;
class VEXDBManager;
class VEXKM_DBEntry;

// A companion validation manager with the data sources its validators read:
// the sources live exactly as long as the manager. The store or database the
// sources read must outlive it (a manager made from an entry keeps the
// entry's store itself).
class KMCMS_OwnedValManager {
 public:
  KMCMS_OwnedValManager() = default;
  ~KMCMS_OwnedValManager();
  KMCMS_OwnedValManager(const KMCMS_OwnedValManager&) = delete;
  KMCMS_OwnedValManager& operator=(const KMCMS_OwnedValManager&) = delete;

  VEXVALManager& valManager() const { return *manager_; }

 private:
  friend class KMCMS_ValManagerBuilder;
  std::shared_ptr<VEXDataStore> keptStore_;
  std::vector<std::unique_ptr<VEXDataSource>> sources_;
  std::unique_ptr<VEXVALManager> manager_;
};

// Each returns a new manager, or null when no algorithm factory is
// available. Validators: X.509 then PKIX, except over a database manager
// (PKIX then X.509). Companion exceptions while the sources or validators
// are made pass to the caller.
//   store null:  the process factory, no sources at all;
//   store:       the store's factory; anchors its trusted certificates,
//                chain material every certificate; no CRL sources.
std::unique_ptr<KMCMS_OwnedValManager> KMCMS_MakeVEXVALManager(VEXDataStore* store);
// The process factory; the entry's store as above (no CRL sources); an entry
// without a store gives a manager without sources.
std::unique_ptr<KMCMS_OwnedValManager> KMCMS_MakeVEXVALManager(VEXKM_DBEntry& entry);
// A registry item: empty gives the process factory and no sources, an entry
// the entry overload.
std::unique_ptr<KMCMS_OwnedValManager> KMCMS_MakeVEXVALManager(const VEXSharedPtr<VEXKM_DBEntry>& item);
// The process factory; with a manager, anchors the database's trusted
// certificates, chain material and CRLs all of its certificates and CRLs.
std::unique_ptr<KMCMS_OwnedValManager> KMCMS_MakeVEXVALManager(VEXDBManager* manager);

// Validates the certificate against the key database (a self-issued
// certificate against nothing: it is valid only where the validators need
// no anchor for it). A refusal raises VEXVALException with the status as
// code and an empty text; no factory: VEXVALException
// VEXErr::VALIDATION_GENERAL.
void KMCMS_ValidateCert(VEXDBManager& manager, const VEXBuffer& certificateDer, const std::vector<VEXBuffer>* chain);
// *valid false, then true once KMCMS_ValidateCert(manager) returned; its
// exception passes to the caller.
void KMCMS_IsValidCert(VEXDBManager& manager, const VEXBuffer& certificateDer, const std::vector<VEXBuffer>* chain,
                       bool* valid);

