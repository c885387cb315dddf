#include "vexdbengine.h"
#include "vexfile.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "vexdbvfs.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexinputfile.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexdbengine";
constexpr const char* kMagic = "vexkm-native-key-database";
// Version 2 added the seals of the record sets, version 3 the head MAC of
// each record (which is also its member of its kind's seal) and the walk
// index that label listings read alone. Older files are read as they are
// (version 1 without the set check, both without head MACs) and brought to
// the current version by a read-write open.
constexpr int kVersion = 3;
constexpr int kSealVersion = 2;
constexpr int kHeadVersion = 3;
constexpr int kFirstVersion = 1;
// The key-derivation rounds a header may ask for: the count comes from the
// file, and a crafted one must not make an open run for hours (the same bound
// as for PKCS#8 and PKCS#12 passwords).
constexpr int64_t kMaxIterations = 10'000'000;
// 'VEXD': the SQLite application id that marks our files.
constexpr int kApplicationId = 0x56455844;
constexpr int kRoleKdb = 0, kRoleRdb = 1, kRoleCrl = 2;

// The item kinds that each file holds.
std::vector<VEXDBItemKind> kindsOf(int role) {
  switch (role) {
    case kRoleRdb: return {VEXDBItemKind::KEYCERTREQ};
    case kRoleCrl: return {VEXDBItemKind::CRL};
    default: return {VEXDBItemKind::CERT, VEXDBItemKind::KEYCERT, VEXDBItemKind::KEY};
  }
}

[[noreturn]] void raise(long code, int line, const std::string& text) {
  throw VEXDBException(kSrc, line, code, text);
}

// Maps an SQLite result to the store's exception numbers.
long codeOf(int rc, bool writing) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return VEXErr::DB_BUSY;
    case SQLITE_NOTADB: return VEXErr::DB_INVALID_FILE_TYPE;
    case SQLITE_CORRUPT: return VEXErr::DB_CORRUPT;
    case SQLITE_READONLY: return (rc == SQLITE_READONLY_ROLLBACK) ? VEXErr::DB_READ : VEXErr::DB_WRITE;
    case SQLITE_NOMEM: return VEXErr::APPEND_FAILED;
    case SQLITE_CANTOPEN: return VEXErr::DB_OPEN;
    case SQLITE_FULL:
    case SQLITE_IOERR: return writing ? VEXErr::DB_WRITE : VEXErr::DB_READ;
    default: return VEXErr::DB_GENERAL;
  }
}

[[noreturn]] void raiseSql(sqlite3* db, int rc, int line, const char* what, bool writing) {
  std::string text = what;
  text += ": ";
  text += (db != nullptr) ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (codeOf(rc, writing) == VEXErr::APPEND_FAILED)
    throw VEXException(kSrc, line, VEXErr::APPEND_FAILED, text);
  raise(codeOf(rc, writing), line, text);
}

// SQLite opens the files of a set and their journals by name itself; a FIFO
// under one of those names would make it wait for a writer for ever. Only a
// regular file or a free name is handed to it.
void requireRegularOrAbsent(const std::string& path, long code, int line) {
  if (!VEXInputFile::isRegularOrAbsent(path)) raise(code, line, "not a regular file: " + path);
}

std::string journalOf(const std::string& path) { return path + "-journal"; }

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Claims a new file name exclusively, owner read/write only.
bool createExclusive(const std::string& path, int& err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = errno;
    return false;
  }
  ::close(fd);
  return true;
}

// Reads a DER length at p (within end); 0 on malformed input.
size_t derHeader(const uint8_t* p, const uint8_t* end, uint8_t& tag, size_t& len) {
  if (end - p < 2) return 0;
  tag = p[0];
  size_t n = 2;
  uint8_t l = p[1];
  if (l < 0x80) {
    len = l;
  } else {
    size_t k = l & 0x7f;
    if (k == 0 || k > 4 || static_cast<size_t>(end - p) < 2 + k) return 0;
    len = 0;
    for (size_t i = 0; i < k; ++i) len = (len << 8) | p[2 + i];
    n += k;
  }
  if (len > static_cast<size_t>(end - p) - n) return 0;
  return n;
}

void bindBuffer(sqlite3_stmt* st, int i, const VEXBuffer& b) {
  if (b.empty())
    sqlite3_bind_null(st, i);
  else
    sqlite3_bind_blob(st, i, b.data(), static_cast<int>(b.length()), SQLITE_TRANSIENT);
}

void columnBuffer(sqlite3_stmt* st, int i, VEXBuffer& out) {
  const void* p = sqlite3_column_blob(st, i);
  int n = sqlite3_column_bytes(st, i);
  if (p == nullptr || n <= 0)
    out.clear();
  else
    out.assign(p, static_cast<size_t>(n));
}

const char* indexColumn(VEXDBIndex i) {
  switch (i) {
    case VEXDBIndex::LABEL: return "label";
    case VEXDBIndex::PUBLIC_KEY: return "pubkey";
    case VEXDBIndex::ISSUER_SERIAL: return "issuer_serial";
    case VEXDBIndex::SUBJECT: return "subject";
    case VEXDBIndex::TBS: return "tbs";
  }
  return "label";
}

constexpr const char* kColumns =
    "id, kind, label, flags, body, epki, pubkey, issuer_serial, subject, tbs, mac";
}  // namespace

bool vexdb_isEncryptedPrivateKeyInfo(const VEXBuffer& der) {
  const uint8_t* p = der.data();
  const uint8_t* end = p + der.length();
  uint8_t tag = 0;
  size_t len = 0;
  size_t h = derHeader(p, end, tag, len);
  if (h == 0 || tag != 0x30 || h + len != der.length()) return false;
  uint8_t inner = 0;
  size_t innerLen = 0;
  if (derHeader(p + h, end, inner, innerLen) == 0) return false;
  return inner == 0x30;
}

// A prepared statement of the cache, reset and unbound when the scope ends.
class VEXDBEngine::Stmt {
 public:
  Stmt(const VEXDBEngine& e, const std::string& sql) : st_(e.prepare(sql)) {}
  ~Stmt() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  sqlite3_stmt* get() const { return st_; }

 private:
  sqlite3_stmt* st_;
};

VEXDBEngine::VEXDBEngine(const Paths& paths, bool readOnly) : paths_(paths), readOnly_(readOnly) {}

VEXDBEngine::~VEXDBEngine() {
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  // A creation that never completed takes its files back.
  removeUnfinishedFiles();
  releaseCreationLocks();
}

const char* VEXDBEngine::schemaOf(VEXDBItemKind kind) {
  switch (kind) {
    case VEXDBItemKind::KEYCERTREQ: return "req";
    case VEXDBItemKind::CRL: return "crl";
    default: return "main";
  }
}

void VEXDBEngine::openConnection(const std::string& path, int flags) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, vexdbvfs::name());
  if (rc != SQLITE_OK) raiseSql(db_, rc, __LINE__, "cannot open database", false);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // Nothing from the file may run code of its own.
  exec("PRAGMA trusted_schema=OFF");
  // No temporary files (SQLite would make them with its default mode).
  exec("PRAGMA temp_store=MEMORY");
}

void VEXDBEngine::attach(const std::string& path, const char* schema) {
  // The schema name is one of our constants; the path is bound.
  Stmt st(*this, std::string("ATTACH DATABASE ?1 AS ") + schema);
  sqlite3_bind_text(st.get(), 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "cannot attach companion database", false);
}

void VEXDBEngine::configure(const char* schema) {
  if (readOnly_) return;
  std::string s = schema;
  exec(("PRAGMA " + s + ".journal_mode=DELETE").c_str());
  exec(("PRAGMA " + s + ".synchronous=FULL").c_str());
}

sqlite3_stmt* VEXDBEngine::prepare(const std::string& sql) const {
  for (auto& [text, st] : cache_)
    if (text == sql) return st;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) {
    // A file of ours always has the tables; their absence means another file.
    if ((rc & 0xff) == SQLITE_ERROR)
      raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__,
            std::string("not a native key database: ") + sqlite3_errmsg(db_));
    raiseSql(db_, rc, __LINE__, "cannot prepare statement", false);
  }
  cache_.emplace_back(sql, st);
  return st;
}

void VEXDBEngine::exec(const char* sql) const {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  sqlite3_free(err);
  if (rc != SQLITE_OK) raiseSql(db_, rc, __LINE__, "statement failed", true);
}

// Transaction control through the statement cache: every look-up is a
// transaction of its own, and parsing these each time would be most of a
// short one's cost.
int VEXDBEngine::control(const char* sql) const {
  Stmt st(*this, sql);
  int rc = sqlite3_step(st.get());
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void VEXDBEngine::begin(bool allFiles, bool writing) {
  if (txDepth_ > 0 && aborted_)
    raise(VEXErr::DB_WRITE, __LINE__, "transaction was rolled back");
  if (txDepth_ == 0) {
    // A deferred transaction locks only the files it writes (and a writer
    // the key database), so that a change of the key database commits
    // without a super-journal; work on every file takes all write locks up
    // front.
    int rc = control(allFiles ? "BEGIN IMMEDIATE" : "BEGIN");
    if (rc != SQLITE_OK) raiseSql(db_, rc, __LINE__, "cannot start transaction", true);
    aborted_ = false;
    try {
      // The write lock comes before the first read (the keying check below):
      // SQLite waits for a lock only while the file has no transaction open
      // on this connection, and reports a read upgraded to a write busy at
      // once when another writer holds the file.
      if (writing) reserve("main");
      if (keyed_) checkKeying();
    } catch (...) {
      control("ROLLBACK");
      throw;
    }
  } else if (writing) {
    reserve("main");
  }
  ++txDepth_;
}

// Takes the write lock of one file of the set for the open transaction by a
// write that changes nothing (a file locked so and left unchanged writes
// nothing at the commit). Waits up to the busy wait if the file has no
// transaction open yet; one already read can only try once.
void VEXDBEngine::reserve(const char* schema) {
  if (sqlite3_txn_state(db_, schema) == SQLITE_TXN_WRITE) return;
  int rc = control((std::string("UPDATE ") + schema + ".vexdb_header SET id = id WHERE 0").c_str());
  if (rc != SQLITE_OK) raiseSql(db_, rc, __LINE__, "cannot take the write lock", true);
}

void VEXDBEngine::setBusyWait(int ms) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  busyWaitMs_ = ms;
  sqlite3_busy_timeout(db_, ms);
}

