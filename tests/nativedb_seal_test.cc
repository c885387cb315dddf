// The set check of the native key database: a walk over a kind proves that
// it handed out every stored record of the kind, whatever was done to the
// files behind the engine's back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>

#include "nativedb_testutil.h"
#include "vexdbengine.h"
#include "vexdbkeys.h"
#include "vexerrors.h"

using namespace nativedb_test;
using Kind = VEXDBItemKind;

namespace {

const Kind kAllKinds[] = {Kind::CRL, Kind::CERT, Kind::KEYCERT, Kind::KEYCERTREQ, Kind::KEY};

std::string labelOf(Kind k, const char* which) { return "k" + std::to_string(static_cast<int>(k)) + "-" + which; }

// Runs SQL on one file with the SQLite C API, as anyone who can write the
// file could.
void runSql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string text = err != nullptr ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text << "\n" << sql;
}

// A whole walk over one kind: the labels, or the error number it ends with.
long walkAll(const VEXDBEngine& e, Kind kind, std::vector<std::string>* labels = nullptr) {
  return errorOf([&] {
    VEXDBEngine::Walk walk;
    int64_t at = 0;
    while (auto r = e.next(kind, at, walk)) {
      at = r->id;
      if (labels != nullptr) labels->push_back(r->label);
    }
  });
}

// The label listing, which reads the walk index alone.
long listLabels(const VEXDBEngine& e, Kind kind, std::vector<std::string>* labels = nullptr) {
  return errorOf([&] {
    e.forEachLabel(kind, [labels](const std::string& label) {
      if (labels != nullptr) labels->push_back(label);
    });
  });
}

class NativeDbSeal : public ::testing::Test {
 protected:
  // Two records of every kind: k<kind>-a and k<kind>-b.
  void SetUp() override {
    auto e = VEXDBEngine::create(paths, password("secret"), fastOptions());
    for (Kind k : kAllKinds)
      for (const char* w : {"a", "b"}) {
        VEXDBRecord r = makeRecord(k, labelOf(k, w), labelOf(k, w));
        e->insert(r);
      }
  }
  std::unique_ptr<VEXDBEngine> open(VEXDBEngine::Access a = VEXDBEngine::Access::READ_ONLY,
                                    const VEXDBEngine::Paths* p = nullptr) {
    return VEXDBEngine::open(p != nullptr ? *p : paths, password("secret"), a);
  }
  const std::string& fileOf(Kind k, const VEXDBEngine::Paths& p) const {
    return k == Kind::CRL ? p.crl : k == Kind::KEYCERTREQ ? p.rdb : p.kdb;
  }

  TempDir dir;
  VEXDBEngine::Paths paths = pathsIn(dir);
};

TEST_F(NativeDbSeal, IntactSetWalksInFull) {
  auto e = open();
  for (Kind k : kAllKinds) {
    std::vector<std::string> labels;
    EXPECT_EQ(walkAll(*e, k, &labels), 0);
    EXPECT_EQ(labels, (std::vector<std::string>{labelOf(k, "a"), labelOf(k, "b")}));
  }
}

