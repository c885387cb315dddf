// Key item look-ups, issuer chains, trust, label and default-key changes and
// key sizes through the exported functions, on native and PKCS#12 key
// databases filled with a small PKI: a trusted root, an intermediate CA kept
// as a certificate without key, personal certificates with keys, a
// stand-alone key, a request, a CRL and a certificate whose issuer is not in
// the database. Also: a refused write (another process holds the native
// database locked) leaves the files byte for byte as they were, and readers
// on 16 threads run beside a thread that flips trust.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "itempki.h"
#include "keydb_util.h"
#include "ruvvalmanager.h"
#include "vexasnutility.h"
#include "vexdbengine.h"
#include "vexdatastoreif.h"
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_lookups.h"
#include "vexkmcms_records.h"
#include "vexkmdb.h"
#include "vexp12items.h"

namespace {

using itempki::Cert;
// The database and each encrypted private key in the material use this one password, so a key
// taken from the database can be opened with the same value.
constexpr const char* kPassword = "Pw-secret-1";

// Made once per program: key generation is the slow part.
struct Material {
  // Signing order is root, then intermediate, then mine, mine2 and mineCopy; orphan hangs on
  // orphanIssuer instead. Tests compare database content with these certificates byte for byte, so
  // they must stay unchanged once made.
  Cert root, intermediate, mine, mine2, mineCopy, orphan, orphanIssuer;
  itempki::Pkey bareKey, reqKey;
  VEXBuffer request, crl, rootCrl;
  Material() {
    // An issuer has to be filled in before its address is passed on, so these assignments cannot
    // be reordered freely. A null issuer makes the certificate self-signed.
    root = itempki::issue("Items Root", itempki::rsaKey(), nullptr, true, 1);
    intermediate = itempki::issue("Items Intermediate", itempki::ecKey(), &root, true, 2);
    mine = itempki::issue("Mine", itempki::rsaKey(), &intermediate, false, 3);
    mine2 = itempki::issue("Mine Two", itempki::ecKey(), &intermediate, false, 4);
    // The same public key as mine in a certificate kept without the key.
    mineCopy = itempki::issue("Mine Copy", itempki::shareKey(mine.key.get()), &intermediate, false, 5);
    // SetUp never inserts this issuer. It signs orphan, and its public key also serves as one that
    // no stored item has.
    orphanIssuer = itempki::issue("Absent CA", itempki::ecKey(), nullptr, true, 6);
    orphan = itempki::issue("Orphan", itempki::ecKey(), &orphanIssuer, false, 7);
    bareKey = itempki::ecKey();
    // The size differs from the 2048 bits of mine and root, so a look-up that returned another
    // item's key size would show up in the tests.
    reqKey = itempki::rsaKey(3072);
    request = itempki::request(reqKey.get(), "Requested");
    crl = itempki::crl(intermediate, {99});
    rootCrl = itempki::crl(root, {98});
  }
};
// Filled by the first call of material() and kept until the program ends. The first call comes
// from SetUp, before a test starts threads, and the reader threads do not call material()
// themselves.
Material* g_material = nullptr;
const Material& material() {
  if (g_material == nullptr) g_material = new Material();
  return *g_material;
}

// A null list gives an empty vector, so the result of a failed look-up can be compared with an
// empty list of labels without a separate branch.
std::vector<std::string> labelsOf(const VEXKM_KeyItemList* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.emplace_back(list->keyItem->label);
  return out;
}

// Owns the item that an exported function writes to p and frees it at scope end, also when an
// assertion leaves the test early. A second successful call into the same p would lose the first
// item, so tests reuse one only after a call that left it null.
struct KeyItemPtr {
  VEXKM_KeyItem* p = nullptr;
  ~KeyItemPtr() { VEXKM_FreeKeyItem(p); }
};
// The same ownership for a list: p holds the head, and the nodes and key items read through it are
// valid only while this object lives.
struct ListPtr {
  VEXKM_KeyItemList* p = nullptr;
  ~ListPtr() { VEXKM_FreeKeyItemList(p); }
};

enum class Kind { Native, Pkcs12 };

// Each test runs once per Kind on a database that SetUp builds anew, so tests may rename, delete
// or distrust items without affecting one another. Tests that need one format branch on native()
// or belong to NativeItems.
class Items : public keydbtest::KeyDbTest, public ::testing::WithParamInterface<Kind> {
 protected:
  bool native() const { return GetParam() == Kind::Native; }
  std::string file() const { return dir.file(native() ? "items.kdb" : "items.p12"); }

