// Storage engine of the native key database on real files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "nativedb_testutil.h"
#include "vexdbengine.h"
#include "vexerrors.h"

using namespace nativedb_test;
using Kind = VEXDBItemKind;

namespace {

// Drives VEXDBEngine against real SQLite files in a temporary directory, one fresh set of three
// files per test. A typical test creates the set, inserts records from makeRecord, closes the
// engine by ending a block, and then reopens it to see what reached the disk. Failures are
// compared as codes that errorOf takes from the thrown exception, with 0 for success. Where a
// refused call must leave no trace, the file bytes are read before and after and compared. Damage
// is done through a separate SQLite connection, so the engine learns of it only when it next reads
// the file.
class NativeDbEngine : public ::testing::Test {
 protected:
  std::unique_ptr<VEXDBEngine> create(int64_t expiry = 0) {
    return VEXDBEngine::create(paths, password("secret"), fastOptions(expiry));
  }
  // The returned pointer owns the engine, so a call such as open()->count(...) closes the files
  // again at the end of that statement.
  std::unique_ptr<VEXDBEngine> open(VEXDBEngine::Access a = VEXDBEngine::Access::READ_WRITE,
                                    const std::string& pw = "secret") {
    return VEXDBEngine::open(paths, password(pw), a);
  }
  // Changes one column of one stored row behind the engine's back.
  void tamper(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  TempDir dir;
  // Must stay declared after dir: members are initialised in declaration order, and the paths are
  // built from the directory.
  VEXDBEngine::Paths paths = pathsIn(dir);
};

// Compares everything a caller stores in a record. The id is left out, since the engine assigns
// it.
void expectSame(const VEXDBRecord& a, const VEXDBRecord& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.label, b.label);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_TRUE(a.body == b.body);
  EXPECT_TRUE(a.epki == b.epki);
  EXPECT_TRUE(a.publicKey == b.publicKey);
  EXPECT_TRUE(a.issuerSerial == b.issuerSerial);
  EXPECT_TRUE(a.subject == b.subject);
  EXPECT_TRUE(a.tbs == b.tbs);
}

const Kind kAllKinds[] = {Kind::CRL, Kind::CERT, Kind::KEYCERT, Kind::KEYCERTREQ, Kind::KEY};

TEST_F(NativeDbEngine, CreateCloseReopenKeepsEveryKind) {
  std::vector<VEXDBRecord> stored;
  {
    auto e = create();
    int i = 0;
    for (Kind k : kAllKinds) {
      VEXDBRecord r = makeRecord(k, "item" + std::to_string(i), "s" + std::to_string(i));
      // Only one item can hold the default flag, so just the KEYCERT gets it here; on a second
      // item it would be taken away from the first, and the later comparison would fail.
      r.flags = (k == Kind::KEYCERT) ? (kVEXDBFlagTrusted | kVEXDBFlagDefault) : kVEXDBFlagTrusted;
      EXPECT_GT(e->insert(r), 0);
      // Copied after the insert on purpose: insert fills in r.id, which the look-up after
      // reopening needs.
      stored.push_back(r);
      ++i;
    }
  }
  // The engine is closed by now, so any journal or temporary file left behind would show up in
  // this list.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb"}));
  for (const char* f : {"key.kdb", "key.rdb", "key.crl"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  auto e = open();
  for (const VEXDBRecord& r : stored) {
    auto got = e->get(r.kind, r.id);
    ASSERT_NE(got, nullptr) << r.label;
    expectSame(*got, r);
    EXPECT_EQ(e->count(r.kind), 1);
  }
  EXPECT_TRUE(VEXDBEngine::isNativeDatabaseFile(paths.kdb));
  EXPECT_FALSE(e->isReadOnly());
}

TEST_F(NativeDbEngine, WrongPasswordIsRefused) {
  create();
  EXPECT_EQ(errorOf([&] { open(VEXDBEngine::Access::READ_WRITE, "wrong"); }), VEXErr::DB_INVALID_PASSWORD);
  EXPECT_EQ(errorOf([&] { open(VEXDBEngine::Access::READ_ONLY, ""); }), VEXErr::DB_INVALID_PASSWORD);
  // The right password still works after two refusals, so failed attempts change nothing that a
  // later open depends on.
  EXPECT_EQ(errorOf([&] { open(); }), 0);
}

TEST_F(NativeDbEngine, EmptyPasswordIsAPassword) {
  VEXDBEngine::create(paths, password(""), fastOptions());
  // A set created with an empty password opens with exactly that; the empty string does not stand
  // for "no check".
  EXPECT_EQ(errorOf([&] { open(VEXDBEngine::Access::READ_ONLY, ""); }), 0);
  EXPECT_EQ(errorOf([&] { open(VEXDBEngine::Access::READ_ONLY, "x"); }), VEXErr::DB_INVALID_PASSWORD);
}

TEST_F(NativeDbEngine, CreatingOverAnyExistingFileChangesNothing) {
  // Occupies one of the three names per round. The refusal has to come before any file is created,
  // which is why the directory must still hold a single entry.
  for (int which = 0; which < 3; ++which) {
    TempDir d;
    VEXDBEngine::Paths p = pathsIn(d);
    const std::string* files[3] = {&p.kdb, &p.rdb, &p.crl};
    writeFile(*files[which], "precious");
    EXPECT_EQ(errorOf([&] { VEXDBEngine::create(p, password("pw"), fastOptions()); }),
              VEXErr::DB_ALREADY_EXISTS);
    EXPECT_EQ(readFile(*files[which]), "precious");
    EXPECT_EQ(d.list().size(), 1u) << "nothing else may be created";
  }
  {
    auto e = create();
    VEXDBRecord r = makeRecord(Kind::CERT, "a", "a");
    e->insert(r);
  }
  std::string before = readFile(paths.kdb);
  EXPECT_EQ(errorOf([&] { create(); }), VEXErr::DB_ALREADY_EXISTS);
  // The second create uses the same password, so equal bytes show that the existing set was
  // neither rewritten nor quietly opened and changed.
  EXPECT_EQ(readFile(paths.kdb), before);
  EXPECT_EQ(open()->count(Kind::CERT), 1);
}

TEST_F(NativeDbEngine, MissingAndForeignFiles) {
  EXPECT_EQ(errorOf([&] { open(); }), VEXErr::DB_NOT_EXIST);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"text file", [](const std::string& f) { writeFile(f, "this is not a database at all, just text........................................................................"); }},
      {"empty file", [](const std::string& f) { writeFile(f, ""); }},
      {"other sqlite database",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"sqlite database with our id but no tables",
       [](const std::string& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         // The application id alone does not make a key database: without the engine's own tables
         // the file is refused like any foreign one.
         sqlite3_exec(db, "PRAGMA application_id=1447385156; CREATE TABLE t(x);", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  for (const Case& c : cases) {
    TempDir d;
    VEXDBEngine::Paths p = pathsIn(d);
    c.make(p.kdb);
    std::string before = readFile(p.kdb);
    // Both modes are tried because a read-write open could be tempted to initialise an empty or
    // foreign file; the byte comparison below shows that it does not.
    for (auto a : {VEXDBEngine::Access::READ_ONLY, VEXDBEngine::Access::READ_WRITE})
      EXPECT_EQ(errorOf([&] { VEXDBEngine::open(p, password("pw"), a); }), VEXErr::DB_INVALID_FILE_TYPE)
          << c.what;
    EXPECT_EQ(readFile(p.kdb), before) << c.what;
  }
  // A directory under the name.
  ::mkdir(paths.kdb.c_str(), 0700);
  EXPECT_EQ(errorOf([&] { open(); }), VEXErr::DB_INVALID_FILE_TYPE);
}

TEST_F(NativeDbEngine, CompanionOfAnotherDatabaseIsRefused) {
  create();
  TempDir other;
  VEXDBEngine::Paths op = pathsIn(other);
  // Uses the same password as the first set, so the refusal below must come from the companion
  // belonging to another database and not from a wrong password.
  VEXDBEngine::create(op, password("secret"), fastOptions());
  std::string mine = readFile(paths.rdb);
  writeFile(paths.rdb, readFile(op.rdb));
  EXPECT_EQ(errorOf([&] { open(); }), VEXErr::DB_INVALID_FILE_TYPE);
  // Its own companion with a changed header is noticed too.
  writeFile(paths.rdb, mine);
  // Putting the original companion back makes the set open again, which pins the refusal on the
  // exchanged file.
  EXPECT_EQ(errorOf([&] { open(); }), 0);
  // An edited header in a companion that does belong to the set gives DB_CORRUPT, unlike the
  // foreign companion above with DB_INVALID_FILE_TYPE.
  tamper(paths.crl, "UPDATE vexdb_header SET format = 6");
  EXPECT_EQ(errorOf([&] { open(VEXDBEngine::Access::READ_ONLY); }), VEXErr::DB_CORRUPT);
}

TEST_F(NativeDbEngine, ReadOnlyRefusesEveryWrite) {
  {
    auto e = create();
    VEXDBRecord r = makeRecord(Kind::CERT, "a", "a");
    e->insert(r);
  }
  std::string before = readFile(paths.kdb);
  auto e = open(VEXDBEngine::Access::READ_ONLY);
  EXPECT_TRUE(e->isReadOnly());
  auto r = e->findLabel("a");
  ASSERT_NE(r, nullptr);
  VEXDBRecord n = makeRecord(Kind::CERT, "b", "b");
  EXPECT_EQ(errorOf([&] { e->insert(n); }), VEXErr::DB_WRITE);
  EXPECT_EQ(errorOf([&] { e->update(*r); }), VEXErr::DB_WRITE);
  EXPECT_EQ(errorOf([&] { e->remove(Kind::CERT, r->id); }), VEXErr::DB_WRITE);
  EXPECT_EQ(errorOf([&] { e->setExpiry(5); }), VEXErr::DB_WRITE);
  // The old password is correct here, so the code shows that the read-only mode is what refuses
  // the change.
  EXPECT_EQ(errorOf([&] { e->changePassword(password("secret"), password("n"), nullptr); }), VEXErr::DB_WRITE);
  // The constructor itself throws; a read-only engine never gets as far as a running transaction.
  EXPECT_EQ(errorOf([&] { VEXDBEngine::Transaction t(*e); }), VEXErr::DB_WRITE);
  e.reset();
  EXPECT_EQ(readFile(paths.kdb), before);
  // Files the process may not write still open read-only.
  for (const char* f : {"key.kdb", "key.rdb", "key.crl"}) ::chmod(dir.file(f).c_str(), 0400);
  // Root may open files whatever their mode bits say, so under that user the check would prove
  // nothing.
  if (::geteuid() != 0) {
    EXPECT_EQ(open(VEXDBEngine::Access::READ_ONLY)->count(Kind::CERT), 1);
  }
}

TEST_F(NativeDbEngine, LabelIsUniqueAcrossKindsAndFiles) {
  auto e = create();
  for (Kind first : kAllKinds) {
    TempDir d;
    // A new database for each first kind, since "same" would otherwise still be taken from the
    // round before. Together with the inner loop this covers 25 ordered pairs, equal kinds
    // included.
    auto x = VEXDBEngine::create(pathsIn(d), password("p"), fastOptions());
    VEXDBRecord r = makeRecord(first, "same", "first");
    x->insert(r);
    for (Kind second : kAllKinds) {
      VEXDBRecord s = makeRecord(second, "same", "second");
      EXPECT_EQ(errorOf([&] { x->insert(s); }), VEXErr::DB_DUPLICATE_LABEL)
          << static_cast<int>(first) << " then " << static_cast<int>(second);
    }
    // Renaming another item onto the label is refused too.
    VEXDBRecord other = makeRecord(first == Kind::CERT ? Kind::CRL : Kind::CERT, "other", "o");
    // The second item is a CRL when the first is a CERT and a CERT otherwise, so the rename below
    // clashes across two different kinds every time.
    x->insert(other);
    other.label = "same";
    EXPECT_EQ(errorOf([&] { x->update(other); }), VEXErr::DB_DUPLICATE_LABEL);
    // An item keeps its own label on update.
    r.flags = kVEXDBFlagTrusted;
    // The uniqueness check has to skip the record's own row; otherwise no item could be updated
    // without also being renamed.
    EXPECT_TRUE(x->update(r));
  }
}

TEST_F(NativeDbEngine, DuplicateIndexValues) {
  auto e = create();
  struct Case {
    Kind kind;
    VEXDBIndex index;
    long code;
  } cases[] = {
      {Kind::CERT, VEXDBIndex::TBS, VEXErr::DB_DUPLICATE_UNSIGNED_CERT},
      {Kind::KEYCERT, VEXDBIndex::TBS, VEXErr::DB_DUPLICATE_UNSIGNED_CERT},
      {Kind::CERT, VEXDBIndex::ISSUER_SERIAL, VEXErr::DB_DUPLICATE_ISSUER_SERIAL},
      {Kind::KEYCERT, VEXDBIndex::ISSUER_SERIAL, VEXErr::DB_DUPLICATE_ISSUER_SERIAL},
      {Kind::CRL, VEXDBIndex::TBS, VEXErr::DB_DUPLICATE_UNSIGNED_CRL},
      {Kind::KEYCERTREQ, VEXDBIndex::TBS, VEXErr::DB_DUPLICATE_RECORD_ID},
      {Kind::KEY, VEXDBIndex::PUBLIC_KEY, VEXErr::DB_DUPLICATE_PUBLIC_KEY},
  };
  int n = 0;
  for (const Case& c : cases) {
    // All cases share one engine, so the running number keeps labels and seeds apart: case 0 uses
    // a0 and b0, case 1 uses a1 and b1.
    VEXDBRecord a = makeRecord(c.kind, "a" + std::to_string(n), "a" + std::to_string(n));
    VEXDBRecord b = makeRecord(c.kind, "b" + std::to_string(n), "b" + std::to_string(n));
    VEXDBRecord& bref = b;
    const VEXBuffer& av = a.index(c.index);
    // Copies only the tested value from a to b and leaves the rest as built from b's own seed, so
    // the code can be traced to one index. In case 0, a0 and b0 share just their tbs, and the
    // second insert gives DB_DUPLICATE_UNSIGNED_CERT.
    switch (c.index) {
      case VEXDBIndex::TBS: bref.tbs = av; break;
      case VEXDBIndex::ISSUER_SERIAL: bref.issuerSerial = av; break;
      case VEXDBIndex::PUBLIC_KEY: bref.publicKey = av; break;
      default: break;
    }
    e->insert(a);
    EXPECT_EQ(errorOf([&] { e->insert(b); }), c.code) << n;
    ++n;
  }
  // Public keys and subjects may repeat among certificates.
  VEXDBRecord c1 = makeRecord(Kind::CERT, "c1", "c1"), c2 = makeRecord(Kind::CERT, "c2", "c2");
  c2.publicKey = c1.publicKey;
  c2.subject = c1.subject;
  e->insert(c1);
  // Both values repeat at once and the insert still succeeds. For a bare KEY, by contrast, a
  // repeated public key is refused in the table above.
  EXPECT_EQ(errorOf([&] { e->insert(c2); }), 0);
}

TEST_F(NativeDbEngine, MalformedRecordsAreRefused) {
  auto e = create();
  struct Case {
    const char* what;
    std::function<void(VEXDBRecord&)> change;
    Kind kind;
  } cases[] = {
      {"clear private key", [](VEXDBRecord& r) { r.epki = fakeClearPki("k"); }, Kind::KEYCERT},
      {"clear private key (bare key)", [](VEXDBRecord& r) { r.epki = fakeClearPki("k"); }, Kind::KEY},
      {"garbage key", [](VEXDBRecord& r) { r.epki = bytes("xyz"); }, Kind::KEYCERTREQ},
      {"truncated key", [](VEXDBRecord& r) { r.epki.resize(r.epki.length() - 1); }, Kind::KEY},
      {"key missing", [](VEXDBRecord& r) { r.epki.clear(); }, Kind::KEYCERT},
      {"key on a certificate", [](VEXDBRecord& r) { r.epki = fakeEpki("k"); }, Kind::CERT},
      {"no body", [](VEXDBRecord& r) { r.body.clear(); }, Kind::CRL},
      {"no label", [](VEXDBRecord& r) { r.label.clear(); }, Kind::CERT},
  };
  for (const Case& c : cases) {
    // Starts from a well-formed record and applies a single defect, so INVALID_ARGUMENT can only
    // be due to that change.
    VEXDBRecord r = makeRecord(c.kind, "x", "x");
    c.change(r);
    EXPECT_EQ(errorOf([&] { e->insert(r); }), VEXErr::INVALID_ARGUMENT) << c.what;
  }
  // A refusal must come before anything is stored; a row left behind would show in these counts.
  EXPECT_EQ(e->count(Kind::CERT) + e->count(Kind::KEY) + e->count(Kind::KEYCERT), 0);
}

TEST_F(NativeDbEngine, EveryLookUp) {
  auto e = create();
  VEXDBRecord c1 = makeRecord(Kind::CERT, "c1", "c1");
  VEXDBRecord c2 = makeRecord(Kind::CERT, "c2", "c2");
  // Sharing the subject makes a CERT look-up by SUBJECT ambiguous. It is therefore missing from
  // the table of unique look-ups and is checked through findAll instead.
  c2.subject = c1.subject;
  VEXDBRecord kc = makeRecord(Kind::KEYCERT, "kc", "kc");
  VEXDBRecord rq = makeRecord(Kind::KEYCERTREQ, "rq", "rq");
  VEXDBRecord k = makeRecord(Kind::KEY, "k", "k");
  VEXDBRecord cl = makeRecord(Kind::CRL, "cl", "cl");
  for (VEXDBRecord* r : {&c1, &c2, &kc, &rq, &k, &cl}) e->insert(*r);

  // Unique look-ups per index.
  struct Case {
    Kind kind;
    VEXDBIndex index;
    const VEXDBRecord* want;
  } cases[] = {
      {Kind::CERT, VEXDBIndex::LABEL, &c2},          {Kind::CERT, VEXDBIndex::PUBLIC_KEY, &c1},
      {Kind::CERT, VEXDBIndex::ISSUER_SERIAL, &c2},  {Kind::CERT, VEXDBIndex::TBS, &c1},
      {Kind::KEYCERT, VEXDBIndex::LABEL, &kc},       {Kind::KEYCERT, VEXDBIndex::PUBLIC_KEY, &kc},
      {Kind::KEYCERT, VEXDBIndex::ISSUER_SERIAL, &kc}, {Kind::KEYCERT, VEXDBIndex::SUBJECT, &kc},
      {Kind::KEYCERTREQ, VEXDBIndex::LABEL, &rq},    {Kind::KEYCERTREQ, VEXDBIndex::PUBLIC_KEY, &rq},
      {Kind::KEYCERTREQ, VEXDBIndex::TBS, &rq},      {Kind::KEY, VEXDBIndex::LABEL, &k},
      {Kind::KEY, VEXDBIndex::PUBLIC_KEY, &k},       {Kind::CRL, VEXDBIndex::LABEL, &cl},
      {Kind::CRL, VEXDBIndex::SUBJECT, &cl},         {Kind::CRL, VEXDBIndex::TBS, &cl},
  };
  for (const Case& c : cases) {
    // The label is a string in the record and has to be turned into bytes first; the other indexes
    // already hold the buffer to search for.
    VEXBuffer key = c.index == VEXDBIndex::LABEL ? bytes(c.want->label) : c.want->index(c.index);
    auto got = e->findFirst(c.kind, c.index, key);
    ASSERT_NE(got, nullptr) << c.want->label << " by " << static_cast<int>(c.index);
    expectSame(*got, *c.want);
    // The same value finds nothing under another kind.
    Kind otherKind = c.kind == Kind::CERT ? Kind::KEY : Kind::CERT;
    // Look-ups are confined to the kind asked for: the label "c2" finds a CERT but must give null
    // when searched as a KEY.
    EXPECT_EQ(e->findFirst(otherKind, c.index, key), nullptr);
  }
  EXPECT_EQ(e->findFirst(Kind::CERT, VEXDBIndex::LABEL, bytes("nope")), nullptr);
  // An empty key is an ordinary miss that returns null, not an error.
  EXPECT_EQ(e->findFirst(Kind::CERT, VEXDBIndex::PUBLIC_KEY, VEXBuffer()), nullptr);

  // Non-unique: both certificates of the subject, in insertion order.
  auto all = e->findAll(Kind::CERT, VEXDBIndex::SUBJECT, c1.subject);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].label, "c1");
  EXPECT_EQ(all[1].label, "c2");

  // Label of any kind.
  for (const VEXDBRecord* r : {&c1, &kc, &rq, &k, &cl}) {
    auto got = e->findLabel(r->label);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->kind, r->kind);
  }

  // Iteration per kind in id order, stable across a deletion.
  std::vector<std::string> labels;
  int64_t at = 0;
  // next returns the record with the lowest id above the given one, so starting at 0 begins with
  // the first. The position is only an id, so it stays usable when rows vanish: c1 is returned, c2
  // is removed, and the following call finds nothing, leaving just "c1".
  while (auto r = e->next(Kind::CERT, at)) {
    labels.push_back(r->label);
    at = r->id;
    if (labels.size() == 1) e->remove(Kind::CERT, c2.id);
  }
  EXPECT_EQ(labels, std::vector<std::string>{"c1"});
  // Removing an id that is already gone returns false and does not throw.
  EXPECT_FALSE(e->remove(Kind::CERT, c2.id));
  EXPECT_EQ(e->count(Kind::CERT), 1);
}

TEST_F(NativeDbEngine, DefaultFlagIsHeldByOneItem) {
  auto e = create();
  EXPECT_EQ(e->findDefault(), nullptr);
  VEXDBRecord a = makeRecord(Kind::KEYCERT, "a", "a"), b = makeRecord(Kind::KEYCERT, "b", "b");
  a.flags = kVEXDBFlagDefault | kVEXDBFlagTrusted;
  e->insert(a);
  ASSERT_NE(e->findDefault(), nullptr);
  EXPECT_EQ(e->findDefault()->label, "a");
  b.flags = kVEXDBFlagDefault;
  e->insert(b);
  // Inserting b with the flag takes it away from a in the same step; a caller never has to clear
  // the old default first.
  EXPECT_EQ(e->findDefault()->label, "b");
  // The local record a still carries the flags it was inserted with, so the stored state has to be
  // fetched again.
  auto a2 = e->get(Kind::KEYCERT, a.id);
  EXPECT_EQ(a2->flags, kVEXDBFlagTrusted) << "the trusted flag stays";
  a2->flags |= kVEXDBFlagDefault;
  // An update moves the flag just as an insert does, this time back from b to a.
  e->update(*a2);
  EXPECT_EQ(e->findDefault()->label, "a");
  EXPECT_FALSE(e->get(Kind::KEYCERT, b.id)->isDefault());
}

TEST_F(NativeDbEngine, TamperedRecordsAndHeadersAreDetected) {
  {
    auto e = create();
    VEXDBRecord a = makeRecord(Kind::KEYCERT, "a", "a");
    VEXDBRecord r = makeRecord(Kind::KEYCERTREQ, "r", "r");
    e->insert(a);
    e->insert(r);
  }
  struct Case {
    const char* what;
    const std::string* file;
    const char* sql;
    // The label to search for after the change: the renamed row is looked up as "b", because "a"
    // would simply find nothing and never reach the check.
    const char* label;
  } cases[] = {
      {"key blob", &paths.kdb, "UPDATE vexdb_item SET epki = X'3003300104' WHERE label = 'a'", "a"},
      {"flags", &paths.kdb, "UPDATE vexdb_item SET flags = 3 WHERE label = 'a'", "a"},
      {"label", &paths.kdb, "UPDATE vexdb_item SET label = 'b' WHERE label = 'a'", "b"},
      {"request body", &paths.rdb, "UPDATE vexdb_item SET body = X'3000' WHERE label = 'r'", "r"},
  };
  for (const Case& c : cases) {
    // Every case damages its own copy of all three files, so one change cannot be the reason for
    // the next failure.
    TempDir d;
    VEXDBEngine::Paths p = pathsIn(d);
    for (auto [from, to] : {std::pair{&paths.kdb, &p.kdb}, {&paths.rdb, &p.rdb}, {&paths.crl, &p.crl}})
      writeFile(*to, readFile(*from));
    const std::string& target = c.file == &paths.kdb ? p.kdb : p.rdb;
    tamper(target, c.sql);
    // Opening succeeds despite the changed row, because rows are checked when they are read; only
    // the header is checked at open.
    auto e = VEXDBEngine::open(p, password("secret"), VEXDBEngine::Access::READ_ONLY);
    EXPECT_EQ(errorOf([&] { e->findLabel(c.label); }), VEXErr::DB_CORRUPT) << c.what;
    Kind kind = c.file == &paths.kdb ? Kind::KEYCERT : Kind::KEYCERTREQ;
    // Iteration must notice the damage too, so that a walk over a kind cannot hand out a record
    // that a look-up would refuse.
    EXPECT_EQ(errorOf([&] { e->next(kind, 0); }), VEXErr::DB_CORRUPT) << c.what;
  }
  // Header: a pushed-back expiry is noticed at open.
  tamper(paths.kdb, "UPDATE vexdb_header SET expiry = 1");
  EXPECT_EQ(errorOf([&] { open(); }), VEXErr::DB_CORRUPT);
}

TEST_F(NativeDbEngine, PasswordChangeRekeysEverything) {
  {
    auto e = create();
    for (Kind k : kAllKinds) {
      // Labels come from the numeric value of the kind, such as "l1" for value 1, so later checks
      // can rebuild them from the kind alone.
      VEXDBRecord r = makeRecord(k, "l" + std::to_string(static_cast<int>(k)), std::to_string(static_cast<int>(k)));
      e->insert(r);
    }
  }
  std::string before = readFile(paths.kdb);
  {
    auto e = open();
    // Wrong old password: nothing changes.
    EXPECT_EQ(errorOf([&] { e->changePassword(password("bad"), password("new"), nullptr); }),
              VEXErr::DB_INVALID_PASSWORD);
    // No re-encryptor while keys are stored: refused, nothing changes.
    EXPECT_EQ(errorOf([&] { e->changePassword(password("secret"), password("new"), nullptr); }),
              VEXErr::DB_GENERAL);
    // A re-encryptor that fails half way: rolled back.
    int seen = 0;
    EXPECT_EQ(errorOf([&] {
                e->changePassword(password("secret"), password("new"), [&](VEXDBRecord& r) {
                  // Throws on the third call, when two records have already been handed over. The
                  // exception reaches the caller with its own code, and the work done so far must
                  // be undone.
                  if (++seen == 3) throw VEXException("test", 1, VEXErr::CRYPTO_ENCRYPT);
                });
              }),
              VEXErr::CRYPTO_ENCRYPT);
    EXPECT_NE(e->findLabel("l1"), nullptr) << "still readable under the old keys";
  }
  // Covers all three failed attempts at once: after them the key database file is the same byte
  // for byte.
  EXPECT_EQ(readFile(paths.kdb), before);
  {
    auto e = open();
    int keys = 0;
    e->changePassword(password("secret"), password("new"), [&](VEXDBRecord& r) {
      if (!r.epki.empty()) {
        ++keys;
        // The engine stores what the callback leaves in the record, so a re-encrypted key is
        // passed back by changing r in place.
        r.epki = fakeEpki("re-encrypted " + r.label);
      }
    });
    // Of the five records, KEYCERT, KEYCERTREQ and KEY carry a private key; CERT and CRL do not.
    EXPECT_EQ(keys, 3);
    EXPECT_TRUE(e->findLabel("l2")->epki == fakeEpki("re-encrypted l2"));
  }
  EXPECT_EQ(errorOf([&] { open(VEXDBEngine::Access::READ_ONLY, "secret"); }), VEXErr::DB_INVALID_PASSWORD);
  auto e = open(VEXDBEngine::Access::READ_ONLY, "new");
  for (Kind k : kAllKinds) {
    auto r = e->next(k, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->label, "l" + std::to_string(static_cast<int>(k)));
  }
  EXPECT_TRUE(e->findLabel("l4")->epki == fakeEpki("re-encrypted l4"));
  EXPECT_TRUE(e->checkPassword(password("new")));
  EXPECT_FALSE(e->checkPassword(password("secret")));
}

// A handle keyed before another handle changed the password: every call
// through it fails with "wrong password" and writes nothing, never a record
// under keys the database no longer has.
TEST_F(NativeDbEngine, HandleKeyedBeforeAPasswordChangeIsRefused) {
  VEXDBRecord kept = makeRecord(Kind::CERT, "kept", "kept");
  VEXDBRecord crl = makeRecord(Kind::CRL, "crl", "crl");
  {
    auto e = create();
    e->insert(kept);
    e->insert(crl);
  }
  auto stale = open();
  auto staleRo = open(VEXDBEngine::Access::READ_ONLY);
  // No re-encryptor is needed because only a certificate and a CRL are stored, neither with a
  // private key. The temporary engine closes at the end of the statement, while the two older
  // handles stay open with the old keys.
  open()->changePassword(password("secret"), password("new"), nullptr);
  const std::string kdb = readFile(paths.kdb), rdb = readFile(paths.rdb), crlFile = readFile(paths.crl);

  struct Case {
    const char* what;
    std::function<void(VEXDBEngine&)> call;
  } cases[] = {
      {"insert", [](VEXDBEngine& e) { VEXDBRecord r = makeRecord(Kind::CERT, "new", "new"); e.insert(r); }},
      {"insert into a companion",
       [](VEXDBEngine& e) { VEXDBRecord r = makeRecord(Kind::KEYCERTREQ, "req", "req"); e.insert(r); }},
      {"update", [&](VEXDBEngine& e) { VEXDBRecord r = kept; r.flags = kVEXDBFlagTrusted; e.update(r); }},
      {"remove", [&](VEXDBEngine& e) { e.remove(Kind::CRL, crl.id); }},
      {"expiry", [](VEXDBEngine& e) { e.setExpiry(5); }},
      {"password change", [](VEXDBEngine& e) { e.changePassword(password("secret"), password("x"), nullptr); }},
      {"transaction", [](VEXDBEngine& e) { VEXDBEngine::Transaction t(e); }},
      {"get", [&](VEXDBEngine& e) { e.get(Kind::CERT, kept.id); }},
      {"label", [](VEXDBEngine& e) { e.findLabel("kept"); }},
      {"index", [&](VEXDBEngine& e) { e.findAll(Kind::CERT, VEXDBIndex::SUBJECT, kept.subject); }},
      {"iteration", [](VEXDBEngine& e) { e.next(Kind::CRL, 0); }},
      {"count", [](VEXDBEngine& e) { e.count(Kind::CERT); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { c.call(*stale); }), VEXErr::DB_INVALID_PASSWORD) << c.what;
    long ro = errorOf([&] { c.call(*staleRo); });
    // For a read-only handle two refusals apply to a write, the mode and the outdated keys. Either
    // code is accepted, so the order of the two checks is left open.
    EXPECT_TRUE(ro == VEXErr::DB_INVALID_PASSWORD || ro == VEXErr::DB_WRITE) << c.what << ": " << ro;
  }
  // All three files are compared, since the calls above also aim at the companions with a request
  // and a CRL.
  EXPECT_EQ(readFile(paths.kdb), kdb);
  EXPECT_EQ(readFile(paths.rdb), rdb);
  EXPECT_EQ(readFile(paths.crl), crlFile);
  auto e = open(VEXDBEngine::Access::READ_ONLY, "new");
  EXPECT_NE(e->findLabel("kept"), nullptr);
  EXPECT_EQ(e->count(Kind::CERT), 1);
}

TEST_F(NativeDbEngine, ExpiryIsStoredAndChecked) {
  int64_t now = static_cast<int64_t>(time(nullptr));
  struct Case {
    int64_t expiry;
    // Expiry is a time in seconds and 0 means that the password does not expire. With the other
    // values, now - 10 and 1 lie in the past and count as expired, while now + 3600 is still an
    // hour away.
    bool expired;
  } cases[] = {{0, false}, {now - 10, true}, {now + 3600, false}, {1, true}};
  for (const Case& c : cases) {
    TempDir d;
    VEXDBEngine::Paths p = pathsIn(d);
    VEXDBEngine::create(p, password("pw"), fastOptions(c.expiry));
    auto e = VEXDBEngine::open(p, password("pw"), VEXDBEngine::Access::READ_WRITE);
    EXPECT_EQ(e->getExpiry(), c.expiry);
    EXPECT_EQ(e->isPasswordExpired(), c.expired) << c.expiry;
    e->setExpiry(0);
    // Closed before reopening, so the 0 read next comes from the file and not from the memory of
    // this engine.
    e.reset();
    e = VEXDBEngine::open(p, password("pw"), VEXDBEngine::Access::READ_ONLY);
    EXPECT_EQ(e->getExpiry(), 0);
    EXPECT_FALSE(e->isPasswordExpired());
  }
}

TEST_F(NativeDbEngine, TransactionsCommitAllOrNothing) {
  auto e = create();
  {
    // Never committed: leaving the block destroys the transaction and rolls back all three
    // inserts, so the count below is 0.
    VEXDBEngine::Transaction t(*e);
    for (int i = 0; i < 3; ++i) {
      VEXDBRecord r = makeRecord(Kind::CERT, "t" + std::to_string(i), "t" + std::to_string(i));
      e->insert(r);
    }
  }
  EXPECT_EQ(e->count(Kind::CERT), 0);
  {
    VEXDBEngine::Transaction t(*e);
    VEXDBRecord a = makeRecord(Kind::CERT, "a", "a");
    e->insert(a);
    // A CRL that clashes with the label of a CERT, so the failing step concerns another kind than
    // the one already inserted.
    VEXDBRecord dup = makeRecord(Kind::CRL, "a", "d");
    EXPECT_EQ(errorOf([&] { e->insert(dup); }), VEXErr::DB_DUPLICATE_LABEL);
    // The failed step spoils the whole transaction: nothing more joins it.
    VEXDBRecord b = makeRecord(Kind::CERT, "b", "b");
    // Nothing is wrong with b itself; it is refused with DB_WRITE because the transaction has
    // already failed. Callers have to start a new one after any error.
    EXPECT_EQ(errorOf([&] { e->insert(b); }), VEXErr::DB_WRITE);
    EXPECT_EQ(errorOf([&] { t.commit(); }), VEXErr::DB_WRITE);
  }
  // The insert of a had succeeded, yet it is gone as well, since the commit was refused.
  EXPECT_EQ(e->count(Kind::CERT), 0);
  {
    VEXDBEngine::Transaction t(*e);
    // The two kinds are kept in different files, so this commit has to carry both files together.
    VEXDBRecord a = makeRecord(Kind::CERT, "a", "a"), kr = makeRecord(Kind::KEYCERTREQ, "r", "r");
    e->insert(a);
    e->insert(kr);
    t.commit();
  }
  EXPECT_EQ(e->count(Kind::CERT), 1);
  EXPECT_EQ(e->count(Kind::KEYCERTREQ), 1);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb"}))
      << "no journal left beside the files";
}

TEST_F(NativeDbEngine, MissingCompanion) {
  {
    auto e = create();
    VEXDBRecord c = makeRecord(Kind::CRL, "c", "c");
    e->insert(c);
  }
  ::unlink(paths.crl.c_str());
  {
    auto e = open(VEXDBEngine::Access::READ_ONLY);
    // A read-only open tolerates the missing companion and reports its kind as absent. Asking for
    // that kind fails, while the kinds in the other files still work.
    EXPECT_FALSE(e->hasKind(Kind::CRL));
    EXPECT_EQ(errorOf([&] { e->next(Kind::CRL, 0); }), VEXErr::DB_TABLE_NOT_FOUND);
    EXPECT_EQ(e->count(Kind::CERT), 0);
  }
  EXPECT_FALSE(::access(paths.crl.c_str(), F_OK) == 0) << "read-only open creates nothing";
  {
    // A read-write open creates the missing file anew. The CRL stored earlier went with the
    // deleted file, so the count starts at 0.
    auto e = open();
    EXPECT_EQ(e->count(Kind::CRL), 0);
    VEXDBRecord c = makeRecord(Kind::CRL, "c2", "c2");
    e->insert(c);
  }
  EXPECT_EQ(open(VEXDBEngine::Access::READ_ONLY)->count(Kind::CRL), 1);
  // An empty companion (a crash right after it was claimed) is rebuilt.
  ::unlink(paths.rdb.c_str());
  writeFile(paths.rdb, "");
  // An empty companion is filled in again, whereas an empty key database file is refused as
  // DB_INVALID_FILE_TYPE.
  EXPECT_EQ(open()->count(Kind::KEYCERTREQ), 0);
}

TEST_F(NativeDbEngine, OneEngineSharedByThreads) {
  auto e = create();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads are running. The
    // rest is captured by reference, which holds since the threads are joined before those
    // variables go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        std::string label = "t" + std::to_string(t) + "-" + std::to_string(i);
        // Odd numbers become certificates and even ones requests, so each thread adds 20 of either
        // kind and keeps switching between two files.
        VEXDBRecord r = makeRecord(i % 2 ? Kind::CERT : Kind::KEYCERTREQ, label, label);
        if (errorOf([&] { e->insert(r); }) != 0) ++failures;
        // An insert must be visible to its own thread as soon as it returns, whatever the other
        // threads are writing.
        if (e->findLabel(label) == nullptr) ++failures;
        // Walks the certificates while others insert more. The position only moves up, so the walk
        // ends once it catches up with the highest id.
        int64_t at = 0;
        while (auto x = e->next(Kind::CERT, at)) at = x->id;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads with 40 inserts each give 160 records; the labels run from t0-0 to t3-39, so none
  // collide.
  EXPECT_EQ(e->count(Kind::CERT) + e->count(Kind::KEYCERTREQ), 160);
}

TEST(NativeDbEpkiShape, TagInspection) {
  EXPECT_TRUE(vexdb_isEncryptedPrivateKeyInfo(fakeEpki("x")));
  EXPECT_FALSE(vexdb_isEncryptedPrivateKeyInfo(fakeClearPki("x")));
  EXPECT_FALSE(vexdb_isEncryptedPrivateKeyInfo(VEXBuffer()));
  // The outer element announces 5 bytes of content but only 2 follow, so the check has to compare
  // the length with what is really there.
  EXPECT_FALSE(vexdb_isEncryptedPrivateKeyInfo(bytes(std::string("\x30\x05\x30\x03", 4))));
  // The four length bytes announce 4294967295 bytes with only 2 present; adding an offset to that
  // in 32 bits would wrap around. The explicit size 8 keeps the final zero byte in the string.
  EXPECT_FALSE(vexdb_isEncryptedPrivateKeyInfo(bytes(std::string("\x30\x84\xff\xff\xff\xff\x30\x00", 8))));
}

}  // namespace