TEST_F(NativeDbSeal, WalksNoticeRecordsTakenOrMoved) {
  struct Case {
    const char* what;
    Kind file;           // the file the SQL runs on (by a kind it holds)
    std::string sql;     // "@KDB" stands for the key database's path
    std::set<Kind> hit;  // the kinds whose walk must fail
  } cases[] = {
      {"certificate deleted", Kind::CERT, "DELETE FROM vexdb_item WHERE label = 'k1-a'", {Kind::CERT}},
      {"request deleted", Kind::KEYCERTREQ, "DELETE FROM vexdb_item WHERE label = 'k3-b'", {Kind::KEYCERTREQ}},
      {"CRL deleted", Kind::CRL, "DELETE FROM vexdb_item WHERE label = 'k0-a'", {Kind::CRL}},
      {"every bare key deleted", Kind::KEY, "DELETE FROM vexdb_item WHERE kind = 4", {Kind::KEY}},
      {"every row of the key database deleted", Kind::CERT, "DELETE FROM vexdb_item",
       {Kind::CERT, Kind::KEYCERT, Kind::KEY}},
      {"CRL moved into the key database", Kind::CRL,
       "ATTACH '@KDB' AS k; INSERT INTO k.vexdb_item(kind, label, flags, body, epki, pubkey, issuer_serial,"
       " subject, tbs, mac) SELECT kind, label, flags, body, epki, pubkey, issuer_serial, subject, tbs, mac"
       " FROM vexdb_item WHERE label = 'k0-a';"
       " DELETE FROM vexdb_item WHERE label = 'k0-a'",
       {Kind::CRL}},
      {"certificate relabelled a key+certificate item", Kind::CERT,
       "UPDATE vexdb_item SET kind = 2 WHERE label = 'k1-b'", {Kind::CERT, Kind::KEYCERT}},
      {"two records trade ids", Kind::KEY,
       "CREATE TEMP TABLE ids AS SELECT label, id FROM vexdb_item WHERE kind = 4;"
       " UPDATE vexdb_item SET id = -id WHERE kind = 4;"
       " UPDATE vexdb_item SET id = (SELECT id FROM ids WHERE label = 'k4-b') WHERE label = 'k4-a';"
       " UPDATE vexdb_item SET id = (SELECT id FROM ids WHERE label = 'k4-a') WHERE label = 'k4-b'",
       {Kind::KEY}},
      {"seal deleted", Kind::CERT, "DELETE FROM vexdb_seal WHERE kind = 1", {Kind::CERT}},
      {"seal of another kind copied over", Kind::CERT,
       "UPDATE vexdb_seal SET items = 2, digest = (SELECT digest FROM vexdb_seal WHERE kind = 2),"
       " mac = (SELECT mac FROM vexdb_seal WHERE kind = 2) WHERE kind = 1",
       {Kind::CERT}},
      {"seal count raised", Kind::CRL, "UPDATE vexdb_seal SET items = 3", {Kind::CRL}},
      // The index walks use is pointed at a copy without one record: the row
      // stays in the table, the index no longer reaches it.
      {"index without a record", Kind::CRL,
       "CREATE INDEX damaged ON vexdb_item(kind, id, label, flags, mac, head_mac) WHERE label != 'k0-b';"
       " PRAGMA writable_schema = ON;"
       " UPDATE sqlite_schema SET rootpage = (SELECT rootpage FROM sqlite_schema WHERE name = 'damaged')"
       " WHERE name = 'vexdb_item_walk'; DELETE FROM sqlite_schema WHERE name = 'damaged'",
       {Kind::CRL}},
  };
  for (const Case& c : cases) {
    TempDir d;
    VEXDBEngine::Paths p = pathsIn(d);
    for (auto [from, to] : {std::pair{&paths.kdb, &p.kdb}, {&paths.rdb, &p.rdb}, {&paths.crl, &p.crl}})
      writeFile(*to, readFile(*from));
    std::string sql = c.sql;
    if (size_t at = sql.find("@KDB"); at != std::string::npos) sql.replace(at, 4, p.kdb);
    runSql(fileOf(c.file, p), sql);
    for (auto access : {VEXDBEngine::Access::READ_ONLY, VEXDBEngine::Access::READ_WRITE}) {
      auto e = open(access, &p);
      for (Kind k : kAllKinds) {
        EXPECT_EQ(walkAll(*e, k), c.hit.count(k) ? VEXErr::DB_CORRUPT : 0)
            << c.what << ", walk of kind " << static_cast<int>(k);
        EXPECT_EQ(listLabels(*e, k), c.hit.count(k) ? VEXErr::DB_CORRUPT : 0)
            << c.what << ", label listing of kind " << static_cast<int>(k);
      }
    }
  }
}

// An older copy of a record checks out by itself (its MAC is genuine); only
// the set shows it is not the current one.
TEST_F(NativeDbSeal, AnOlderCopyOfARecordIsNoticed) {
  const std::string saved = dir.file("saved.db");
  runSql(paths.kdb, "ATTACH '" + saved + "' AS s; CREATE TABLE s.row AS SELECT * FROM vexdb_item WHERE label = 'k1-a'");
  {
    auto e = open(VEXDBEngine::Access::READ_WRITE);
    auto r = e->findLabel("k1-a");
    ASSERT_NE(r, nullptr);
    r->flags = kVEXDBFlagTrusted;
    ASSERT_TRUE(e->update(*r));
  }
  runSql(paths.kdb, "ATTACH '" + saved + "' AS s; DELETE FROM vexdb_item WHERE label = 'k1-a';"
                    " INSERT INTO vexdb_item SELECT * FROM s.row");
  auto e = open();
  auto old = e->findLabel("k1-a");
  ASSERT_NE(old, nullptr);
  EXPECT_FALSE(old->isTrusted()) << "the older copy reads back";
  EXPECT_EQ(walkAll(*e, Kind::CERT), VEXErr::DB_CORRUPT);
  EXPECT_EQ(listLabels(*e, Kind::CERT), VEXErr::DB_CORRUPT);
}