  // Items go straight into the data store behind the handle, not through the exported functions
  // under test, so a fault in those cannot spoil the starting content.
  void SetUp() override {
    KeyDbTest::SetUp();
    const Material& m = material();
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(file().c_str(), kPassword, 0,
                                     native() ? VEXKM_DBTYPE_NATIVE : VEXKM_DBTYPE_PKCS12, 0, 0, &h),
              0);
    VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
    ASSERT_NE(e.get(), nullptr);
    std::shared_ptr<VEXDataStore> s = e->dataStoreRef();
    ASSERT_TRUE(s->insertItem(certItem(m.root.der, "root", true)));
    // Stored as untrusted, but only the native format keeps that. Read back from PKCS#12 the
    // intermediate counts as trusted, which is why TrustChanges and LabelChanges expect different
    // values per kind.
    ASSERT_TRUE(s->insertItem(certItem(m.intermediate.der, "intermediate", false)));
    ASSERT_TRUE(s->insertItem(keyCert(m.mine, "mine", native())));  // native: the default
    ASSERT_TRUE(s->insertItem(keyCert(m.mine2, "mine2", false)));
    // Shares its public key with mine but has its own label and certificate, so a search by public
    // key meets two candidates and has to choose.
    ASSERT_TRUE(s->insertItem(certItem(m.mineCopy.der, "mine-copy", false)));
    ASSERT_TRUE(s->insertItem(certItem(m.orphan.der, "orphan", false)));
    // A stand-alone key has no certificate from which to take its index, so the encoded public key
    // is worked out from the key itself.
    VEXBuffer bareIndex = itempki::spkiOf(m.bareKey.get());
    ASSERT_TRUE(s->insertItem(vexp12items::makeKeyItem(itempki::epki(m.bareKey.get(), kPassword), bareIndex,
                                                       VEXString("bare"), 0)));
    VEXKeyItem reqKey = vexp12items::makeKeyItem(itempki::epki(m.reqKey.get(), kPassword),
                                                 itempki::spkiOf(m.reqKey.get()), VEXString("req"), 0);
    // The request item wraps the key item, and both carry the label "req". No separate key item is
    // inserted for it.
    ASSERT_TRUE(s->insertItem(vexp12items::makeRequestItem(m.request, reqKey, VEXString("req"))));
    if (native()) {
      VEXCrlItem crl(m.crl, VEXString("crl"));
      // The index fields are set by hand and not derived from the CRL bytes. The two CRLs get
      // different values, which keeps their index entries apart. The lengths count the characters
      // without the closing null, for example 10 for "crl-issuer".
      crl.getIndex().subject = VEXBuffer("crl-issuer", 10);
      crl.getIndex().tbs = VEXBuffer("crl-tbs", 7);
      ASSERT_TRUE(s->insertItem(crl));
      // With a CRL of every CA the chains validate (every certificate of a
      // path is checked against the CRLs a database holds).
      VEXCrlItem rootCrl(m.rootCrl, VEXString("root-crl"));
      rootCrl.getIndex().subject = VEXBuffer("root-crl-issuer", 15);
      rootCrl.getIndex().tbs = VEXBuffer("root-crl-tbs", 12);
      ASSERT_TRUE(s->insertItem(rootCrl));
    }
    s->flush();
  }
  // The handle is still 0 when creating the database failed, and then there is nothing to close.
  // Otherwise closing must succeed after every test, including those that had writes refused.
  void TearDown() override {
    if (h != 0) {
      EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    }
  }

  static VEXCertItem certItem(const VEXBuffer& der, const char* label, bool trusted) {
    return vexp12items::makeCertItem(der, VEXString(label), trusted ? VEXStoreItem::kTrusted : 0);
  }
  // Key and certificate are tied together by using the certificate's public key as the key's index
  // and by giving both the same label. The certificate half is stored as trusted whatever the
  // caller wants as default, so "mine" starts with trust 1.
  static VEXKeyCertItem keyCert(const Cert& c, const char* label, bool isDefault) {
    VEXCertItem cert = certItem(c.der, label, true);
    if (isDefault) cert.setDefault(true);
    VEXKeyItem key = vexp12items::makeKeyItem(itempki::epki(c.key.get(), kPassword),
                                              cert.getIndex().publicKey, VEXString(label), 0);
    return VEXKeyCertItem(key, cert);
  }

  // Having no default key is no error: the call returns 0 with a null item, and this gives an
  // empty string. A failing call is reported here as well, so callers need to compare only the
  // label.
  std::string defaultLabel() {
    KeyItemPtr k;
    EXPECT_EQ(VEXKM_GetDefaultKeyItem(h, &k.p), 0);
    return k.p != nullptr ? k.p->label : "";
  }
  // Folds the two results into one number: 1 or 0 for the trust flag, the negated return code when
  // the call fails. The starting value 9 would show a call that reports success without writing
  // its output.
  int trusted(const char* label) {
    unsigned char t = 9;
    int rc = VEXKM_IsTrusted(h, label, &t);
    return rc != 0 ? -rc : t;
  }
  // Returns a shared pointer, not a raw one. A test that holds the result keeps that manager
  // alive, so a manager built later cannot get the same address and pass for the old one.
  std::shared_ptr<RUVVALManager> cachedManager() { return DBList_getDBEntry(h)->valMgrRef(); }

  // Zero means that no database is open; TearDown relies on it.
  VEXKM_DB_HANDLE h = 0;
};

TEST_P(Items, KeyItemByLabelPerKind) {
  struct Row {
    const char* label;
    int rc;
    bool hasCert, hasKey, isCrl;
  };
  std::vector<Row> rows = {
      {"mine", 0, true, true, false},
      {"root", 0, true, false, false},
      {"intermediate", 0, true, false, false},
      {"bare", 0, false, true, false},
      {"req", VEXKM_ERR_KEY_GET_BY_LABEL, false, false, false},  // requests have their own look-up
      {"absent", VEXKM_ERR_KEY_GET_BY_LABEL, false, false, false},
  };
  if (native()) rows.push_back({"crl", 0, false, false, true});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    KeyItemPtr k;
    // A non-null starting value shows that a failing look-up really writes null. If it left the
    // pointer alone, the check below would fail.
    k.p = reinterpret_cast<VEXKM_KeyItem*>(1);
    ASSERT_EQ(VEXKM_GetKeyItemByLabel(h, r.label, &k.p), r.rc);
    if (r.rc != 0) {
      EXPECT_EQ(k.p, nullptr);
      continue;
    }
    ASSERT_NE(k.p, nullptr);
    EXPECT_STREQ(k.p->label, r.label);
    EXPECT_EQ(k.p->hasCert != 0, r.hasCert);
    EXPECT_EQ(k.p->hasPrivateKey != 0, r.hasKey);
    EXPECT_EQ(k.p->isCrl != 0, r.isCrl);
  }
}

