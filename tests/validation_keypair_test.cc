// Key-pair checks (KMCMS_ValidateKeyPair, and VEXKM_ValidateCert on a
// key-and-certificate item) for RSA and EC keys on native and PKCS#12
// databases, and the validation managers made for one use: over a store,
// over a database entry and over a native key database manager.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "certissue_testutil.h"
#include "errorof.h"
#include "keydb_util.h"
#include "vexdatastoreif.h"
#include "vexerrors.h"
#include "vexkm.h"
#include "vexkmcms_validate.h"
#include "vexkmcms_valmgr.h"
#include "vexkmdb.h"
#include "vexp12items.h"

namespace {

using certissue::der;
using certissue::issue;
using certissue::X509Ptr;
using p12test::Pkey;
constexpr const char* kPw = "Pw-secret-1";

// Members initialise in declaration order, and each certificate's initialiser reads the keys and
// issuer above it. Moving root above rootKey, or intermediate above root, would hand issue()
// objects that are not built yet.
struct Pki {
  Pkey rootKey = p12test::makeKey(true);
  X509Ptr root = issue(rootKey.get(), "Pair Root", nullptr, nullptr, true, 1);
  Pkey intKey = p12test::makeKey(false);
  X509Ptr intermediate = issue(intKey.get(), "Pair Int", root.get(), rootKey.get(), true, 2);
  Pkey rsa = p12test::makeKey(true);
  Pkey rsaOther = p12test::makeKey(true);
  Pkey ec = p12test::makeKey(false);
  Pkey ecOther = p12test::makeKey(false);
  // The certificate is issued for k under the intermediate and returned as DER, with nothing kept
  // here. The caller picks the serial, and the tests use different ones for the leaves they make
  // from one Pki.
  VEXBuffer leaf(EVP_PKEY* k, const std::string& cn, long serial) const {
    return der(issue(k, cn, intermediate.get(), intKey.get(), false, serial));
  }
};

// The handle must belong to an open database, because the entry is dereferenced without a check.
// The returned pointer shares ownership of the store.
std::shared_ptr<VEXDataStore> storeOf(VEXKM_DB_HANDLE h) { return DBList_getDBEntry(h)->dataStoreRef(); }

VEXCertItem certItem(const VEXBuffer& cert, const std::string& label, bool trusted) {
  return vexp12items::makeCertItem(cert, VEXString(label), trusted ? VEXStoreItem::kTrusted : 0u);
}

// A key-and-certificate item whose key is key (its own or not).
VEXKeyCertItem keyCertItem(const VEXBuffer& cert, EVP_PKEY* key, const std::string& label) {
  VEXCertItem c = certItem(cert, label, true);
  // The public key comes from the certificate's index even when key is a different one, so a
  // mismatch lies only in the encrypted private key. That key is encrypted under kPw, so a
  // database with another password needs it replaced before the item goes in.
  VEXKeyCertItem item(
      vexp12items::makeKeyItem(p12test::epkiOf(key, kPw), c.getIndex().publicKey, VEXString(label), 0), c);
  item.setFlags(VEXStoreItem::kTrusted);
  return item;
}

// The parameter is the database type passed to VEXKM_CreateNewKeyDbEx. The PKI is made once and
// shared by both types, so tests should treat it as read-only.
class KeyPair : public keydbtest::KeyDbTest, public ::testing::WithParamInterface<int> {
 protected:
  static void SetUpTestSuite() { pki_ = new Pki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  // ASSERT macros need a function returning void, so a failed creation is only recorded here.
  // Callers therefore check the returned handle against 0 before using it.
  VEXKM_DB_HANDLE create(const std::string& name = "pair") {
    std::string file = dir.file(name + (GetParam() == VEXKM_DBTYPE_NATIVE ? ".kdb" : ".p12"));
    VEXKM_DB_HANDLE h = 0;
    EXPECT_EQ(VEXKM_CreateNewKeyDbEx(file.c_str(), kPw, 0, GetParam(), 0, 0, &h), 0);
    return h;
  }
  static Pki* pki_;
};
Pki* KeyPair::pki_ = nullptr;

TEST_P(KeyPair, MatchingAndMismatchingKeysForRsaAndEc) {
  VEXKM_DB_HANDLE h = create();
  ASSERT_NE(h, 0u);
  std::shared_ptr<VEXDataStore> s = storeOf(h);
  ASSERT_TRUE(s->insertItem(certItem(der(pki_->root), "root", true)));
  // The intermediate is stored untrusted, so it can link a leaf to the root but cannot serve as an
  // anchor itself.
  ASSERT_TRUE(s->insertItem(certItem(der(pki_->intermediate), "int", false)));
  struct Case {
    const char* label;
    EVP_PKEY* certKey;
    EVP_PKEY* storedKey;
    // One expected code serves the direct check, the exported call and the check after reading
    // back.
    int code;
  };
  // The last row pairs keys of different algorithms, which must give the same key-pair error as
  // two different keys of one algorithm.
  const std::vector<Case> cases = {
      {"rsa matching", pki_->rsa.get(), pki_->rsa.get(), 0},
      {"rsa other key", pki_->rsa.get(), pki_->rsaOther.get(), VEXKM_ERR_VALIDATION_KEY_PAIR},
      {"ec matching", pki_->ec.get(), pki_->ec.get(), 0},
      {"ec other key", pki_->ec.get(), pki_->ecOther.get(), VEXKM_ERR_VALIDATION_KEY_PAIR},
      {"ec cert rsa key", pki_->ec.get(), pki_->rsa.get(), VEXKM_ERR_VALIDATION_KEY_PAIR},
  };
  long serial = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VEXBuffer cert = pki_->leaf(c.certKey, c.label, serial++);
    VEXKeyCertItem item = keyCertItem(cert, c.storedKey, c.label);
    // This runs before the insert, so the check has to work from the item passed in and cannot
    // rely on finding it in the store.
    EXPECT_EQ(KMCMS_ValidateKeyPair(*s, cert, item.getKeyItem()), c.code);
    // A mismatched pair must be accepted for storage too; the mismatch is reported on validation,
    // not on insertion.
    ASSERT_TRUE(s->insertItem(item));
    // The export checks the pair before the chain: a certificate that would
    // validate is refused with a key not its own.
    unsigned char valid = 7;
    EXPECT_EQ(VEXKM_ValidateCert(h, c.label, &valid), c.code);
    // The flag starts at 7, which is neither outcome, so a call that left it untouched would fail
    // here for matching and mismatched keys alike.
    EXPECT_EQ(valid, c.code == 0 ? 1 : 0);
    // As stored and read back, the key decrypts under the database password.
    std::unique_ptr<VEXKeyCertItem> back(
        s->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, VEXBuffer(c.label, std::strlen(c.label))));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KMCMS_ValidateKeyPair(*s, cert, back->getKeyItem()), c.code);
  }
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_P(KeyPair, KeysOfAnAttachedSecondaryAreCheckedUnderItsPassword) {
  VEXKM_DB_HANDLE primary = create("primary");
  ASSERT_NE(primary, 0u);
  VEXKM_DB_HANDLE secondary = 0;
  // The secondary is native for both parameter values and has its own password, so using the
  // primary's password for its keys would fail.
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(dir.file("secondary.kdb").c_str(), "Other-secret-2", 0, VEXKM_DBTYPE_NATIVE, 0,
                                   0, &secondary),
            0);
  std::shared_ptr<VEXDataStore> s = storeOf(secondary);
  ASSERT_TRUE(s->insertItem(certItem(der(pki_->root), "root", true)));
  ASSERT_TRUE(s->insertItem(certItem(der(pki_->intermediate), "int", false)));
  VEXBuffer good = pki_->leaf(pki_->ec.get(), "good", 60);
  VEXBuffer bad = pki_->leaf(pki_->rsa.get(), "bad", 61);
  VEXKeyCertItem goodItem = keyCertItem(good, pki_->ec.get(), "good");
  // keyCertItem encrypted the key under kPw; it is encrypted again under the secondary's password
  // so that the stored item fits its database.
  goodItem.getKeyItem().setEncryptedPrivateKeyInfoDER(p12test::epkiOf(pki_->ec.get(), "Other-secret-2"));
  VEXKeyCertItem badItem = keyCertItem(bad, pki_->rsaOther.get(), "bad");
  badItem.getKeyItem().setEncryptedPrivateKeyInfoDER(p12test::epkiOf(pki_->rsaOther.get(), "Other-secret-2"));
  ASSERT_TRUE(s->insertItem(goodItem));
  ASSERT_TRUE(s->insertItem(badItem));
  // Nothing was inserted into the primary, so the labels "good" and "bad" can only be found
  // through the attached secondary.
  ASSERT_EQ(VEXKM_SetSecondaryKeyDb(primary, secondary), 0);
  unsigned char valid = 7;
  EXPECT_EQ(VEXKM_ValidateCert(primary, "good", &valid), 0);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(VEXKM_ValidateCert(primary, "bad", &valid), VEXKM_ERR_VALIDATION_KEY_PAIR);
  // The flag still holds 1 from the good certificate, so reading 0 proves that the failing call
  // wrote it.
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(VEXKM_UnsetSecondaryKeyDb(primary), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(secondary), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(primary), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, KeyPair, ::testing::Values(VEXKM_DBTYPE_NATIVE, VEXKM_DBTYPE_PKCS12),
                         [](const ::testing::TestParamInfo<int>& p) {
                           // The returned text becomes part of the test name, which GoogleTest
                           // requires to be unique and free of spaces and punctuation.
                           return std::string(p.param == VEXKM_DBTYPE_NATIVE ? "native" : "pkcs12");
                         });

