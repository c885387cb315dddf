// Key-ring conversion both ways (VEXKM_Kyr2Kdb, VEXKM_Kdb2Kyr): the round
// trip database -> key ring -> database, the password tries, the expiry
// rule both ways, the further certificates of a key's field, rebuilt
// requests, and failures that leave no database behind or never touch one
// that existed.
#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keydb_util.h"
#include "records_testutil.h"
#include "vexdbengine.h"
#include "vexdbmanager.h"
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_keyrecords.h"
#include "vexkmcms_privkey.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmkyrconvert.h"
#include "vexkmwebdb.h"

namespace {

using keydbtest::exists;
using p12test::pw;
using recordtest::issue;
using recordtest::Pkey;

// The two passwords differ, so a private key that decrypts under the one expected for its file
// must have been re-encrypted on the way.
constexpr const char* kDbPw = "Db-password-1";
constexpr const char* kRingPw = "ring-pw";
// Seconds: 60 days of 86400 each make 5184000.
constexpr int64_t kGrace = 5184000;

// Members are initialised in the order they are declared, so the keys must stay above the
// certificates and the CRL, whose initialisers already use them. Both leaves and the CRL are
// signed with rootKey.
struct Material {
  Pkey rootKey = recordtest::makeKey(), aKey = recordtest::makeKey(), bKey = recordtest::makeKey(true),
       reqKey = recordtest::makeKey(), req2Key = recordtest::makeKey(true);
  VEXBuffer root = issue(rootKey.get(), "Root", nullptr, "", 1, true);
  VEXBuffer a = issue(aKey.get(), "Leaf A", rootKey.get(), "Root", 2, false);
  VEXBuffer b = issue(bKey.get(), "Leaf B", rootKey.get(), "Root", 3, false);
  VEXBuffer crl = recordtest::makeCrl(rootKey.get(), "Root");
};
const Material& m() {
  // Built at the first call and then shared by every test of the program, so the keys are
  // generated once. Tests must take a copy before altering a buffer, which the const return
  // enforces.
  static const Material mat;
  return mat;
}

// What a database holds, as the conversion must keep it.
struct Row {
  // Rows of two databases are compared field by field. A request is compared by its public key
  // alone because the conversion builds and signs it anew, so its full DER need not match. The
  // private key is kept in the clear because its encrypted form depends on the password.
  VEXDBItemKind kind;
  uint32_t flags;
  VEXBuffer body;  // certificate or CRL DER; for requests the subject public key
  VEXBuffer key;   // the clear private key, empty when none
};

class Convert : public keydbtest::KeyDbTest {
 protected:
  void SetUp() override { KeyDbTest::SetUp(); }

  // A native database with a trusted root, two keys (a the default, b
  // trusted), two requests and one CRL.
  void makeSourceDb(const std::string& path) {
    // The ASSERT lines here and in the rest of this helper leave only the helper when they fail;
    // the calling test goes on and fails at its own checks.
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(path.c_str(), kDbPw, 0, 1, 0, 0, &h), 0);
    const Material& x = m();
    VEXASNKeyRecordContainer keys;
    // The last two arguments are trusted and default: b is trusted, a is the default. The order of
    // these three calls matters, because records are stored from the container's end and the
    // round-trip test expects the resulting order in the key ring.
    keys.push_back(recordtest::keyRecord(x.b, x.bKey.get(), kDbPw, "b", true, false));
    keys.push_back(recordtest::keyRecord(x.a, x.aKey.get(), kDbPw, "a", false, true));
    keys.push_back(recordtest::keyRecord(x.root, nullptr, kDbPw, "root", true, false));
    ASSERT_EQ(KMCMS_InsertKeyRecords(h, keys, 0, 0, 1), 0);
    VEXASNKeyPairRecordContainer pairs;
    // The same key is given as both halves of the pair, so private and public part agree; the
    // failure tests build a pair that does not.
    pairs.push_back(recordtest::keyPairRecord(x.reqKey.get(), x.reqKey.get(), kDbPw, "request 1"));
    pairs.push_back(recordtest::keyPairRecord(x.req2Key.get(), x.req2Key.get(), kDbPw, "request 2"));
    ASSERT_EQ(KMCMS_InsertKeyPairRecords(h, pairs, nullptr), 0);
    VEXASNCRLRecordContainer crls;
    crls.push_back(recordtest::crlRecord(x.crl, "root crl"));
    ASSERT_EQ(KMCMS_InsertCRLRecords(h, crls), 0);
    // The handle is closed here because the tests go on to use the database by its path and
    // password.
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  }