TEST_P(Items, StandAloneKeyComesUnderTheDatabasePasswordOnly) {
  KeyItemPtr k;
  ASSERT_EQ(VEXKM_GetKeyItemByLabel(h, "bare", &k.p), 0);
  ASSERT_NE(k.p->epkiItem, nullptr);
  // An empty password must not open it; the database's must.
  VEXKM_PrivKeyInfoItem* pki = nullptr;
  // The failing attempt must leave the output null, so the same variable can be passed again
  // without losing an object.
  EXPECT_NE(VEXKM_GetPrivKeyInfoItemFromEPKIItem(k.p->epkiItem, "", &pki), 0);
  EXPECT_EQ(pki, nullptr);
  ASSERT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(k.p->epkiItem, kPassword, &pki), 0);
  VEXKM_FreePrivKeyInfoItem(pki);
}

// Requests and personal certificates are separate kinds: "req" is found here but not by
// VEXKM_GetKeyItemByLabel, and "mine" the other way round. A miss must overwrite the made-up
// pointer with null.
TEST_P(Items, RequestKeyItemByLabel) {
  VEXKM_ReqKeyItem* r = nullptr;
  ASSERT_EQ(VEXKM_GetReqKeyItemByLabel(h, "req", &r), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->label, "req");
  EXPECT_EQ(r->keySize, 3072u);
  EXPECT_NE(r->epkiItem, nullptr);
  VEXKM_FreeReqKeyItem(r);
  r = reinterpret_cast<VEXKM_ReqKeyItem*>(1);
  EXPECT_EQ(VEXKM_GetReqKeyItemByLabel(h, "mine", &r), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_EQ(r, nullptr);
}

// Two failures are told apart. A certificate that is found but whose issuer is missing gives
// VEXKM_ERR_FIND_ISSUER_CHAIN; a label that leads to no certificate, whether absent or naming a
// key, request or CRL, gives VEXKM_ERR_KEY_GET_BY_LABEL. Lists start with the item asked for and
// end at the root.
TEST_P(Items, IssuerChainsFromTheDatabase) {
  struct Row {
    const char* label;
    int rc;
    std::vector<std::string> list;
  };
  std::vector<Row> rows = {
      // The intermediate is kept as a certificate without key: it still
      // belongs to the chain.
      {"mine", 0, {"mine", "intermediate", "root"}}, {"mine-copy", 0, {"mine-copy", "intermediate", "root"}},
      {"intermediate", 0, {"intermediate", "root"}}, {"root", 0, {"root"}},  // self-signed: a list of its own
      {"orphan", VEXKM_ERR_FIND_ISSUER_CHAIN, {}},   {"req", VEXKM_ERR_KEY_GET_BY_LABEL, {}},
      {"bare", VEXKM_ERR_KEY_GET_BY_LABEL, {}},      {"absent", VEXKM_ERR_KEY_GET_BY_LABEL, {}},
  };
  if (native()) rows.push_back({"crl", VEXKM_ERR_KEY_GET_BY_LABEL, {}});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ListPtr l;
    EXPECT_EQ(VEXKM_GetKeyItemListByLabel(h, r.label, &l.p), r.rc);
    EXPECT_EQ(labelsOf(l.p), r.list);
  }
  // The chain's nodes are the stored items, with their own flags.
  ListPtr l;
  ASSERT_EQ(VEXKM_GetKeyItemListByLabel(h, "mine", &l.p), 0);
  // Only the first node has a private key. If the nodes were copies of the first item, or built
  // from bare certificates, these flags would not differ along the chain.
  EXPECT_EQ(l.p->keyItem->hasPrivateKey, 1);
  EXPECT_EQ(l.p->next->keyItem->hasPrivateKey, 0);
  EXPECT_EQ(l.p->next->next->keyItem->isTrusted, 1);
}

// With the root gone, mine and intermediate could still be linked, but a chain that does not reach
// a self-signed certificate is refused as a whole: the caller gets the error and a null list, not
// the part that was found.
TEST_P(Items, IssuerChainEndsWhenTheRootGoes) {
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  std::shared_ptr<VEXDataStore> s = e->dataStoreRef();
  // The unique_ptr takes over the item that getItem returns. The length 4 covers "root" without
  // its closing null.
  std::unique_ptr<VEXCertItem> root(s->getItem(VEXDataStore::CERT_INDEX_LABEL, VEXBuffer("root", 4)));
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(s->deleteItem(*root));
  s->flush();
  ListPtr l;
  EXPECT_EQ(VEXKM_GetKeyItemListByLabel(h, "mine", &l.p), VEXKM_ERR_FIND_ISSUER_CHAIN);
  EXPECT_EQ(l.p, nullptr);
}