// ------------------------------------------------ one-use validation managers

class OneUseManagers : public keydbtest::KeyDbTest {
 protected:
  static void SetUpTestSuite() { pki_ = new Pki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  // A native database with the root (trusted or not), the intermediate and a
  // leaf.
  VEXKM_DB_HANDLE filled(bool rootTrusted) {
    VEXKM_DB_HANDLE h = 0;
    // The file name follows the flag, so the trusted and untrusted databases of one test do not
    // collide.
    std::string file = dir.file(rootTrusted ? "trusted.kdb" : "untrusted.kdb");
    EXPECT_EQ(VEXKM_CreateNewKeyDbEx(file.c_str(), kPw, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h), 0);
    std::shared_ptr<VEXDataStore> s = storeOf(h);
    EXPECT_TRUE(s->insertItem(certItem(der(pki_->root), "root", rootTrusted)));
    EXPECT_TRUE(s->insertItem(certItem(der(pki_->intermediate), "int", false)));
    return h;
  }
  // Lists the validator kinds in container order, so that tests can compare the sequence and not
  // just the set.
  static std::vector<VEXVALMethod::Kind> order(const KMCMS_OwnedValManager& m) {
    std::vector<VEXVALMethod::Kind> out;
    for (VEXValidator* v : m.valManager().container().validators()) out.push_back(v->kind());
    return out;
  }
  static Pki* pki_;
};
Pki* OneUseManagers::pki_ = nullptr;

TEST_F(OneUseManagers, AnchorsAreTheTrustedItemsOnly) {
  // The leaf is passed to validate() directly and never stored, so the verdict depends on the root
  // and intermediate alone.
  const VEXBuffer leaf = pki_->leaf(pki_->rsa.get(), "leaf", 30);
  const std::vector<VEXVALMethod::Kind> x509First = {VEXVALMethod::Kind::X509, VEXVALMethod::Kind::PKIX};
  const std::vector<VEXVALMethod::Kind> pkixFirst = {VEXVALMethod::Kind::PKIX, VEXVALMethod::Kind::X509};
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "root trusted" : "root untrusted");
    VEXKM_DB_HANDLE h = filled(trusted);
    ASSERT_NE(h, 0u);
    VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
    std::shared_ptr<VEXDataStore> s = e->dataStoreRef();
    std::unique_ptr<KMCMS_OwnedValManager> overStore = KMCMS_MakeVEXVALManager(s.get());
    std::unique_ptr<KMCMS_OwnedValManager> overEntry = KMCMS_MakeVEXVALManager(*e);
    std::unique_ptr<KMCMS_OwnedValManager> overItem = KMCMS_MakeVEXVALManager(e);
    std::unique_ptr<KMCMS_OwnedValManager> overDb = KMCMS_MakeVEXVALManager(e->keyDb());
    for (auto* m : {overStore.get(), overEntry.get(), overItem.get(), overDb.get()}) {
      ASSERT_NE(m, nullptr);
      int status = m->valManager().validate(leaf);
      if (trusted) EXPECT_EQ(status, 0);
      else EXPECT_NE(status, 0) << "an untrusted root anchors nothing";
    }
    EXPECT_EQ(order(*overStore), x509First);
    EXPECT_EQ(order(*overEntry), x509First);
    EXPECT_EQ(order(*overDb), pkixFirst);

