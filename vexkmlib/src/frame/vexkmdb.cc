#include "vexkmdb.h"

#include <atomic>
#include <utility>

#include "vexcompositedatastore.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmglobals.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmdb";

// The last handle value given out; 0 is never a handle.
constinit std::atomic<uintptr_t> g_lastHandle{0};

DB_List& registry() { return *vexkm::frameGlobals().registry; }
}  // namespace

// ------------------------------------------------------------ VEXKM_DBEntry

namespace {
// Attaching and detaching secondaries change several entries at once (the
// primary, the new and the old secondary); they run one at a time. Recursive:
// an entry may end (and detach itself) while the lock is held.
std::recursive_mutex& attachMutex() {
  static std::recursive_mutex* const m = new std::recursive_mutex;
  return *m;
}

// The store of a primary with a secondary attached: its own store first, then
// a copy of the secondary's. It holds both itself, so whoever holds this
// store keeps both alive; detaching replaces it without changing it.
class AttachedStore final : public VEXCompositeDataStore {
 public:
  AttachedStore(std::shared_ptr<VEXDataStore> own, std::unique_ptr<VEXDataStore> copy)
      : VEXCompositeDataStore(own.get(), copy.get(), false), own_(std::move(own)), copy_(std::move(copy)) {}
  const std::shared_ptr<VEXDataStore>& own() const { return own_; }

 private:
  std::shared_ptr<VEXDataStore> own_;
  std::unique_ptr<VEXDataStore> copy_;
};
}  // namespace

VEXKM_DBEntry::VEXKM_DBEntry(int32_t passwordExpiry) : passwordExpiry_(passwordExpiry) {
  VEXKM_TRACE_FUNCTION("VEXKM_DBEntry::VEXKM_DBEntry");
}

VEXKM_DBEntry::~VEXKM_DBEntry() {
  VEXKM_TRACE_FUNCTION("VEXKM_DBEntry::~VEXKM_DBEntry");
  // The secondary may outlive this entry (its own handle may still be open);
  // it is then free to be attached elsewhere.
  std::lock_guard<std::recursive_mutex> attach(attachMutex());
  if (VEXKM_DBEntry* s = secondary_.get()) s->primaryHandle_ = 0;
  // The members then end in reverse order of declaration: the image, the
  // validation manager, the database manager, the store, the secondary.
}

VEXDataStore* VEXKM_DBEntry::dataStore() const {
  std::lock_guard<std::mutex> l(storeMutex_);
  return dataStore_.get();
}

std::shared_ptr<VEXDataStore> VEXKM_DBEntry::dataStoreRef() const {
  std::lock_guard<std::mutex> l(storeMutex_);
  return dataStore_;
}

void VEXKM_DBEntry::swapStore(std::shared_ptr<VEXDataStore> store) {
  {
    std::lock_guard<std::mutex> l(storeMutex_);
    dataStore_.swap(store);
  }
  // The cached validation manager is a snapshot of the old store's
  // certificates (a secondary attached or detached changes what is stored).
  dropValMgr();
  // store now holds the old one, which ends here, outside the lock.
}

void VEXKM_DBEntry::set_vexDataStore(std::unique_ptr<VEXDataStore>& store) {
  VEXKM_TRACE_FUNCTION("VEXKM_DBEntry::set_vexDataStore");
  if (store.get() == dataStore()) {
    // Already ours: two owners of one store would delete it twice.
    (void)store.release();
    return;
  }
  swapStore(std::shared_ptr<VEXDataStore>(std::move(store)));
}

void VEXKM_DBEntry::set_keyDb(OwnedPtr<VEXDBManager>& keyDb) {
  VEXKM_TRACE_FUNCTION("VEXKM_DBEntry::set_keyDb");
  keyDb_ = std::move(keyDb);
}

void VEXKM_DBEntry::set_ruvVALMgr(std::shared_ptr<RUVVALManager> valMgr) {
  VEXKM_TRACE_FUNCTION("VEXKM_DBEntry::set_ruvVALMgr");
  {
    std::lock_guard<std::mutex> l(valMgrMutex_);
    valMgr_.swap(valMgr);
  }
  // valMgr now holds the old manager, which ends here, outside the lock.
}

std::shared_ptr<RUVVALManager> VEXKM_DBEntry::valMgrRef() const {
  std::lock_guard<std::mutex> l(valMgrMutex_);
  return valMgr_;
}