  // label -> row, every key decrypted with the password.
  std::map<std::string, Row> contents(const std::string& path, const char* password) {
    std::map<std::string, Row> out;
    VEXKM_DB_HANDLE h = 0;
    EXPECT_EQ(VEXKM_OpenKeyDbMode2(path.c_str(), password, "ro", &h), 0);
    // After a failed open the map stays empty, so a caller that checks its size fails there too.
    if (h == 0) return out;
    // The entry stays in a local variable because e below is a reference obtained through it.
    auto entry = DBList_getDBEntry(h);
    VEXDBEngine& e = entry->keyDb()->getEngine();
    for (int k = 0; k < kVEXDBItemKindCount; ++k) {
      // The position starts again at 0 for each kind, since next() walks the rows of one kind by
      // id.
      int64_t after = 0;
      while (auto row = e.next(static_cast<VEXDBItemKind>(k), after)) {
        // Without this step next() would be asked for the same position again and the loop would
        // not end.
        after = row->id;
        Row r{row->kind, row->flags, row->body, VEXBuffer()};
        if (row->kind == VEXDBItemKind::KEYCERTREQ) {
          VEXASNCertificationRequest req;
          recordtest::decode(row->body, req);
          // Replaces the whole request with its subject public key, the part that the rebuilt
          // request must share with the old one.
          r.body = VEXASNUtility::getDEREncoding(req.certificationRequestInfo.subjectPKInfo);
        }
        // Rows without a private key, such as plain certificates and CRLs, keep the empty key set
        // above.
        if (!row->epki.empty()) {
          EXPECT_TRUE(isPbes2(row->epki)) << row->label << ": keys in a database are under the current scheme";
          r.key = KMCMS_DecryptPrivateKeyInfoDER(row->epki, pw(password));
        }
        // The map holds one row for each label, so two rows sharing a label would show up as a
        // size that is too small.
        out[row->label] = r;
      }
    }
    VEXKM_CloseKeyDb(h);
    return out;
  }
  static bool isPbes2(const VEXBuffer& epki) {
    static const uint8_t kOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
    VEXASNEncryptedPrivateKeyInfo e;
    recordtest::decode(epki, e);
    // Only the object identifier of the algorithm is compared, in its full encoding. The
    // parameters beside it, which differ from key to key, play no part.
    return VEXASNUtility::getDEREncoding(e.encryptionAlgorithm.algorithm) == VEXBuffer(kOid, sizeof kOid);
  }
  int expiryOf(const std::string& path, const char* password) {
    // Starts at -1 because 0 is a real answer, meaning no expiry; a call that failed to set t
    // cannot pass for it.
    int t = -1;
    EXPECT_EQ(VEXKM_GetKeyDbPwdExpireTime(path.c_str(), password, &t), 0);
    return t;
  }
};

