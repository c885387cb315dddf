// Storage engine of the native key database. One key database is a set of
// three SQLite files with one schema of ours (vex8cms/doc/native-database.md):
// the key database (certificates, key+certificate items, bare keys), its
// request database (certificate requests with their key pairs) and its CRL
// database. The engine keeps them on one connection (the companions attached)
// so that a change touching several files commits atomically.
//
// Every write runs in a transaction (rollback journal in DELETE mode,
// synchronous FULL), every record and each file header carry an HMAC under a
// key derived from the password, each item kind a seal over its whole set of
// records (vexdbseal.h), and the password itself is checked against a stored
// verifier. Private keys reach the engine only encrypted
// (EncryptedPrivateKeyInfo); a clear PrivateKeyInfo is refused.
//
// Failures raise VEXDBException with the 574xxx numbers of vexerrors.h
// (VEXKRYException 572xxx for a failing crypto primitive, VEXException
// VEXErr::INVALID_ARGUMENT for a record the engine refuses).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vexbuffer.h"
#include "vexdbkeys.h"
#include "vexdbrecord.h"
#include "vexdbseal.h"

struct sqlite3;
struct sqlite3_stmt;

class VEXDBEngine {
 public:
  struct Paths {
    std::string kdb;  // key database
    std::string rdb;  // request database
    std::string crl;  // CRL database
  };
  enum class Access { READ_ONLY, READ_WRITE };
  struct CreateOptions {
    int64_t expiry = 0;  // password expiry, seconds since 1970; 0 none
    uint8_t format = kFormatStandard;
    uint32_t iterations = VEXDBKeys::kDefaultIterations;
    // The set stays unfinished until completeCreation(): the creator adds its
    // first content in between, and nobody sees the set before it is whole.
    bool completeLater = false;
  };
  static constexpr uint8_t kFormatStandard = 1;
  static constexpr uint8_t kFormatFIPS = 6;
  // How long a connection waits for another's lock before SQLite reports
  // busy. The opening connection (and the clean-ups it runs, which are only
  // worth doing when nobody is writing) waits kBusyTimeoutMs: the library
  // retries a busy open once after a pause of its own, and a long wait here
  // would stretch that contract. Once open, a handle waits kBusyWaitMs on
  // every statement: a reader is shut out only while another handle commits
  // (well under a second even for a large change), a writer for the whole of
  // another writer's transaction (a large import takes seconds); longer than
  // that the other side is holding the lock open, and the caller is better
  // told the database is busy than kept waiting.
  static constexpr int kBusyTimeoutMs = 100;
  static constexpr int kBusyWaitMs = 5000;

  // Creates the three files (mode 0600), each written whole before its name
  // appears, marked unfinished until the creation completes (see
  // completeCreation). Files that a killed creation left unfinished under the
  // names are replaced; VEXErr::DB_ALREADY_EXISTS when a name holds anything else (nothing is
  // touched then).
  static std::unique_ptr<VEXDBEngine> create(const Paths& paths, const VEXBuffer& password,
                                             const CreateOptions& options);
  // Ends a creation: the unfinished marks go in one commit over the three
  // files, and from then on the set opens. Called outside any transaction;
  // nothing to do on a set that is complete. An engine destroyed before its
  // creation completed removes the files it made.
  void completeCreation();
  // The journals SQLite may have left beside the files of a set: each file's
  // "-journal" and the key database's super-journals. Names that exist only.
  static std::vector<std::string> journalFiles(const Paths& paths);
  // Opens an existing set: VEXErr::DB_NOT_EXIST missing key database, VEXErr::DB_INVALID_FILE_TYPE not ours (also
  // an unfinished set, and read-only a file in WAL mode, which SQLite could
  // read only by making files beside it), VEXErr::DB_INVALID_PASSWORD wrong password, VEXErr::DB_CORRUPT
  // header tampered, VEXErr::DB_BUSY busy. A missing companion is created when opened
  // read-write; read-only, its item kinds raise VEXErr::DB_TABLE_NOT_FOUND.
  static std::unique_ptr<VEXDBEngine> open(const Paths& paths, const VEXBuffer& password,
                                           Access access);
  // True when the file starts like a database of ours (no password needed).
  static bool isNativeDatabaseFile(const std::string& path);
  // Salt and set id of a key database file, read without the password (the
  // stash key is derived from them). Raises like open.
  static void readPublicHeader(const std::string& kdbPath, VEXBuffer& salt, VEXBuffer& setId);