void VEXDBEngine::commit() {
  if (aborted_) {
    abort();
    raise(VEXErr::DB_WRITE, __LINE__, "transaction was rolled back");
  }
  if (txDepth_ == 1) {
    int rc = control("COMMIT");
    if (rc != SQLITE_OK) {
      abort();
      try {
        raiseSql(db_, rc, __LINE__, "commit failed", true);
      } catch (...) {
        // A commit over several files that fails once its super-journal is
        // written leaves that file behind (SQLite removes it only when the
        // commit goes through); the rollback made it stale, so it goes now
        // rather than at the next open.
        if (!readOnly_) sweepSuperJournals();
        throw;
      }
    }
  }
  if (txDepth_ > 0) --txDepth_;
}

// A scope ends without commit: the whole transaction is lost, undone when the
// outermost scope ends; until then no further work may join it.
void VEXDBEngine::abort() {
  aborted_ = true;
  if (--txDepth_ <= 0) {
    txDepth_ = 0;
    if (!sqlite3_get_autocommit(db_)) control("ROLLBACK");
    aborted_ = false;
  }
}

// The keys of this handle were derived from the salt in the header and
// answer to its verifier. Another process's password change replaces both, and
// then every MAC this handle would write or check is wrong: its password is no
// longer the database's. Checked first in every transaction, which holds at
// least a shared lock on the key database from here to its end, so no change
// can commit in between.
void VEXDBEngine::checkKeying() const {
  Stmt st(*this, "SELECT kdf_salt, verifier FROM main.vexdb_header WHERE id = 1");
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) raise(VEXErr::DB_CORRUPT, __LINE__, "database header missing");
  if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "cannot read header", false);
  VEXBuffer salt, verifier;
  columnBuffer(st.get(), 0, salt);
  columnBuffer(st.get(), 1, verifier);
  if (!VEXDBKeys::equal(salt, salt_) || !VEXDBKeys::equal(verifier, verifier_))
    raise(VEXErr::DB_INVALID_PASSWORD, __LINE__, "the password of the database was changed since it was opened");
}

void VEXDBEngine::setKeys(const VEXDBKeys& keys) {
  keys_ = keys;
  verifier_ = keys_.verifier(setId_);
}

// A read transaction around one look-up or iteration step, so that the
// header check and the reads see one state of the files. Inside a
// transaction of the engine it joins that one. Reading changes nothing a
// caller of the const look-ups can see, hence the cast.
class VEXDBEngine::ReadScope {
 public:
  explicit ReadScope(const VEXDBEngine& e) : e_(const_cast<VEXDBEngine&>(e)), lock_(e.mutex_) {
    if (e_.txDepth_ == 0) {
      e_.begin(false, false);
      own_ = true;
    }
  }
  // Nothing was written: ending the transaction only lets go of the locks.
  ~ReadScope() {
    if (own_) e_.abort();
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  VEXDBEngine& e_;
  std::lock_guard<std::recursive_mutex> lock_;
  bool own_ = false;
};

VEXDBEngine::Transaction::Transaction(VEXDBEngine& engine, bool allFiles)
    : e_(engine), lock_(engine.mutex_) {
  e_.requireWritable();
  e_.begin(allFiles, true);
}

VEXDBEngine::Transaction::~Transaction() {
  if (!done_) e_.abort();
}

void VEXDBEngine::Transaction::commit() {
  if (done_) return;
  done_ = true;
  e_.commit();
}

void VEXDBEngine::createSchema(const char* schema, int role) {
  std::string s = schema;
  exec(("PRAGMA " + s + ".application_id=" + std::to_string(kApplicationId)).c_str());
  exec(("PRAGMA " + s + ".user_version=" + std::to_string(kVersion)).c_str());
  exec(("CREATE TABLE " + s +
        ".vexdb_header(id INTEGER PRIMARY KEY CHECK (id = 1), magic TEXT NOT NULL, "
        "version INTEGER NOT NULL, role INTEGER NOT NULL, set_id BLOB NOT NULL, "
        "kdf_salt BLOB NOT NULL, kdf_iterations INTEGER NOT NULL, verifier BLOB NOT NULL, "
        "expiry INTEGER NOT NULL, format INTEGER NOT NULL, mac BLOB NOT NULL)")
           .c_str());
  exec(("CREATE TABLE " + s +
        ".vexdb_item(id INTEGER PRIMARY KEY, kind INTEGER NOT NULL, label TEXT NOT NULL UNIQUE, "
        "flags INTEGER NOT NULL, body BLOB, epki BLOB, pubkey BLOB, issuer_serial BLOB, "
        "subject BLOB, tbs BLOB, mac BLOB NOT NULL, head_mac BLOB)")
           .c_str());
  createWalkIndex(schema);
  exec(("CREATE INDEX " + s + ".vexdb_item_pubkey ON vexdb_item(kind, pubkey)").c_str());
  exec(("CREATE INDEX " + s + ".vexdb_item_subject ON vexdb_item(kind, subject)").c_str());
  exec(("CREATE UNIQUE INDEX " + s +
        ".vexdb_item_issuer_serial ON vexdb_item(kind, issuer_serial) WHERE issuer_serial IS NOT NULL")
           .c_str());
  exec(("CREATE UNIQUE INDEX " + s + ".vexdb_item_tbs ON vexdb_item(kind, tbs) WHERE tbs IS NOT NULL")
           .c_str());
  exec(("CREATE INDEX " + s + ".vexdb_item_default ON vexdb_item(id) WHERE (flags & 2) != 0")
           .c_str());
  createSeals(schema, role);
  Stmt st(*this, "INSERT INTO " + s +
                     ".vexdb_header(id, magic, version, role, set_id, kdf_salt, kdf_iterations, "
                     "verifier, expiry, format, mac) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  sqlite3_bind_text(st.get(), 1, kMagic, -1, SQLITE_STATIC);
  sqlite3_bind_int(st.get(), 2, kVersion);
  sqlite3_bind_int(st.get(), 3, role);
  bindBuffer(st.get(), 4, setId_);
  bindBuffer(st.get(), 5, salt_);
  sqlite3_bind_int64(st.get(), 6, iterations_);
  bindBuffer(st.get(), 7, keys_.verifier(setId_));
  sqlite3_bind_int64(st.get(), 8, expiry_);
  sqlite3_bind_int(st.get(), 9, format_);
  bindBuffer(st.get(), 10, headerMac(role, kVersion));
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "cannot write header", true);
}

VEXBuffer VEXDBEngine::headerMac(int role, int64_t version) const {
  VEXDBMacMessage m("vexkdb header");
  m.add(std::string_view(kMagic)).add(version).add(int64_t{role}).add(setId_).add(salt_);
  m.add(int64_t{iterations_}).add(keys_.verifier(setId_)).add(expiry_).add(int64_t{format_});
  return keys_.mac(m.bytes());
}

void VEXDBEngine::writeHeader(const char* schema, int role) {
  Stmt st(*this, std::string("UPDATE ") + schema +
                     ".vexdb_header SET kdf_salt = ?1, kdf_iterations = ?2, verifier = ?3, "
                     "expiry = ?4, format = ?5, mac = ?6 WHERE id = 1");
  bindBuffer(st.get(), 1, salt_);
  sqlite3_bind_int64(st.get(), 2, iterations_);
  bindBuffer(st.get(), 3, keys_.verifier(setId_));
  sqlite3_bind_int64(st.get(), 4, expiry_);
  sqlite3_bind_int(st.get(), 5, format_);
  bindBuffer(st.get(), 6, headerMac(role, version_));
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "cannot write header", true);
}

void VEXDBEngine::createSeals(const char* schema, int role) {
  exec((std::string("CREATE TABLE ") + schema +
        ".vexdb_seal(kind INTEGER PRIMARY KEY, items INTEGER NOT NULL, digest BLOB NOT NULL, "
        "mac BLOB NOT NULL)")
           .c_str());
  for (VEXDBItemKind k : kindsOf(role)) writeSeal(k, VEXDBSeal(), keys_);
}

// Walks read the kind's records in id order, and a label listing needs no
// more of each than this index holds: it never reads the table, whose rows
// are certificate-sized and spread over pages of their own.
void VEXDBEngine::createWalkIndex(const char* schema) {
  exec((std::string("CREATE INDEX ") + schema +
        ".vexdb_item_walk ON vexdb_item(kind, id, label, flags, mac, head_mac)")
           .c_str());
}

// A file of an older version takes the current one in the caller's
// transaction (which holds the write lock of every file): every record gets
// its head MAC, the seals are made of the heads, and the walk index takes
// the place of the kind index. Only a whole set is carried over: a record
// whose own MAC fails, or (from version 2) a set that does not match its
// seal, stops the upgrade with nothing changed, since sealing anew what is
// there would make a damaged set look whole. A file of the first version has
// no seals: they are made from the records it holds (nothing vouched for
// the set before).
void VEXDBEngine::upgradeFile(const char* schema, int role, int64_t from) {
  const std::string s = schema;
  const std::vector<VEXDBItemKind> kinds = kindsOf(role);
  std::vector<VEXDBSeal> before(kinds.size()), after(kinds.size());
  std::vector<std::pair<int64_t, VEXBuffer>> heads;
  {
    Stmt st(*this, std::string("SELECT ") + kColumns + " FROM " + s + ".vexdb_item ORDER BY id");
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      VEXBuffer mac;
      auto r = decodeRow(st.get(), mac);
      if (!VEXDBKeys::equal(recordMac(*r, keys_), mac))
        raise(VEXErr::DB_CORRUPT, __LINE__, "item \"" + r->label + "\" fails its integrity check");
      size_t slot = kinds.size();
      for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] == r->kind) slot = i;
      if (slot == kinds.size()) raise(VEXErr::DB_CORRUPT, __LINE__, "an item is stored in the file of another kind");
      before[slot].add(VEXDBSeal::token(keys_, r->id, mac));
      VEXBuffer head = headMac(r->id, *r, mac, keys_);
      after[slot].add(head);
      heads.emplace_back(r->id, std::move(head));
    }
    if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "cannot list items", false);
  }
  if (from >= kSealVersion) {
    for (size_t i = 0; i < kinds.size(); ++i)
      if (!before[i].sameAs(readSeal(kinds[i], keys_)))
        raise(VEXErr::DB_CORRUPT, __LINE__, "stored items are missing or out of place");
  } else {
    createSeals(schema, role);
  }
  bool hasColumn = false;
  {
    Stmt st(*this, "SELECT 1 FROM pragma_table_info('vexdb_item', '" + s + "') WHERE name = 'head_mac'");
    int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "cannot read the item table", false);
    hasColumn = rc == SQLITE_ROW;
  }
  if (!hasColumn) exec(("ALTER TABLE " + s + ".vexdb_item ADD COLUMN head_mac BLOB").c_str());
  for (const auto& [id, head] : heads) {
    Stmt st(*this, "UPDATE " + s + ".vexdb_item SET head_mac = ?1 WHERE id = ?2");
    bindBuffer(st.get(), 1, head);
    sqlite3_bind_int64(st.get(), 2, id);
    int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "cannot write item", true);
  }
  exec(("DROP INDEX IF EXISTS " + s + ".vexdb_item_kind").c_str());
  exec(("DROP INDEX IF EXISTS " + s + ".vexdb_item_walk").c_str());
  createWalkIndex(schema);
  for (size_t i = 0; i < kinds.size(); ++i) writeSeal(kinds[i], after[i], keys_);
  exec(("UPDATE " + s + ".vexdb_header SET version = " + std::to_string(kVersion) + " WHERE id = 1").c_str());
  exec(("PRAGMA " + s + ".user_version=" + std::to_string(kVersion)).c_str());
  writeHeader(schema, role);
}