TEST_F(Convert, RoundTripKeepsLabelsTrustDefaultRequestsAndCrls) {
  const std::string src = kdb("src"), ring = dir.file("keys.kyr"), back = kdb("back");
  makeSourceDb(src);
  ASSERT_EQ(VEXKM_Kdb2Kyr(src.c_str(), kDbPw, ring.c_str(), kRingPw), 0);

  // The file: requests first, then the key records with the default first,
  // then the CRL; keys under pbeWithMD2AndDES-CBC with the key-ring password.
  VEXKeyRingList list;
  ASSERT_EQ(WebDbRead(ring.c_str(), kRingPw, &list), 0);
  std::vector<std::string> order;
  for (const VEXKeyRingEntry& e : list.entries) order.push_back(e.label());
  // Stored in the order root, a, b (inserted from the container's end).
  EXPECT_EQ(order, (std::vector<std::string>{"request 2", "request 1", "a", "b", "root", "root crl"}));
  // Both requests and the keys of a and b are tried here; root and the CRL have no private key and
  // are skipped.
  for (const VEXKeyRingEntry& e : list.entries) {
    if (e.field(vexkeyring::kPrivateKey).empty()) continue;
    EXPECT_FALSE(KMCMS_DecryptPrivateKeyInfoDER(e.field(vexkeyring::kPrivateKey), pw(kRingPw)).empty());
  }
  // Positions follow the order checked above: 2 is a, 3 is b and 4 is root.
  EXPECT_FALSE(list.entries[2].isTrusted());
  EXPECT_TRUE(list.entries[3].isTrusted());
  EXPECT_TRUE(list.entries[4].isTrusted());

  // A password different from the source database's makes the comparison of clear keys below show
  // that each key was moved to the new password.
  ASSERT_EQ(VEXKM_Kyr2Kdb(ring.c_str(), kRingPw, back.c_str(), "Other-db-pw2"), 0);
  auto before = contents(src, kDbPw);
  auto after = contents(back, "Other-db-pw2");
  // Two requests, three key records and one CRL make six.
  ASSERT_EQ(before.size(), 6u);
  // With equal sizes, finding each old label in the new database also proves that it has no
  // additional rows, so one loop is enough.
  ASSERT_EQ(after.size(), before.size());
  for (auto& [label, row] : before) {
    ASSERT_TRUE(after.count(label)) << label;
    const Row& r = after[label];
    EXPECT_EQ(r.kind, row.kind) << label;
    EXPECT_EQ(r.flags, row.flags) << label << ": trust and default kept";
    EXPECT_EQ(r.body, row.body) << label;
    EXPECT_EQ(r.key, row.key) << label << ": the same key decrypts";
  }
  // The rebuilt requests are signed with SHA-256 and hold their key pair.
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(back.c_str(), "Other-db-pw2", "ro", &h), 0);
  // Validation needs the full request, which contents() reduces to a public key, so the row is
  // fetched again from the engine.
  auto row = DBList_getDBEntry(h)->keyDb()->getEngine().findLabel("request 2");
  ASSERT_TRUE(row);
  auto record = KMCMS_KeyPairRecordFromDBRecord(*row);
  KMCMS_ValidateKeyPairRecord(*record, pw("Other-db-pw2"));
  static const uint8_t kSha256Rsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
  EXPECT_EQ(VEXASNUtility::getDEREncoding(record->getKeyPair()->certificationRequest.signatureAlgorithm.algorithm),
            VEXBuffer(kSha256Rsa, sizeof kSha256Rsa));
  VEXKM_CloseKeyDb(h);
}

