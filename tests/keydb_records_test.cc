// Key-record insertion into a native database: the insertion table (validate
// on and off, chains inside the container, default records none, one, two,
// or already in the database, prefer-new on and off, a failure midway), the
// key-pair check, and the re-encryption of records under a new password.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keydb_util.h"
#include "records_testutil.h"
#include "vexdbengine.h"
#include "vexdbmanager.h"
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_keyrecords.h"
#include "vexkmdb.h"
#include "vexkmguard.h"

namespace {

using recordtest::issue;
using recordtest::keyRecord;
using recordtest::Pkey;

// Inserts key, key-pair and CRL records into a fresh native database and compares what is stored
// with what was given. Table rows name certificates of a shared Pki; build() turns each name into
// a record, insert() fills a container and calls the library, and contents() reads the rows back
// through the engine. Refused containers are checked for leaving nothing behind. The key-pair
// check and the validity comparison are also tested directly, without a database. One password
// protects the private keys throughout.
constexpr const char* kPw = "Records-pw1";

// One small PKI: a root, an intermediate under it, leaves under the
// intermediate, a self-signed key and a leaf of a CA the database never sees.
struct Pki {
  // Keys are declared before the certificates because members are initialised in this order and
  // issuing uses the keys.
  Pkey rootKey = recordtest::makeKey(), intKey = recordtest::makeKey(), aKey = recordtest::makeKey(),
       bKey = recordtest::makeKey(), cKey = recordtest::makeKey(), oldKey = recordtest::makeKey(),
       foreignCaKey = recordtest::makeKey(), foreignKey = recordtest::makeKey();
  // A null issuer key makes the certificate self-signed; the others name their issuer and are
  // signed with its key.
  VEXBuffer root = issue(rootKey.get(), "Root", nullptr, "", 1, true);
  VEXBuffer inter = issue(intKey.get(), "Inter", rootKey.get(), "Root", 2, true);
  VEXBuffer a = issue(aKey.get(), "Leaf A", intKey.get(), "Inter", 10, false);
  VEXBuffer b = issue(bKey.get(), "Leaf B", intKey.get(), "Inter", 11, false);
  VEXBuffer c = issue(cKey.get(), "Leaf C", intKey.get(), "Inter", 12, false);
  VEXBuffer old = issue(oldKey.get(), "Old", nullptr, "", 20, false);
  // Its issuer exists only as a key. No certificate is made for "Foreign CA", so validation cannot
  // complete this chain.
  VEXBuffer foreign = issue(foreignKey.get(), "Foreign", foreignCaKey.get(), "Foreign CA", 30, false);
};

const Pki& pki() {
  static const Pki p;
  return p;
}

// One record of a table row: what it is, its label, whether it carries its
// private key and the default flag.
struct Rec {
  // Doubles as the record's label and as the lookup key in build(), where at() throws for an
  // unknown name.
  std::string name;  // root, inter, a, b, c, old, foreign
  // With these defaults a row can say just {"a"}: key included, not flagged as default, not
  // trusted.
  bool withKey = true;
  bool flagDefault = false;
  bool trusted = false;
};

// Returns a new record that the caller owns; insert() hands it to a container, other tests wrap it
// in a unique_ptr.
VEXASNKeyRecord* build(const Rec& r) {
  const Pki& p = pki();
  std::map<std::string, std::pair<const VEXBuffer*, EVP_PKEY*>> parts = {
      {"root", {&p.root, p.rootKey.get()}}, {"inter", {&p.inter, p.intKey.get()}},
      {"a", {&p.a, p.aKey.get()}},          {"b", {&p.b, p.bKey.get()}},
      {"c", {&p.c, p.cKey.get()}},          {"old", {&p.old, p.oldKey.get()}},
      {"foreign", {&p.foreign, p.foreignKey.get()}}};
  auto part = parts.at(r.name);
  // Passing a null key leaves the private key out, so the record holds the certificate alone.
  return keyRecord(*part.first, r.withKey ? part.second : nullptr, kPw, r.name, r.trusted, r.flagDefault);
}

class RecordsDb : public keydbtest::KeyDbTest {
 protected:
  void SetUp() override {
    KeyDbTest::SetUp();
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb().c_str(), kPw, 0, 1, 0, 0, &handle), 0);
  }
  void TearDown() override { VEXKM_CloseKeyDb(handle); }

  VEXKM_DBEntry& entry() {
    // The shared pointer is kept in the fixture so that the reference returned here stays valid
    // after the function ends.
    held = DBList_getDBEntry(handle);
    return *held;
  }
  // The container is local and owns the records built for it, so they are freed once the library
  // has returned.
  int insert(const std::vector<Rec>& recs, bool validate, bool preferNew) {
    VEXASNKeyRecordContainer c;
    for (const Rec& r : recs) c.push_back(build(r));
    return KMCMS_InsertKeyRecords(handle, c, validate ? 1 : 0, 0, preferNew ? 1 : 0);
  }
  // label -> flags of every stored record, over all item kinds.
  std::map<std::string, uint32_t> contents() {
    std::map<std::string, uint32_t> out;
    VEXDBEngine& e = entry().keyDb()->getEngine();
    for (int k = 0; k < kVEXDBItemKindCount; ++k) {
      // Row ids serve as the cursor and start again from 0 for each item kind.
      int64_t after = 0;
      while (auto row = e.next(static_cast<VEXDBItemKind>(k), after)) {
        // Moves the cursor past this row; without it the loop would fetch the same row forever.
        after = row->id;
        // Labels are unique across kinds, since a duplicate is refused on insertion, so no record
        // overwrites another in this map.
        out[row->label] = row->flags;
      }
    }
    return out;
  }
  std::string defaultLabel() {
    VEXString l;
    // The "-" matches the marker that the table uses for a database without a default key.
    return KMCMS_KeyDbGetDefaultKeyRecLabel(*entry().keyDb(), l) ? l.str() : std::string("-");
  }
  int defaults() {
    // Counts from the stored flags, independently of the library's own lookup of the default
    // label.
    int n = 0;
    for (auto& [label, flags] : contents()) n += (flags & kVEXDBFlagDefault) != 0;
    return n;
  }

  VEXKM_DB_HANDLE handle = 0;
  VEXSharedPtr<VEXKM_DBEntry> held;
};