  ~VEXDBEngine();
  VEXDBEngine(const VEXDBEngine&) = delete;
  VEXDBEngine& operator=(const VEXDBEngine&) = delete;

  // The wait of this handle's statements for another's lock (kBusyWaitMs
  // from open); a caller that would rather hear of a busy database at once
  // may shorten it.
  void setBusyWait(int ms);

  bool isReadOnly() const { return readOnly_; }
  const Paths& paths() const { return paths_; }
  uint8_t getFormat() const { return format_; }
  int64_t getExpiry() const { return expiry_; }
  void setExpiry(int64_t expiry);
  // Expiry set and reached.
  bool isPasswordExpired() const;
  // Does the password open this database? (derives the keys once).
  bool checkPassword(const VEXBuffer& password) const;
  bool hasKind(VEXDBItemKind kind) const;

  // Stores a new record and sets record.id. VEXErr::DB_DUPLICATE_LABEL label in
  // use anywhere in the set, VEXErr::DB_DUPLICATE_UNSIGNED_CERT (certificate)
  // or VEXErr::DB_DUPLICATE_UNSIGNED_CRL (CRL) same to-be-signed part,
  // VEXErr::DB_DUPLICATE_ISSUER_SERIAL same issuer and serial number,
  // VEXErr::INVALID_ARGUMENT a record that is malformed for its kind or holds a
  // clear private key, VEXErr::DB_WRITE read-only.
  // A record with the default flag turns the flag off on every other record.
  int64_t insert(VEXDBRecord& record);
  // Replaces the stored record with record.id (same kind); false when there is
  // none. Same checks as insert.
  bool update(const VEXDBRecord& record);
  // False when there is no such record.
  bool remove(VEXDBItemKind kind, int64_t id);

  // Look-ups check the record MAC of what they find. They do not prove that
  // nothing is missing (that would mean reading the whole kind at every
  // miss); walks do.
  std::unique_ptr<VEXDBRecord> get(VEXDBItemKind kind, int64_t id) const;
  // First record (lowest id) of the kind whose index equals value.
  std::unique_ptr<VEXDBRecord> findFirst(VEXDBItemKind kind, VEXDBIndex index,
                                         const VEXBuffer& value) const;
  std::vector<VEXDBRecord> findAll(VEXDBItemKind kind, VEXDBIndex index,
                                   const VEXBuffer& value) const;
  // The record of any kind holding the label.
  std::unique_ptr<VEXDBRecord> findLabel(std::string_view label) const;
  // Iteration in id order: the first record of the kind with id > afterId
  // (no set check; listings walk with the overload below).
  std::unique_ptr<VEXDBRecord> next(VEXDBItemKind kind, int64_t afterId) const;
  // The records one iteration over a kind has handed out, as a seal, and
  // the next few read ahead of the caller. A walk reads its records in
  // chunks of kWalkChunk, each chunk one run of one cached statement in one
  // read transaction: per record that leaves one row step and the MAC check,
  // and no transaction or statement of its own. The transaction ends with
  // the chunk, so a walk the caller pauses or drops holds no lock.
  struct Walk {
    VEXDBSeal seen;

