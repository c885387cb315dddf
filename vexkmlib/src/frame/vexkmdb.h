// The registry of open key databases. Each open database is one
// VEXKM_DBEntry; the process-wide DB_List maps the handles callers hold to
// shared entries. The rest of the library reaches it only through the
// DBList_* functions.
//
// Handles are values of a process-wide counter, never addresses and never
// reused, so a stale handle can only miss, never find another database.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ruvval.h"
#include "vexbuffer.h"
#include "vexdatastore.h"
#include "vexkm.h"
#include "vexkmowned.h"
#include "vexmutex.h"
#include "vexsharedptr.h"
#include "vexstring.h"

class VEXDBManager;

class VEXKM_DBEntry {
 public:
  explicit VEXKM_DBEntry(int32_t passwordExpiry);
  virtual ~VEXKM_DBEntry();
  VEXKM_DBEntry(const VEXKM_DBEntry&) = delete;
  VEXKM_DBEntry& operator=(const VEXKM_DBEntry&) = delete;

  int32_t kind() const { return kind_; }
  void set_kind(int32_t kind) { kind_ = kind; }
  VEXKM_DB_HANDLE handle() const { return handle_; }
  // The certificate-validation handle: the value of the database handle, so
  // either finds the entry; 0 before registration.
  VEXKM_CERTVAL_HANDLE valHandle() const { return valHandle_; }
  VEXKM_DB_HANDLE primaryHandle() const { return primaryHandle_; }
  const VEXSharedPtr<VEXKM_DBEntry>& secondary() const { return secondary_; }
  int32_t passwordExpiry() const { return passwordExpiry_; }
  // The store look-ups see: the database's own, or while a secondary is
  // attached the composite of both. The plain pointer is enough while no
  // secondary is attached or detached meanwhile; a look-up that may run
  // beside VEXKM_SetSecondaryKeyDb/VEXKM_UnsetSecondaryKeyDb holds the
  // counted reference instead, which keeps that very store (and the
  // secondary's copy in it) alive until it lets go.
  VEXDataStore* dataStore() const;
  std::shared_ptr<VEXDataStore> dataStoreRef() const;
  VEXDBManager* keyDb() const { return keyDb_.get(); }
  // The cached validation manager, held by counted reference: a validation
  // that runs while a trust change drops the cache keeps its own manager
  // alive until it lets go. Empty until one is installed.
  std::shared_ptr<RUVVALManager> valMgrRef() const;
  // A number that every drop of the cached manager changes; a manager built
  // from the store is installed only when no drop came in between, so a
  // snapshot older than the latest change is never cached.
  uint64_t valMgrGeneration() const;
  // The cached manager and the generation it is cached under, read together.
  std::shared_ptr<RUVVALManager> valMgrRef(uint64_t& generation) const;
  const VEXSharedPtr<VEXString>& data() const { return data_; }
  void set_data(const VEXSharedPtr<VEXString>& data) { data_ = data; }
  // The status of the last certificate validation on this entry (0 too).
  int32_t attribute311() const { return attribute311_.load(); }
  void set_attribute311(int32_t status) { attribute311_.store(status); }
  // The database password a caller handed to the attribute calls so that
  // key-item attributes carry the clear private key; empty when none. Held
  // in a sensitive buffer, wiped when replaced and when the entry ends.
  VEXBuffer keyAttributePassword() const;
  void set_keyAttributePassword(const VEXBuffer& password);
  // The caller's settings of the validation manager (attributes 4000 and
  // 270): kept here too, so that a manager built after a drop starts with
  // them instead of losing them.
  struct ValidationSettings {
    bool attribute4000 = false;
    std::string policyLabel;
    VEXBuffer policyCert;
  };
  ValidationSettings validationSettings() const;
  void set_validationSettings(const ValidationSettings& settings);

  // Each takes the caller's object (the caller's holder is left empty) and
  // deletes the one held before, unless the caller handed the same object.
  void set_vexDataStore(std::unique_ptr<VEXDataStore>& store);
  void set_keyDb(OwnedPtr<VEXDBManager>& keyDb);
  // Replaces the cached validation manager (VEXKM_CreateCertChainValidator
  // builds a fresh one whatever is cached).
  void set_ruvVALMgr(std::shared_ptr<RUVVALManager> valMgr);
  // Installs valMgr when no drop came after generation was read and no other
  // manager was installed meanwhile; the cached manager after the call (the
  // one installed by another caller wins), or valMgr itself when it was too
  // old to cache.
  std::shared_ptr<RUVVALManager> installValMgr(std::shared_ptr<RUVVALManager> valMgr,
                                               uint64_t generation);
  // Puts next in the place of expected when expected is still the cached
  // manager under generation, and starts a new generation (a build begun
  // before the write that next takes in is too old to cache); false, with
  // nothing changed, otherwise.
  bool replaceValMgr(const std::shared_ptr<RUVVALManager>& expected, uint64_t generation,
                     std::shared_ptr<RUVVALManager> next);
  // Every change of trust or of stored certificates calls this, so the next
  // validation builds a manager over the current store contents.
  void dropValMgr();