// Key rings made by older tools kept a long password cut to 8 or 32
// characters; the conversion tries those forms.
TEST_F(Convert, PasswordTries) {
  const std::string p20 = "abcdefghij0123456789";
  // 20 more characters make 40, long enough to be cut at 32 as well as at 8.
  const std::string p40 = p20 + "KLMNOPQRSTUVWXYZ!@#$";
  const std::string p150(150, 'q');
  struct Case {
    const char* name;
    std::string stored;  // the key ring's password
    std::string given;
    int code;
  };
  // Cuts are made to the given password, never to the stored one. With p20 given, "abcdefgh" is
  // accepted as its first 8 characters, but 8 characters followed by 24 x's match neither p20 nor
  // a cut of it. An 8-character password is tried only as it is, so a stored "abcd" does not match
  // "abcdefgh". The 150-character case shows a further cut at 128.
  const Case cases[] = {
      {"eight_unchanged", "abcdefgh", "abcdefgh", 0},
      {"short_unchanged", "abc", "abc", 0},
      {"whole_long", p40, p40, 0},
      {"stored_cut_to_8", p20.substr(0, 8), p20, 0},
      {"stored_cut_to_32", p40.substr(0, 32), p40, 0},
      {"stored_cut_to_128", p150.substr(0, 128), p150, 0},
      {"cut_to_32_needs_more_than_32", p20.substr(0, 8) + std::string(24, 'x'), p20, VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION},
      {"eight_given_is_not_cut", "abcd", "abcdefgh", VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION},
      {"wrong", "something", "other-thing", VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case has its own file names, because the conversion refuses a database that already
    // exists.
    const std::string ring = dir.file("t" + std::to_string(n) + ".kyr"), db = kdb("t" + std::to_string(n));
    ++n;
    VEXKeyRingList list;
    VEXKeyRingEntry e;
    e.setLabel("root");
    // With only a certificate in the ring there is no key to decrypt, so the result depends on the
    // ring's own password check.
    e.setField(vexkeyring::kCertificates, m().root);
    list.entries.push_back(e);
    ASSERT_EQ(WebDbWrite(ring.c_str(), c.stored.c_str(), &list), 0) << c.name;
    EXPECT_EQ(VEXKM_Kyr2Kdb(ring.c_str(), c.given.c_str(), db.c_str(), kDbPw), c.code) << c.name;
    // Checks both directions: a success leaves a database and a refused password leaves none.
    EXPECT_EQ(exists(db), c.code == 0) << c.name;
  }
}

TEST_F(Convert, ExpiryInThePastBecomesSixtyDaysBothWays) {
  // Read once, before any conversion, so the ranges below must allow for the time the test itself
  // takes.
  const int64_t now = time(nullptr);
  struct Case {
    const char* name;
    int64_t expiry;
    int64_t low, high;  // the expected range
  };
  // For "past", with now at 1000000000, the stored expiry is 999999000 and the result must lie
  // between 1005183995 and 1005184600: now plus the 60 days, 5 seconds less or 600 more. The other
  // two ranges are a single value, so no expiry stays 0 and a future one is kept exactly.
  const Case cases[] = {
      {"none", 0, 0, 0},
      {"past", now - 1000, now + kGrace - 5, now + kGrace + 600},
      {"future", now + 100000, now + 100000, now + 100000},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string tag = std::to_string(n++);
    // key ring -> database
    VEXKeyRingList list;
    list.expiry = static_cast<int32_t>(c.expiry);
    VEXKeyRingEntry e;
    e.setLabel("root");
    e.setField(vexkeyring::kCertificates, m().root);
    list.entries.push_back(e);
    const std::string ring = dir.file("in" + tag + ".kyr"), db = kdb("in" + tag);
    ASSERT_EQ(WebDbWrite(ring.c_str(), kRingPw, &list), 0);
    ASSERT_EQ(VEXKM_Kyr2Kdb(ring.c_str(), kRingPw, db.c_str(), kDbPw), 0) << c.name;
    const int64_t t = expiryOf(db, kDbPw);
    EXPECT_GE(t, c.low) << c.name;
    EXPECT_LE(t, c.high) << c.name;
    // database -> key ring
    const std::string src = kdb("out" + tag), out = dir.file("out" + tag + ".kyr");
    makeDb(src, kDbPw, static_cast<int>(c.expiry));
    // The database has no items, hence this code; the key ring is written all the same and its
    // expiry is read back below.
    ASSERT_EQ(VEXKM_Kdb2Kyr(src.c_str(), kDbPw, out.c_str(), kRingPw), VEXKM_ERR_WEBDB_NOTHING_TO_WRITE);
    VEXKeyRingList read;
    ASSERT_EQ(WebDbRead(out.c_str(), kRingPw, &read), 0);
    EXPECT_GE(read.expiry, c.low) << c.name;
    EXPECT_LE(read.expiry, c.high) << c.name;
  }
}

// A key entry's chain of three: one key record for the entry, the other
// two as certificate items labelled by subject, a certificate that is an
// entry of its own not taken twice.
TEST_F(Convert, FurtherCertificatesOfAKeyBecomeCertificateItems) {
  const Material& x = m();
  Pkey intKey = recordtest::makeKey();
  const VEXBuffer inter = issue(intKey.get(), "Inter", x.rootKey.get(), "Root", 7, true);
  // The key is that of Leaf A, but the issuer is the intermediate, which gives a chain of leaf,
  // Inter and Root.
  const VEXBuffer leaf = issue(x.aKey.get(), "Leaf A", intKey.get(), "Inter", 8, false);
  VEXKeyRingList list;
  VEXKeyRingEntry key;
  key.setLabel("leaf");
  // The leaf has to come first: the first certificate of the field goes into the key's own record,
  // and the others become items of their own.
  VEXBuffer chain = leaf;
  chain.append(inter.data(), inter.length());
  chain.append(x.root.data(), x.root.length());
  key.setField(vexkeyring::kCertificates, chain);
  key.setField(vexkeyring::kPrivateKey,
               KMCMS_EncryptPrivateKeyInfoWithPBE_DESCBC_MD2DER(p12test::pkcs8Of(x.aKey.get()), pw(kRingPw)));
  // The same root certificate is also the last one in the chain. Only this entry, with its label
  // and trust flag, may end up in the database.
  VEXKeyRingEntry root;
  root.setLabel("my root");
  root.setFlags(vexkeyring::kFlagTrusted);
  root.setField(vexkeyring::kCertificates, x.root);
  list.entries = {key, root};
  const std::string ring = dir.file("chain.kyr"), db = kdb("chain");
  ASSERT_EQ(WebDbWrite(ring.c_str(), kRingPw, &list), 0);
  ASSERT_EQ(VEXKM_Kyr2Kdb(ring.c_str(), kRingPw, db.c_str(), kDbPw), 0);
  auto c = contents(db, kDbPw);
  // The three are leaf, CN=Inter and my root; a fourth item would mean that the root was taken
  // from the chain as well.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c["leaf"].kind, VEXDBItemKind::KEYCERT);
  EXPECT_EQ(c["leaf"].body, leaf);
  // No entry of the ring was marked as default, so the flag comes from the conversion.
  EXPECT_EQ(c["leaf"].flags, kVEXDBFlagDefault) << "the first entry's key is the default";
  EXPECT_EQ(c["leaf"].key, p12test::pkcs8Of(x.aKey.get()));
  EXPECT_EQ(c["CN=Inter"].kind, VEXDBItemKind::CERT);
  EXPECT_EQ(c["CN=Inter"].body, inter);
  EXPECT_EQ(c["my root"].flags, kVEXDBFlagTrusted);
}

class ConvertFailure : public Convert {
 protected:
  // A key ring of the entries under kRingPw, converted to a database that
  // must not exist afterwards.
  int convert(const std::vector<VEXKeyRingEntry>& entries) {
    VEXKeyRingList list;
    list.entries = entries;
    const std::string ring = dir.file("bad.kyr");
    EXPECT_EQ(WebDbWrite(ring.c_str(), kRingPw, &list), 0);
    // Each call uses the same database name. If one failure left its database behind, the next
    // call would report that it exists instead of the code its test expects.
    const int rc = VEXKM_Kyr2Kdb(ring.c_str(), kRingPw, kdb("bad").c_str(), kDbPw);
    for (const char* ext : {".kdb", ".rdb", ".crl"})
      EXPECT_FALSE(exists(dir.file(std::string("bad") + ext))) << ext << " left behind";
    return rc;
  }
  static VEXKeyRingEntry certEntry(const char* label, const VEXBuffer& cert) {
    VEXKeyRingEntry e;
    e.setLabel(label);
    e.setField(vexkeyring::kCertificates, cert);
    return e;
  }
  // The private and the public key are passed separately so that a test can build an entry whose
  // halves do not belong together.
  static VEXKeyRingEntry keyOnly(const char* label, EVP_PKEY* key, EVP_PKEY* publicKey) {
    VEXKeyRingEntry e;
    e.setLabel(label);
    e.setField(vexkeyring::kPrivateKey,
               KMCMS_EncryptPrivateKeyInfoWithPBE_DESCBC_MD2DER(p12test::pkcs8Of(key), pw(kRingPw)));
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("req"), -1, -1, 0);
    // A null pointer makes i2d allocate the buffer, which is then released with OPENSSL_free.
    unsigned char* der = nullptr;
    int len = i2d_X509_NAME(n, &der);
    e.setField(vexkeyring::kSubject, der, static_cast<size_t>(len));
    OPENSSL_free(der);
    X509_NAME_free(n);
    // Must be null again before the next i2d call, which would otherwise write into the buffer
    // just freed.
    der = nullptr;
    len = i2d_PUBKEY(publicKey, &der);
    e.setField(vexkeyring::kPublicKey, der, static_cast<size_t>(len));
    OPENSSL_free(der);
    return e;
  }
};