// The stored seal of a kind, its MAC checked under the given keys.
VEXDBSeal VEXDBEngine::readSeal(VEXDBItemKind kind, const VEXDBKeys& keys) const {
  Stmt st(*this, std::string("SELECT items, digest, mac FROM ") + schemaOf(kind) +
                     ".vexdb_seal WHERE kind = ?1");
  sqlite3_bind_int(st.get(), 1, static_cast<int>(kind));
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) raise(VEXErr::DB_CORRUPT, __LINE__, "the seal of an item kind is missing");
  if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "cannot read seal", false);
  VEXBuffer digest, mac;
  columnBuffer(st.get(), 1, digest);
  columnBuffer(st.get(), 2, mac);
  VEXDBSeal seal(sqlite3_column_int64(st.get(), 0), digest);
  if (!seal.valid() || !VEXDBKeys::equal(seal.mac(keys, setId_, static_cast<int>(kind)), mac))
    raise(VEXErr::DB_CORRUPT, __LINE__, "the seal of an item kind fails its integrity check");
  return seal;
}

void VEXDBEngine::writeSeal(VEXDBItemKind kind, const VEXDBSeal& seal, const VEXDBKeys& keys) {
  Stmt st(*this, std::string("INSERT OR REPLACE INTO ") + schemaOf(kind) +
                     ".vexdb_seal(kind, items, digest, mac) VALUES (?1, ?2, ?3, ?4)");
  sqlite3_bind_int(st.get(), 1, static_cast<int>(kind));
  sqlite3_bind_int64(st.get(), 2, seal.items());
  bindBuffer(st.get(), 3, seal.digest());
  bindBuffer(st.get(), 4, seal.mac(keys, setId_, static_cast<int>(kind)));
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "cannot write seal", true);
}

// The whole kind read again by the path a walk takes (the kind index, in id
// order), counted and summed against its seal. A walk whose own sum is off
// may have raced a change between its steps; the set as it is now decides.
bool VEXDBEngine::matchesSeal(VEXDBItemKind kind) const {
  VEXDBSeal now;
  Stmt st(*this, std::string("SELECT id, kind, flags, label, mac FROM ") + schemaOf(kind) +
                     ".vexdb_item WHERE kind = ?1 AND id > ?2 ORDER BY id");
  sqlite3_bind_int(st.get(), 1, static_cast<int>(kind));
  sqlite3_bind_int64(st.get(), 2, 0);
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) now.add(memberOf(st.get(), keys_));
  if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "cannot list items", false);
  return now.sameAs(readSeal(kind, keys_));
}

// Reads one file's header and checks its shape; its values are checked
// against the keys by keyFrom (the key database) or checkHeader.
VEXDBEngine::Header VEXDBEngine::readHeader(const char* schema, int role) const {
  std::string s = schema;
  {
    Stmt st(*this, "PRAGMA " + s + ".application_id");
    int rc = sqlite3_step(st.get());
    if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "cannot read database", false);
    if (sqlite3_column_int(st.get(), 0) != kApplicationId)
      raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__, "not a native key database");
  }
  Stmt st(*this, "SELECT magic, version, role, set_id, kdf_salt, kdf_iterations, verifier, "
                 "expiry, format, mac FROM " + s + ".vexdb_header WHERE id = 1");
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__, "database header missing");
  if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "cannot read header", false);
  const unsigned char* magic = sqlite3_column_text(st.get(), 0);
  if (magic == nullptr || std::strcmp(reinterpret_cast<const char*>(magic), kMagic) != 0 ||
      sqlite3_column_int(st.get(), 2) != role)
    raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__, "not a native key database of this kind");
  Header h;
  h.version = sqlite3_column_int64(st.get(), 1);
  if (h.version < kFirstVersion || h.version > kVersion)
    raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__, "unsupported native key database version");
  columnBuffer(st.get(), 3, h.setId);
  columnBuffer(st.get(), 4, h.salt);
  columnBuffer(st.get(), 6, h.verifier);
  columnBuffer(st.get(), 9, h.mac);
  h.iterations = sqlite3_column_int64(st.get(), 5);
  h.expiry = sqlite3_column_int64(st.get(), 7);
  h.format = sqlite3_column_int64(st.get(), 8);
  if (h.iterations <= 0 || h.iterations > kMaxIterations || h.format < 0 || h.format > 255)
    raise(VEXErr::DB_CORRUPT, __LINE__, "database header damaged");
  return h;
}

// Takes the key database's header values and derives the keys from them.
void VEXDBEngine::keyFrom(const Header& h, const VEXBuffer& password) {
  setId_ = h.setId;
  salt_ = h.salt;
  iterations_ = static_cast<uint32_t>(h.iterations);
  setKeys(VEXDBKeys::derive(password, salt_, iterations_));
  if (!VEXDBKeys::equal(verifier_, h.verifier)) raise(VEXErr::DB_INVALID_PASSWORD, __LINE__, "wrong password");
  expiry_ = h.expiry;
  format_ = static_cast<uint8_t>(h.format);
  version_ = h.version;
  if (!VEXDBKeys::equal(headerMac(kRoleKdb, version_), h.mac))
    raise(VEXErr::DB_CORRUPT, __LINE__, "database header damaged");
}

bool VEXDBEngine::isKeyedTo(const Header& h) const {
  return VEXDBKeys::equal(h.setId, setId_) && VEXDBKeys::equal(h.salt, salt_) &&
         static_cast<uint32_t>(h.iterations) == iterations_ && VEXDBKeys::equal(h.verifier, verifier_);
}

// A file of the set must belong to it and answer to the same keys.
void VEXDBEngine::checkHeader(const Header& h, int role) const {
  if (!VEXDBKeys::equal(h.setId, setId_))
    raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__, "companion belongs to another key database");
  if (!isKeyedTo(h)) raise(VEXErr::DB_CORRUPT, __LINE__, "companion database header does not match");
  if (h.expiry != expiry_ || h.format != format_ || h.version != version_)
    raise(VEXErr::DB_CORRUPT, __LINE__, "companion database header damaged");
  if (!VEXDBKeys::equal(headerMac(role, h.version), h.mac))
    raise(VEXErr::DB_CORRUPT, __LINE__, "database header damaged");
}

// The headers of the set, read in one transaction. A password change that
// another process commits rewrites all of them at once, and this
// transaction's shared lock on the key database keeps one from committing
// while the headers are read, so the files are seen all before it or all
// after it. A change that landed between the key derivation (done outside
// any transaction, it is slow) and this transaction is caught up with once by
// deriving again; a second one in a row reports the database busy.
void VEXDBEngine::checkSet(const VEXBuffer& password, const std::vector<AttachedFile>& files) {
  bool creates = !readOnly_ && version_ < kVersion;
  for (const AttachedFile& f : files) creates = creates || f.fresh;
  for (int attempt = 1;; ++attempt) {
    std::optional<Transaction> write;
    std::optional<ReadScope> read;
    if (creates)
      write.emplace(*this, true);
    else
      read.emplace(*this);
    Header main = readHeader("main", kRoleKdb);
    if (!isKeyedTo(main)) {
      write.reset();
      read.reset();
      if (attempt > 1)
        raise(VEXErr::DB_BUSY, __LINE__, "the database password changed again while the database was opened");
      keyFrom(main, password);
      continue;
    }
    // An expiry set in between is no damage; the header MAC vouches for it.
    expiry_ = main.expiry;
    format_ = static_cast<uint8_t>(main.format);
    version_ = main.version;
    checkHeader(main, kRoleKdb);
    for (const AttachedFile& f : files)
      if (!f.fresh) checkHeader(readHeader(f.schema, f.role), f.role);
    if (write && version_ < kVersion) {
      const int64_t from = version_;
      version_ = kVersion;
      upgradeFile("main", kRoleKdb, from);
      for (const AttachedFile& f : files)
        if (!f.fresh) upgradeFile(f.schema, f.role, from);
    }
    for (const AttachedFile& f : files)
      if (f.fresh) createSchema(f.schema, f.role);
    if (write) write->commit();
    return;
  }
}

namespace {
// Present in every file of a set from its first byte until its creation
// completes: a set that shows it was left by a creation that did not finish.
constexpr const char* kUnfinishedTable = "vexdb_unfinished";

std::string baseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// SQLite names a super-journal after the main database of the connection:
// "-mj", six hex digits, a '9' and two hex digits.
bool isSuperJournalOf(const std::string& name, const std::string& kdbBase) {
  const std::string prefix = kdbBase + "-mj";
  if (name.size() != prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = 0; i < 9; ++i) {
    char c = name[prefix.size() + i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == 6 ? c != '9' : !hex) return false;
  }
  return true;
}

std::vector<std::string> superJournalsOf(const std::string& kdb) {
  std::vector<std::string> out;
  const std::string dir = vexfile::directoryOf(kdb), base = baseOf(kdb);
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* ent = ::readdir(d))
      if (isSuperJournalOf(ent->d_name, base)) out.push_back(dir + "/" + ent->d_name);
    ::closedir(d);
  }
  return out;
}

void syncDirectoryOf(const std::string& path) { vexfile::syncDirectory(vexfile::directoryOf(path)); }

// Closes the descriptors it holds when the scope ends (their locks go with them).
class Descriptors {
 public:
  Descriptors() = default;
  Descriptors(const Descriptors&) = delete;
  Descriptors& operator=(const Descriptors&) = delete;
  ~Descriptors() {
    for (int fd : fds_) ::close(fd);
  }
  void add(int fd) { fds_.push_back(fd); }

 private:
  std::vector<int> fds_;
};