// Changes between the steps of a walk, through another handle or the
// walking one, are no damage: the walk ends on the set as it is then.
TEST_F(NativeDbSeal, WalkRacingChangesEndsCleanly) {
  auto walker = open(VEXDBEngine::Access::READ_WRITE);
  auto other = open(VEXDBEngine::Access::READ_WRITE);
  struct Step {
    const char* what;
    std::function<void(int)> change;  // called before each of the first steps
  } steps[] = {
      {"other inserts",
       [&](int i) {
         VEXDBRecord r = makeRecord(Kind::CERT, "o" + std::to_string(i), "o" + std::to_string(i));
         other->insert(r);
       }},
      {"other removes", [&](int) { if (auto r = other->next(Kind::CERT, 0)) other->remove(Kind::CERT, r->id); }},
      {"walker inserts",
       [&](int i) {
         VEXDBRecord r = makeRecord(Kind::CERT, "w" + std::to_string(i), "w" + std::to_string(i));
         walker->insert(r);
       }},
      {"other updates",
       [&](int) {
         if (auto r = other->next(Kind::CERT, 0)) {
           r->flags ^= kVEXDBFlagTrusted;
           other->update(*r);
         }
       }},
  };
  for (const Step& s : steps) {
    long code = errorOf([&] {
      VEXDBEngine::Walk walk;
      int64_t at = 0;
      for (int i = 0;; ++i) {
        if (i < 3) s.change(i);
        auto r = walker->next(Kind::CERT, at, walk);
        if (r == nullptr) break;
        at = r->id;
      }
    });
    EXPECT_EQ(code, 0) << s.what;
  }
  EXPECT_EQ(walkAll(*walker, Kind::CERT), 0);
}

// A write reads its kind's seal to move it: a seal changed behind the
// engine's back must not be taken over and MACed anew, which would make the
// change it hides look genuine.
TEST_F(NativeDbSeal, WritesOverADamagedSealAreRefused) {
  runSql(paths.kdb, "DELETE FROM vexdb_item WHERE label = 'k1-a'; UPDATE vexdb_seal SET items = 1 WHERE kind = 1");
  const std::string kdb = readFile(paths.kdb);
  auto e = open(VEXDBEngine::Access::READ_WRITE);
  auto b = e->findLabel("k1-b");
  ASSERT_NE(b, nullptr);
  struct Case {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"insert", [&] { VEXDBRecord r = makeRecord(Kind::CERT, "n", "n"); e->insert(r); }},
      {"update", [&] { VEXDBRecord r = *b; r.flags = kVEXDBFlagTrusted; e->update(r); }},
      {"remove", [&] { e->remove(Kind::CERT, b->id); }},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.write), VEXErr::DB_CORRUPT) << c.what;
  EXPECT_EQ(walkAll(*e, Kind::CERT), VEXErr::DB_CORRUPT);
  e.reset();
  EXPECT_EQ(readFile(paths.kdb), kdb);
}

TEST_F(NativeDbSeal, PasswordChangeRefusesAnIncompleteSet) {
  runSql(paths.crl, "DELETE FROM vexdb_item WHERE label = 'k0-b'");
  const std::string kdb = readFile(paths.kdb), crl = readFile(paths.crl);
  auto e = open(VEXDBEngine::Access::READ_WRITE);
  auto keep = [](VEXDBRecord&) {};
  EXPECT_EQ(errorOf([&] { e->changePassword(password("secret"), password("new"), keep); }), VEXErr::DB_CORRUPT);
  e.reset();
  EXPECT_EQ(readFile(paths.kdb), kdb);
  EXPECT_EQ(readFile(paths.crl), crl);
  EXPECT_EQ(walkAll(*open(), Kind::CRL), VEXErr::DB_CORRUPT) << "still noticed under the old password";
}