uint64_t VEXKM_DBEntry::valMgrGeneration() const {
  std::lock_guard<std::mutex> l(valMgrMutex_);
  return valMgrGeneration_;
}

std::shared_ptr<RUVVALManager> VEXKM_DBEntry::valMgrRef(uint64_t& generation) const {
  std::lock_guard<std::mutex> l(valMgrMutex_);
  generation = valMgrGeneration_;
  return valMgr_;
}

bool VEXKM_DBEntry::replaceValMgr(const std::shared_ptr<RUVVALManager>& expected, uint64_t generation,
                                  std::shared_ptr<RUVVALManager> next) {
  {
    std::lock_guard<std::mutex> l(valMgrMutex_);
    if (expected == nullptr || valMgr_ != expected || valMgrGeneration_ != generation) return false;
    ++valMgrGeneration_;
    valMgr_.swap(next);
  }
  // next now holds the replaced manager, which ends here, outside the lock.
  return true;
}

std::shared_ptr<RUVVALManager> VEXKM_DBEntry::installValMgr(std::shared_ptr<RUVVALManager> valMgr,
                                                            uint64_t generation) {
  std::lock_guard<std::mutex> l(valMgrMutex_);
  if (generation != valMgrGeneration_) return valMgr;
  if (valMgr_ == nullptr) valMgr_ = valMgr;
  return valMgr_;
}

VEXBuffer VEXKM_DBEntry::keyAttributePassword() const {
  std::lock_guard<std::mutex> hold(attributeMutex_);
  return VEXBuffer(keyAttributePassword_.data(), keyAttributePassword_.length(), true);
}

void VEXKM_DBEntry::set_keyAttributePassword(const VEXBuffer& password) {
  std::lock_guard<std::mutex> hold(attributeMutex_);
  keyAttributePassword_.clear();
  keyAttributePassword_.assign(password.data(), password.length());
}

VEXKM_DBEntry::ValidationSettings VEXKM_DBEntry::validationSettings() const {
  std::lock_guard<std::mutex> hold(attributeMutex_);
  return validationSettings_;
}

void VEXKM_DBEntry::set_validationSettings(const ValidationSettings& settings) {
  std::lock_guard<std::mutex> hold(attributeMutex_);
  validationSettings_ = settings;
}

void VEXKM_DBEntry::dropValMgr() {
  std::shared_ptr<RUVVALManager> old;
  {
    std::lock_guard<std::mutex> l(valMgrMutex_);
    ++valMgrGeneration_;
    old.swap(valMgr_);
  }
  // A validation still running holds its own reference; the last one out ends it.
}

std::shared_ptr<VEXDataStore> VEXKM_DBEntry::ownStore() const {
  std::shared_ptr<VEXDataStore> store = dataStoreRef();
  if (auto* attached = dynamic_cast<AttachedStore*>(store.get())) return attached->own();
  return store;
}

int VEXKM_DBEntry::SetSecondaryKeyDb(const VEXSharedPtr<VEXKM_DBEntry>& secondary) {
  VEXKM_TRACE_FUNCTION("VEXKM_DBEntry::SetSecondaryKeyDb");
  VEXKM_DBEntry& s = *secondary;  // an empty pointer throws the shared-pointer error
  std::lock_guard<std::recursive_mutex> attach(attachMutex());
  if (&s == this) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (s.primaryHandle_ != 0 && s.primaryHandle_ != handle_)
    return VEXKM_ERR_SECONDARY_KEYDB_TO_OTHER;
  if (secondary_.get() == &s) return VEXKM_OK;
  std::shared_ptr<VEXDataStore> own = ownStore();
  std::shared_ptr<VEXDataStore> theirs = s.dataStoreRef();
  if (own == nullptr || theirs == nullptr) return VEXKM_ERR_INVALID_DB_HANDLE;
  // A link back to this entry along the secondary's own chain would make the
  // entries hold each other for ever.
  for (VEXKM_DBEntry* e = s.secondary_.get(); e != nullptr; e = e->secondary_.get())
    if (e == this) return VEXKM_ERR_SECONDARY_KEYDB_TO_OTHER;
  // Everything that can fail comes before the first change.
  std::unique_ptr<VEXDataStore> copy(theirs->clone());
  if (!copy) throw std::bad_alloc();
  auto composite = std::make_shared<AttachedStore>(own, std::move(copy));
  // A different secondary was attached: it is let go, and its copy leaves
  // with its composite once no look-up holds that any more.
  if (VEXKM_DBEntry* old = secondary_.get()) old->primaryHandle_ = 0;
  swapStore(std::move(composite));
  secondary_ = secondary;
  s.primaryHandle_ = handle_;
  return VEXKM_OK;
}