// Bytes 18 and 19 of an SQLite file give the journal it needs: 1 a rollback
// journal, 2 WAL. SQLite reads a WAL file only by making "-wal" and "-shm"
// files beside it, so reading must not start on one: the engine writes only
// rollback-journal files, and a WAL file is one another program switched.
void refuseWalForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  unsigned char h[20];
  ssize_t n = ::pread(fd, h, sizeof h, 0);
  ::close(fd);
  if (n == static_cast<ssize_t>(sizeof h) && std::memcmp(h, "SQLite format 3", 16) == 0 && (h[18] == 2 || h[19] == 2))
    raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__, "not a native key database file (WAL mode): " + path);
}

[[noreturn]] void raiseExists(const std::string& path) {
  raise(VEXErr::DB_ALREADY_EXISTS, __LINE__, "database file exists: " + path);
}

// Locks, then writes and syncs a new file, exactly 0600 (the umask may only
// have taken bits away).
bool fill(int fd, const std::string& image) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fchmod(fd, 0600) == 0 &&
         vexfile::writeAll(fd, image.data(), image.size()) &&
         ::fsync(fd) == 0;
}

// Puts a complete file under a new name: written, synced and locked before
// the name appears, so that a name never shows half a file. The file is made
// unnamed (O_TMPFILE) and then linked to the name, which fails when the name
// exists. Without unnamed files (or /proc to link them through) the name is
// claimed with O_EXCL and the file written in place. Returns the descriptor
// that holds the file's creation lock.
int placeNewFile(const std::string& path, const std::string& image) {
  int fd = ::open(vexfile::directoryOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (!fill(fd, image)) {
      int err = errno;
      ::close(fd);
      raise(VEXErr::DB_CREATE, __LINE__, "cannot write " + path + ": " + std::strerror(err));
    }
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
    int err = errno;
    ::close(fd);
    if (err == EEXIST) raiseExists(path);
  }
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST) raiseExists(path);
    raise(VEXErr::DB_CREATE, __LINE__, "cannot create " + path + ": " + std::strerror(err));
  }
  if (!fill(fd, image)) {
    int err = errno;
    ::unlink(path.c_str());
    ::close(fd);
    raise(VEXErr::DB_CREATE, __LINE__, "cannot write " + path + ": " + std::strerror(err));
  }
  return fd;
}

// Opens a file that may be one a killed creation left: a regular file of ours
// in rollback-journal mode whose creation lock nobody holds. Returns the
// descriptor holding that lock now, or -1 for any other file.
int lockLeftover(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  unsigned char h[100];
  bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
              std::memcmp(h, "SQLite format 3", 16) == 0 && h[18] == 1 && h[19] == 1 &&
              ((uint32_t{h[68]} << 24) | (uint32_t{h[69]} << 16) | (uint32_t{h[70]} << 8) | h[71]) ==
                  static_cast<uint32_t>(kApplicationId);
  if (!ours || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Does the file carry the unfinished mark? Read through SQLite (so after its
// hot journal, if any, was rolled back); false when it cannot be read.
bool markedUnfinished(const std::string& path) {
  sqlite3* db = nullptr;
  bool marked = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, vexdbvfs::name()) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = ?1", -1,
                           &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, kUnfinishedTable, -1, SQLITE_STATIC);
      marked = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) > 0;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close_v2(db);
  return marked;
}

}  // namespace

// A creation killed before it completed leaves its files under their names,
// each marked unfinished, with no creator holding their locks. Those are
// removed, with the journals beside them, so that the names can be created
// again. A file that is anything else (another file, a complete database, a
// set still being created) raises VEXErr::DB_ALREADY_EXISTS and nothing is removed.
//
// Where a name is free, a journal left beside it by a removed database goes:
// SQLite would take it for the new file's hot journal and play it back.
void VEXDBEngine::takeBackUnfinished(const Paths& paths) {
  Descriptors locks;
  Paths present;
  std::vector<std::string> gone;
  std::string Paths::*members[3] = {&Paths::kdb, &Paths::rdb, &Paths::crl};
  for (auto m : members) {
    const std::string& f = paths.*m;
    struct stat st {};
    if (::lstat(f.c_str(), &st) != 0) {
      if (errno != ENOENT) raise(VEXErr::DB_CREATE, __LINE__, "cannot create " + f + ": " + std::strerror(errno));
      struct stat js {};
      std::string journal = f + "-journal";
      if (::lstat(journal.c_str(), &js) == 0 && S_ISREG(js.st_mode)) gone.push_back(journal);
      continue;
    }
    int fd = lockLeftover(f);
    if (fd < 0) raiseExists(f);
    locks.add(fd);
    present.*m = f;
  }
  bool any = !(present.kdb.empty() && present.rdb.empty() && present.crl.empty());
  if (any) {
    // Nobody is writing them: the last commit of each decides what it holds.
    recoverHotJournals(present);
    for (auto m : members)
      if (!(present.*m).empty() && !markedUnfinished(present.*m)) raiseExists(present.*m);
    for (std::string& j : journalFiles(present)) gone.push_back(std::move(j));
    if (present.kdb.empty())
      for (std::string& j : superJournalsOf(paths.kdb)) gone.push_back(std::move(j));
    for (auto m : members)
      if (!(present.*m).empty()) gone.push_back(present.*m);
  }
  for (const std::string& f : gone) ::unlink(f.c_str());
  if (any) syncDirectoryOf(paths.kdb);
}

std::vector<std::string> VEXDBEngine::journalFiles(const Paths& paths) {
  std::vector<std::string> out;
  for (const std::string* f : {&paths.kdb, &paths.rdb, &paths.crl}) {
    if (!f->empty() && fileExists(*f + "-journal")) out.push_back(*f + "-journal");
  }
  if (!paths.kdb.empty())
    for (std::string& s : superJournalsOf(paths.kdb)) out.push_back(std::move(s));
  return out;
}

// The first contents of the three files, made in memory: schema, header and
// the unfinished mark, under this engine's header values.
std::vector<std::string> VEXDBEngine::newFileImages() const {
  VEXDBEngine m(paths_, false);
  m.setId_ = setId_;
  m.salt_ = salt_;
  m.iterations_ = iterations_;
  m.expiry_ = expiry_;
  m.format_ = format_;
  m.version_ = version_;
  m.setKeys(keys_);
  int rc = sqlite3_open_v2(":memory:", &m.db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) raiseSql(m.db_, rc, __LINE__, "cannot make a database in memory", true);
  m.attach(":memory:", "req");
  m.attach(":memory:", "crl");
  m.exec("BEGIN");
  const std::pair<const char*, int> files[3] = {{"main", kRoleKdb}, {"req", kRoleRdb}, {"crl", kRoleCrl}};
  for (const auto& [schema, role] : files) {
    m.createSchema(schema, role);
    m.exec((std::string("CREATE TABLE ") + schema + "." + kUnfinishedTable + "(id INTEGER PRIMARY KEY)").c_str());
  }
  m.exec("COMMIT");
  std::vector<std::string> images;
  for (const auto& [schema, role] : files) {
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(m.db_, schema, &size, 0);
    if (bytes == nullptr || size <= 0) {
      sqlite3_free(bytes);
      throw VEXException(kSrc, __LINE__, VEXErr::APPEND_FAILED, "cannot copy a database out of memory");
    }
    images.emplace_back(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    sqlite3_free(bytes);
  }
  return images;
}

std::unique_ptr<VEXDBEngine> VEXDBEngine::create(const Paths& paths, const VEXBuffer& password,
                                                 const CreateOptions& options) {
  const std::string* files[3] = {&paths.kdb, &paths.rdb, &paths.crl};
  for (const std::string* f : files)
    if (f->empty()) raise(VEXErr::DB_CREATE, __LINE__, "empty database file name");
  // SQLite opens a journal it finds beside a file, and would wait on
  // anything but a regular file there: such a set is neither replaced nor
  // looked into.
  for (const std::string* f : files) {
    if (!VEXInputFile::isRegularOrAbsent(journalOf(*f))) {
      if (fileExists(*f)) raiseExists(*f);
      raise(VEXErr::DB_CREATE, __LINE__, "not a file: " + journalOf(*f));
    }
  }
  try {
    takeBackUnfinished(paths);
    std::unique_ptr<VEXDBEngine> e(new VEXDBEngine(paths, false));
    e->setId_ = VEXDBKeys::randomBytes(16);
    e->salt_ = VEXDBKeys::randomBytes(VEXDBKeys::kSaltLength);
    e->iterations_ = options.iterations;
    e->expiry_ = options.expiry;
    e->format_ = options.format;
    e->version_ = kVersion;
    e->setKeys(VEXDBKeys::derive(password, e->salt_, e->iterations_));
    std::vector<std::string> images = e->newFileImages();
    // The companions first, the key database last: a set without its key
    // database is nothing anybody opens.
    for (int i : {1, 2, 0}) {
      int fd = placeNewFile(*files[i], images[static_cast<size_t>(i)]);
      e->creationFiles_.emplace_back(*files[i], fd);
    }
    syncDirectoryOf(paths.kdb);
    e->openConnection(paths.kdb, SQLITE_OPEN_READWRITE);
    e->attach(paths.rdb, "req");
    e->attach(paths.crl, "crl");
    e->hasReq_ = e->hasCrl_ = true;
    for (const char* s : {"main", "req", "crl"}) e->configure(s);
    e->keyed_ = true;
    e->setBusyWait(kBusyWaitMs);
    if (!options.completeLater) e->completeCreation();
    return e;
  } catch (const VEXException& ex) {
    if (ex.getError() == VEXErr::DB_ALREADY_EXISTS) throw;
    if (VEXErr::isDbGroup(ex.getError()) && ex.getError() != VEXErr::DB_BUSY)
      raise(VEXErr::DB_CREATE, __LINE__, ex.getText());
    throw;
  }
}

void VEXDBEngine::completeCreation() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (creationFiles_.empty()) return;
  if (txDepth_ != 0)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "a creation completes outside any transaction");
  {
    Transaction t(*this, true);
    for (const char* s : {"main", "req", "crl"})
      exec((std::string("DROP TABLE ") + s + "." + kUnfinishedTable).c_str());
    t.commit();
  }
  releaseCreationLocks();
}

// The files of a creation that never completed, removed while their locks
// still keep any other creation away (and only while the names still hold
// the files made).
void VEXDBEngine::removeUnfinishedFiles() {
  for (const auto& [path, fd] : creationFiles_) {
    struct stat mine {}, there {};
    if (::fstat(fd, &mine) != 0 || ::lstat(path.c_str(), &there) != 0) continue;
    if (mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) continue;
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
  }
}