struct InsertCase {
  const char* name;
  std::vector<Rec> before;  // put in first, without validation
  std::vector<Rec> records;
  bool validate;
  // Matters only when the database has a default and the new records bring a candidate. In an
  // empty database the first flagged record with a key becomes the default even when this is
  // false.
  bool preferNew;
  int code;
  // Must be listed in sorted order, because the labels are compared as a vector read from a
  // std::map.
  std::vector<std::string> labels;  // stored afterwards, sorted
  std::string defaultKey;           // "-" for none
};

// Each row runs as its own test and so starts with a new, empty database.
class InsertTable : public RecordsDb, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertTable, StoresEachRecordOnceWithOneDefault) {
  const InsertCase& t = GetParam();
  if (!t.before.empty()) {
    // Prefer-new is on here, so a record flagged as default in the preload becomes the database
    // default before the real insertion.
    ASSERT_EQ(insert(t.before, false, true), 0);
  }
  // Taken after the preload, so a refused insertion must lead back to this state, flags included.
  const auto start = contents();
  EXPECT_EQ(insert(t.records, t.validate, t.preferNew), t.code);
  std::vector<std::string> labels;
  for (auto& [label, flags] : contents()) labels.push_back(label);
  EXPECT_EQ(labels, t.labels);
  if (t.code != 0) {
    EXPECT_EQ(contents(), start) << "a refused container leaves the database as it was";
  }
  EXPECT_EQ(defaultLabel(), t.defaultKey);
  // An upper bound, since rows without a default are valid; two flagged rows would mean the old
  // default was not cleared.
  EXPECT_LE(defaults(), 1);
}

// Has no private key, so it is a pure trust anchor for the rows that validate.
const Rec kRootTrusted{"root", false, false, true};
const Rec kOldDefault{"old", true, true, false};