TEST_F(NativeDbSeal, PasswordChangeCarriesTheSealsOver) {
  {
    auto e = open(VEXDBEngine::Access::READ_WRITE);
    e->changePassword(password("secret"), password("new"), [](VEXDBRecord&) {});
  }
  runSql(paths.rdb, "DELETE FROM vexdb_item WHERE label = 'k3-a'");
  auto e = VEXDBEngine::open(paths, password("new"), VEXDBEngine::Access::READ_ONLY);
  for (Kind k : kAllKinds) EXPECT_EQ(walkAll(*e, k), k == Kind::KEYCERTREQ ? VEXErr::DB_CORRUPT : 0);
}

// Files of the first version have no seals. They stay readable; a
// read-write open seals them, after which the check holds. Their header MAC
// covers the version, so a set cannot be passed off as one of the first
// version without the password.
class NativeDbFirstVersion : public NativeDbSeal {
 protected:
  // Turns one file back into an older version, as that version wrote it:
  // the second had no head MACs and a kind index in place of the walk index,
  // the first no seals either.
  void downgrade(const std::string& file, bool withMac, int64_t version = 1) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT role, set_id, kdf_salt, kdf_iterations, verifier, expiry, format "
                                 "FROM vexdb_header",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    auto blob = [&](int i) {
      return VEXBuffer(sqlite3_column_blob(st, i), static_cast<size_t>(sqlite3_column_bytes(st, i)));
    };
    VEXBuffer setId = blob(1), salt = blob(2), verifier = blob(4);
    int64_t role = sqlite3_column_int64(st, 0), iterations = sqlite3_column_int64(st, 3);
    int64_t expiry = sqlite3_column_int64(st, 5), format = sqlite3_column_int64(st, 6);
    sqlite3_finalize(st);
    VEXDBKeys keys = VEXDBKeys::derive(password("secret"), salt, static_cast<uint32_t>(iterations));
    VEXDBMacMessage m("vexkdb header");
    m.add(std::string_view("vexkm-native-key-database")).add(version).add(role).add(setId).add(salt);
    m.add(iterations).add(verifier).add(expiry).add(format);
    VEXBuffer mac = keys.mac(m.bytes());
    if (version == 2) {
      // The seals of the second version summed a token of each record's id
      // and MAC, not its head.
      std::map<int, VEXDBSeal> seals;
      ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT kind FROM vexdb_seal", -1, &st, nullptr), SQLITE_OK);
      while (sqlite3_step(st) == SQLITE_ROW) seals[sqlite3_column_int(st, 0)];
      sqlite3_finalize(st);
      ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, kind, mac FROM vexdb_item", -1, &st, nullptr), SQLITE_OK);
      while (sqlite3_step(st) == SQLITE_ROW)
        seals[sqlite3_column_int(st, 1)].add(VEXDBSeal::token(keys, sqlite3_column_int64(st, 0), blob(2)));
      sqlite3_finalize(st);
      for (const auto& [kind, seal] : seals) {
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE vexdb_seal SET items = ?1, digest = ?2, mac = ?3 WHERE kind = ?4",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        VEXBuffer sealMac = seal.mac(keys, setId, kind);
        sqlite3_bind_int64(st, 1, seal.items());
        sqlite3_bind_blob(st, 2, seal.digest().data(), static_cast<int>(seal.digest().length()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 3, sealMac.data(), static_cast<int>(sealMac.length()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 4, kind);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
      }
    }
    std::string sql =
        "DROP INDEX vexdb_item_walk; ALTER TABLE vexdb_item DROP COLUMN head_mac;"
        " CREATE INDEX vexdb_item_kind ON vexdb_item(kind);";
    if (version < 2) sql += " DROP TABLE vexdb_seal;";
    sql += " PRAGMA user_version = " + std::to_string(version) + "; UPDATE vexdb_header SET version = " +
           std::to_string(version);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    if (withMac) {
      ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE vexdb_header SET mac = ?1", -1, &st, nullptr), SQLITE_OK);
      sqlite3_bind_blob(st, 1, mac.data(), static_cast<int>(mac.length()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
  }
  void downgradeAll(bool withMac, int64_t version = 1) {
    for (const std::string* f : {&paths.kdb, &paths.rdb, &paths.crl}) downgrade(*f, withMac, version);
  }
  bool hasIndex(const std::string& file, const char* name) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?1", -1, &st,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
      found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return found;
  }
  int64_t versionOf(const std::string& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    int64_t v = -1;
    if (sqlite3_prepare_v2(db, "SELECT version FROM vexdb_header", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
  }
};

TEST_F(NativeDbFirstVersion, ReadOnlyReadsItAsItIs) {
  downgradeAll(true);
  const std::string kdb = readFile(paths.kdb);
  auto e = open();
  for (Kind k : kAllKinds) {
    std::vector<std::string> labels;
    EXPECT_EQ(walkAll(*e, k, &labels), 0);
    EXPECT_EQ(labels.size(), 2u);
  }
  EXPECT_NE(e->findLabel("k2-a"), nullptr);
  EXPECT_EQ(errorOf([&] { VEXDBRecord r = makeRecord(Kind::CERT, "n", "n"); e->insert(r); }), VEXErr::DB_WRITE);
  e.reset();
  EXPECT_EQ(readFile(paths.kdb), kdb) << "a read-only open changes nothing";
}

TEST_F(NativeDbFirstVersion, ReadWriteOpenSealsIt) {
  downgradeAll(true);
  ::unlink(paths.crl.c_str());  // a companion made new at this open joins the sealed set
  {
    auto e = open(VEXDBEngine::Access::READ_WRITE);
    for (Kind k : kAllKinds) EXPECT_EQ(walkAll(*e, k), 0);
    VEXDBRecord r = makeRecord(Kind::CRL, "new-crl", "new-crl");
    e->insert(r);
  }
  for (const std::string* f : {&paths.kdb, &paths.rdb, &paths.crl}) EXPECT_EQ(versionOf(*f), 3) << *f;
  runSql(paths.kdb, "DELETE FROM vexdb_item WHERE label = 'k2-b'");
  auto e = open();
  for (Kind k : kAllKinds) EXPECT_EQ(walkAll(*e, k), k == Kind::KEYCERT ? VEXErr::DB_CORRUPT : 0);
  std::vector<std::string> crls;
  EXPECT_EQ(walkAll(*e, Kind::CRL, &crls), 0);
  EXPECT_EQ(crls, std::vector<std::string>{"new-crl"});
}

TEST_F(NativeDbFirstVersion, NoDowngradeWithoutThePassword) {
  downgradeAll(false);
  for (auto a : {VEXDBEngine::Access::READ_ONLY, VEXDBEngine::Access::READ_WRITE})
    EXPECT_EQ(errorOf([&] { open(a); }), VEXErr::DB_CORRUPT);
  // One file of the set in the first version, the others sealed: damaged.
  TempDir d;
  VEXDBEngine::Paths p = pathsIn(d);
  VEXDBEngine::create(p, password("secret"), fastOptions());
  downgrade(p.rdb, true);
  EXPECT_EQ(errorOf([&] { open(VEXDBEngine::Access::READ_ONLY, &p); }), VEXErr::DB_CORRUPT);
}

// Files of the second version have seals but no head MACs: label listings
// read them record by record. A read-write open carries a whole set over to
// heads (the seals made of them); a set with a damaged or missing record is
// not sealed anew, so it stays damaged and the read-write open fails.
TEST_F(NativeDbFirstVersion, SecondVersionIsCarriedOverOnlyWhole) {
  downgradeAll(true, 2);
  auto copyOf = [this](TempDir& d, const char* sql) {
    VEXDBEngine::Paths p = pathsIn(d);
    for (auto [from, to] : {std::pair{&paths.kdb, &p.kdb}, {&paths.rdb, &p.rdb}, {&paths.crl, &p.crl}})
      writeFile(*to, readFile(*from));
    if (sql != nullptr) runSql(p.kdb, sql);
    return p;
  };
  for (const char* damage : {"UPDATE vexdb_item SET body = x'00' WHERE label = 'k1-b'",
                             "DELETE FROM vexdb_item WHERE label = 'k2-b'"}) {
    TempDir d;
    VEXDBEngine::Paths p = copyOf(d, damage);
    const std::string kdb = readFile(p.kdb);
    EXPECT_EQ(errorOf([&] { open(VEXDBEngine::Access::READ_WRITE, &p); }), VEXErr::DB_CORRUPT) << damage;
    EXPECT_EQ(readFile(p.kdb), kdb) << damage << ": nothing changed";
    std::vector<std::string> labels;
    EXPECT_EQ(listLabels(*open(VEXDBEngine::Access::READ_ONLY, &p), Kind::KEY, &labels), 0) << damage;
    EXPECT_EQ(labels, (std::vector<std::string>{"k4-a", "k4-b"})) << damage << ": still read-only";
  }
  const std::string kdb = readFile(paths.kdb);
  {
    auto e = open();
    std::vector<std::string> labels;
    EXPECT_EQ(listLabels(*e, Kind::KEYCERT, &labels), 0);
    EXPECT_EQ(labels, (std::vector<std::string>{"k2-a", "k2-b"}));
  }
  EXPECT_EQ(readFile(paths.kdb), kdb) << "a read-only open changes nothing";
  open(VEXDBEngine::Access::READ_WRITE);
  for (const std::string* f : {&paths.kdb, &paths.rdb, &paths.crl}) {
    EXPECT_EQ(versionOf(*f), 3) << *f;
    EXPECT_TRUE(hasIndex(*f, "vexdb_item_walk")) << *f;
    EXPECT_FALSE(hasIndex(*f, "vexdb_item_kind")) << *f;
  }
  {
    auto e = open();
    for (Kind k : kAllKinds) {
      std::vector<std::string> labels;
      EXPECT_EQ(listLabels(*e, k, &labels), 0);
      EXPECT_EQ(labels, (std::vector<std::string>{labelOf(k, "a"), labelOf(k, "b")}));
      EXPECT_EQ(walkAll(*e, k), 0);
    }
  }
  runSql(paths.kdb, "UPDATE vexdb_item SET label = 'k2-x' WHERE label = 'k2-a'; DELETE FROM vexdb_item"
                    " WHERE label = 'k1-b'");
  auto e = open();
  EXPECT_EQ(listLabels(*e, Kind::KEYCERT), VEXErr::DB_CORRUPT) << "the heads hold from then on";
  EXPECT_EQ(listLabels(*e, Kind::CERT), VEXErr::DB_CORRUPT) << "and the seals made of them";
  EXPECT_EQ(walkAll(*e, Kind::CERT), VEXErr::DB_CORRUPT);
}

// What a label listing reads is vouched for by the head MAC: a change to any
// of it, or a head taken from elsewhere, fails the listing even where the
// record itself is whole.
TEST_F(NativeDbSeal, HeadMacsGuardTheLabelListing) {
  const struct {
    const char* what;
    const char* sql;
  } cases[] = {
      {"label changed", "UPDATE vexdb_item SET label = 'k1-x' WHERE label = 'k1-a'"},
      {"flags changed", "UPDATE vexdb_item SET flags = flags + 4 WHERE label = 'k1-a'"},
      {"head of another record", "UPDATE vexdb_item SET head_mac = (SELECT head_mac FROM vexdb_item"
                                 " WHERE label = 'k1-b') WHERE label = 'k1-a'"},
      {"head removed", "UPDATE vexdb_item SET head_mac = NULL WHERE label = 'k1-b'"},
      {"head cut short", "UPDATE vexdb_item SET head_mac = substr(head_mac, 1, 31) WHERE label = 'k1-b'"},
  };
  for (const auto& c : cases) {
    TempDir d;
    VEXDBEngine::Paths p = pathsIn(d);
    for (auto [from, to] : {std::pair{&paths.kdb, &p.kdb}, {&paths.rdb, &p.rdb}, {&paths.crl, &p.crl}})
      writeFile(*to, readFile(*from));
    runSql(p.kdb, c.sql);
    auto e = open(VEXDBEngine::Access::READ_ONLY, &p);
    EXPECT_EQ(listLabels(*e, Kind::CERT), VEXErr::DB_CORRUPT) << c.what;
    EXPECT_EQ(listLabels(*e, Kind::KEYCERT), 0) << c.what << ": other kinds list";
  }
}

}  // namespace