int VEXKM_DBEntry::UnsetSecondaryKeyDb() {
  VEXKM_TRACE_FUNCTION("VEXKM_DBEntry::UnsetSecondaryKeyDb");
  std::lock_guard<std::recursive_mutex> attach(attachMutex());
  if (secondary_.get() == nullptr) return VEXKM_ERR_NO_SECONDARY_KEYDB;
  VEXSharedPtr<VEXKM_DBEntry> none;
  secondary_->primaryHandle_ = 0;
  secondary_ = none;
  std::shared_ptr<VEXDataStore> store = dataStoreRef();
  auto* attached = dynamic_cast<AttachedStore*>(store.get());
  if (attached == nullptr)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT,
                       "Invalid argument: VEXCompositeDataStore expected.");
  swapStore(attached->own());
  return VEXKM_OK;
}

// ------------------------------------------------------------------ DB_List

DB_List::DB_List() { Init(); }

DB_List::~DB_List() {
  VEXKM_TRACE_FUNCTION("DB_List::~DB_List");
  size_t left = size();
  if (left != 0) VEXKM_TRACE_INFO("leaked file handles", left);
  clearEntries();
}

size_t DB_List::clearEntries() {
  std::map<VEXKM_DB_HANDLE, VEXSharedPtr<VEXKM_DBEntry>> gone;
  {
    VEXMutexLock lock(mutex_);
    gone.swap(entries_);
  }
  return gone.size();
}

size_t DB_List::size() {
  VEXMutexLock lock(mutex_);
  return entries_.size();
}

int DB_List::Init() {
  VEXKM_TRACE_FUNCTION("DB_List::Init");
  size_t n = size();
  if (n != 0) VEXKM_TRACE_INFO("dbList has entries", n);
  clearEntries();
  return 0;
}

int DB_List::Final() {
  VEXKM_TRACE_FUNCTION("DB_List::Final");
  clearEntries();
  return 0;
}

VEXKM_DB_HANDLE DB_List::makeDbHandle() {
  return g_lastHandle.fetch_add(1, std::memory_order_relaxed) + 1;
}

int DB_List::addDBEntry(const VEXSharedPtr<VEXKM_DBEntry>& entry) {
  VEXKM_TRACE_FUNCTION("DB_List::addDBEntry");
  VEXKM_DBEntry& e = *entry;
  VEXKM_DB_HANDLE handle = makeDbHandle();
  e.handle_ = handle;
  e.valHandle_ = e.handle_;
  VEXMutexLock lock(mutex_);
  entries_.emplace(handle, entry);
  return 0;
}

void DB_List::deleteDBEntry(VEXKM_DB_HANDLE handle) {
  VEXKM_TRACE_FUNCTION("DB_List::deleteDBEntry");
  VEXSharedPtr<VEXKM_DBEntry> gone;
  VEXMutexLock lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return;
  // gone outlives the lock (declared first, released last), so the entry and
  // its store end outside the registry's lock.
  gone = it->second;
  entries_.erase(it);
}

VEXSharedPtr<VEXKM_DBEntry> DB_List::getDBEntry(VEXKM_DB_HANDLE handle) {
  VEXKM_TRACE_FUNCTION("DB_List::getDBEntry");
  VEXMutexLock lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return VEXSharedPtr<VEXKM_DBEntry>();
  return it->second;
}

VEXSharedPtr<VEXKM_DBEntry> DB_List::getDBEntryByCertValHandle(VEXKM_CERTVAL_HANDLE handle) {
  VEXKM_TRACE_FUNCTION("DB_List::getDBEntry");
  VEXMutexLock lock(mutex_);
  if (handle != 0)
    for (const auto& [key, entry] : entries_)
      if (entry.get() != nullptr && entry->valHandle_ == handle) return entry;
  return VEXSharedPtr<VEXKM_DBEntry>();
}

// ----------------------------------------------------------------- wrappers

int DBList_initHook() { return 0; }