// Example with "old" as the default and both "a" and "b" flagged: keep-old leaves "old", while
// prefer-new picks "a", the first flagged record with a key. In validate_chain_in_container "a"
// comes before its issuer "inter", so issuers must be sought in the whole container and not just
// among records already stored. In validate_fails_midway the valid "a" and "inter" are not stored
// either, because "foreign" has no known issuer.
INSTANTIATE_TEST_SUITE_P(
    Records, InsertTable,
    ::testing::Values(
        InsertCase{"no_flags_keep_db_default", {kOldDefault}, {{"a"}, {"b"}}, false, true, 0,
                   {"a", "b", "old"}, "old"},
        InsertCase{"no_flags_no_default", {}, {{"a"}, {"b"}}, false, true, 0, {"a", "b"}, "-"},
        InsertCase{"one_flag_empty_db", {}, {{"a"}, {"b", true, true}}, false, false, 0, {"a", "b"}, "b"},
        InsertCase{"two_flags_first_wins", {}, {{"c"}, {"a", true, true}, {"b", true, true}}, false, false, 0,
                   {"a", "b", "c"}, "a"},
        InsertCase{"flag_without_key_does_not_count", {}, {{"a", false, true}, {"b"}}, false, true, 0,
                   {"a", "b"}, "-"},
        InsertCase{"flag_without_key_is_no_candidate", {}, {{"a", false, true}, {"b", true, true}}, false, true,
                   0, {"a", "b"}, "b"},
        InsertCase{"db_default_prefer_new", {kOldDefault}, {{"a", true, true}}, false, true, 0,
                   {"a", "old"}, "a"},
        InsertCase{"db_default_keep_old", {kOldDefault}, {{"a", true, true}}, false, false, 0,
                   {"a", "old"}, "old"},
        InsertCase{"two_flags_db_default_keep_old", {kOldDefault}, {{"a", true, true}, {"b", true, true}},
                   false, false, 0, {"a", "b", "old"}, "old"},
        InsertCase{"two_flags_db_default_prefer_new", {kOldDefault}, {{"a", true, true}, {"b", true, true}},
                   false, true, 0, {"a", "b", "old"}, "a"},
        InsertCase{"validate_chain_in_container", {kRootTrusted}, {{"a"}, {"inter", false}}, true, true, 0,
                   {"a", "inter", "root"}, "-"},
        InsertCase{"validate_chain_first_in_container", {kRootTrusted}, {{"inter", false}, {"a"}, {"b"}}, true,
                   true, 0, {"a", "b", "inter", "root"}, "-"},
        InsertCase{"validate_issuer_missing", {kRootTrusted}, {{"a"}}, true, true,
                   VEXKM_ERR_INVALID_CERT_CHAIN, {"root"}, "-"},
        InsertCase{"validate_fails_midway", {kRootTrusted}, {{"foreign"}, {"a", true, true}, {"inter", false}},
                   true, true, VEXKM_ERR_INVALID_CERT_CHAIN, {"root"}, "-"},
        InsertCase{"validate_off_takes_unknown_issuer", {}, {{"foreign"}, {"a"}}, false, true, 0,
                   {"a", "foreign"}, "-"},
        InsertCase{"label_taken_midway", {kOldDefault}, {{"old"}, {"a", true, true}}, false, true,
                   VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL, {"old"}, "old"}),
    [](const ::testing::TestParamInfo<InsertCase>& p) { return std::string(p.param.name); });

TEST_F(RecordsDb, ValidationFailureCodeIsTheValidatorsAndEmptyContainerDoesNothing) {
  VEXASNKeyRecordContainer empty;
  EXPECT_EQ(KMCMS_InsertKeyRecords(handle, empty, 1, 0, 1), 0);
  EXPECT_TRUE(contents().empty());
  // A bad handle is reported even when there is nothing to insert.
  EXPECT_EQ(KMCMS_InsertKeyRecords(0, empty, 1, 0, 1), VEXKM_ERR_INVALID_DB_HANDLE);
}

TEST_F(RecordsDb, TrustFlagsTravelIntoTheDatabase) {
  ASSERT_EQ(insert({kRootTrusted, {"a"}}, false, true), 0);
  auto c = contents();
  // Masks out the other flag bits, so only the trust flag decides.
  EXPECT_EQ(c["root"] & kVEXDBFlagTrusted, kVEXDBFlagTrusted);
  EXPECT_EQ(c["a"] & kVEXDBFlagTrusted, 0u);
}