    // The flag starts as the opposite of the expected result: false for the trusted root, true for
    // the untrusted one. The untrusted case thus shows that it is cleared even when the call ends
    // in an error.
    bool valid = !trusted;
    if (trusted) {
      KMCMS_IsValidCert(*e->keyDb(), leaf, nullptr, &valid);
      EXPECT_TRUE(valid);
    } else {
      EXPECT_EQ(vexkmtest::errorOf([&] { KMCMS_IsValidCert(*e->keyDb(), leaf, nullptr, &valid); }),
                VEXErr::VALIDATION_ROOT_NOT_TRUSTED);
      EXPECT_FALSE(valid);
    }
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  }
}

TEST_F(OneUseManagers, WithoutSourcesNothingValidates) {
  VEXSharedPtr<VEXKM_DBEntry> none;
  std::unique_ptr<KMCMS_OwnedValManager> empty = KMCMS_MakeVEXVALManager(none);
  // The casts select the overload, since a bare nullptr would convert equally well to either
  // pointer type.
  std::unique_ptr<KMCMS_OwnedValManager> nullStore = KMCMS_MakeVEXVALManager(static_cast<VEXDataStore*>(nullptr));
  std::unique_ptr<KMCMS_OwnedValManager> nullDb = KMCMS_MakeVEXVALManager(static_cast<VEXDBManager*>(nullptr));
  for (auto* m : {empty.get(), nullStore.get(), nullDb.get()}) {
    // A missing source still yields a manager, one that rejects whatever it is given here, so
    // callers get a failing status instead of a null pointer.
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->valManager().validate(der(pki_->root)), 0) << "no anchor, not even a self-signed root";
    EXPECT_NE(m->valManager().validate(pki_->leaf(pki_->ec.get(), "leaf", 40)), 0);
  }
  EXPECT_TRUE(KMCMS_IsSelfIssued(der(pki_->root)));
  // The intermediate's subject is "Pair Int" and its issuer "Pair Root", so the names differ.
  EXPECT_FALSE(KMCMS_IsSelfIssued(der(pki_->intermediate)));
  // An empty DER sequence is no certificate and must give false. The explicit length of 2 keeps
  // the zero byte, which would otherwise end the string.
  EXPECT_FALSE(KMCMS_IsSelfIssued(VEXBuffer("\x30\x00", 2)));
}