void VEXDBEngine::releaseCreationLocks() {
  for (const auto& [path, fd] : creationFiles_) ::close(fd);
  creationFiles_.clear();
}

void VEXDBEngine::refuseUnfinished(const char* schema) {
  Stmt st(*this, std::string("SELECT count(*) FROM ") + schema +
                     ".sqlite_master WHERE type = 'table' AND name = '" + kUnfinishedTable + "'");
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "cannot read database", false);
  if (sqlite3_column_int(st.get(), 0) != 0)
    raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__, "the creation of this key database did not finish");
}

std::unique_ptr<VEXDBEngine> VEXDBEngine::open(const Paths& paths, const VEXBuffer& password,
                                               Access access) {
  struct stat st {};
  if (paths.kdb.empty() || ::stat(paths.kdb.c_str(), &st) != 0)
    raise(VEXErr::DB_NOT_EXIST, __LINE__, "key database does not exist: " + paths.kdb);
  if (!S_ISREG(st.st_mode)) raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__, "not a file: " + paths.kdb);
  requireRegularOrAbsent(journalOf(paths.kdb), VEXErr::DB_OPEN, __LINE__);
  bool ro = access == Access::READ_ONLY;
  // Read-only, nothing on disk changes: a WAL file is refused before SQLite
  // sees it. (Read-write, configure() takes it back to its rollback journal.)
  if (ro)
    for (const std::string* f : {&paths.kdb, &paths.rdb, &paths.crl})
      if (!f->empty()) refuseWalForReading(*f);
  if (ro) recoverHotJournals(paths);
  std::unique_ptr<VEXDBEngine> e(new VEXDBEngine(paths, ro));
  e->openConnection(paths.kdb, ro ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  e->configure("main");
  e->refuseUnfinished("main");
  // The keys first, outside any transaction: the derivation is slow, and a
  // lock held through it would keep other processes' commits waiting.
  e->keyFrom(e->readHeader("main", kRoleKdb), password);
  std::vector<AttachedFile> attached;
  struct Companion {
    const std::string& path;
    const char* schema;
    int role;
    bool& present;
  };
  Companion companions[2] = {{paths.rdb, "req", kRoleRdb, e->hasReq_},
                             {paths.crl, "crl", kRoleCrl, e->hasCrl_}};
  for (Companion& c : companions) {
    if (c.path.empty()) continue;
    struct stat cs {};
    bool exists = ::stat(c.path.c_str(), &cs) == 0;
    if (exists && !S_ISREG(cs.st_mode)) raise(VEXErr::DB_OPEN, __LINE__, "not a regular file: " + c.path);
    // A companion that a crash left empty right after it was claimed counts
    // as absent.
    bool empty = exists && S_ISREG(cs.st_mode) && cs.st_size == 0;
    if ((!exists || empty) && ro) continue;
    bool fresh = empty;
    if (!exists) {
      int err = 0;
      if (!createExclusive(c.path, err) && err != EEXIST)
        raise(VEXErr::DB_CREATE, __LINE__, "cannot create " + c.path + ": " + std::strerror(err));
      fresh = true;
    }
    requireRegularOrAbsent(journalOf(c.path), VEXErr::DB_OPEN, __LINE__);
    e->attach(c.path, c.schema);
    e->configure(c.schema);
    attached.push_back({c.schema, c.role, fresh});
    c.present = true;
  }
  e->checkSet(password, attached);
  e->keyed_ = true;
  if (!ro) e->sweepSuperJournals();
  e->setBusyWait(kBusyWaitMs);
  return e;
}

// A writer that died mid-transaction leaves a hot journal, which only a
// connection that may write can roll back; a read-only connection would fail
// on it. Rolling it back restores the last committed state and changes
// nothing committed, so it is done here, file by file, when the process may
// write the file; SQLite decides from the super-journal whether to undo.
void VEXDBEngine::recoverHotJournals(const Paths& paths) {
  for (const std::string* f : {&paths.kdb, &paths.rdb, &paths.crl}) {
    if (f->empty()) continue;
    struct stat js {}, fs {};
    if (::stat((*f + "-journal").c_str(), &js) != 0 || !S_ISREG(js.st_mode) || js.st_size == 0) continue;
    if (::stat(f->c_str(), &fs) != 0 || !S_ISREG(fs.st_mode)) continue;
    if (::access(f->c_str(), W_OK) != 0) continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f->c_str(), &db, SQLITE_OPEN_READWRITE, vexdbvfs::name()) == SQLITE_OK) {
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
      sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
  }
}

// A commit over several files writes a super-journal beside the key database
// first; a crash before the file journals name it leaves it behind, unused.
// While this connection holds the write lock of every file of the set no
// commit of the set can be running, so every super-journal there is stale,
// and so is every journal file that taking the locks did not roll back.
void VEXDBEngine::sweepSuperJournals() {
  std::string dirName = ".", base = paths_.kdb;
  size_t slash = base.rfind('/');
  if (slash != std::string::npos) {
    dirName = slash == 0 ? "/" : base.substr(0, slash);
    base = base.substr(slash + 1);
  }
  std::string prefix = base + "-mj";
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  // Only worth doing while nobody writes: a writer is not waited for.
  struct ShortWait {
    sqlite3* db;
    int restore;
    ~ShortWait() { sqlite3_busy_timeout(db, restore); }
  } shortWait{db_, busyWaitMs_};
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Another writer is active; its own commit cleans up after itself.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return;
  }
  // Every hot journal was rolled back when the locks were taken; a journal
  // file still there is one SQLite ignores (empty, or a zeroed header from a
  // writer killed while it made it) and would only linger.
  for (const std::string* f : {&paths_.kdb, &paths_.rdb, &paths_.crl})
    if (!f->empty()) ::unlink((*f + "-journal").c_str());
  if (DIR* d = ::opendir(dirName.c_str())) {
    while (struct dirent* ent = ::readdir(d)) {
      std::string name = ent->d_name;
      if (name.size() == prefix.size() + 9 && name.compare(0, prefix.size(), prefix) == 0)
        ::unlink((dirName + "/" + name).c_str());
    }
    ::closedir(d);
  }
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool VEXDBEngine::isNativeDatabaseFile(const std::string& path) {
  VEXInputFile in(path);
  if (!in.isOpen()) return false;
  unsigned char h[72];
  ssize_t n = in.readUpTo(h, sizeof h);
  if (n < 72 || std::memcmp(h, "SQLite format 3", 16) != 0) return false;
  uint32_t appId = (uint32_t{h[68]} << 24) | (uint32_t{h[69]} << 16) | (uint32_t{h[70]} << 8) | h[71];
  return appId == static_cast<uint32_t>(kApplicationId);
}

void VEXDBEngine::readPublicHeader(const std::string& kdbPath, VEXBuffer& salt, VEXBuffer& setId) {
  struct stat st {};
  if (::stat(kdbPath.c_str(), &st) != 0)
    raise(VEXErr::DB_NOT_EXIST, __LINE__, "key database does not exist: " + kdbPath);
  if (!S_ISREG(st.st_mode)) raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__, "not a file: " + kdbPath);
  requireRegularOrAbsent(journalOf(kdbPath), VEXErr::DB_OPEN, __LINE__);
  refuseWalForReading(kdbPath);
  VEXDBEngine e(Paths{kdbPath, {}, {}}, true);
  e.openConnection(kdbPath, SQLITE_OPEN_READONLY);
  {
    Stmt a(e, "PRAGMA main.application_id");
    int rc = sqlite3_step(a.get());
    if (rc != SQLITE_ROW) raiseSql(e.db_, rc, __LINE__, "cannot read database", false);
    if (sqlite3_column_int(a.get(), 0) != kApplicationId)
      raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__, "not a native key database");
  }
  Stmt q(e, "SELECT kdf_salt, set_id FROM main.vexdb_header WHERE id = 1 AND role = 0");
  int rc = sqlite3_step(q.get());
  if (rc == SQLITE_DONE) raise(VEXErr::DB_INVALID_FILE_TYPE, __LINE__, "database header missing");
  if (rc != SQLITE_ROW) raiseSql(e.db_, rc, __LINE__, "cannot read header", false);
  columnBuffer(q.get(), 0, salt);
  columnBuffer(q.get(), 1, setId);
}

void VEXDBEngine::requireWritable() const {
  if (readOnly_) raise(VEXErr::DB_WRITE, __LINE__, "database is open read-only");
}

bool VEXDBEngine::hasKind(VEXDBItemKind kind) const {
  if (kind == VEXDBItemKind::KEYCERTREQ) return hasReq_;
  if (kind == VEXDBItemKind::CRL) return hasCrl_;
  return true;
}

void VEXDBEngine::requireKind(VEXDBItemKind kind) const {
  int k = static_cast<int>(kind);
  if (k < 0 || k >= kVEXDBItemKindCount)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "unknown item kind");
  if (!hasKind(kind))
    raise(VEXErr::DB_TABLE_NOT_FOUND, __LINE__,
          kind == VEXDBItemKind::CRL ? "no CRL database" : "no request database");
}

void VEXDBEngine::setExpiry(int64_t expiry) {
  Transaction t(*this, true);
  int64_t old = expiry_;
  expiry_ = expiry;
  try {
    writeHeader("main", kRoleKdb);
    if (hasReq_) writeHeader("req", kRoleRdb);
    if (hasCrl_) writeHeader("crl", kRoleCrl);
    t.commit();
  } catch (...) {
    expiry_ = old;
    throw;
  }
}

bool VEXDBEngine::isPasswordExpired() const {
  return expiry_ > 0 && static_cast<int64_t>(std::time(nullptr)) >= expiry_;
}

bool VEXDBEngine::checkPassword(const VEXBuffer& password) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  VEXDBKeys k = VEXDBKeys::derive(password, salt_, iterations_);
  return VEXDBKeys::equal(k.verifier(setId_), keys_.verifier(setId_));
}

void VEXDBEngine::checkRecord(const VEXDBRecord& r) const {
  auto refuse = [](int line, const char* text) {
    throw VEXException(kSrc, line, VEXErr::INVALID_ARGUMENT, text);
  };
  if (r.label.empty()) refuse(__LINE__, "a stored item needs a label");
  bool needsKey = r.kind == VEXDBItemKind::KEYCERT || r.kind == VEXDBItemKind::KEY ||
                  r.kind == VEXDBItemKind::KEYCERTREQ;
  if (needsKey && r.epki.empty()) refuse(__LINE__, "item kind needs its private key");
  if (!needsKey && !r.epki.empty()) refuse(__LINE__, "item kind holds no private key");
  if (!r.epki.empty() && !vexdb_isEncryptedPrivateKeyInfo(r.epki))
    refuse(__LINE__, "private keys are stored only as EncryptedPrivateKeyInfo");
  if (r.kind != VEXDBItemKind::KEY && r.body.empty()) refuse(__LINE__, "item has no DER body");
  if (r.flags > 0xffff) refuse(__LINE__, "unknown item flags");
}