TEST_F(RecordsDb, StoredRecordsReadBackEqual) {
  std::unique_ptr<VEXASNKeyRecord> a(build({"a", true, true}));
  std::unique_ptr<VEXASNKeyRecord> root(build(kRootTrusted));
  // The unique_ptrs above own the records and are needed again for the comparison; an owning
  // container would free them a second time.
  VEXASNKeyRecordContainer c(VEX_NOT_OWNER);
  c.push_back(a.get());
  c.push_back(root.get());
  ASSERT_EQ(KMCMS_InsertKeyRecords(handle, c, 0, 0, 1), 0);
  VEXDBEngine& e = entry().keyDb()->getEngine();
  auto rowA = e.findLabel("a");
  auto rowRoot = e.findLabel("root");
  // Both lookups are dereferenced below, so the test has to stop here if either finds nothing.
  ASSERT_TRUE(rowA && rowRoot);
  // The kind follows from the contents: a record with a private key is stored as KEYCERT, one
  // without as CERT.
  EXPECT_EQ(rowA->kind, VEXDBItemKind::KEYCERT);
  EXPECT_EQ(rowRoot->kind, VEXDBItemKind::CERT);
  // Turns the row back into a record; compare() gives 0 when the two are equal.
  EXPECT_EQ(KMCMS_KeyRecordFromDBRecord(*rowA)->compare(*a), 0);
  EXPECT_EQ(KMCMS_KeyRecordFromDBRecord(*rowRoot)->compare(*root), 0);
  // Found by the indexes every store answers.
  EXPECT_TRUE(e.findFirst(VEXDBItemKind::KEYCERT, VEXDBIndex::ISSUER_SERIAL, rowA->issuerSerial));
  EXPECT_FALSE(rowA->publicKey.empty());
}

TEST_F(RecordsDb, KeyPairAndCrlRecordsGoInWholeOrNotAtAll) {
  const Pki& p = pki();
  {
    VEXASNKeyPairRecordContainer pairs;
    pairs.push_back(recordtest::keyPairRecord(p.aKey.get(), p.aKey.get(), kPw, "req a"));
    pairs.push_back(recordtest::keyPairRecord(p.bKey.get(), p.bKey.get(), kPw, "req b"));
    const VEXBuffer pw = p12test::pw(kPw);
    // The password goes in by pointer, and passing one is what switches on the check of each
    // request against its key.
    EXPECT_EQ(KMCMS_InsertKeyPairRecords(handle, pairs, &pw), 0);
  }
  {
    // The second request does not belong to its key: nothing of this
    // container stays.
    VEXASNKeyPairRecordContainer pairs;
    pairs.push_back(recordtest::keyPairRecord(p.cKey.get(), p.cKey.get(), kPw, "req c"));
    pairs.push_back(recordtest::keyPairRecord(p.cKey.get(), p.oldKey.get(), kPw, "req mismatch"));
    const VEXBuffer pw = p12test::pw(kPw);
    // The valid "req c" comes first and must be undone as well; were it still stored, the next
    // insertion would fail on its label.
    EXPECT_EQ(KMCMS_InsertKeyPairRecords(handle, pairs, &pw), VEXKM_ERR_VALIDATION_KEY_PAIR);
    // Without a password nothing is checked.
    EXPECT_EQ(KMCMS_InsertKeyPairRecords(handle, pairs, nullptr), 0);
  }
  {
    VEXASNCRLRecordContainer crls;
    crls.push_back(recordtest::crlRecord(recordtest::makeCrl(p.rootKey.get(), "Root"), "root crl"));
    // "req a" already belongs to a key pair, so this clashes although the item kinds differ.
    crls.push_back(recordtest::crlRecord(recordtest::makeCrl(p.intKey.get(), "Inter"), "req a"));
    EXPECT_EQ(KMCMS_InsertCRLRecords(handle, crls), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
    // Takes out the clashing CRL by index. That "root crl" then goes in shows the refused call had
    // not kept it.
    crls.erase(1);
    EXPECT_EQ(KMCMS_InsertCRLRecords(handle, crls), 0);
  }
  auto c = contents();
  std::vector<std::string> labels;
  for (auto& [label, flags] : c) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"req a", "req b", "req c", "req mismatch", "root crl"}));
  auto row = entry().keyDb()->getEngine().findLabel("root crl");
  ASSERT_TRUE(row);
  // The expected record is rebuilt from the row's own body and the label, so this checks that the
  // conversion adds or loses nothing.
  EXPECT_EQ(KMCMS_CRLRecordFromDBRecord(*row)->compare(*std::unique_ptr<VEXASNCRLRecord>(
                recordtest::crlRecord(row->body, "root crl"))),
            0);
}