namespace {
int addEntry(int32_t kind, int32_t passwordExpiry, OwnedPtr<VEXDBManager>* keyDb,
             std::unique_ptr<VEXDataStore>& store, VEXKM_DB_HANDLE* out,
             const VEXSharedPtr<VEXString>& data) {
  if (out == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *out = 0;
  int rc = DBList_initHook();
  if (rc != 0) return rc;
  DB_List& list = registry();
  VEXSharedPtr<VEXKM_DBEntry> entry(new VEXKM_DBEntry(passwordExpiry));
  entry->set_kind(kind);
  if (keyDb != nullptr) entry->set_keyDb(*keyDb);
  entry->set_vexDataStore(store);
  entry->set_data(data);
  rc = list.addDBEntry(entry);
  *out = entry->handle();
  return rc;
}
}  // namespace

int DBList_add(int32_t kind, std::unique_ptr<VEXDataStore>& store, VEXKM_DB_HANDLE* out,
               const VEXSharedPtr<VEXString>& data) {
  VEXKM_TRACE_FUNCTION("DBList_add");
  return addEntry(kind, 0, nullptr, store, out, data);
}

int DBList_add(int32_t kind, int32_t passwordExpiry, OwnedPtr<VEXDBManager>& keyDb,
               std::unique_ptr<VEXDataStore>& store, VEXKM_DB_HANDLE* out,
               const VEXSharedPtr<VEXString>& data) {
  VEXKM_TRACE_FUNCTION("DBList_add");
  return addEntry(kind, passwordExpiry, &keyDb, store, out, data);
}

VEXSharedPtr<VEXKM_DBEntry> DBList_getDBEntry(VEXKM_DB_HANDLE handle) {
  return registry().getDBEntry(handle);
}

VEXSharedPtr<VEXKM_DBEntry> DBList_getDBEntryByCertValHandle(VEXKM_CERTVAL_HANDLE handle) {
  return registry().getDBEntryByCertValHandle(handle);
}

int DBList_getOpenDBEntry(VEXKM_DB_HANDLE handle, VEXSharedPtr<VEXKM_DBEntry>& out) {
  out = registry().getDBEntry(handle);
  if (out.get() == nullptr || out->dataStore() == nullptr) return VEXKM_ERR_INVALID_DB_HANDLE;
  return VEXKM_OK;
}

void DBList_deleteDBEntry(VEXKM_DB_HANDLE handle) { registry().deleteDBEntry(handle); }

int DBList_SetSecondaryKeyDb(VEXKM_DB_HANDLE primary, VEXKM_DB_HANDLE secondary) {
  VEXKM_TRACE_FUNCTION("DBList_SetSecondaryKeyDb");
  return vexkm::guard([&] {
    int rc = DBList_initHook();
    if (rc != 0) return rc;
    if (primary == 0 || secondary == 0 || primary == secondary)
      return VEXKM_ERR_INVALID_DB_HANDLE;
    VEXSharedPtr<VEXKM_DBEntry> p = registry().getDBEntry(primary);
    VEXSharedPtr<VEXKM_DBEntry> s = registry().getDBEntry(secondary);
    if (p.get() == nullptr || p->dataStore() == nullptr || s.get() == nullptr ||
        s->dataStore() == nullptr)
      return VEXKM_ERR_INVALID_DB_HANDLE;
    return p->SetSecondaryKeyDb(s);
  });
}

int DBList_UnsetSecondaryKeyDb(VEXKM_DB_HANDLE primary) {
  VEXKM_TRACE_FUNCTION("DBList_UnsetSecondaryKeyDb");
  return vexkm::guard([&] {
    int rc = DBList_initHook();
    if (rc != 0) return rc;
    VEXSharedPtr<VEXKM_DBEntry> p = registry().getDBEntry(primary);
    if (p.get() == nullptr || p->dataStore() == nullptr) return VEXKM_ERR_INVALID_DB_HANDLE;
    return p->UnsetSecondaryKeyDb();
  });
}

int DBList_cleanAll() {
  VEXKM_TRACE_FUNCTION("DBList_cleanAll");
  return registry().Final();
}

int KMCMS_CloseKeyDb(VEXKM_DB_HANDLE handle) {
  VEXKM_TRACE_FUNCTION("KMCMS_CloseKeyDb()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  return vexkm::guard([&] {
    DBList_deleteDBEntry(handle);
    return VEXKM_OK;
  });
}