void VEXDBEngine::checkUnique(const VEXDBRecord& r) const {
  // Labels: unique across the three files of the set.
  for (VEXDBItemKind k : {VEXDBItemKind::CERT, VEXDBItemKind::KEYCERTREQ, VEXDBItemKind::CRL}) {
    if (!hasKind(k)) continue;
    Stmt st(*this, std::string("SELECT id, kind FROM ") + schemaOf(k) +
                       ".vexdb_item WHERE label = ?1");
    sqlite3_bind_text(st.get(), 1, r.label.data(), static_cast<int>(r.label.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW) {
      bool self = sqlite3_column_int64(st.get(), 0) == r.id &&
                  sqlite3_column_int(st.get(), 1) == static_cast<int>(r.kind);
      if (!self) raise(VEXErr::DB_DUPLICATE_LABEL, __LINE__, "label already in use");
    } else if (rc != SQLITE_DONE) {
      raiseSql(db_, rc, __LINE__, "label look-up failed", false);
    }
  }
  struct Rule {
    VEXDBIndex index;
    long code;
  };
  std::vector<Rule> rules;
  if (r.kind == VEXDBItemKind::CERT || r.kind == VEXDBItemKind::KEYCERT) {
    rules.push_back({VEXDBIndex::TBS, VEXErr::DB_DUPLICATE_UNSIGNED_CERT});
    rules.push_back({VEXDBIndex::ISSUER_SERIAL, VEXErr::DB_DUPLICATE_ISSUER_SERIAL});
  } else if (r.kind == VEXDBItemKind::CRL) {
    rules.push_back({VEXDBIndex::TBS, VEXErr::DB_DUPLICATE_UNSIGNED_CRL});
  } else if (r.kind == VEXDBItemKind::KEYCERTREQ) {
    rules.push_back({VEXDBIndex::TBS, VEXErr::DB_DUPLICATE_RECORD_ID});
  } else {
    // Bare keys carry no to-be-signed part, but two of them with one public
    // key would be the same key twice.
    rules.push_back({VEXDBIndex::PUBLIC_KEY, VEXErr::DB_DUPLICATE_PUBLIC_KEY});
  }
  for (const Rule& rule : rules) {
    const VEXBuffer& v = r.index(rule.index);
    if (v.empty()) continue;
    Stmt st(*this, std::string("SELECT id FROM ") + schemaOf(r.kind) + ".vexdb_item WHERE kind = ?1 AND " +
                       indexColumn(rule.index) + " = ?2 AND id != ?3 LIMIT 1");
    sqlite3_bind_int(st.get(), 1, static_cast<int>(r.kind));
    bindBuffer(st.get(), 2, v);
    sqlite3_bind_int64(st.get(), 3, r.id);
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW) raise(rule.code, __LINE__, "an item with this index value is already stored");
    if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "index look-up failed", false);
  }
}

VEXBuffer VEXDBEngine::recordMac(const VEXDBRecord& r, const VEXDBKeys& keys) const {
  VEXDBMacMessage m("vexkdb item");
  m.add(setId_).add(int64_t{static_cast<int>(r.kind)}).add(int64_t{r.flags}).add(std::string_view(r.label));
  m.add(r.body).add(r.epki).add(r.publicKey).add(r.issuerSerial).add(r.subject).add(r.tbs);
  return keys.mac(m.bytes());
}

// The head MAC vouches for what a label listing reads of a record: its id,
// kind, flags and label, and its record MAC, which binds them to the rest.
// It is also the record's member of its kind's seal.
void VEXDBEngine::headMacInto(VEXDBKeys::MacStream& m, int64_t id, int kind, int64_t flags, const void* label,
                              size_t labelLength, const void* mac, size_t macLength, uint8_t* out) const {
  m.restart("vexkdb item head");
  m.add(setId_).add(id).add(int64_t{kind}).add(flags).add(label, labelLength).add(mac, macLength);
  m.finalInto(out);
}

VEXBuffer VEXDBEngine::headMac(int64_t id, const VEXDBRecord& r, const VEXBuffer& mac,
                               const VEXDBKeys& keys) const {
  VEXDBKeys::MacStream m(keys, "");
  VEXBuffer out(VEXDBKeys::kMacLength);
  headMacInto(m, id, static_cast<int>(r.kind), int64_t{r.flags}, r.label.data(), r.label.size(), mac.data(),
              mac.length(), out.data());
  return out;
}

// A stored record's member of its kind's seal, from the columns id, kind,
// flags, label and mac of st: its head MAC, or in a file older than the
// heads its set token.
VEXBuffer VEXDBEngine::memberOf(sqlite3_stmt* st, const VEXDBKeys& keys) const {
  const void* mac = sqlite3_column_blob(st, 4);
  const int macLength = sqlite3_column_bytes(st, 4);
  const size_t n = mac != nullptr && macLength > 0 ? static_cast<size_t>(macLength) : 0;
  if (version_ < kHeadVersion) return VEXDBSeal::token(keys, sqlite3_column_int64(st, 0), VEXBuffer(mac, n));
  const unsigned char* label = sqlite3_column_text(st, 3);
  VEXDBKeys::MacStream m(keys, "");
  VEXBuffer out(VEXDBKeys::kMacLength);
  headMacInto(m, sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1), sqlite3_column_int64(st, 2), label,
              label != nullptr ? static_cast<size_t>(sqlite3_column_bytes(st, 3)) : 0, mac, n, out.data());
  return out;
}

std::unique_ptr<VEXDBRecord> VEXDBEngine::decodeRow(sqlite3_stmt* st, VEXBuffer& storedMac) const {
  auto r = std::make_unique<VEXDBRecord>();
  r->id = sqlite3_column_int64(st, 0);
  int kind = sqlite3_column_int(st, 1);
  if (kind < 0 || kind >= kVEXDBItemKindCount) raise(VEXErr::DB_CORRUPT, __LINE__, "item kind damaged");
  r->kind = static_cast<VEXDBItemKind>(kind);
  const unsigned char* label = sqlite3_column_text(st, 2);
  r->label.assign(label != nullptr ? reinterpret_cast<const char*>(label) : "",
                  static_cast<size_t>(sqlite3_column_bytes(st, 2)));
  int64_t flags = sqlite3_column_int64(st, 3);
  if (flags < 0 || flags > 0xffff) raise(VEXErr::DB_CORRUPT, __LINE__, "item flags damaged");
  r->flags = static_cast<uint32_t>(flags);
  columnBuffer(st, 4, r->body);
  columnBuffer(st, 5, r->epki);
  columnBuffer(st, 6, r->publicKey);
  columnBuffer(st, 7, r->issuerSerial);
  columnBuffer(st, 8, r->subject);
  columnBuffer(st, 9, r->tbs);
  columnBuffer(st, 10, storedMac);
  return r;
}

VEXBuffer VEXDBEngine::rowMac(sqlite3_stmt* st, const VEXDBKeys& keys) const {
  VEXDBKeys::MacStream m(keys, "vexkdb item");
  m.add(setId_).add(int64_t{sqlite3_column_int(st, 1)}).add(sqlite3_column_int64(st, 3));
  const unsigned char* label = sqlite3_column_text(st, 2);
  m.add(label, label != nullptr ? static_cast<size_t>(sqlite3_column_bytes(st, 2)) : 0);
  // body, epki, pubkey, issuer_serial, subject, tbs: as columnBuffer reads them.
  for (int i = 4; i <= 9; ++i) {
    const void* p = sqlite3_column_blob(st, i);
    int n = sqlite3_column_bytes(st, i);
    m.add(p, (p == nullptr || n <= 0) ? 0 : static_cast<size_t>(n));
  }
  return m.final();
}

std::unique_ptr<VEXDBRecord> VEXDBEngine::readRow(sqlite3_stmt* st, const VEXDBKeys& keys,
                                                 VEXBuffer* storedMac) const {
  VEXBuffer mac;
  auto r = decodeRow(st, mac);
  if (!VEXDBKeys::equal(recordMac(*r, keys), mac))
    raise(VEXErr::DB_CORRUPT, __LINE__, "item \"" + r->label + "\" fails its integrity check");
  if (storedMac != nullptr) *storedMac = std::move(mac);
  return r;
}

// Writes the record under id (a new one: the id the file gives next) and
// returns its head MAC, its member of the kind's seal.
VEXBuffer VEXDBEngine::writeRow(const VEXDBRecord& r, int64_t id, bool isInsert, const VEXDBKeys& keys) {
  std::string s = schemaOf(r.kind);
  std::string sql =
      isInsert ? "INSERT INTO " + s +
                     ".vexdb_item(kind, label, flags, body, epki, pubkey, issuer_serial, subject, "
                     "tbs, mac, head_mac, id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
               : "UPDATE " + s +
                     ".vexdb_item SET kind = ?1, label = ?2, flags = ?3, body = ?4, epki = ?5, "
                     "pubkey = ?6, issuer_serial = ?7, subject = ?8, tbs = ?9, mac = ?10, head_mac = ?11 "
                     "WHERE id = ?12";
  Stmt st(*this, sql);
  sqlite3_bind_int(st.get(), 1, static_cast<int>(r.kind));
  sqlite3_bind_text(st.get(), 2, r.label.data(), static_cast<int>(r.label.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st.get(), 3, r.flags);
  bindBuffer(st.get(), 4, r.body);
  bindBuffer(st.get(), 5, r.epki);
  bindBuffer(st.get(), 6, r.publicKey);
  bindBuffer(st.get(), 7, r.issuerSerial);
  bindBuffer(st.get(), 8, r.subject);
  bindBuffer(st.get(), 9, r.tbs);
  VEXBuffer mac = recordMac(r, keys);
  bindBuffer(st.get(), 10, mac);
  VEXBuffer head = headMac(id, r, mac, keys);
  bindBuffer(st.get(), 11, head);
  sqlite3_bind_int64(st.get(), 12, id);
  int rc = sqlite3_step(st.get());
  if ((rc & 0xff) == SQLITE_CONSTRAINT)
    raise(VEXErr::DB_DUPLICATE_LABEL, __LINE__, "item conflicts with a stored item");
  if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "cannot write item", true);
  return head;
}