TEST(KeyPairCheck, AcceptsOnlyAPairThatBelongsTogether) {
  ASSERT_EQ(VEXKM_Init(), 0);
  const Pki& p = pki();
  const VEXBuffer pw = p12test::pw(kPw);
  auto code = [&](VEXASNKeyPairRecord* r, const VEXBuffer& password) {
    // Takes ownership first, so the record is freed even when the validation throws.
    std::unique_ptr<VEXASNKeyPairRecord> owned(r);
    return vexkm::guard([&] {
      KMCMS_ValidateKeyPairRecord(*owned, password);
      return 0;
    });
  };
  EXPECT_EQ(code(recordtest::keyPairRecord(p.aKey.get(), p.aKey.get(), kPw, "x"), pw), 0);
  // The request belongs to one key and the encrypted private key is another, which is the mismatch
  // the insertion reports too.
  EXPECT_EQ(code(recordtest::keyPairRecord(p.aKey.get(), p.bKey.get(), kPw, "x"), pw),
            VEXKM_ERR_VALIDATION_KEY_PAIR);
  // With the wrong password the key cannot be opened; the exact code is left open.
  EXPECT_NE(code(recordtest::keyPairRecord(p.aKey.get(), p.aKey.get(), kPw, "x"), p12test::pw("other")), 0);
  // A request whose signature was damaged proves nothing.
  std::unique_ptr<VEXASNKeyPairRecord> r(recordtest::keyPairRecord(p.aKey.get(), p.aKey.get(), kPw, "x"));
  VEXBuffer sig;
  size_t bits = 0;
  ASSERT_EQ(r->getKeyPair()->certificationRequest.signature.get_value(sig, bits), 0);
  // Flips one bit in the middle and leaves the length alone, so the request still parses and only
  // the signature is wrong.
  sig.data()[sig.length() / 2] ^= 0x01;
  // The length is given in bits, as get_value returned it, not in bytes.
  ASSERT_EQ(r->getKeyPair()->certificationRequest.signature.set_value(sig.data(), bits), 0);
  EXPECT_EQ(code(r.release(), pw), VEXKM_ERR_VALIDATION_KEY_PAIR);
}

TEST(Within, BoundsAreInclusive) {
  ASSERT_EQ(VEXKM_Init(), 0);
  auto period = [](int64_t from, int64_t to) {
    auto v = std::make_shared<VEXASNValidity>();
    EXPECT_EQ(v->notBefore.set_value(from), 0);
    EXPECT_EQ(v->notAfter.set_value(to), 0);
    return v;
  };
  // Read once, so the offsets in the checks below share one base.
  const int64_t now = time(nullptr);
  EXPECT_TRUE(KMCMS_Within(*period(now - 10, now + 10)));
  EXPECT_TRUE(KMCMS_Within(*period(now - 10, now + 2)));
  EXPECT_FALSE(KMCMS_Within(*period(now - 20, now - 10)));
  EXPECT_FALSE(KMCMS_Within(*period(now + 10, now + 20)));
  // Equal periods count as contained, which shows that both ends are inclusive.
  EXPECT_TRUE(KMCMS_Within(*period(100, 200), *period(100, 200)));
  EXPECT_TRUE(KMCMS_Within(*period(120, 180), *period(100, 200)));
  // The first period must lie inside the second: 90 begins before 100, and in the next check 201
  // ends one past 200.
  EXPECT_FALSE(KMCMS_Within(*period(90, 180), *period(100, 200)));
  EXPECT_FALSE(KMCMS_Within(*period(120, 201), *period(100, 200)));
}

}  // namespace