// A key that no item has is not an error here: the call returns 0 with an empty list. This differs
// from the look-ups by label, which report a miss with a code.
TEST_P(Items, KeyItemsByPublicKey) {
  const Material& m = material();
  struct Row {
    const char* name;
    VEXBuffer spki;
    std::vector<std::string> labels;
  };
  std::vector<Row> rows = {
      // mine's key is also in mine-copy, kept without key: only the
      // personal certificate is listed.
      {"personal", itempki::spkiOf(m.mine.key.get()), {"mine"}},
      {"certificate only", itempki::spkiOf(m.intermediate.key.get()), {"intermediate"}},
      {"unknown", itempki::spkiOf(m.orphanIssuer.key.get()), {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ListPtr l;
    // The length parameter is signed, hence the cast, and hence the later rows with 0 and -5,
    // which must be refused before any byte is read.
    ASSERT_EQ(VEXKM_GetKeyItemsByPublicKey(h, static_cast<int32_t>(r.spki.length()), r.spki.data(), &l.p), 0);
    EXPECT_EQ(labelsOf(l.p), r.labels);
  }
  VEXBuffer spki = itempki::spkiOf(m.mine.key.get());
  // One list object serves all the refused calls that follow. This loses nothing because each of
  // them must leave it null, as the last line of the test checks.
  ListPtr l;
  EXPECT_EQ(VEXKM_GetKeyItemsByPublicKey(h, 0, spki.data(), &l.p), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_GetKeyItemsByPublicKey(h, -5, spki.data(), &l.p), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_GetKeyItemsByPublicKey(h, 10, nullptr, &l.p), VEXKM_ERR_NULL_PARAMETER);
  // Bytes that are no SubjectPublicKeyInfo, or one with bytes after it.
  EXPECT_NE(
      VEXKM_GetKeyItemsByPublicKey(h, 4, reinterpret_cast<const unsigned char*>("\x30\x02\x05\x00"), &l.p),
      0);
  // One byte short and, below, one byte too long: the encoding has to fill the given length
  // exactly. Ignoring the extra byte would let two different inputs mean the same key.
  EXPECT_NE(VEXKM_GetKeyItemsByPublicKey(h, static_cast<int32_t>(spki.length() - 1), spki.data(), &l.p), 0);
  VEXBuffer longer = spki;
  longer.append(uint8_t{0});
  EXPECT_NE(VEXKM_GetKeyItemsByPublicKey(h, static_cast<int32_t>(longer.length()), longer.data(), &l.p), 0);
  EXPECT_EQ(l.p, nullptr);
}

// The two calls treat items without a certificate differently. For "bare" there is no key size to
// be had, yet the presence call succeeds and answers 0, and it does the same for "req" although a
// size of 3072 is found. Only an absent label makes both fail.
TEST_P(Items, KeySizeAndPrivateKeyPresence) {
  struct Row {
    const char* label;
    int rc;
    int32_t size;
    int present;  // -1: the call fails
  };
  std::vector<Row> rows = {
      {"mine", 0, 2048, 1},
      {"mine2", 0, 256, 1},
      {"root", 0, 2048, 0},
      {"intermediate", 0, 256, 0},
      {"req", 0, 3072, 0},
      {"bare", VEXKM_ERR_KEY_GET_BY_LABEL, 0, 0},
      {"absent", VEXKM_ERR_KEY_GET_BY_LABEL, 0, -1},
  };
  if (native()) rows.push_back({"crl", VEXKM_ERR_KEY_GET_BY_LABEL, 0, 0});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // The starting values 77 here and 9 below match no expected result, so the rows that fail also
    // prove that the outputs are set to 0.
    int32_t size = 77;
    EXPECT_EQ(VEXKM_GetKeySize(h, r.label, &size), r.rc);
    EXPECT_EQ(size, r.size);
    unsigned char present = 9;
    EXPECT_EQ(VEXKM_IsPrivateKeyPresent(h, r.label, &present),
              r.present < 0 ? VEXKM_ERR_KEY_GET_BY_LABEL : 0);
    EXPECT_EQ(present, r.present < 0 ? 0 : r.present);
  }
}

// On a native database each step starts from the state the previous one left, so the order
// matters: the intermediate goes from 0 to 1 and back to 0.
TEST_P(Items, TrustChanges) {
  if (!native()) {
    // A PKCS#12 file keeps every certificate trusted: trusting again writes
    // nothing, distrusting is refused and changes nothing.
    EXPECT_EQ(trusted("intermediate"), 1);
    EXPECT_EQ(VEXKM_SetTrustStatus(h, "intermediate", 1), 0);
    EXPECT_EQ(VEXKM_SetTrustStatus(h, "intermediate", 0), VEXKM_ERR_UNSUPPORTED_OPTION);
    EXPECT_EQ(trusted("intermediate"), 1);
    EXPECT_EQ(VEXKM_SetTrustStatus(h, "req", 1), VEXKM_ERR_DATABASE);
    return;
  }
  EXPECT_EQ(trusted("intermediate"), 0);
  EXPECT_EQ(VEXKM_SetTrustStatus(h, "intermediate", 0x101), 0);  // only the low byte counts
  EXPECT_EQ(trusted("intermediate"), 1);
  // Only the value 1 means trusted. The intermediate is trusted at this point, and a 2 takes that
  // trust away, where a plain test for non-zero would have kept it.
  EXPECT_EQ(VEXKM_SetTrustStatus(h, "intermediate", 2), 0);
  EXPECT_EQ(trusted("intermediate"), 0);
  EXPECT_EQ(VEXKM_SetTrustStatus(h, "mine", 0), 0);  // a certificate with key
  EXPECT_EQ(trusted("mine"), 0);
  // Kinds without trust of their own refuse; nothing is written.
  for (const char* label : {"req", "bare", "crl"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(VEXKM_SetTrustStatus(h, label, 1), VEXKM_ERR_DATABASE);
    EXPECT_EQ(trusted(label), 0);
  }
  EXPECT_EQ(VEXKM_SetTrustStatus(h, "absent", 1), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_EQ(trusted("absent"), -VEXKM_ERR_KEY_GET_BY_LABEL);
}

TEST_P(Items, TrustChangeDropsTheCachedManagerOnlyWhenItWrites) {
  if (!native()) GTEST_SKIP() << "a PKCS#12 file keeps no distrust";
  unsigned char valid = 0;
  // Validation builds the manager that the entry caches; without this call there would be nothing
  // to keep or drop below.
  ASSERT_EQ(VEXKM_ValidateCert(h, "mine", &valid), 0);
  std::shared_ptr<RUVVALManager> before = cachedManager();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(VEXKM_SetTrustStatus(h, "root", 1), 0);  // as it is: nothing written
  EXPECT_EQ(cachedManager(), before);
  // A real change has to drop the manager, because it was built while the root was trusted. Kept,
  // it would go on accepting "mine", and the validation below would not fail with an untrusted
  // root.
  ASSERT_EQ(VEXKM_SetTrustStatus(h, "root", 0), 0);
  EXPECT_EQ(cachedManager(), nullptr);
  EXPECT_EQ(VEXKM_ValidateCert(h, "mine", &valid), VEXKM_ERR_CERT_ROOT_NOT_TRUSTED);
  ASSERT_EQ(VEXKM_SetTrustStatus(h, "root", 1), 0);
  EXPECT_EQ(VEXKM_ValidateCert(h, "mine", &valid), 0);
  EXPECT_EQ(valid, 1);
}

TEST_P(Items, DefaultKeyChanges) {
  if (!native()) {
    // The format keeps no default key.
    EXPECT_EQ(defaultLabel(), "");
    EXPECT_EQ(VEXKM_SetDefaultKeyByLabel(h, "mine"), VEXKM_ERR_UNSUPPORTED_OPTION);
    EXPECT_EQ(defaultLabel(), "");
    // A null label asks for no default at all. That already holds for this format, so the call
    // succeeds although naming a key is refused.
    EXPECT_EQ(VEXKM_SetDefaultKeyByLabel(h, nullptr), 0);
    return;
  }
  EXPECT_EQ(defaultLabel(), "mine");
  ASSERT_EQ(VEXKM_SetDefaultKeyByLabel(h, "mine2"), 0);
  EXPECT_EQ(defaultLabel(), "mine2");
  KeyItemPtr k;
  ASSERT_EQ(VEXKM_GetKeyItemByLabel(h, "mine", &k.p), 0);
  // Setting a new default has to clear the flag on the old item as well, in the stored item and
  // not just in the answer of VEXKM_GetDefaultKeyItem.
  EXPECT_EQ(k.p->isDefault, 0) << "one default only";
  // Only a certificate with its key can be the default; the refusal keeps
  // the default there is.
  EXPECT_EQ(VEXKM_SetDefaultKeyByLabel(h, "root"), VEXKM_ERR_DATABASE);
  EXPECT_EQ(VEXKM_SetDefaultKeyByLabel(h, "bare"), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_EQ(VEXKM_SetDefaultKeyByLabel(h, "absent"), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_EQ(defaultLabel(), "mine2");
  ASSERT_EQ(VEXKM_SetDefaultKeyByLabel(h, nullptr), 0);
  EXPECT_EQ(defaultLabel(), "");
  KeyItemPtr none;
  // Success without a default must still write the output, so the made-up pointer has to become
  // null.
  none.p = reinterpret_cast<VEXKM_KeyItem*>(1);
  EXPECT_EQ(VEXKM_GetDefaultKeyItem(h, &none.p), 0);
  EXPECT_EQ(none.p, nullptr);
}

TEST_P(Items, LabelChanges) {
  ASSERT_EQ(VEXKM_SetKeyLabel(h, "mine", "renamed"), 0);
  KeyItemPtr k;
  // The old label must stop working at once. The failed call leaves k null, so it can be used
  // again for the new label.
  EXPECT_EQ(VEXKM_GetKeyItemByLabel(h, "mine", &k.p), VEXKM_ERR_KEY_GET_BY_LABEL);
  ASSERT_EQ(VEXKM_GetKeyItemByLabel(h, "renamed", &k.p), 0);
  EXPECT_EQ(k.p->hasPrivateKey, 1);
  ListPtr l;
  ASSERT_EQ(VEXKM_GetKeyItemListByLabel(h, "renamed", &l.p), 0);
  // The chain is still found from the renamed item, since issuers are matched through the
  // certificates and not through labels.
  EXPECT_EQ(labelsOf(l.p), (std::vector<std::string>{"renamed", "intermediate", "root"}));
  ASSERT_EQ(VEXKM_SetKeyLabel(h, "req", "req2"), 0);
  VEXKM_ReqKeyItem* r = nullptr;
  ASSERT_EQ(VEXKM_GetReqKeyItemByLabel(h, "req2", &r), 0);
  VEXKM_FreeReqKeyItem(r);
  ASSERT_EQ(VEXKM_SetKeyLabel(h, "intermediate", "ca"), 0);
  // Renaming must carry the trust flag over: still 0 on native, and 1 on PKCS#12, where the
  // certificate counted as trusted before.
  EXPECT_EQ(trusted("ca"), native() ? 0 : 1);
  // A label in use, the item's own included, is refused.
  EXPECT_EQ(VEXKM_SetKeyLabel(h, "root", "root"), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  EXPECT_EQ(VEXKM_SetKeyLabel(h, "root", "mine2"), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  EXPECT_EQ(VEXKM_SetKeyLabel(h, "bare", "bare2"), VEXKM_ERR_KEY_GET_BY_LABEL);
  if (native()) {
    EXPECT_EQ(VEXKM_SetKeyLabel(h, "crl", "crl2"), VEXKM_ERR_KEY_GET_BY_LABEL);
  }
  EXPECT_EQ(VEXKM_SetKeyLabel(h, "absent", "x"), VEXKM_ERR_KEY_GET_BY_LABEL);
}

// Fixes the order of the checks with three handles per row: 0, the open one, and one that is not
// open. For "trust null label" the results are invalid handle, null parameter and null parameter,
// so a zero handle is refused first, then null arguments, and only then is the handle looked up.
TEST_P(Items, NullArgumentsAndHandles) {
  KeyItemPtr k;
  ListPtr l;
  VEXKM_ReqKeyItem* r = nullptr;
  unsigned char b = 0;
  int32_t size = 0;
  // The content does not matter: the one row that passes these bytes has a null out pointer and
  // must be refused for that.
  const unsigned char spki[] = {0x30, 0x00};
  struct Row {
    const char* name;
    std::function<int(VEXKM_DB_HANDLE)> call;
    bool nullPointerRow;  // the call passes a null label or out pointer
  };
  std::vector<Row> rows = {
      {"default", [&](VEXKM_DB_HANDLE x) { return VEXKM_GetDefaultKeyItem(x, &k.p); }, false},
      {"default null out", [&](VEXKM_DB_HANDLE x) { return VEXKM_GetDefaultKeyItem(x, nullptr); }, true},
      {"by label", [&](VEXKM_DB_HANDLE x) { return VEXKM_GetKeyItemByLabel(x, "mine", &k.p); }, false},
      {"by label null label", [&](VEXKM_DB_HANDLE x) { return VEXKM_GetKeyItemByLabel(x, nullptr, &k.p); },
       true},
      {"by label null out", [&](VEXKM_DB_HANDLE x) { return VEXKM_GetKeyItemByLabel(x, "mine", nullptr); },
       true},
      {"request null out", [&](VEXKM_DB_HANDLE x) { return VEXKM_GetReqKeyItemByLabel(x, "req", nullptr); },
       true},
      {"request null label", [&](VEXKM_DB_HANDLE x) { return VEXKM_GetReqKeyItemByLabel(x, nullptr, &r); },
       true},
      {"list null out", [&](VEXKM_DB_HANDLE x) { return VEXKM_GetKeyItemListByLabel(x, "mine", nullptr); },
       true},
      {"list null label", [&](VEXKM_DB_HANDLE x) { return VEXKM_GetKeyItemListByLabel(x, nullptr, &l.p); },
       true},
      {"by key null out",
       [&](VEXKM_DB_HANDLE x) { return VEXKM_GetKeyItemsByPublicKey(x, 2, spki, nullptr); }, true},
      {"trust null label", [&](VEXKM_DB_HANDLE x) { return VEXKM_SetTrustStatus(x, nullptr, 1); }, true},
      {"rename null label", [&](VEXKM_DB_HANDLE x) { return VEXKM_SetKeyLabel(x, nullptr, "a"); }, true},
      {"rename null new", [&](VEXKM_DB_HANDLE x) { return VEXKM_SetKeyLabel(x, "mine", nullptr); }, true},
      {"is trusted null out", [&](VEXKM_DB_HANDLE x) { return VEXKM_IsTrusted(x, "root", nullptr); }, true},
      {"is trusted null label", [&](VEXKM_DB_HANDLE x) { return VEXKM_IsTrusted(x, nullptr, &b); }, true},
      {"key present null out",
       [&](VEXKM_DB_HANDLE x) { return VEXKM_IsPrivateKeyPresent(x, "mine", nullptr); }, true},
      {"key present null label", [&](VEXKM_DB_HANDLE x) { return VEXKM_IsPrivateKeyPresent(x, nullptr, &b); },
       true},
      {"key size null out", [&](VEXKM_DB_HANDLE x) { return VEXKM_GetKeySize(x, "mine", nullptr); }, true},
      {"key size null label", [&](VEXKM_DB_HANDLE x) { return VEXKM_GetKeySize(x, nullptr, &size); }, true},
      {"default change", [&](VEXKM_DB_HANDLE x) { return VEXKM_SetDefaultKeyByLabel(x, "absent"); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The handle is checked before anything else.
    EXPECT_EQ(row.call(0), VEXKM_ERR_INVALID_DB_HANDLE);
    // Rows without a null argument are not called with the open handle. There they would succeed
    // and overwrite k without freeing the item it holds, or fail for another reason.
    if (row.nullPointerRow) {
      EXPECT_EQ(row.call(h), VEXKM_ERR_NULL_PARAMETER);
    }
    EXPECT_EQ(row.call(h + 100000),
              row.nullPointerRow ? VEXKM_ERR_NULL_PARAMETER : VEXKM_ERR_INVALID_DB_HANDLE);
  }
}

// The generator names the variants, so a failure reads as Kinds/Items.TrustChanges/Pkcs12 and not
// as a bare index.
INSTANTIATE_TEST_SUITE_P(Kinds, Items, ::testing::Values(Kind::Native, Kind::Pkcs12),
                         [](const ::testing::TestParamInfo<Kind>& p) {
                           return p.param == Kind::Native ? std::string("Native") : std::string("Pkcs12");
                         });

// The sizes read with the companion codec are OpenSSL's; keys it does not
// read itself (Ed25519, DSA) get the crypto layer's answer.
TEST(KeySizes, AgreeWithOpenssl) {
  // This test has no fixture and opens no database, so it initialises the library itself.
  ASSERT_EQ(VEXKM_Init(), 0);
  std::vector<itempki::Pkey> keys;
  keys.push_back(itempki::rsaKey(1024));
  keys.push_back(itempki::rsaKey(1031));  // a modulus whose top byte is not full
  keys.push_back(itempki::ecKey());
  // The vector takes ownership of the new key. Generation can fail and return null, which the loop
  // checks before using the key.
  keys.emplace_back(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
  keys.emplace_back(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"));
  keys.emplace_back(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  for (const auto& k : keys) {
    ASSERT_NE(k, nullptr);
    SCOPED_TRACE(EVP_PKEY_get0_type_name(k.get()));
    EXPECT_EQ(KMCMS_GetKeySizeInBits(itempki::spkiOf(k.get())),
              static_cast<uint32_t>(EVP_PKEY_get_bits(k.get())));
  }
  // Input that holds no key gives size 0. The length is passed explicitly because the second byte
  // is zero and would end a C string.
  EXPECT_EQ(KMCMS_GetKeySizeInBits(VEXBuffer("\x30\x00", 2)), 0u);
}

// ------------------------------------------------- refused writes, threads
class NativeItems : public Items {};

// Maps each file name to its full content. Comparing two such maps finds changed bytes and also
// files that appeared or vanished, such as a journal left next to the database.
std::map<std::string, std::string> filesOf(const std::string& dirPath) {
  std::map<std::string, std::string> out;
  for (const auto& f : std::filesystem::directory_iterator(dirPath))
    if (f.is_regular_file()) out[f.path().filename().string()] = keydbtest::readFile(f.path().string());
  return out;
}

TEST_P(NativeItems, RefusedWritesLeaveTheDatabaseAsItWas) {
  unsigned char valid = 0;
  // Fills the manager cache before the snapshot, so that the end of the test can tell whether a
  // refused trust change dropped it.
  ASSERT_EQ(VEXKM_ValidateCert(h, "root", &valid), 0);
  std::shared_ptr<RUVVALManager> cached = cachedManager();
  ASSERT_NE(cached, nullptr);
  const auto before = filesOf(dir.path());
  // Each refused write sits out the handle's busy wait; a short one keeps
  // the test quick and refuses the same.
  DBList_getDBEntry(h)->keyDb()->getEngine().setBusyWait(200);
  {
    // The lock lasts until the end of this block. The comparisons and look-ups come after it, so
    // they see the released database and cannot fail merely because it is busy.
    keydbtest::BusyHolder holder(file());
    ASSERT_TRUE(holder.ready());
    EXPECT_NE(VEXKM_SetTrustStatus(h, "root", 0), 0);
    // Moving the default means clearing the old one and setting the new one. Refused in between,
    // the database must not end up without a default.
    EXPECT_NE(VEXKM_SetDefaultKeyByLabel(h, "mine2"), 0);
    EXPECT_NE(VEXKM_SetKeyLabel(h, "mine", "renamed"), 0);
    EXPECT_NE(VEXKM_SetDefaultKeyByLabel(h, nullptr), 0);
  }
  EXPECT_EQ(filesOf(dir.path()), before) << "byte for byte";
  EXPECT_EQ(trusted("root"), 1);
  EXPECT_EQ(defaultLabel(), "mine") << "the old default stays until its successor is written";
  KeyItemPtr k;
  EXPECT_EQ(VEXKM_GetKeyItemByLabel(h, "mine", &k.p), 0);
  EXPECT_EQ(cachedManager(), cached) << "a refused trust change keeps the cached manager";
}

// No ASSERT may stand between starting and joining the threads: it would return early and destroy
// running std::thread objects, which terminates the program. Failures are therefore counted in an
// atomic and checked after the join.
TEST_P(NativeItems, ReadersBesideATrustFlipper) {
  constexpr int kReaders = 16;
  constexpr int kRounds = 10;
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t)
    readers.emplace_back([&, t] {
      // Each reader makes at least ten rounds and goes on until the flips are done, so reads and
      // writes really overlap. The limit at the end of the body stops a reader after round 1001 if
      // the flips take long.
      for (int i = 0; i < kRounds || !stop.load(); ++i) {
        KeyItemPtr k;
        ListPtr l;
        unsigned char b = 0;
        int32_t size = 0;
        // Thread and round number together spread the work: in any given round, four of the 16
        // threads take each case, and each thread moves on to the next case in its next round.
        switch ((t + i) % 4) {
          case 0:
            if (VEXKM_GetKeyItemByLabel(h, "intermediate", &k.p) != 0 || k.p == nullptr) ++wrong;
            break;
          case 1:
            if (VEXKM_GetKeyItemListByLabel(h, "mine", &l.p) != 0 || labelsOf(l.p).size() != 3) ++wrong;
            break;
          case 2:
            // The flag changes all the time, so only the return code can be checked, not the
            // value.
            if (VEXKM_IsTrusted(h, "intermediate", &b) != 0) ++wrong;
            break;
          default:
            if (VEXKM_GetKeySize(h, "mine", &size) != 0 || size != 2048) ++wrong;
            unsigned char valid = 0;
            // Trust changes drop the cached manager, so this call may have to build a new one
            // while other threads do the same. The result must be 0 in either state of the
            // intermediate, as the root stays trusted.
            if (VEXKM_ValidateCert(h, "mine", &valid) != 0) ++wrong;
            break;
        }
        if (i > 1000) break;
      }
    });
  // The intermediate starts untrusted and even flips trust it, so every one of the 20 calls
  // changes the stored value. The last, number 19, is odd and leaves it untrusted, as the final
  // check expects.
  int flips = 0;
  for (; flips < 20; ++flips)
    if (VEXKM_SetTrustStatus(h, "intermediate", flips % 2 == 0 ? 1 : 0) != 0) ++wrong;
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(trusted("intermediate"), 0);
}

// ---------------------------------------- key records and their chains
TEST_P(NativeItems, KeyRecordsByLabel) {
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  ASSERT_NE(e->keyDb(), nullptr);
  // A reference into the entry, valid because e keeps the entry alive for the whole test.
  const VEXDBManager& db = *e->keyDb();
  std::unique_ptr<VEXASNKeyRecord> mine = KMCMS_GetKeyByLabel(db, "mine");
  ASSERT_NE(mine, nullptr);
  EXPECT_TRUE(KMCMS_IsEncryptedPrivateKeyInfoPresent(*mine));
  EXPECT_TRUE(KMCMS_GetIsDefault(*mine));
  std::unique_ptr<VEXASNKeyRecord> root = KMCMS_GetKeyByLabel(db, "root");
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(KMCMS_IsEncryptedPrivateKeyInfoPresent(*root));
  EXPECT_TRUE(KMCMS_GetIsTrusted(*root));
  // The record holds a decoded certificate; encoding it again must give exactly the bytes that
  // were stored.
  EXPECT_EQ(VEXASNUtility::getDEREncoding(*root->getCertificate()), material().root.der);
  EXPECT_EQ(KMCMS_GetKeyByLabel(db, "absent"), nullptr);
  EXPECT_EQ(KMCMS_GetKeyByLabel(db, "req"), nullptr) << "a request is no key record";
  std::unique_ptr<VEXASNKeyPairRecord> pair = KMCMS_GetKeyPairByLabel(db, "req");
  ASSERT_NE(pair, nullptr);
  EXPECT_NE(pair->getKeyPair(), nullptr);
  EXPECT_EQ(KMCMS_GetKeyPairByLabel(db, "mine"), nullptr);
  try {
    // Unlike the exported functions, which return codes, this layer reports a null label by
    // throwing, with the same code inside.
    KMCMS_GetKeyByLabel(db, nullptr);
    ADD_FAILURE() << "a null label throws";
  } catch (const vexkm::CodeError& c) {
    EXPECT_EQ(c.code(), VEXKM_ERR_NULL_PARAMETER);
  }
}

TEST_P(NativeItems, IssuerChainOfKeyRecords) {
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  const VEXDBManager& db = *e->keyDb();
  VEXASNKeyRecordContainer records;
  // The order fixes the positions used below: 0 mine, 1 intermediate, 2 root, 3 orphan. Each
  // record is released from its unique_ptr into the container.
  for (const char* label : {"mine", "intermediate", "root", "orphan"})
    records.push_back(KMCMS_GetKeyByLabel(db, label).release());
  std::unique_ptr<VEXASNKeyRecord> mine = KMCMS_GetKeyByLabel(db, "mine");
  VEXASNKeyRecordContainer chain;
  ASSERT_TRUE(KMCMS_GetIssuerChain(records, *mine->getCertificate(), chain));
  // Here the chain holds only the issuers, not the certificate itself: two entries, where the
  // exported list for "mine" has three.
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(VEXASNUtility::getAsString(chain.get(0)->label), VEXString("intermediate"));
  EXPECT_EQ(VEXASNUtility::getAsString(chain.get(1)->label), VEXString("root"));
  VEXASNKeyRecordContainer none;
  // Being self-signed counts as a complete chain without issuers, so true with an empty container
  // must be told apart from false, which means that an issuer is missing.
  EXPECT_TRUE(KMCMS_GetIssuerChain(records, *records.get(2)->getCertificate(), none)) << "self-signed";
  EXPECT_EQ(none.size(), 0u);
  EXPECT_FALSE(KMCMS_GetIssuerChain(records, *records.get(3)->getCertificate(), none)) << "issuer absent";
  // The certificates in record order; a record found by its certificate,
  // none for a certificate no record holds.
  std::vector<std::unique_ptr<VEXASNx509Certificate>> certs;
  KMCMS_GetCertificateContainer(records, certs);
  ASSERT_EQ(certs.size(), 4u);
  EXPECT_EQ(VEXASNUtility::getDEREncoding(*certs[1]), material().intermediate.der);
  std::unique_ptr<VEXASNKeyRecord> found = KMCMS_GetKeyByCertificate(records, *certs[1]);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(VEXASNUtility::getAsString(found->label), VEXString("intermediate"));
  VEXASNKeyRecordContainer few;
  few.push_back(KMCMS_GetKeyByLabel(db, "orphan").release());
  EXPECT_EQ(KMCMS_GetKeyByCertificate(few, *certs[1]), nullptr);
}

TEST_P(NativeItems, FirstKeyCertItemAndEntryChain) {
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  // The store holds two certificates with keys, "mine" and "mine2"; the one inserted first is
  // expected.
  std::unique_ptr<VEXKeyCertItem> first = KKMCMS_GetFirstKeyCertItem(*e->dataStoreRef());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getLabelAsString(), VEXString("mine"));
  std::vector<std::unique_ptr<VEXCertItem>> chain;
  // This overload searches the entry's own store and starts from encoded bytes, so the caller
  // needs no record container. It too leaves out the starting certificate.
  ASSERT_TRUE(KMCMS_GetIssuerChain(*e, material().mine2.der, chain));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0]->getLabelAsString(), VEXString("intermediate"));
  EXPECT_EQ(chain[1]->getCertificateDER(), material().root.der);
  // An empty store has no first item.
  VEXKM_DB_HANDLE empty = 0;
  ASSERT_EQ(
      VEXKM_CreateNewKeyDbEx(dir.file("empty.kdb").c_str(), kPassword, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &empty),
      0);
  EXPECT_EQ(KKMCMS_GetFirstKeyCertItem(*DBList_getDBEntry(empty)->dataStoreRef()), nullptr);
  // TearDown closes only h, so this second database has to be closed here.
  EXPECT_EQ(VEXKM_CloseKeyDb(empty), 0);
}

// The derived fixture needs its own instantiation; with Kind::Native as its only value, its tests
// can use keyDb() without checking the kind.
INSTANTIATE_TEST_SUITE_P(Native, NativeItems, ::testing::Values(Kind::Native),
                         [](const ::testing::TestParamInfo<Kind>&) { return std::string("Native"); });

}  // namespace