// The seal member of a stored record, false when there is no such record.
bool VEXDBEngine::storedMember(VEXDBItemKind kind, int64_t id, VEXBuffer& member) const {
  Stmt st(*this, std::string("SELECT id, kind, flags, label, mac FROM ") + schemaOf(kind) +
                     ".vexdb_item WHERE id = ?1 AND kind = ?2");
  sqlite3_bind_int64(st.get(), 1, id);
  sqlite3_bind_int(st.get(), 2, static_cast<int>(kind));
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "look-up failed", false);
  member = memberOf(st.get(), keys_);
  return true;
}

// The id SQLite would give the next row of the file: one above the highest.
int64_t VEXDBEngine::nextId(VEXDBItemKind kind) const {
  Stmt st(*this, std::string("SELECT max(id) FROM ") + schemaOf(kind) + ".vexdb_item");
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "look-up failed", false);
  const int64_t top = sqlite3_column_int64(st.get(), 0);
  if (top == INT64_MAX) raise(VEXErr::DB_WRITE, __LINE__, "no item id left");
  return top < 0 ? 1 : top + 1;
}

// Writes a record under the current keys and moves its kind's seal with it:
// the old version's token out, the new one's in. O(1) whatever the size.
int64_t VEXDBEngine::storeRow(const VEXDBRecord& r, bool isInsert) {
  VEXDBSeal seal = readSeal(r.kind, keys_);
  VEXBuffer old;
  if (!isInsert) {
    if (!storedMember(r.kind, r.id, old)) raise(VEXErr::DB_GENERAL, __LINE__, "the item to replace is gone");
    seal.remove(old);
  }
  const int64_t id = isInsert ? nextId(r.kind) : r.id;
  seal.add(writeRow(r, id, isInsert, keys_));
  writeSeal(r.kind, seal, keys_);
  return id;
}

void VEXDBEngine::clearOtherDefaults(int64_t keepId, VEXDBItemKind keepKind) {
  std::vector<VEXDBRecord> others;
  {
    Stmt st(*this, std::string("SELECT ") + kColumns +
                       " FROM main.vexdb_item WHERE (flags & 2) != 0");
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      auto r = readRow(st.get(), keys_);
      if (!(r->id == keepId && r->kind == keepKind)) others.push_back(std::move(*r));
    }
    if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "default look-up failed", false);
  }
  for (VEXDBRecord& r : others) {
    r.flags &= ~kVEXDBFlagDefault;
    storeRow(r, false);
  }
}

int64_t VEXDBEngine::insert(VEXDBRecord& record) {
  requireKind(record.kind);
  checkRecord(record);
  Transaction t(*this);
  reserve(schemaOf(record.kind));
  record.id = 0;
  checkUnique(record);
  int64_t id = storeRow(record, true);
  if (record.isDefault()) clearOtherDefaults(id, record.kind);
  t.commit();
  record.id = id;
  return id;
}

bool VEXDBEngine::update(const VEXDBRecord& record) {
  requireKind(record.kind);
  checkRecord(record);
  Transaction t(*this);
  reserve(schemaOf(record.kind));
  if (get(record.kind, record.id) == nullptr) return false;
  checkUnique(record);
  storeRow(record, false);
  if (record.isDefault()) clearOtherDefaults(record.id, record.kind);
  t.commit();
  return true;
}

bool VEXDBEngine::remove(VEXDBItemKind kind, int64_t id) {
  requireKind(kind);
  Transaction t(*this);
  reserve(schemaOf(kind));
  VEXBuffer member;
  if (!storedMember(kind, id, member)) {
    t.commit();
    return false;
  }
  {
    Stmt st(*this, std::string("DELETE FROM ") + schemaOf(kind) + ".vexdb_item WHERE id = ?1 AND kind = ?2");
    sqlite3_bind_int64(st.get(), 1, id);
    sqlite3_bind_int(st.get(), 2, static_cast<int>(kind));
    int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "cannot delete item", true);
  }
  VEXDBSeal seal = readSeal(kind, keys_);
  seal.remove(member);
  writeSeal(kind, seal, keys_);
  t.commit();
  return true;
}

std::vector<VEXDBRecord> VEXDBEngine::query(const std::string& sql, VEXDBItemKind kind,
                                            const VEXBuffer* value, size_t limit) const {
  std::vector<VEXDBRecord> out;
  Stmt st(*this, sql);
  sqlite3_bind_int(st.get(), 1, static_cast<int>(kind));
  if (value != nullptr) bindBuffer(st.get(), 2, *value);
  int rc;
  while (out.size() < limit && (rc = sqlite3_step(st.get())) == SQLITE_ROW)
    out.push_back(std::move(*readRow(st.get(), keys_)));
  if (out.size() < limit && rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "look-up failed", false);
  return out;
}

std::unique_ptr<VEXDBRecord> VEXDBEngine::get(VEXDBItemKind kind, int64_t id) const {
  requireKind(kind);
  ReadScope scope(*this);
  Stmt st(*this, std::string("SELECT ") + kColumns + " FROM " + schemaOf(kind) +
                     ".vexdb_item WHERE id = ?1 AND kind = ?2");
  sqlite3_bind_int64(st.get(), 1, id);
  sqlite3_bind_int(st.get(), 2, static_cast<int>(kind));
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) return nullptr;
  if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "look-up failed", false);
  return readRow(st.get(), keys_);
}

std::unique_ptr<VEXDBRecord> VEXDBEngine::findFirst(VEXDBItemKind kind, VEXDBIndex index,
                                                    const VEXBuffer& value) const {
  requireKind(kind);
  ReadScope scope(*this);
  if (index == VEXDBIndex::LABEL) {
    // Callers that do not know the kind of a label ask kind after kind; a
    // label of another kind is then passed over in the index, unread.
    const std::string_view label = value.view();
    Stmt st(*this, std::string("SELECT ") + kColumns + " FROM " + schemaOf(kind) +
                       ".vexdb_item WHERE label = ?1 AND kind = ?2");
    sqlite3_bind_text(st.get(), 1, label.data(), static_cast<int>(label.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st.get(), 2, static_cast<int>(kind));
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return nullptr;
    if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "label look-up failed", false);
    return readRow(st.get(), keys_);
  }
  if (value.empty()) return nullptr;
  auto v = query(std::string("SELECT ") + kColumns + " FROM " + schemaOf(kind) +
                     ".vexdb_item WHERE kind = ?1 AND " + indexColumn(index) + " = ?2 ORDER BY id LIMIT 1",
                 kind, &value, 1);
  if (v.empty()) return nullptr;
  return std::make_unique<VEXDBRecord>(std::move(v.front()));
}

std::vector<VEXDBRecord> VEXDBEngine::findAll(VEXDBItemKind kind, VEXDBIndex index,
                                              const VEXBuffer& value) const {
  requireKind(kind);
  ReadScope scope(*this);
  if (index == VEXDBIndex::LABEL) {
    std::vector<VEXDBRecord> out;
    auto r = findFirst(kind, index, value);
    if (r != nullptr) out.push_back(std::move(*r));
    return out;
  }
  if (value.empty()) return {};
  return query(std::string("SELECT ") + kColumns + " FROM " + schemaOf(kind) +
                   ".vexdb_item WHERE kind = ?1 AND " + indexColumn(index) + " = ?2 ORDER BY id",
               kind, &value, SIZE_MAX);
}

std::unique_ptr<VEXDBRecord> VEXDBEngine::findLabel(std::string_view label) const {
  ReadScope scope(*this);
  // File by file, the key database first: a statement over all three would
  // take the read lock of every file even when the first one answers.
  for (const char* s : {"main", "req", "crl"}) {
    if ((s[0] == 'r' && !hasReq_) || (s[0] == 'c' && !hasCrl_)) continue;
    Stmt st(*this, std::string("SELECT ") + kColumns + " FROM " + s + ".vexdb_item WHERE label = ?1");
    sqlite3_bind_text(st.get(), 1, label.data(), static_cast<int>(label.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_ROW) return readRow(st.get(), keys_);
    if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "label look-up failed", false);
  }
  return nullptr;
}

std::unique_ptr<VEXDBRecord> VEXDBEngine::next(VEXDBItemKind kind, int64_t afterId) const {
  requireKind(kind);
  ReadScope scope(*this);
  return nextRow(kind, afterId, nullptr);
}

std::unique_ptr<VEXDBRecord> VEXDBEngine::next(VEXDBItemKind kind, int64_t afterId, Walk& walk) const {
  requireKind(kind);
  // Read-ahead serves only the step that follows the last one handed out;
  // a walk restarted elsewhere reads afresh from there.
  if (walk.pos >= walk.ahead.size() || afterId != walk.handed || kind != walk.kind) {
    ReadScope scope(*this);
    fillWalk(kind, afterId, walk);
    if (walk.ahead.empty()) {
      // A set of the first version (open read-only) carries no seals.
      if (version_ < kSealVersion) return nullptr;
      if (!walk.seen.sameAs(readSeal(kind, keys_)) && !matchesSeal(kind))
        raise(VEXErr::DB_CORRUPT, __LINE__, "stored items are missing or out of place");
      return nullptr;
    }
  }
  std::unique_ptr<VEXDBRecord> r = std::move(walk.ahead[walk.pos++]);
  walk.handed = r->id;
  return r;
}

// One chunk of a walk: up to kWalkChunk records after afterId in id order,
// by one statement in the caller's read transaction. Each record's token
// joins the walk's seal as it is read; every record read is handed out
// unless the caller restarts the walk, which then no longer proves anything
// (as a walk restarted with the same Walk never did).
void VEXDBEngine::fillWalk(VEXDBItemKind kind, int64_t afterId, Walk& walk) const {
  walk.ahead.clear();
  walk.pos = 0;
  walk.kind = kind;
  walk.handed = afterId;
  Stmt st(*this, std::string("SELECT ") + kColumns + " FROM " + schemaOf(kind) +
                     ".vexdb_item WHERE kind = ?1 AND id > ?2 ORDER BY id LIMIT ?3");
  sqlite3_bind_int(st.get(), 1, static_cast<int>(kind));
  sqlite3_bind_int64(st.get(), 2, afterId);
  sqlite3_bind_int64(st.get(), 3, static_cast<int64_t>(kWalkChunk));
  int64_t last = afterId;
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    // Only a damaged index answers "id > afterId" with an id that is not: the
    // walk would step on the spot for ever.
    if (sqlite3_column_int64(st.get(), 0) <= last) {
      if (!walk.ahead.empty()) return;
      raise(VEXErr::DB_CORRUPT, __LINE__, "stored items are out of order");
    }
    // The MAC is checked on the columns in place, before anything is copied
    // out; a label walk then copies out its label alone.
    VEXBuffer mac;
    columnBuffer(st.get(), 10, mac);
    const bool intact = VEXDBKeys::equal(rowMac(st.get(), keys_), mac);
    std::unique_ptr<VEXDBRecord> r;
    if (walk.labelsOnly) {
      r = std::make_unique<VEXDBRecord>();
      r->id = sqlite3_column_int64(st.get(), 0);
      int k = sqlite3_column_int(st.get(), 1);
      if (k < 0 || k >= kVEXDBItemKindCount) raise(VEXErr::DB_CORRUPT, __LINE__, "item kind damaged");
      r->kind = static_cast<VEXDBItemKind>(k);
      const unsigned char* label = sqlite3_column_text(st.get(), 2);
      r->label.assign(label != nullptr ? reinterpret_cast<const char*>(label) : "",
                      static_cast<size_t>(sqlite3_column_bytes(st.get(), 2)));
    } else {
      VEXBuffer again;
      r = decodeRow(st.get(), again);
    }
    if (!intact) {
      // The records before it are handed out first; the next chunk starts
      // with this one and raises.
      if (!walk.ahead.empty()) return;
      raise(VEXErr::DB_CORRUPT, __LINE__, "item \"" + r->label + "\" fails its integrity check");
    }
    last = r->id;
    if (version_ >= kHeadVersion)
      walk.seen.add(headMac(r->id, *r, mac, keys_));
    else if (version_ >= kSealVersion)
      walk.seen.add(VEXDBSeal::token(keys_, r->id, mac));
    walk.ahead.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "iteration failed", false);
}