   private:
    friend class VEXDBEngine;
    std::vector<std::unique_ptr<VEXDBRecord>> ahead;  // read, MAC checked, not yet handed out
    size_t pos = 0;                                   // next of ahead to hand out
    int64_t handed = 0;                               // id of the last record handed out
    VEXDBItemKind kind = VEXDBItemKind::CERT;
    bool labelsOnly = false;  // records carry id, kind, flags and label only
  };
  static constexpr size_t kWalkChunk = 256;
  // Iteration that also proves the set complete: walk from afterId 0 with one
  // Walk; at the end of the kind (null) the records handed out must be the
  // stored set (574019 when one is missing, was moved in from elsewhere or
  // is an older copy). Records another handle changed between the steps are
  // no fault; a record read ahead is handed out as it was read (its MAC
  // checked then), and the set check at the end decides on the set as it is
  // at the end. A record that fails its MAC ends the chunk before it and
  // raises when the walk reaches it, as it would one step at a time.
  std::unique_ptr<VEXDBRecord> next(VEXDBItemKind kind, int64_t afterId, Walk& walk) const;
  // Every label of a kind in id order, with the set check of the walk above.
  // Each label is read with its record's head MAC (kind, flags, label and
  // the record MAC under the key) from the walk index alone, so the listing
  // never reads certificates or keys; files older than the head MACs are
  // walked record by record. The callback runs with no lock held.
  void forEachLabel(VEXDBItemKind kind, const std::function<void(const std::string&)>& each) const;
  // The record carrying the default flag, if any.
  std::unique_ptr<VEXDBRecord> findDefault() const;
  int64_t count(VEXDBItemKind kind) const;

  // Changes the password of all three files in one transaction: new salt,
  // verifier and MACs. The rewriter sees every record (with the old keys
  // verified) and may replace its private key with one re-encrypted under the
  // new password; label, kind and id must stay. VEXErr::DB_INVALID_PASSWORD
  // wrong old password.
  using Rewriter = std::function<void(VEXDBRecord&)>;
  void changePassword(const VEXBuffer& oldPassword, const VEXBuffer& newPassword,
                      const Rewriter& rewriter);

  // A write transaction spanning several engine calls; rolled back unless
  // commit() is called. Holds the engine's lock for its life. Nests.
  // It takes the key database's write lock before it reads anything (all
  // files' with allFiles), waiting for another writer up to the busy wait:
  // so every writer of the set queues on that one lock, and none holds the
  // write lock of one file while it waits for another writer's on another.
  class Transaction {
   public:
    // allFiles: take the write lock of every file of the set at once.
    explicit Transaction(VEXDBEngine& engine, bool allFiles = false);
    ~Transaction();
    void commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

   private:
    VEXDBEngine& e_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool done_ = false;
  };

 private:
  class Stmt;
  class ReadScope;
  VEXDBEngine(const Paths& paths, bool readOnly);