TEST_F(ConvertFailure, FailedConversionRemovesTheDatabaseItMade) {
  const Material& x = m();
  // Caught after the database was made: a label twice, a request whose
  // public key is not its key's, a CRL whose label another entry has.
  EXPECT_EQ(convert({certEntry("same", x.root), certEntry("same", x.a)}),
            VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  // The private key is reqKey and the public key is aKey, so the pair check must fail. The root
  // before it is valid, so the fault lies in the request alone.
  EXPECT_EQ(convert({certEntry("root", x.root), keyOnly("req", x.reqKey.get(), x.aKey.get())}),
            VEXKM_ERR_VALIDATION_KEY_PAIR);
  VEXKeyRingEntry crl;
  crl.setLabel("root");
  crl.setField(vexkeyring::kCrl, x.crl);
  // A certificate and a CRL collide here, so labels are unique across kinds of item and not just
  // within one.
  EXPECT_EQ(convert({certEntry("root", x.root), crl}), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  // Caught before: entries without label, a certificate field that does not
  // split, a key that cannot sign its rebuilt request.
  VEXKeyRingEntry unlabelled = keyOnly("x", x.reqKey.get(), x.reqKey.get());
  // Takes the label away from an entry that is otherwise complete, with matching keys, so only the
  // missing label can be the cause.
  unlabelled.setLabel(nullptr);
  EXPECT_EQ(convert({unlabelled}), VEXKM_ERR_PARAMETER);
  crl.setLabel(nullptr);
  EXPECT_EQ(convert({crl}), VEXKM_ERR_PARAMETER);
  VEXBuffer overrun = x.root;
  // In the form 30 82 hi lo, byte 2 is the high byte of the length, so flipping 0x40 adds 16384: a
  // length of 0x0300 becomes 0x4300, far beyond the data. The change is made to a copy, not to the
  // shared material.
  overrun.data()[2] ^= 0x40;  // the outer length now overruns the field
  EXPECT_EQ(convert({certEntry("root", overrun)}), VEXKM_ERR_WEBDB_DATA_BAD_FORMAT);
  // X25519 keys serve key agreement only and cannot sign, while a rebuilt request has to be signed
  // with its own key.
  Pkey x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  ASSERT_TRUE(x25519);
  EXPECT_EQ(convert({keyOnly("dh", x25519.get(), x25519.get())}), VEXKM_ERR_SIGNATURE_ALGORITHM);
}

TEST_F(ConvertFailure, ExistingDatabaseIsNeverTouchedAndPasswordsAreRequired) {
  const std::string db = kdb("there"), ring = dir.file("r.kyr");
  makeDb(db, kDbPw);
  // The whole file is compared afterwards, so even a change that left the database readable would
  // be noticed.
  const std::string bytes = keydbtest::readFile(db);
  VEXKeyRingList list;
  list.entries = {certEntry("root", m().root)};
  ASSERT_EQ(WebDbWrite(ring.c_str(), kRingPw, &list), 0);
  EXPECT_EQ(VEXKM_Kyr2Kdb(ring.c_str(), kRingPw, db.c_str(), kDbPw), VEXKM_ERR_DATABASE_ALREADY_EXISTS);
  EXPECT_EQ(keydbtest::readFile(db), bytes);
  EXPECT_EQ(VEXKM_Kyr2Kdb(ring.c_str(), kRingPw, kdb("new").c_str(), ""), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Kyr2Kdb(nullptr, kRingPw, kdb("new").c_str(), kDbPw), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_Kyr2Kdb(ring.c_str(), "wrong", kdb("new").c_str(), kDbPw),
            VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION);
  // One check covers the three refused calls above that named this database: the empty password,
  // the missing key ring and the wrong ring password.
  EXPECT_FALSE(exists(kdb("new")));
  // The arguments differ from a valid call only in the target's extension, which is what gets
  // refused.
  EXPECT_EQ(VEXKM_Kyr2Kdb(ring.c_str(), kRingPw, dir.file("new.p12").c_str(), kDbPw), VEXKM_ERR_EXPORT_TYPE);
  EXPECT_FALSE(exists(dir.file("new.p12")));
  // A private key is never written under an empty key-ring password.
  const std::string src = kdb("src"), out = dir.file("out.kyr");
  makeSourceDb(src);
  EXPECT_EQ(VEXKM_Kdb2Kyr(src.c_str(), kDbPw, out.c_str(), ""), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_FALSE(exists(out));
  // A wrong database password has a code of its own, different from the one for a wrong key-ring
  // password above.
  EXPECT_EQ(VEXKM_Kdb2Kyr(src.c_str(), "wrong", out.c_str(), kRingPw), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(VEXKM_Kdb2Kyr(src.c_str(), kDbPw, out.c_str(), nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_FALSE(exists(out));
}

// A record over the format's 8000 bytes: the key ring that was there stays.
TEST_F(ConvertFailure, RecordTooLargeForAKeyRingLeavesTheOldFile) {
  const Material& x = m();
  std::unique_ptr<X509, p12test::X509Free> big(X509_new());
  // The value 2 stands for X.509 version 3, which a certificate needs in order to carry
  // extensions.
  X509_set_version(big.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(big.get()), 99);
  X509_gmtime_adj(X509_getm_notBefore(big.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(big.get()), 86400L);
  X509_set_pubkey(big.get(), x.aKey.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(big.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("big"), -1, -1, 0);
  X509_set_issuer_name(big.get(), X509_get_subject_name(big.get()));
  std::string names;
  // Each name takes 17 to 19 characters plus 2 bytes of tag and length: 10 x 19 + 90 x 20 + 300 x
  // 21 = 8290 bytes, over 8000 from the names alone.
  for (int i = 0; i < 400; ++i) names += (i ? ",DNS:host" : "DNS:host") + std::to_string(i) + ".example.org";
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, names.c_str());
  ASSERT_NE(san, nullptr);
  X509_add_ext(big.get(), san, -1);
  // X509_add_ext adds a copy, so the original is still owned here and must be freed.
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers all the fields and the extension set above.
  X509_sign(big.get(), x.aKey.get(), EVP_sha256());
  const VEXBuffer der = p12test::derOf(big.get());
  // Guards the premise of the test: with a smaller certificate the conversion would not meet the
  // size limit.
  ASSERT_GT(der.length(), 8000u);

  const std::string db = kdb("big"), ring = dir.file("big.kyr");
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(db.c_str(), kDbPw, 0, 1, 0, 0, &h), 0);
  VEXASNKeyRecordContainer keys;
  keys.push_back(recordtest::keyRecord(der, nullptr, kDbPw, "big", false, false));
  // The database accepts the large certificate; the limit applies only to the key-ring format.
  ASSERT_EQ(KMCMS_InsertKeyRecords(h, keys, 0, 0, 1), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  VEXKeyRingList old;
  old.entries = {certEntry("root", x.root)};
  // A valid key ring is put at the target path first, so that the failed conversion has something
  // it could damage.
  ASSERT_EQ(WebDbWrite(ring.c_str(), kRingPw, &old), 0);
  const std::string before = keydbtest::readFile(ring);
  EXPECT_EQ(VEXKM_Kdb2Kyr(db.c_str(), kDbPw, ring.c_str(), kRingPw), VEXKM_ERR_FILE_WRITE);
  EXPECT_EQ(keydbtest::readFile(ring), before);
}

}  // namespace
