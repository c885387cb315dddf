// Key items, request key items and key-info items from every item kind of
// a native key database, a PKCS#12 file and a token, checked against the
// DER the items were made from; the flag and default-key functions of key
// records; and the wipe of a private key-info item.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "p11testenv.h"
#include "p12store_testutil.h"
#include "testdir.h"
#include "vexdbdatastore.h"
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmguard.h"
#include "vexkmutil.h"
#include "vexpkcs11.h"
#include "vexslotdatastore.h"
#include "vexutility_datastore.h"

namespace {

using Bytes = std::string;

// An unreadable file comes back empty, so the constructor below relies on the shell chain's exit
// status to notice that openssl failed.
Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
VEXBuffer buf(const Bytes& b) { return VEXBuffer(b.data(), b.size()); }
// Absent DER reads as empty, which lets an expected value of {} stand for a field that is not
// there.
Bytes of(const unsigned char* p, uint32_t n) { return p == nullptr ? Bytes() : Bytes(reinterpret_cast<const char*>(p), n); }

// DER fixtures made once with the openssl command line: a CA, a leaf it
// signed, the leaf key encrypted (PBES2) and in clear, a request, a CRL.
struct Material {
  vexkmtest::TempDir dir;
  Bytes caCert, leafCert, epki, clearPki, request, crl;
  Material() {
    const std::string D = dir.path();
    // The configuration has to be on disk before the chain runs, since "openssl ca" reads it to
    // make the CRL. The database and CRL number paths are absolute, taken from the temporary
    // directory.
    std::ofstream(dir.file("ca.cnf")) << "[ca]\ndefault_ca=d\n[d]\ndatabase=" << D
                                      << "/index.txt\ncrlnumber=" << D
                                      << "/crlnumber\ndefault_md=sha256\ndefault_crl_days=30\n";
    // "openssl ca" wants an index file and a CRL number to exist, hence touch and echo first. The
    // CA key is on P-256 and the leaf key on P-384, so a reported size of 256 or 384 tells which
    // certificate it came from.
    std::string cmd =
        "cd '" + D + "' && touch index.txt && echo 01 > crlnumber && "
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key && "
        "openssl req -x509 -key ca.key -subj '/CN=Item CA/O=Org' -days 5 -out ca.pem && "
        "openssl x509 -in ca.pem -outform DER -out ca.der && "
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out leaf.key && "
        "openssl req -new -key leaf.key -subj '/CN=leaf/OU=a/OU=b' -outform DER -out req.der && "
        "openssl req -new -key leaf.key -subj '/CN=leaf/OU=a/OU=b' -out req.pem && "
        "openssl x509 -req -in req.pem -CA ca.pem -CAkey ca.key -set_serial 7 -days 5 -outform DER -out leaf.der && "
        "openssl x509 -inform DER -in leaf.der -out leaf.pem && "
        "openssl pkcs8 -topk8 -in leaf.key -v2 aes-256-cbc -passout pass:pw -outform DER -out epki.der && "
        "openssl pkcs8 -topk8 -in leaf.key -nocrypt -outform DER -out pki.der && "
        "openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out crl.pem && "
        "openssl crl -in crl.pem -outform DER -out crl.der && "
        "openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile ca.pem -name leaf -passout pass:pw -out id.p12";
    // Without this stop, later comparisons would run on empty fixtures and could match empty
    // results.
    if (std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed");
    caCert = slurp(dir.file("ca.der"));
    leafCert = slurp(dir.file("leaf.der"));
    epki = slurp(dir.file("epki.der"));
    clearPki = slurp(dir.file("pki.der"));
    request = slurp(dir.file("req.der"));
    crl = slurp(dir.file("crl.der"));
  }
};
Material* g_material = nullptr;
const Material& material() {
  // Built by the first test that asks and then shared, since running openssl this often would be
  // slow; tests must treat the contents as read-only.
  if (g_material == nullptr) g_material = new Material();
  return *g_material;
}

// Frees a C record when the scope ends, also when an ASSERT returns early. The free function is a
// template argument, so one type serves both record kinds. It must not be copied, as both copies
// would free the same record.
template <class Record, void (*Free)(Record*)>
struct Owned {
  Record* p;
  explicit Owned(Record* r) : p(r) {}
  ~Owned() { Free(p); }
  Record* operator->() const { return p; }
};
using KeyItem = Owned<VEXKM_KeyItem, VEXKM_FreeKeyItem>;
using ReqKeyItem = Owned<VEXKM_ReqKeyItem, VEXKM_FreeReqKeyItem>;

template <class T, class Next>
std::vector<std::unique_ptr<T>> walk(const VEXDataStore& s, VEXDataStore::Iterator* raw, Next next) {
  // Takes ownership of the iterator at once, so it is released on return and if an item conversion
  // throws. A null iterator skips the loop and gives an empty vector.
  std::unique_ptr<VEXDataStore::Iterator> it(raw);
  std::vector<std::unique_ptr<T>> out;
  while (it) {
    // The member pointer chooses which getNext function is called, and a null item marks the end.
    // Results are collected first, so the caller may change the store without an iterator still
    // open on it.
    std::unique_ptr<T> item((s.*next)(*it));
    if (!item) break;
    out.push_back(std::move(item));
  }
  return out;
}

// A store that re-encrypts keys under its own parameters (PKCS#12) holds an
// EPKI of its own: then only its presence is compared.
constexpr const char* kOwnEpki = "own";

// What a key item must show, by the kind of store item it came from.
struct Expect {
  bool privateKey, cert, crl;
  // Empty means the record must not have that part. An empty epkiDer requires a null epkiItem even
  // if privateKey is true, which is the token case.
  Bytes certDer, epkiDer, crlDer;
  // The size comes from the certificate, so 0 is expected for a bare encrypted key and for a CRL.
  uint32_t keySize;
};

// An ASSERT in here leaves this helper and not the calling test, so callers must not assume that
// the record was fully checked.
void checkKeyItem(const VEXKM_KeyItem& k, const std::string& label, const Expect& e) {
  SCOPED_TRACE(label);
  ASSERT_NE(k.label, nullptr);
  EXPECT_EQ(std::string(k.label), label);
  EXPECT_EQ(k.hasPrivateKey, e.privateKey ? 1 : 0);
  EXPECT_EQ(k.hasCert, e.cert ? 1 : 0);
  EXPECT_EQ(k.isCrl, e.crl ? 1 : 0);
  EXPECT_EQ(k.keySize, e.keySize);
  EXPECT_EQ(of(k.crlDer, k.crlDerLength), e.crlDer);
  // Presence is compared first and apart from content, so that kOwnEpki, which is not empty,
  // demands an item without fixing its bytes.
  EXPECT_EQ(k.epkiItem != nullptr, !e.epkiDer.empty());
  if (k.epkiItem != nullptr) {
    if (e.epkiDer != kOwnEpki) {
      EXPECT_EQ(of(k.epkiItem->der, k.epkiItem->derLength), e.epkiDer);
    }
    EXPECT_STREQ(k.epkiItem->algorithmOid, "1.2.840.113549.1.5.13");  // PBES2
    EXPECT_GT(k.epkiItem->algorithmParamsLength, 0u);
  }
  EXPECT_EQ(k.certList != nullptr, e.cert);
  if (k.certList != nullptr) {
    ASSERT_NE(k.certList->certItem, nullptr);
    // The list holds exactly one certificate: the issuer is not added, even where the store also
    // contains the CA.
    EXPECT_EQ(k.certList->next, nullptr);
    EXPECT_EQ(of(k.certList->certItem->der, k.certList->certItem->derLength), e.certDer);
  }
}

// Every item of every kind in the store, converted and checked.
void checkStore(const VEXDataStore& s, const Bytes& epki, bool crlsAndRequests) {
  const Material& m = material();
  // Counts converted items over all the loops, so that a store which lists nothing cannot pass
  // unnoticed.
  int seen = 0;
  for (auto& c : walk<VEXCertItem>(s, s.createCertIterator(), &VEXDataStore::getNextCertItem)) {
    KeyItem k(KMCMS_GetKeyItemFromCertItem(*c));
    std::string label = c->getLabelAsString().str();
    // Labels differ between stores, so the certificate's own DER decides which fixture to expect.
    // A certificate that is neither of the two is compared with the leaf and fails there.
    bool isCa = of(k->certList ? k->certList->certItem->der : nullptr,
                   k->certList ? k->certList->certItem->derLength : 0) == m.caCert;
    // No private key, no CRL and no encrypted key; 256 bits for the CA and 384 for the leaf.
    checkKeyItem(*k.p, label, {false, true, false, isCa ? m.caCert : m.leafCert, {}, {}, isCa ? 256u : 384u});
    EXPECT_EQ(k->isTrusted, c->isTrusted() ? 1 : 0);
    ++seen;
  }
  for (auto& kc : walk<VEXKeyCertItem>(s, s.createKeyCertIterator(), &VEXDataStore::getNextKeyCertItem)) {
    KeyItem k(KMCMS_GetKeyItemFromKeyCertItem(*kc));
    checkKeyItem(*k.p, kc->getLabelAsString().str(),
                 {true, true, false, m.leafCert, epki, {}, 384});
    EXPECT_EQ(k->isDefault, kc->isDefault() ? 1 : 0);
    ++seen;
  }
  for (auto& key : walk<VEXKeyItem>(s, s.createKeyIterator(), &VEXDataStore::getNextKeyItem)) {
    KeyItem k(KMCMS_GetKeyItemFromKeyItem(*key));
    // An encrypted key reveals neither its type nor its size without the password, so the record
    // shows 0 here.
    checkKeyItem(*k.p, key->getLabelAsString().str(), {true, false, false, {}, epki, {}, 0});
    ++seen;
  }
  // The PKCS#12 store stops here; its fixture has no CRL and no request to look for.
  if (!crlsAndRequests) {
    EXPECT_GT(seen, 0);
    return;
  }
  for (auto& crl : walk<VEXCrlItem>(s, s.createCrlIterator(), &VEXDataStore::getNextCrlItem)) {
    KeyItem k(KMCMS_GetKeyItem(*crl));
    checkKeyItem(*k.p, crl->getLabelAsString().str(), {false, false, true, {}, {}, m.crl, 0});
    // Neither flag applies to a CRL, and the sum checks both at once.
    EXPECT_EQ(k->isTrusted + k->isDefault, 0);
    ++seen;
  }
  for (auto& r : walk<VEXKeyCertReqItem>(s, s.createKeyCertReqIterator(), &VEXDataStore::getNextKeyCertReqItem)) {
    ReqKeyItem q(KMCMS_GetReqKeyItemFromKeyCertReqItem(*r));
    EXPECT_STREQ(q->label, r->getLabelAsString().c_str());
    ASSERT_NE(q->certReqItem, nullptr);
    EXPECT_EQ(of(q->certReqItem->der, q->certReqItem->derLength), m.request);
    ASSERT_NE(q->certReqItem->reqInfo, nullptr);
    ASSERT_NE(q->certReqItem->reqInfo->subject, nullptr);
    EXPECT_STREQ(q->certReqItem->reqInfo->subject->commonName, "leaf");
    // The request was made with OU=a/OU=b. Repeated unit names are joined in their order with a
    // comma and a space, giving "a, b".
    EXPECT_STREQ(q->certReqItem->reqInfo->subject->orgUnitName, "a, b");
    EXPECT_EQ(q->certReqItem->reqInfo->keySize, 384u);
    // The size appears both on the outer record and in the request's own info, and the two must
    // agree.
    EXPECT_EQ(q->keySize, 384u);
    // The hash comes from how openssl signed the request and not from the curve, so SHA-256 is
    // right even with a P-384 key.
    EXPECT_STREQ(q->certReqItem->sigAlgName, "ecdsa-with-SHA256");
    ASSERT_NE(q->epkiItem, nullptr);
    EXPECT_EQ(of(q->epkiItem->der, q->epkiItem->derLength), m.epki);
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

VEXPasswordEncryptor pwe(const std::string& s) {
  return VEXPasswordEncryptor(VEXBuffer(s.data(), s.size(), true));
}

// Made-up index values, distinct for each seed and field. The prefixes such as "pk:" are three
// characters long, hence the size + 3: seed "ca" gives "pk:ca", 5 bytes. These tests need distinct
// values, not real hashes or names.
VEXStoreItemIndex indexFor(const std::string& seed) {
  VEXStoreItemIndex i;
  i.publicKey = VEXBuffer(("pk:" + seed).data(), seed.size() + 3);
  i.issuerSerial = VEXBuffer(("is:" + seed).data(), seed.size() + 3);
  i.subject = VEXBuffer(("su:" + seed).data(), seed.size() + 3);
  i.tbs = VEXBuffer(("tb:" + seed).data(), seed.size() + 3);
  return i;
}

class NativeStoreItems : public ::testing::Test {
 protected:
  // Creates a new database in the fixture's own directory, with separate suffixes for keys,
  // requests and CRLs. Since each test has its own fixture, none sees another's changes.
  std::unique_ptr<VEXDataStore> create() {
    auto info = VEXDBConnectInfo::FILE(VEXString(dir.file("key")), pwe("secret"), VEXDBConnectInfo::CONNECT_CREATE,
                                       VEXDBConnectInfo::ACCESS_READ_WRITE, nullptr, ".kdb", ".rdb", ".crl", false);
    return std::unique_ptr<VEXDataStore>(VEXUtilityDataStore::openDataStore(info));
  }
  // Inserts a trusted CA, a key with its certificate, a bare key, a CRL and a request. "mine" is
  // the single default entry, which the counts of 1 in the tests below depend on.
  void fill(VEXDataStore& s) {
    const Material& m = material();
    VEXCertItem ca(buf(m.caCert), VEXString("ca"), VEXStoreItem::kTrusted);
    ca.getIndex() = indexFor("ca");
    ASSERT_TRUE(s.insertItem(ca));
    // Both flags are set so that a test can clear one and see that the other survives.
    VEXCertItem leafCert(buf(m.leafCert), VEXString("mine"), VEXStoreItem::kTrusted | VEXStoreItem::kDefault);
    leafCert.getIndex() = indexFor("mine");
    VEXKeyItem leafKey(buf(m.epki), VEXString("mine"));
    // The key and certificate halves get the same seed, so both describe one entry.
    leafKey.getIndex() = indexFor("mine");
    ASSERT_TRUE(s.insertItem(VEXKeyCertItem(leafKey, leafCert)));
    VEXKeyItem bare(buf(m.epki), VEXString("bare"));
    bare.getIndex() = indexFor("bare");
    ASSERT_TRUE(s.insertItem(bare));
    VEXCrlItem crl(buf(m.crl), VEXString("crl"));
    crl.getIndex() = indexFor("crl");
    ASSERT_TRUE(s.insertItem(crl));
    VEXKeyItem reqKey(buf(m.epki), VEXString("req"));
    VEXKeyCertReqItem req(buf(m.request), reqKey, VEXString("req"));
    req.getIndex() = indexFor("req");
    ASSERT_TRUE(s.insertItem(req));
  }
  // Belongs to the fixture, so the directory outlives the store a test holds in a local variable.
  vexkmtest::TempDir dir;
};

TEST_F(NativeStoreItems, EveryKindBecomesItsRecord) {
  auto s = create();
  ASSERT_NE(s, nullptr);
  fill(*s);
  checkStore(*s, material().epki, true);
}

TEST_F(NativeStoreItems, TurningTheDefaultOffTouchesOnlyTheDefault) {
  auto s = create();
  fill(*s);
  // The change counter shows whether anything was written: one default entry must cost exactly one
  // change, and a second call none.
  unsigned long before = s->getChangeCount();
  EXPECT_EQ(KMCMS_KeyDbTurnOffDefault(*s), 1u);
  EXPECT_EQ(s->getChangeCount(), before + 1);
  auto kcs = walk<VEXKeyCertItem>(*s, s->createKeyCertIterator(), &VEXDataStore::getNextKeyCertItem);
  ASSERT_EQ(kcs.size(), 1u);
  EXPECT_FALSE(kcs[0]->isDefault());
  EXPECT_TRUE(kcs[0]->isTrusted());  // the other flag stays
  before = s->getChangeCount();
  EXPECT_EQ(KMCMS_KeyDbTurnOffDefault(*s), 0u);  // none left: nothing written
  EXPECT_EQ(s->getChangeCount(), before);
}

TEST_F(NativeStoreItems, TheDatabaseDefaultIsAKeyRecordUntilTurnedOff) {
  auto s = create();
  fill(*s);
  // The cast is unchecked and relies on create() opening a file database. From here the test works
  // on the database manager beneath the store.
  VEXDBManager& db = *static_cast<VEXDBDataStore&>(*s).getDBManager();
  auto record = KMCMS_KeyDbGetDefaultKeyRec(db);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(KMCMS_GetIsDefault(*record));
  EXPECT_TRUE(KMCMS_GetIsTrusted(*record));
  KeyItem k(KMCMS_GetKeyItemFromKeyRec(*record));
  checkKeyItem(*k.p, "mine", {true, true, false, material().leafCert, material().epki, {}, 384});
  VEXString label;
  ASSERT_TRUE(KMCMS_KeyDbGetDefaultKeyRecLabel(db, label));
  EXPECT_EQ(label.str(), "mine");
  EXPECT_EQ(KMCMS_KeyDbTurnOffDefault(db), 1u);
  EXPECT_EQ(KMCMS_KeyDbGetDefaultKeyRec(db), nullptr);
  EXPECT_FALSE(KMCMS_KeyDbGetDefaultKeyRecLabel(db, label));
  EXPECT_EQ(KMCMS_KeyDbTurnOffDefault(db), 0u);
  // Reads back through the store to show that a change made through the database manager is
  // visible there and left the trusted flag alone.
  auto kcs = walk<VEXKeyCertItem>(*s, s->createKeyCertIterator(), &VEXDataStore::getNextKeyCertItem);
  ASSERT_EQ(kcs.size(), 1u);
  EXPECT_TRUE(kcs[0]->isTrusted());
}

TEST(PKCS12StoreItems, EveryKindBecomesItsRecord) {
  const Material& m = material();
  std::unique_ptr<VEXDataStore> s = p12store::openFile(m.dir.file("id.p12"), true, "pw");
  ASSERT_NE(s, nullptr);
  // The PKCS#12 store encrypts the key under its own parameters, so kOwnEpki asks for a PBES2 item
  // without comparing its bytes.
  checkStore(*s, kOwnEpki, false);
}

TEST(TokenStoreItems, KeysOnTheTokenClaimAKeyButCarryNoEncryptedKey) {
  p11test::SoftHsm hsm;
  hsm.initToken("items", "5678");
  hsm.makeKey("k1", "ec");
  // The key and the certificate share "01" but carry different labels. The store has to list them
  // as one key certificate, which the count below requires.
  hsm.importKey("k1", "items", "tokenkey", "01", "5678");
  hsm.writeCert("k1", "items", "tokencert", "01", "5678");
  std::unique_ptr<VEXPKCS11Manager> manager(VEXPKCS11Manager::connectPKCS11(p11test::softhsmModule()));
  std::unique_ptr<VEXSlotManager> slot;
  std::vector<unsigned long> slots;
  manager->getSlotList(slots);
  for (unsigned long id : slots) {
    // Slot numbers are not known beforehand, so the slots are searched by token label. Presence is
    // tested before the label is read.
    std::unique_ptr<VEXSlotManager> sm(manager->getSlotManager(id, 1));
    if (sm && sm->isTokenPresent() && sm->getTokenLabel() == "items") slot = std::move(sm);
  }
  ASSERT_NE(slot, nullptr);
  // The store receives the address of this buffer, so it is declared outside the block and
  // outlives the store.
  VEXBuffer pin = p11test::pinOf("5678");
  {
    VEXSlotDataStore s(&pin, *slot);
    Bytes cert = hsm.certDer("k1");
    int keyCerts = 0;
    for (auto& kc : walk<VEXKeyCertItem>(s, s.createKeyCertIterator(), &VEXDataStore::getNextKeyCertItem)) {
      KeyItem k(KMCMS_GetKeyItemFromKeyCertItem(*kc));
      // The key stays on the token: the record says that a private key exists, but there is no
      // encrypted key to hand out. The empty epkiDer checks exactly that.
      checkKeyItem(*k.p, kc->getLabelAsString().str(), {true, true, false, cert, {}, {}, 256});
      ++keyCerts;
    }
    EXPECT_EQ(keyCerts, 1);
    for (auto& c : walk<VEXCertItem>(s, s.createCertIterator(), &VEXDataStore::getNextCertItem)) {
      KeyItem k(KMCMS_GetKeyItemFromCertItem(*c));
      EXPECT_EQ(k->hasPrivateKey, 0);
      EXPECT_EQ(k->epkiItem, nullptr);
    }
    for (auto& key : walk<VEXKeyItem>(s, s.createKeyIterator(), &VEXDataStore::getNextKeyItem)) {
      KeyItem k(KMCMS_GetKeyItemFromKeyItem(*key));
      EXPECT_EQ(k->hasPrivateKey, 1);
      EXPECT_EQ(k->epkiItem, nullptr);
    }
  }
  // The block has already destroyed the store. The slot goes next and then the manager it came
  // from; hsm was declared first and so is destroyed last.
  slot.reset();
  manager.reset();
}

// The certificate converts, then the key does not: the half-built key item
// is freed before the failure travels on (the sanitizer build checks).
TEST(KeyItemFailures, ABadKeyAfterAGoodCertificateLeaksNothing) {
  const Material& m = material();
  VEXCertItem cert(buf(m.leafCert), VEXString("bad"));
  // A SEQUENCE of 3 bytes holding the INTEGER 1: sound DER, but not an encrypted private key.
  // Building the items succeeds, and the failure comes during conversion.
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  VEXKeyItem key(VEXBuffer(junk, sizeof junk), VEXString("bad"));
  VEXKeyCertItem kc(key, cert);
  VEXKM_KeyItem* out = nullptr;
  // The guard turns an exception into a nonzero code. The assignment inside does not happen when
  // the conversion throws, so out keeps its null.
  int rc = vexkm::guard([&] {
    out = KMCMS_GetKeyItemFromKeyCertItem(kc);
    return 0;
  });
  EXPECT_NE(rc, 0);
  EXPECT_EQ(out, nullptr);
  VEXKeyCertReqItem req(buf(m.request), key, VEXString("badreq"));
  VEXKM_ReqKeyItem* reqOut = nullptr;
  rc = vexkm::guard([&] {
    reqOut = KMCMS_GetReqKeyItemFromKeyCertReqItem(req);
    return 0;
  });
  EXPECT_NE(rc, 0);
  EXPECT_EQ(reqOut, nullptr);
}

// --------------------------------------------------------- key records

// A key record with the leaf certificate, with or without its key.
std::unique_ptr<VEXASNKeyRecord> keyRecord(const char* label, long flags, bool withKey) {
  const Material& m = material();
  auto r = std::make_unique<VEXASNKeyRecord>();
  EXPECT_EQ(r->version.set_value(0), 0);
  if (withKey) {
    // The alternative has to be selected before its inner record is filled.
    EXPECT_EQ(r->content.select(VEXASNKeyRecordContent::CERTIFICATE_AND_KEY), 0);
    VEXASNCertificateAndKey& ck = r->content.certificateAndKey.inner;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(m.leafCert.data(), m.leafCert.size()), ck.certificate);
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(m.epki.data(), m.epki.size()), ck.privateKey);
  } else {
    // A record without a key gets the CA certificate and not the leaf, so its expected size is 256
    // and not 384.
    EXPECT_EQ(r->content.select(VEXASNKeyRecordContent::CERTIFICATE), 0);
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(m.caCert.data(), m.caCert.size()), r->content.certificate.inner);
  }
  KMCMS_ConvertToVEXASNLabelString(label, r->label);
  EXPECT_EQ(r->flags.set_value(flags), 0);
  return r;
}

long flagsOf(const VEXASNKeyRecord& r) {
  // Starts at -1, which is not among the expected values, so a failed read cannot pass for a real
  // set of flags.
  long f = -1;
  EXPECT_EQ(r.flags.get_value(f), 0);
  return f;
}

TEST(KeyRecordFlags, BitsAnswerAndChangeAlone) {
  // Bit 1 means trusted and bit 2 default: 3 = 1 + 2 sets both, and 6 = 4 + 2 is default but not
  // trusted. The row {3, false} shows that a record without a key is not the default even with the
  // bit set, though it can still be trusted.
  const struct {
    long flags;
    bool withKey;
    bool trusted, isDefault;
  } reads[] = {{3, true, true, true}, {3, false, true, false}, {1, true, true, false},
               {2, true, false, true}, {0, true, false, false}, {6, true, false, true}};
  for (const auto& tc : reads) {
    auto r = keyRecord("r", tc.flags, tc.withKey);
    EXPECT_EQ(KMCMS_GetIsTrusted(*r), tc.trusted) << tc.flags;
    EXPECT_EQ(KMCMS_GetIsDefault(*r), tc.isDefault) << tc.flags;
    EXPECT_EQ(KMCMS_IsEncryptedPrivateKeyInfoPresent(*r), tc.withKey);
  }
  // Setting or clearing must touch one bit only. Clearing default in 3 leaves 1, setting trusted
  // in 4 gives 5, and clearing default in 6 leaves 4, so bits with no meaning here survive too.
  const struct {
    long flags;
    bool trusted;  // set trusted (true) / default (false)
    bool on;
    long after;
  } sets[] = {{1, false, false, 1}, {3, false, false, 1}, {0, false, true, 2}, {3, true, false, 2},
              {4, true, true, 5},   {6, false, false, 4}};
  for (const auto& tc : sets) {
    auto r = keyRecord("r", tc.flags, true);
    // The trusted column picks which setter runs, not the value written; on is the value.
    EXPECT_EQ(tc.trusted ? KMCMS_SetIsTrusted(*r, tc.on) : KMCMS_SetIsDefault(*r, tc.on), 0);
    EXPECT_EQ(flagsOf(*r), tc.after) << tc.flags;
  }
}

TEST(KeyRecordLabels, TextAndLabelStringsConvertBothWays) {
  const char* labels[] = {"plain", "with space", "", "x"};
  for (const char* l : labels) {
    VEXASNLabelString ls;
    KMCMS_ConvertToVEXASNLabelString(l, ls);
    EXPECT_EQ(ls.selected(), 1);
    // Returns a new string that the caller releases with VEXKM_Free. The empty label must come
    // back as an empty string, not as null.
    char* back = KMCMS_GetStringFromVEXASNLabelString(ls);
    EXPECT_STREQ(back, l);
    VEXKM_Free(back);
    VEXASNUTF8String u;
    KMCMS_ConvertToasn_UTF8String(l, u);
    EXPECT_EQ(u.to_string(), l);
  }
  // Conversion ends at the first zero byte: four bytes go in and "ab" comes out.
  const unsigned char withZero[] = {'a', 'b', 0, 'c'};
  VEXString out;
  KMCMS_GetAsString(out, VEXASNCBuffer(withZero, sizeof withZero));
  EXPECT_EQ(out.str(), "ab");
}

TEST(KeyRecordDefaults, FirstDefaultIsFoundAndAllAreTurnedOff) {
  // Neither record qualifies: "a" lacks the default bit, and "b" has it but no key.
  VEXASNKeyRecordContainer none;
  none.push_back(keyRecord("a", 1, true).release());
  none.push_back(keyRecord("b", 3, false).release());  // no key: never the default
  VEXString label;
  EXPECT_FALSE(KMCMS_KeyDbGetDefaultKeyRecLabel(none, label));
  EXPECT_EQ(KMCMS_KeyDbGetDefaultKeyRec(none), nullptr);
  EXPECT_EQ(KMCMS_KeyDbTurnOffDefault(none), 0u);
  // Turning defaults off uses the same rule as finding them, so the bit stays set in a record
  // without a key.
  EXPECT_EQ(flagsOf(*none.get(1)), 3);  // left as it was

  // Holds two defaults at once. A lookup answers with the first in container order, while turning
  // off clears both and returns 2: flags 1, 2, 3 become 1, 0, 1.
  VEXASNKeyRecordContainer two;
  two.push_back(keyRecord("a", 1, true).release());
  two.push_back(keyRecord("first", 2, true).release());
  two.push_back(keyRecord("second", 3, true).release());
  ASSERT_TRUE(KMCMS_KeyDbGetDefaultKeyRecLabel(two, label));
  EXPECT_EQ(label.str(), "first");
  auto rec = KMCMS_KeyDbGetDefaultKeyRec(two);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(VEXASNUtility::getAsString(rec->label).str(), "first");
  EXPECT_EQ(KMCMS_KeyDbTurnOffDefault(two), 2u);
  EXPECT_EQ(flagsOf(*two.get(0)), 1);
  EXPECT_EQ(flagsOf(*two.get(1)), 0);
  EXPECT_EQ(flagsOf(*two.get(2)), 1);
}

TEST(KeyRecordItems, RecordsBecomeKeyItems) {
  const Material& m = material();
  auto withKey = keyRecord("mine", 3, true);
  KeyItem k(KMCMS_GetKeyItemFromKeyRec(*withKey));
  checkKeyItem(*k.p, "mine", {true, true, false, m.leafCert, m.epki, {}, 384});
  EXPECT_EQ(k->isTrusted, 1);
  EXPECT_EQ(k->isDefault, 1);
  // The same flags as the record above, but without a key: the certificate is reported as trusted
  // or not by its own bit, while isDefault must be 0.
  auto certOnly = keyRecord("ca", 3, false);
  KeyItem c(KMCMS_GetKeyItemFromKeyRec(*certOnly));
  checkKeyItem(*c.p, "ca", {false, true, false, m.caCert, {}, {}, 256});
  EXPECT_EQ(c->isDefault, 0);
  // This function gives back the certificate alone, in a record with its own free function, so
  // KeyItem cannot hold it.
  VEXKM_CertItem* ci = KMCMS_GetCertItemFromKeyRec(*certOnly);
  EXPECT_EQ(of(ci->der, ci->derLength), m.caCert);
  VEXKM_FreeCertItem(ci);
}

TEST(KeySizes, FollowTheCryptoLayer) {
  // Columns are algorithm, bits, FIPS mode and expected answer. RSA and DSA at 1024 bits pass
  // normally and fail in FIPS mode. Zero, 100000 and DSA 1000 fall outside the accepted sizes, 255
  // matches no curve, and an unknown algorithm is refused even at 2048.
  const struct {
    VEXKRYKeyAlgorithm alg;
    unsigned bits;
    bool fips, ok;
  } cases[] = {{VEXKRYKeyAlgorithm::RSA, 2048, false, true}, {VEXKRYKeyAlgorithm::RSA, 1024, false, true},
               {VEXKRYKeyAlgorithm::RSA, 1024, true, false}, {VEXKRYKeyAlgorithm::RSA, 0, false, false},
               {VEXKRYKeyAlgorithm::RSA, 100000, false, false}, {VEXKRYKeyAlgorithm::EC, 256, false, true},
               {VEXKRYKeyAlgorithm::EC, 255, false, false}, {VEXKRYKeyAlgorithm::EC, 521, true, true},
               {VEXKRYKeyAlgorithm::DSA, 1024, false, true}, {VEXKRYKeyAlgorithm::DSA, 1024, true, false},
               {VEXKRYKeyAlgorithm::DSA, 1000, false, false}, {VEXKRYKeyAlgorithm::Unknown, 2048, false, false}};
  for (const auto& tc : cases)
    EXPECT_EQ(IsSupportedKeySize(tc.alg, tc.bits, tc.fips), tc.ok)
        << static_cast<int>(tc.alg) << "/" << tc.bits << "/" << tc.fips;
}

// --------------------------------------------------------- key-info items

std::vector<std::pair<const void*, size_t>>* g_wiped = nullptr;
// Shared with the observer below, which is a plain function without access to a test's locals. A
// test resets it to true before the free it watches.
bool g_allZero = true;
// Checks the bytes at the moment of the callback, which therefore has to come after the zeroing
// and while the memory is still allocated.
void observeWipe(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) g_allZero = g_allZero && b[i] == 0;
  if (g_wiped != nullptr) g_wiped->emplace_back(p, n);
}