TEST_F(OneUseManagers, AStoreWithoutFactoryStillValidatesThroughTheEntry) {
  VEXKM_DB_HANDLE h = filled(true);
  ASSERT_NE(h, 0u);
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  std::shared_ptr<VEXDataStore> s = e->dataStoreRef();
  const VEXBuffer leaf = pki_->leaf(pki_->rsa.get(), "leaf", 50);
  ASSERT_TRUE(s->insertItem(certItem(leaf, "leaf", false)));
  VEXDataStore::AlgorithmFactoryPtr factory = s->getAlgorithmFactory();
  s->setAlgorithmFactory(nullptr);
  // Dropping the entry's manager after the factory is removed keeps the validation below from
  // reusing one built while the factory was still there.
  e->dropValMgr();
  // This differs from a null store, which gives a manager that rejects; a store lacking its
  // factory gives no manager at all.
  EXPECT_EQ(KMCMS_MakeVEXVALManager(s.get()), nullptr) << "the store's own factory is missing";
  unsigned char valid = 7;
  EXPECT_EQ(VEXKM_ValidateCert(h, "leaf", &valid), 0);
  EXPECT_EQ(valid, 1);
  // A self-issued certificate meets a manager without sources.
  EXPECT_EQ(VEXKM_ValidateCert(h, "root", &valid), VEXKM_ERR_CERT_ROOT_NOT_TRUSTED);
  EXPECT_EQ(valid, 0);
  // The factory is put back before closing, so the database closes with the store in its usual
  // state.
  s->setAlgorithmFactory(factory);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

}  // namespace