  // Attaches secondary behind this entry's store. 0; VEXKM_ERR_INVALID_DB_HANDLE
  // for this entry itself or an entry without a store (or when this one has
  // none); VEXKM_ERR_SECONDARY_KEYDB_TO_OTHER when secondary is attached to
  // another primary or the link would close a loop.
  // Setting the current secondary again changes nothing; a different one
  // replaces the current one, which is detached first.
  // Throws the shared-pointer error for an empty secondary.
  int SetSecondaryKeyDb(const VEXSharedPtr<VEXKM_DBEntry>& secondary);
  // 0; VEXKM_ERR_NO_SECONDARY_KEYDB when there is no secondary. Throws
  // VEXException VEXErr::INVALID_ARGUMENT when the store is not the composite
  // the attach made (the link is dropped first).
  int UnsetSecondaryKeyDb();

 private:
  friend class DB_List;
  // The database's own store behind the attach's composite (the store itself
  // when nothing is attached).
  std::shared_ptr<VEXDataStore> ownStore() const;
  // Replaces the store look-ups see; the old one ends outside the lock.
  void swapStore(std::shared_ptr<VEXDataStore> store);

  int32_t kind_ = VEXKM_DBTYPE_NONE;
  VEXKM_DB_HANDLE handle_ = 0;
  VEXKM_DB_HANDLE primaryHandle_ = 0;
  VEXSharedPtr<VEXKM_DBEntry> secondary_;
  int32_t passwordExpiry_;
  std::shared_ptr<VEXDataStore> dataStore_;
  mutable std::mutex storeMutex_;  // guards dataStore_ (the pointer, not the store)
  OwnedPtr<VEXDBManager> keyDb_;
  std::shared_ptr<RUVVALManager> valMgr_;
  uint64_t valMgrGeneration_ = 0;
  mutable std::mutex valMgrMutex_;  // guards valMgr_ and valMgrGeneration_
  VEXSharedPtr<VEXString> data_;
  std::atomic<int32_t> attribute311_{0};
  VEXBuffer keyAttributePassword_{size_t{0}, true};
  ValidationSettings validationSettings_;
  mutable std::mutex attributeMutex_;  // guards keyAttributePassword_, validationSettings_
  VEXKM_CERTVAL_HANDLE valHandle_ = 0;
};

class DB_List {
 public:
  DB_List();
  virtual ~DB_List();
  DB_List(const DB_List&) = delete;
  DB_List& operator=(const DB_List&) = delete;

  // Both empty the map; Init first reports a non-empty map to the trace.
  int Init();
  int Final();
  // A new handle value (process-wide counter, never reused).
  static VEXKM_DB_HANDLE makeDbHandle();
  // Gives the entry its handles and registers it; 0.
  int addDBEntry(const VEXSharedPtr<VEXKM_DBEntry>& entry);
  // Unknown handles are ignored. The entry ends outside the registry's lock.
  void deleteDBEntry(VEXKM_DB_HANDLE handle);
  // A copy of the entry's shared pointer, empty when the handle is unknown.
  VEXSharedPtr<VEXKM_DBEntry> getDBEntry(VEXKM_DB_HANDLE handle);
  // Walks the map in handle order for the entry with that validation handle.
  VEXSharedPtr<VEXKM_DBEntry> getDBEntryByCertValHandle(VEXKM_CERTVAL_HANDLE handle);
  size_t size();

 private:
  // Empties the map under the lock; the entries end after it is released.
  size_t clearEntries();

  std::map<VEXKM_DB_HANDLE, VEXSharedPtr<VEXKM_DBEntry>> entries_;
  VEXMutex mutex_;
};

// Wrappers on the process-wide registry. Each throws the shared-pointer error
// "Attempting to use invalid object pointer" when the registry no longer
// exists (after unload began).
int DBList_initHook();
// VEXKM_ERR_NULL_PARAMETER for a null out; otherwise registers a new entry that takes the store and
// writes its handle to *out; 0.
int DBList_add(int32_t kind, std::unique_ptr<VEXDataStore>& store, VEXKM_DB_HANDLE* out,
               const VEXSharedPtr<VEXString>& data);
int DBList_add(int32_t kind, int32_t passwordExpiry, OwnedPtr<VEXDBManager>& keyDb,
               std::unique_ptr<VEXDataStore>& store, VEXKM_DB_HANDLE* out,
               const VEXSharedPtr<VEXString>& data);
VEXSharedPtr<VEXKM_DBEntry> DBList_getDBEntry(VEXKM_DB_HANDLE handle);
VEXSharedPtr<VEXKM_DBEntry> DBList_getDBEntryByCertValHandle(VEXKM_CERTVAL_HANDLE handle);
// The usual resolution of a handle: 0 with the entry in out, or
// VEXKM_ERR_INVALID_DB_HANDLE when the registry does not hold the handle or
// its entry has no store.
int DBList_getOpenDBEntry(VEXKM_DB_HANDLE handle, VEXSharedPtr<VEXKM_DBEntry>& out);
void DBList_deleteDBEntry(VEXKM_DB_HANDLE handle);
// These two never throw: what goes wrong becomes a code (they back exported
// functions directly).
int DBList_SetSecondaryKeyDb(VEXKM_DB_HANDLE primary, VEXKM_DB_HANDLE secondary);
int DBList_UnsetSecondaryKeyDb(VEXKM_DB_HANDLE primary);
// Empties the registry (VEXKM_CleanAll); 0.
int DBList_cleanAll();

// Closes a database: VEXKM_ERR_INVALID_DB_HANDLE for a null handle; otherwise the handle leaves the
// registry (its entry ends when nobody else holds it) and the result is 0,
// also for a handle the registry does not hold.
int KMCMS_CloseKeyDb(VEXKM_DB_HANDLE handle);