TEST(PrivKeyInfoItems, ClearKeyIsCarriedAndWipedOnFree) {
  const Material& m = material();
  // This test has no fixture to initialise the library, so it does so itself.
  ASSERT_EQ(VEXKM_Init(), 0);
  VEXASNPrivateKeyInfo pki;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(m.clearPki.data(), m.clearPki.size()), pki);
  VEXKM_PrivKeyInfoItem* item = KMCMS_GetPrivKeyInfoItemFromAsnPrivKeyInfo(pki);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(of(item->der, item->derLength), m.clearPki);
  EXPECT_EQ(item->format, 1);
  EXPECT_EQ(item->version, 0);
  // The clear key itself gives the size here, unlike the key item made from an encrypted key
  // without a certificate, which shows 0.
  EXPECT_EQ(item->keySize, 384u);
  EXPECT_STREQ(item->algorithmOid, "1.2.840.10045.2.1");
  ASSERT_GT(item->privateKeyLength, 0u);
  // Addresses and lengths are saved first, because the record that holds them is gone after the
  // free.
  const void* key = item->privateKey;
  size_t keyLen = item->privateKeyLength;
  const void* der = item->der;
  size_t derLen = item->derLength;
  std::vector<std::pair<const void*, size_t>> wiped;
  g_wiped = &wiped;
  g_allZero = true;
  // The observer covers this one free. It is restored before g_wiped is cleared, so the global
  // does not go on pointing at a local vector.
  vexkm::WipeObserver old = vexkm::setWipeObserver(&observeWipe);
  VEXKM_FreePrivKeyInfoItem(item);
  vexkm::setWipeObserver(old);
  g_wiped = nullptr;
  EXPECT_TRUE(g_allZero);
  auto has = [&](const void* p, size_t n) {
    for (auto& w : wiped)
      if (w.first == p && w.second == n) return true;
    return false;
  };
  // The raw key and the full DER both contain the secret, so each must be wiped over its whole
  // length.
  EXPECT_TRUE(has(key, keyLen));
  EXPECT_TRUE(has(der, derLen));
}

TEST(EPKIItems, AlgorithmPartsAreTakenApart) {
  const Material& m = material();
  VEXASNEncryptedPrivateKeyInfo epki;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(m.epki.data(), m.epki.size()), epki);
  VEXKM_EPKIItem* item = KMCMS_GetEPKIItemFromAsnEPKI(epki);
  EXPECT_EQ(of(item->der, item->derLength), m.epki);
  // AlgorithmIdentifier = SEQUENCE { OID, params }: the params end it.
  Bytes alg = of(item->algorithmDer, item->algorithmDerLength);
  Bytes params = of(item->algorithmParams, item->algorithmParamsLength);
  ASSERT_FALSE(params.empty());
  EXPECT_EQ(alg.substr(alg.size() - params.size()), params);
  // The outer header takes 4 bytes, 0x30, 0x82 and two length bytes, because the content is longer
  // than 255 bytes. The algorithm is the first element after it, so it starts at offset 4.
  EXPECT_EQ(m.epki.find(alg), 4u);  // right after the outer SEQUENCE header
  // The name is that of the scheme; the cipher and key derivation chosen within it are in the
  // parameters.
  EXPECT_STREQ(item->algorithmName, "PBES2");
  VEXKM_FreeEPKIItem(item);
}

}  // namespace