void VEXDBEngine::forEachLabel(VEXDBItemKind kind, const std::function<void(const std::string&)>& each) const {
  requireKind(kind);
  if (version_ < kHeadVersion) {
    // No head MACs yet: each record's own MAC, over the whole record.
    Walk walk;
    walk.labelsOnly = true;
    int64_t at = 0;
    while (auto r = next(kind, at, walk)) {
      at = r->id;
      each(r->label);
    }
    return;
  }
  VEXDBKeys::MacStream m(keys_, "");
  VEXDBSeal seen;
  std::vector<std::string> labels;
  int64_t at = 0;
  for (bool end = false; !end;) {
    labels.clear();
    {
      ReadScope scope(*this);
      end = readLabels(kind, at, m, seen, labels);
      if (end && !seen.sameAs(readSeal(kind, keys_)) && !matchesSeal(kind))
        raise(VEXErr::DB_CORRUPT, __LINE__, "stored items are missing or out of place");
    }
    // Handed out with no lock held: the caller may take its time.
    for (const std::string& label : labels) each(label);
  }
}

// One chunk of a label listing, from the walk index alone: up to
// kLabelChunk labels after afterId, each under its head MAC, which joins the
// seal of what the listing saw. True when the kind ends in this chunk. A record
// that fails its check ends the chunk before it and raises when the next
// chunk starts with it, as a walk does.
bool VEXDBEngine::readLabels(VEXDBItemKind kind, int64_t& afterId, VEXDBKeys::MacStream& m, VEXDBSeal& seen,
                             std::vector<std::string>& labels) const {
  Stmt st(*this, std::string("SELECT id, kind, label, flags, mac, head_mac FROM ") + schemaOf(kind) +
                     ".vexdb_item WHERE kind = ?1 AND id > ?2 ORDER BY id LIMIT ?3");
  sqlite3_bind_int(st.get(), 1, static_cast<int>(kind));
  sqlite3_bind_int64(st.get(), 2, afterId);
  sqlite3_bind_int64(st.get(), 3, static_cast<int64_t>(kLabelChunk));
  size_t rows = 0;
  int rc;
  uint8_t head[VEXDBKeys::kMacLength];
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    ++rows;
    const int64_t id = sqlite3_column_int64(st.get(), 0);
    if (id <= afterId) {
      if (!labels.empty()) return false;
      raise(VEXErr::DB_CORRUPT, __LINE__, "stored items are out of order");
    }
    const unsigned char* label = sqlite3_column_text(st.get(), 2);
    const size_t labelLength = label != nullptr ? static_cast<size_t>(sqlite3_column_bytes(st.get(), 2)) : 0;
    const void* mac = sqlite3_column_blob(st.get(), 4);
    const int macLength = sqlite3_column_bytes(st.get(), 4);
    const void* stored = sqlite3_column_blob(st.get(), 5);
    const int storedLength = sqlite3_column_bytes(st.get(), 5);
    headMacInto(m, id, sqlite3_column_int(st.get(), 1), sqlite3_column_int64(st.get(), 3), label, labelLength,
                mac, mac != nullptr && macLength > 0 ? static_cast<size_t>(macLength) : 0, head);
    if (stored == nullptr || storedLength != static_cast<int>(sizeof head) ||
        CRYPTO_memcmp(head, stored, sizeof head) != 0) {
      if (!labels.empty()) return false;
      raise(VEXErr::DB_CORRUPT, __LINE__,
            "item \"" + std::string(reinterpret_cast<const char*>(label), labelLength) +
                "\" fails its integrity check");
    }
    seen.add(head);
    labels.emplace_back(reinterpret_cast<const char*>(label), labelLength);
    afterId = id;
  }
  if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "iteration failed", false);
  return rows < kLabelChunk;
}

std::unique_ptr<VEXDBRecord> VEXDBEngine::nextRow(VEXDBItemKind kind, int64_t afterId, VEXBuffer* mac) const {
  Stmt st(*this, std::string("SELECT ") + kColumns + " FROM " + schemaOf(kind) +
                     ".vexdb_item WHERE kind = ?1 AND id > ?2 ORDER BY id LIMIT 1");
  sqlite3_bind_int(st.get(), 1, static_cast<int>(kind));
  sqlite3_bind_int64(st.get(), 2, afterId);
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) return nullptr;
  if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "iteration failed", false);
  // Only a damaged index answers "id > afterId" with an id that is not: the
  // walk would step on the spot for ever.
  if (sqlite3_column_int64(st.get(), 0) <= afterId)
    raise(VEXErr::DB_CORRUPT, __LINE__, "stored items are out of order");
  return readRow(st.get(), keys_, mac);
}

std::unique_ptr<VEXDBRecord> VEXDBEngine::findDefault() const {
  ReadScope scope(*this);
  Stmt st(*this, std::string("SELECT ") + kColumns +
                     " FROM main.vexdb_item WHERE (flags & 2) != 0 ORDER BY id LIMIT 1");
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) return nullptr;
  if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "default look-up failed", false);
  return readRow(st.get(), keys_);
}

int64_t VEXDBEngine::count(VEXDBItemKind kind) const {
  requireKind(kind);
  ReadScope scope(*this);
  Stmt st(*this, std::string("SELECT count(*) FROM ") + schemaOf(kind) + ".vexdb_item WHERE kind = ?1");
  sqlite3_bind_int(st.get(), 1, static_cast<int>(kind));
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "count failed", false);
  return sqlite3_column_int64(st.get(), 0);
}

void VEXDBEngine::changePassword(const VEXBuffer& oldPassword, const VEXBuffer& newPassword,
                                 const Rewriter& rewriter) {
  Transaction t(*this, true);
  VEXDBKeys oldKeys = VEXDBKeys::derive(oldPassword, salt_, iterations_);
  if (!VEXDBKeys::equal(oldKeys.verifier(setId_), keys_.verifier(setId_)))
    raise(VEXErr::DB_INVALID_PASSWORD, __LINE__, "wrong password");
  VEXBuffer newSalt = VEXDBKeys::randomBytes(VEXDBKeys::kSaltLength);
  VEXDBKeys newKeys = VEXDBKeys::derive(newPassword, newSalt, iterations_);
  for (const char* s : {"main", "req", "crl"}) {
    if ((s[0] == 'r' && !hasReq_) || (s[0] == 'c' && !hasCrl_)) continue;
    // Every record is read here anyway, so the sets are checked against
    // their seals before they are sealed anew: a change of password must not
    // make a set with a record missing look whole.
    const std::vector<VEXDBItemKind> kinds = kindsOf(s[0] == 'm' ? kRoleKdb : s[0] == 'r' ? kRoleRdb : kRoleCrl);
    std::vector<VEXDBSeal> before(kinds.size()), after(kinds.size());
    auto slotOf = [&kinds](VEXDBItemKind k) {
      for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] == k) return i;
      raise(VEXErr::DB_CORRUPT, __LINE__, "an item is stored in the file of another kind");
    };
    std::vector<int64_t> ids;
    {
      Stmt st(*this, std::string("SELECT id FROM ") + s + ".vexdb_item ORDER BY id");
      int rc;
      while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st.get(), 0));
      if (rc != SQLITE_DONE) raiseSql(db_, rc, __LINE__, "cannot list items", false);
    }
    for (int64_t id : ids) {
      std::unique_ptr<VEXDBRecord> r;
      VEXBuffer oldMac;
      {
        Stmt st(*this, std::string("SELECT ") + kColumns + " FROM " + s + ".vexdb_item WHERE id = ?1");
        sqlite3_bind_int64(st.get(), 1, id);
        int rc = sqlite3_step(st.get());
        if (rc != SQLITE_ROW) raiseSql(db_, rc, __LINE__, "cannot read item", false);
        r = readRow(st.get(), oldKeys, &oldMac);
      }
      const size_t slot = slotOf(r->kind);
      before[slot].add(headMac(id, *r, oldMac, oldKeys));
      if (rewriter) {
        const VEXDBItemKind kind = r->kind;
        const std::string label = r->label;
        rewriter(*r);
        if (r->id != id || r->kind != kind || r->label != label)
          throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT,
                             "password change may only re-encrypt private keys");
        checkRecord(*r);
      } else if (!r->epki.empty()) {
        raise(VEXErr::DB_GENERAL, __LINE__,
              "private keys need re-encryption: the password change needs a key re-encryptor");
      }
      after[slot].add(writeRow(*r, id, false, newKeys));
    }
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (!before[i].sameAs(readSeal(kinds[i], oldKeys)))
        raise(VEXErr::DB_CORRUPT, __LINE__, "stored items are missing or out of place");
      writeSeal(kinds[i], after[i], newKeys);
    }
  }
  VEXBuffer keepSalt = salt_;
  VEXDBKeys keepKeys = keys_;
  salt_ = newSalt;
  setKeys(newKeys);
  try {
    writeHeader("main", kRoleKdb);
    if (hasReq_) writeHeader("req", kRoleRdb);
    if (hasCrl_) writeHeader("crl", kRoleCrl);
    t.commit();
  } catch (...) {
    salt_ = keepSalt;
    setKeys(keepKeys);
    throw;
  }
}