  static const char* schemaOf(VEXDBItemKind kind);
  void openConnection(const std::string& path, int flags);
  void attach(const std::string& path, const char* schema);
  void configure(const char* schema);
  void createSchema(const char* schema, int role);
  // One file's header as stored.
  struct Header {
    VEXBuffer setId, salt, verifier, mac;
    int64_t version = 0, iterations = 0, expiry = 0, format = 0;
  };
  // A companion attached at open; fresh: just claimed, its schema not made.
  struct AttachedFile {
    const char* schema;
    int role;
    bool fresh;
  };
  Header readHeader(const char* schema, int role) const;
  void keyFrom(const Header& h, const VEXBuffer& password);
  bool isKeyedTo(const Header& h) const;
  void checkHeader(const Header& h, int role) const;
  void checkSet(const VEXBuffer& password, const std::vector<AttachedFile>& files);
  void writeHeader(const char* schema, int role);
  void setKeys(const VEXDBKeys& keys);
  void checkKeying() const;
  VEXBuffer headerMac(int role, int64_t version) const;
  void createSeals(const char* schema, int role);
  void upgradeFile(const char* schema, int role, int64_t from);
  void createWalkIndex(const char* schema);
  VEXDBSeal readSeal(VEXDBItemKind kind, const VEXDBKeys& keys) const;
  void writeSeal(VEXDBItemKind kind, const VEXDBSeal& seal, const VEXDBKeys& keys);
  bool matchesSeal(VEXDBItemKind kind) const;
  sqlite3_stmt* prepare(const std::string& sql) const;
  void exec(const char* sql) const;
  void requireKind(VEXDBItemKind kind) const;
  void requireWritable() const;
  void checkRecord(const VEXDBRecord& r) const;
  void checkUnique(const VEXDBRecord& r) const;
  VEXBuffer recordMac(const VEXDBRecord& r, const VEXDBKeys& keys) const;
  VEXBuffer headMac(int64_t id, const VEXDBRecord& r, const VEXBuffer& mac, const VEXDBKeys& keys) const;
  void headMacInto(VEXDBKeys::MacStream& m, int64_t id, int kind, int64_t flags, const void* label,
                   size_t labelLength, const void* mac, size_t macLength, uint8_t* out) const;
  VEXBuffer memberOf(sqlite3_stmt* st, const VEXDBKeys& keys) const;
  std::unique_ptr<VEXDBRecord> readRow(sqlite3_stmt* st, const VEXDBKeys& keys,
                                       VEXBuffer* storedMac = nullptr) const;
  // readRow without the MAC check: the row as stored and its MAC column.
  std::unique_ptr<VEXDBRecord> decodeRow(sqlite3_stmt* st, VEXBuffer& storedMac) const;
  // recordMac of a row of kColumns, taken from the columns in place.
  VEXBuffer rowMac(sqlite3_stmt* st, const VEXDBKeys& keys) const;
  void fillWalk(VEXDBItemKind kind, int64_t afterId, Walk& walk) const;
  static constexpr size_t kLabelChunk = 1024;
  bool readLabels(VEXDBItemKind kind, int64_t& afterId, VEXDBKeys::MacStream& m, VEXDBSeal& seen,
                  std::vector<std::string>& labels) const;
  std::unique_ptr<VEXDBRecord> nextRow(VEXDBItemKind kind, int64_t afterId, VEXBuffer* mac) const;
  VEXBuffer writeRow(const VEXDBRecord& r, int64_t id, bool isInsert, const VEXDBKeys& keys);
  bool storedMember(VEXDBItemKind kind, int64_t id, VEXBuffer& member) const;
  int64_t nextId(VEXDBItemKind kind) const;
  int64_t storeRow(const VEXDBRecord& r, bool isInsert);
  void clearOtherDefaults(int64_t keepId, VEXDBItemKind keepKind);
  std::vector<VEXDBRecord> query(const std::string& sql, VEXDBItemKind kind,
                                 const VEXBuffer* value, size_t limit) const;
  int control(const char* sql) const;
  void begin(bool allFiles, bool writing);
  void reserve(const char* schema);
  void sweepSuperJournals();
  static void recoverHotJournals(const Paths& paths);
  // Creation: the files' first contents, the removal of a killed creation's
  // files, and the refusal of a set whose creation has not finished.
  std::vector<std::string> newFileImages() const;
  static void takeBackUnfinished(const Paths& paths);
  void refuseUnfinished(const char* schema);
  void removeUnfinishedFiles();
  void releaseCreationLocks();
  void commit();
  void abort();

  Paths paths_;
  bool readOnly_;
  bool hasReq_ = false;
  bool hasCrl_ = false;
  sqlite3* db_ = nullptr;
  mutable std::recursive_mutex mutex_;
  int busyWaitMs_ = kBusyTimeoutMs;  // as set on db_
  int txDepth_ = 0;
  bool aborted_ = false;
  // Header values, the same in the three files.
  VEXBuffer setId_;
  VEXBuffer salt_;
  uint32_t iterations_ = VEXDBKeys::kDefaultIterations;
  int64_t expiry_ = 0;
  uint8_t format_ = kFormatStandard;
  int64_t version_ = 0;  // of the files; 1: without seals, only ever read
  VEXDBKeys keys_;
  VEXBuffer verifier_;  // keys_.verifier(setId_), what the header must hold
  // Set once the keys are known to fit the stored header; from then on every
  // transaction checks that they still do.
  bool keyed_ = false;
  mutable std::vector<std::pair<std::string, sqlite3_stmt*>> cache_;
  // While a creation has not completed: each file made, with the descriptor
  // holding its creation lock (flock), which tells a live creator from a
  // killed one.
  std::vector<std::pair<std::string, int>> creationFiles_;
};

// True when der is an EncryptedPrivateKeyInfo by its outer shape (a SEQUENCE
// whose first member is the AlgorithmIdentifier SEQUENCE), false for a clear
// PrivateKeyInfo (first member the INTEGER version) or anything else.
bool vexdb_isEncryptedPrivateKeyInfo(const VEXBuffer& der);
