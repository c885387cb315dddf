// A token as an open key database, end to end: opened through the exported
// description-taking open, found in the registry with its token store, read
// and changed through the data-store interface, signed with through the
// store's own algorithm factory (verified with openssl), closed, and nothing
// of the module left after VEXKM_CleanAll. The fake module covers the factory
// failing after the store was registered.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errorof.h"
#include "p11registrar.h"
#include "p11testenv.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmpkcs11.h"
#include "vexkryfactory.h"
#include "vexpkcs11.h"
#include "vexpkcs11kry.h"
#include "vexslotdatastore.h"

using p11test::FakeModule;
using p11test::LogCapture;

namespace {

constexpr const char* kToken = "wire";
constexpr const char* kPin = "2468";

using vexkmtest::errorOf;

VEXBuffer bytes(const std::string& s) { return VEXBuffer(s.data(), s.size()); }

// The IssuerAndSerialNumber DER of a DER certificate file, put together
// from the element offsets that openssl asn1parse reports for it: the serial
// number and the issuer name of the to-be-signed part, in a SEQUENCE.
std::string issuerAndSerialOf(const std::string& path, const std::string& der) {
  std::string cmd = "openssl asn1parse -inform DER -in " + path;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  struct Element {
    size_t off, hl, len;
    std::string tag;
  };
  std::vector<Element> level2;
  char line[512];
  while (fgets(line, sizeof line, p) != nullptr) {
    size_t off = 0, depth = 0, hl = 0, len = 0;
    char kind[8] = {0};
    int used = 0;
    if (std::sscanf(line, " %zu:d=%zu hl=%zu l=%zu %7[a-z]:%n", &off, &depth, &hl, &len, kind,
                    &used) < 5)
      continue;
    std::string tag = line + used;
    tag.erase(0, tag.find_first_not_of(' '));
    if (depth == 2) level2.push_back({off, hl, len, tag});
  }
  pclose(p);
  const Element* serial = nullptr;
  const Element* issuer = nullptr;
  int sequences = 0;
  for (const Element& e : level2) {
    if (serial == nullptr && e.tag.rfind("INTEGER", 0) == 0) serial = &e;
    if (e.tag.rfind("SEQUENCE", 0) == 0 && ++sequences == 2) {
      issuer = &e;
      break;
    }
  }
  if (serial == nullptr || issuer == nullptr) return "";
  std::string content = der.substr(issuer->off, issuer->hl + issuer->len) +
                        der.substr(serial->off, serial->hl + serial->len);
  std::string out(1, '\x30');
  if (content.size() < 0x80) {
    out += static_cast<char>(content.size());
  } else {
    std::string len;
    for (size_t n = content.size(); n != 0; n >>= 8) len.insert(len.begin(), static_cast<char>(n & 0xFF));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + content;
}

template <class Item>
using Items = std::vector<std::unique_ptr<Item>>;

// Every item of one kind, walked through the interface.
template <class Item>
Items<Item> walk(const VEXDataStore& store, VEXDataStore::Iterator* (VEXDataStore::*make)() const,
                 Item* (VEXDataStore::*next)(VEXDataStore::Iterator&) const) {
  std::unique_ptr<VEXDataStore::Iterator> it((store.*make)());
  Items<Item> out;
  while (Item* item = (store.*next)(*it)) out.emplace_back(item);
  // The end stays the end.
  EXPECT_EQ(nullptr, (store.*next)(*it));
  return out;
}

Items<VEXCertItem> certs(const VEXDataStore& s) {
  return walk(s, &VEXDataStore::createCertIterator, &VEXDataStore::getNextCertItem);
}
Items<VEXKeyCertItem> keyCerts(const VEXDataStore& s) {
  return walk(s, &VEXDataStore::createKeyCertIterator, &VEXDataStore::getNextKeyCertItem);
}
Items<VEXKeyItem> keys(const VEXDataStore& s) {
  return walk(s, &VEXDataStore::createKeyIterator, &VEXDataStore::getNextKeyItem);
}

template <class Item>
std::vector<std::string> labelsOf(const Items<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i->getLabelAsString().str());
  std::sort(out.begin(), out.end());
  return out;
}

class Pkcs11Wire : public ::testing::Test {
 protected:
  // Each test changes the token, so each has a token directory of its own
  // (the module reads it when it is initialised, after the last test's
  // clean-up unloaded it).
  void SetUp() override {
    hsm = std::make_unique<p11test::SoftHsm>();
    hsm->initToken(kToken, kPin);
    // A key with its certificate, a certificate without a key, a key without a
    // certificate, and a key whose certificate the tests insert.
    hsm->makeKey("paired", "rsa");
    hsm->importKey("paired", kToken, "pairedkey", "01", kPin);
    hsm->writeCert("paired", kToken, "pairedcert", "01", kPin);
    hsm->makeKey("lone", "ec");
    hsm->writeCert("lone", kToken, "lonecert", "0a", kPin);
    hsm->makeKey("eckey", "ec");
    hsm->importKey("eckey", kToken, "lonekey", "03", kPin);
    hsm->makeKey("later", "ec");
    hsm->importKey("later", kToken, "laterkey", "04", kPin);
    hsm->makeKey("fresh", "ec");
    ASSERT_EQ(VEXKM_OK, VEXKM_Init());
  }
  void TearDown() override {
    entry = VEXSharedPtr<VEXKM_DBEntry>();
    VEXKM_CleanAll();
    // Closing every database ended every session: no module stays loaded.
    EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
  }

  int open(const char* mode, VEXKM_DB_HANDLE* h, const char* pin = kPin) {
    VEXKM_OpenKeyDbInfo info{};
    info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
    info.keyDb.moduleName = module.c_str();
    info.keyDb.tokenLabel = kToken;
    info.password = pin;
    info.openMode = mode;
    return VEXKM_OpenKeyDbX2(&info, h);
  }
  // The registry's entry for the handle and the token store behind it.
  VEXSlotDataStore* storeOf(VEXKM_DB_HANDLE h) {
    entry = DBList_getDBEntry(h);
    if (entry.get() == nullptr) return nullptr;
    return dynamic_cast<VEXSlotDataStore*>(entry->dataStore());
  }
  VEXCertItem certItem(const std::string& name, const char* label) {
    std::string der = hsm->certDer(name);
    return VEXCertItem(bytes(der), label);
  }

  std::unique_ptr<p11test::SoftHsm> hsm;
  std::string module = p11test::softhsmModule();
  VEXSharedPtr<VEXKM_DBEntry> entry;
};

TEST_F(Pkcs11Wire, OpenedTokenIsARegistryEntryOfKind2WithATokenStore) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OK, open("rw", &h));
  ASSERT_NE(0u, h);
  VEXSlotDataStore* store = storeOf(h);
  ASSERT_NE(nullptr, store);
  EXPECT_EQ(2, entry->kind());
  EXPECT_EQ(h, entry->handle());
  EXPECT_STREQ("VEXSlotDataStore", entry->dataStore()->getInstanceName());
  EXPECT_TRUE(entry->dataStore()->isKindOf("VEXSlotDataStore"));
  EXPECT_TRUE(entry->dataStore()->isKindOf("VEXDataStore"));
  EXPECT_FALSE(store->isReadOnly());
  EXPECT_TRUE(store->isLoggedIn());
  EXPECT_EQ(1, VEXPKCS11ModuleRef::loadedModuleCount());

  // Closing the handle ends the entry, the store and its session.
  entry = VEXSharedPtr<VEXKM_DBEntry>();
  EXPECT_EQ(VEXKM_OK, KMCMS_CloseKeyDb(h));
  EXPECT_EQ(nullptr, DBList_getDBEntry(h).get());
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
  EXPECT_EQ(VEXKM_OK, KMCMS_CloseKeyDb(h));  // again: nothing left to close
}

TEST_F(Pkcs11Wire, WrongPinOrUnknownLabelRegistersNothing) {
  VEXKM_DB_HANDLE h = 99;
  EXPECT_EQ(VEXKM_ERR_DATABASE_INVALID_PASSWORD, open("rw", &h, "0000"));
  EXPECT_EQ(0u, h);
  VEXKM_OpenKeyDbInfo info{};
  info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  info.keyDb.moduleName = module.c_str();
  info.keyDb.tokenLabel = "no such token";
  info.password = kPin;
  EXPECT_EQ(VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST, VEXKM_OpenKeyDbX2(&info, &h));
  EXPECT_EQ(0u, h);
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
}

TEST_F(Pkcs11Wire, ItemsOfTheThreeKindsThroughTheStoreInterface) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OK, open("ro", &h));
  ASSERT_NE(nullptr, storeOf(h));
  const VEXDataStore& store = *entry->dataStore();

  // The key with its certificate: the certificate's label and DER, the key
  // named by its token handle, no key bytes.
  Items<VEXKeyCertItem> pairs = keyCerts(store);
  ASSERT_EQ(1u, pairs.size());
  const VEXKeyCertItem& pair = *pairs[0];
  EXPECT_EQ("pairedcert", pair.getLabelAsString().str());
  EXPECT_EQ(hsm->certDer("paired"), std::string(pair.getCertItem().getCertificateDER().view()));
  EXPECT_TRUE(pair.getKeyItem().isTokenKey());
  EXPECT_EQ("pairedkey", pair.getKeyItem().getLabelAsString().str());
  EXPECT_TRUE(pair.getKeyItem().getEncryptedPrivateKeyInfoDER().empty());
  EXPECT_NE(0, pair.getRecordId());
  EXPECT_FALSE(pair.getIndex().subject.empty());

  // The certificate without a key.
  Items<VEXCertItem> lone = certs(store);
  ASSERT_EQ(1u, lone.size());
  EXPECT_EQ("lonecert", lone[0]->getLabelAsString().str());
  EXPECT_EQ(hsm->certDer("lone"), std::string(lone[0]->getCertificateDER().view()));

  // Keys without a certificate.
  Items<VEXKeyItem> bare = keys(store);
  EXPECT_EQ((std::vector<std::string>{"laterkey", "lonekey"}), labelsOf(bare));
  for (const auto& k : bare) {
    EXPECT_TRUE(k->isTokenKey());
    EXPECT_EQ(k->getRecordId(), static_cast<int64_t>(k->getTokenKeyHandle()));
    EXPECT_TRUE(k->getEncryptedPrivateKeyInfoDER().empty());
  }

  // A token holds neither CRLs nor requests.
  EXPECT_TRUE(walk(store, &VEXDataStore::createCrlIterator, &VEXDataStore::getNextCrlItem).empty());
  EXPECT_TRUE(walk(store, &VEXDataStore::createKeyCertReqIterator,
                   &VEXDataStore::getNextKeyCertReqItem)
                  .empty());

  // An iterator answers only for its own kind and store.
  std::unique_ptr<VEXDataStore::Iterator> it(store.createCertIterator());
  EXPECT_EQ(VEXErr::INVALID_ARGUMENT, errorOf([&] { delete store.getNextKeyItem(*it); }));
  std::unique_ptr<VEXDataStore> other(store.clone());
  EXPECT_EQ(VEXErr::INVALID_ARGUMENT, errorOf([&] { delete other->getNextCertItem(*it); }));
}

TEST_F(Pkcs11Wire, LookUpsByLabelSubjectAndIssuerSerial) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OK, open("ro", &h));
  ASSERT_NE(nullptr, storeOf(h));
  const VEXDataStore& s = *entry->dataStore();

  struct Case {
    const char* label;
    bool cert, keyCert, key;
  } cases[] = {
      {"lonecert", true, false, false},   {"pairedcert", false, true, false},
      {"lonekey", false, false, true},    {"pairedkey", false, false, false},
      {"nothing", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VEXBuffer v = bytes(c.label);
    std::unique_ptr<VEXCertItem> cert(s.getItem(VEXDataStore::CERT_INDEX_LABEL, v));
    std::unique_ptr<VEXKeyCertItem> kc(s.getItem(VEXDataStore::KEYCERT_INDEX_LABEL, v));
    std::unique_ptr<VEXKeyItem> key(s.getItem(VEXDataStore::KEY_INDEX_LABEL, v));
    std::unique_ptr<VEXKeyCertReqItem> req(s.getItem(VEXDataStore::KEYCERTREQ_INDEX_LABEL, v));
    std::unique_ptr<VEXCrlItem> crl(s.getItem(VEXDataStore::CRL_INDEX_LABEL, v));
    EXPECT_EQ(c.cert, cert != nullptr);
    EXPECT_EQ(c.keyCert, kc != nullptr);
    EXPECT_EQ(c.key, key != nullptr);
    EXPECT_EQ(nullptr, req);
    EXPECT_EQ(nullptr, crl);
  }

  // By subject: each certificate under its own kind.
  std::unique_ptr<VEXKeyCertItem> pair(s.getItem(VEXDataStore::KEYCERT_INDEX_LABEL, bytes("pairedcert")));
  ASSERT_NE(nullptr, pair);
  auto bySubject = s.getItems(VEXDataStore::KEYCERT_MINDEX_SUBJECT, pair->getIndex().subject);
  ASSERT_EQ(1u, bySubject.size());
  EXPECT_EQ("pairedcert", bySubject[0]->getLabelAsString().str());
  EXPECT_TRUE(s.getItems(VEXDataStore::CERT_MINDEX_SUBJECT, pair->getIndex().subject).empty());
  EXPECT_TRUE(s.getItems(VEXDataStore::KEYCERT_MINDEX_DEFAULT, VEXBuffer()).empty());
  std::unique_ptr<VEXCertItem> lone(s.getItem(VEXDataStore::CERT_INDEX_LABEL, bytes("lonecert")));
  ASSERT_NE(nullptr, lone);
  auto loneBySubject = s.getItems(VEXDataStore::CERT_MINDEX_SUBJECT, lone->getIndex().subject);
  ASSERT_EQ(1u, loneBySubject.size());
  EXPECT_EQ("lonecert", loneBySubject[0]->getLabelAsString().str());

  // By issuer and serial number (an IssuerAndSerialNumber, as openssl writes it).
  std::string ias = issuerAndSerialOf(hsm->dir().file("paired.der"), hsm->certDer("paired"));
  ASSERT_FALSE(ias.empty());
  EXPECT_EQ(ias, std::string(pair->getIndex().issuerSerial.view()));
  std::unique_ptr<VEXKeyCertItem> byIas(s.getItem(VEXDataStore::KEYCERT_INDEX_ISSUER_SERIAL, bytes(ias)));
  ASSERT_NE(nullptr, byIas);
  EXPECT_EQ("pairedcert", byIas->getLabelAsString().str());
  std::unique_ptr<VEXCertItem> noCert(s.getItem(VEXDataStore::CERT_INDEX_ISSUER_SERIAL, bytes(ias)));
  EXPECT_EQ(nullptr, noCert);
  std::unique_ptr<VEXCertItem> loneByIas(
      s.getItem(VEXDataStore::CERT_INDEX_ISSUER_SERIAL, lone->getIndex().issuerSerial));
  ASSERT_NE(nullptr, loneByIas);
  EXPECT_EQ("lonecert", loneByIas->getLabelAsString().str());
  // Indexes a token does not keep are refused, not answered wrongly.
  EXPECT_EQ(VEXErr::UNSUPPORTED_OPTION,
            errorOf([&] { delete s.getItem(VEXDataStore::CERT_INDEX_PUBLIC_KEY, bytes("x")); }));
}

TEST_F(Pkcs11Wire, InsertAndDeleteCertificatesThroughTheInterface) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OK, open("rw", &h));
  ASSERT_NE(nullptr, storeOf(h));
  VEXDataStore& s = *entry->dataStore();
  unsigned long changes = s.getChangeCount();

  // A certificate of no key on the token is a certificate item.
  ASSERT_TRUE(s.insertItem(certItem("fresh", "freshcert")));
  EXPECT_EQ((std::vector<std::string>{"freshcert", "lonecert"}), labelsOf(certs(s)));
  EXPECT_EQ(changes + 1, s.getChangeCount());

  // Labels stay unique over certificates and keys.
  for (const char* taken : {"freshcert", "pairedcert", "pairedkey", "lonekey"}) {
    SCOPED_TRACE(taken);
    EXPECT_EQ(VEXErr::DB_DUPLICATE_LABEL, errorOf([&] { s.insertItem(certItem("fresh", taken)); }));
  }
  EXPECT_EQ(VEXErr::INVALID_ARGUMENT, errorOf([&] { s.insertItem(VEXCertItem(bytes("not DER"), "x")); }));
  EXPECT_EQ(VEXErr::INVALID_ARGUMENT, errorOf([&] { s.insertItem(certItem("fresh", "")); }));

  // The certificate of a key on the token pairs with that key, also under the
  // key's own label.
  ASSERT_TRUE(s.insertItem(certItem("later", "laterkey")));
  EXPECT_EQ((std::vector<std::string>{"laterkey", "pairedcert"}), labelsOf(keyCerts(s)));
  EXPECT_EQ((std::vector<std::string>{"lonekey"}), labelsOf(keys(s)));

  // Deleting: the lone certificate by its item, the new pair (certificate,
  // private and public key) by label.
  std::unique_ptr<VEXCertItem> fresh(s.getItem(VEXDataStore::CERT_INDEX_LABEL, bytes("freshcert")));
  ASSERT_NE(nullptr, fresh);
  EXPECT_TRUE(s.deleteItem(*fresh));
  EXPECT_FALSE(s.deleteItem(*fresh));  // gone
  VEXKeyCertItem byLabel;
  byLabel.setLabel("laterkey");
  EXPECT_TRUE(s.deleteItem(byLabel));
  EXPECT_EQ((std::vector<std::string>{"lonecert"}), labelsOf(certs(s)));
  EXPECT_EQ((std::vector<std::string>{"pairedcert"}), labelsOf(keyCerts(s)));
  EXPECT_EQ((std::vector<std::string>{"lonekey"}), labelsOf(keys(s)));
  auto* token = dynamic_cast<VEXSlotDataStore*>(&s);
  EXPECT_FALSE(token->findPrivateKeyByLabel("laterkey").has_value());
  EXPECT_EQ(changes + 4, s.getChangeCount());

  // Items the token does not hold are not deleted.
  VEXKeyItem none;
  none.setLabel("pairedkey");  // a key with a certificate is not a bare key
  EXPECT_FALSE(s.deleteItem(none));
  EXPECT_FALSE(s.deleteItem(VEXCertItem(VEXBuffer(), "pairedcert")));
}

TEST_F(Pkcs11Wire, ReadOnlyTokenRefusesChangesThroughTheInterface) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OK, open("ro", &h));
  ASSERT_NE(nullptr, storeOf(h));
  VEXDataStore& s = *entry->dataStore();
  EXPECT_TRUE(s.isReadOnly());
  std::unique_ptr<VEXCertItem> lone(s.getItem(VEXDataStore::CERT_INDEX_LABEL, bytes("lonecert")));
  std::unique_ptr<VEXKeyItem> key(s.getItem(VEXDataStore::KEY_INDEX_LABEL, bytes("lonekey")));
  ASSERT_NE(nullptr, lone);
  ASSERT_NE(nullptr, key);
  EXPECT_EQ(VEXErr::DB_WRITE, errorOf([&] { s.insertItem(certItem("fresh", "freshcert")); }));
  EXPECT_EQ(VEXErr::DB_WRITE, errorOf([&] { s.deleteItem(*lone); }));
  EXPECT_EQ(VEXErr::DB_WRITE, errorOf([&] { s.deleteItem(*key); }));
  EXPECT_EQ(0u, s.getChangeCount());
  // Nothing changed on the token.
  EXPECT_EQ((std::vector<std::string>{"lonecert"}), labelsOf(certs(s)));
  EXPECT_EQ((std::vector<std::string>{"laterkey", "lonekey"}), labelsOf(keys(s)));
  // A clone is read-only as well.
  std::unique_ptr<VEXDataStore> copy(s.clone());
  EXPECT_TRUE(copy->isReadOnly());
  EXPECT_EQ(VEXErr::DB_WRITE, errorOf([&] { copy->deleteItem(*lone); }));
}

TEST_F(Pkcs11Wire, CloneSharesTheSessionLoginAndFactory) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OK, open("rw", &h));
  VEXSlotDataStore* store = storeOf(h);
  ASSERT_NE(nullptr, store);
  EXPECT_EQ(1, store->getSessionShareCount());
  {
    std::unique_ptr<VEXDataStore> copy(store->clone());
    auto* token = dynamic_cast<VEXSlotDataStore*>(copy.get());
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(2, store->getSessionShareCount());
    EXPECT_TRUE(token->isLoggedIn());
    EXPECT_EQ(store->getAlgorithmFactory(), copy->getAlgorithmFactory());
    ASSERT_NE(nullptr, token->getAttachInfo());
    EXPECT_EQ(store->getAttachInfo()->slotId(), token->getAttachInfo()->slotId());
    // The clone sees the private objects through the shared login.
    EXPECT_EQ(labelsOf(keys(*store)), labelsOf(keys(*copy)));
    EXPECT_EQ(1u, keyCerts(*copy).size());
  }
  EXPECT_EQ(1, store->getSessionShareCount());
  // A clone outlives its original's entry.
  std::unique_ptr<VEXDataStore> survivor(store->clone());
  entry = VEXSharedPtr<VEXKM_DBEntry>();
  EXPECT_EQ(VEXKM_OK, KMCMS_CloseKeyDb(h));
  EXPECT_EQ(1u, keyCerts(*survivor).size());
  survivor.reset();
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
}

TEST_F(Pkcs11Wire, TokenFactorySignsWithTheTokenKeyAndOpensslVerifies) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OK, open("ro", &h));
  VEXSlotDataStore* store = storeOf(h);
  ASSERT_NE(nullptr, store);
  auto factory = entry->dataStore()->getAlgorithmFactory();
  ASSERT_NE(nullptr, factory);
  // The token's implementation first, the software provider after it; the
  // process-wide factory is not the token's.
  ASSERT_NE(nullptr, KMCMS_GetAlgorithmFactory());
  EXPECT_NE(KMCMS_GetAlgorithmFactory(), factory);
  ASSERT_EQ(2u, factory->implCount());
  EXPECT_NE(nullptr, dynamic_cast<const VEXPKCS11AlgorithmImpl*>(&factory->impl(0)));
  EXPECT_STREQ("PKCS11 wire", factory->impl(0).getName());
  EXPECT_STREQ("SOFTWARE", factory->impl(1).getName());
  EXPECT_EQ(store->getSlotId(),
            dynamic_cast<const VEXPKCS11AlgorithmImpl&>(factory->impl(0)).attachInfo().slotId());

  std::unique_ptr<VEXKeyCertItem> pair(
      entry->dataStore()->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, bytes("pairedcert")));
  ASSERT_NE(nullptr, pair);
  VEXKRYKey key = store->getTokenKey(pair->getKeyItem());
  EXPECT_TRUE(key.isExternal());
  EXPECT_EQ(VEXKRYKeyAlgorithm::RSA, key.getAlgorithm());
  EXPECT_EQ(2048u, key.getKeySizeInBits());

  std::string data = "signed through the token's factory";
  VEXKRYSignatureScheme rsa;
  rsa.keyAlgorithm = VEXKRYKeyAlgorithm::RSA;
  rsa.digest = VEXKRYDigest::SHA256;
  VEXBuffer sig = factory->sign(key, rsa, bytes(data));
  EXPECT_TRUE(hsm->opensslVerifies(hsm->pubPem("paired"), "sha256", data, sig.data(), sig.length()));
  EXPECT_TRUE(factory->verify(key, rsa, bytes(data), sig));
  EXPECT_FALSE(factory->verify(key, rsa, bytes(data + "!"), sig));

  // The EC key without a certificate signs ECDSA.
  std::unique_ptr<VEXKeyItem> ecItem(
      entry->dataStore()->getItem(VEXDataStore::KEY_INDEX_LABEL, bytes("lonekey")));
  ASSERT_NE(nullptr, ecItem);
  VEXKRYKey ec = store->getTokenKey(*ecItem);
  VEXKRYSignatureScheme ecdsa;
  ecdsa.keyAlgorithm = VEXKRYKeyAlgorithm::EC;
  ecdsa.digest = VEXKRYDigest::SHA384;
  VEXBuffer ecSig = factory->sign(ec, ecdsa, bytes(data));
  EXPECT_TRUE(hsm->opensslVerifies(hsm->pubPem("eckey"), "sha384", data, ecSig.data(),
                                   ecSig.length()));

  // Schemes a token key does not sign with.
  VEXKRYSignatureScheme pss = rsa;
  pss.pss = true;
  VEXKRYSignatureScheme md5 = rsa;
  md5.digest = VEXKRYDigest::MD5;
  VEXKRYSignatureScheme wrongKind = ecdsa;
  wrongKind.keyAlgorithm = VEXKRYKeyAlgorithm::RSA;
  for (const VEXKRYSignatureScheme* s : {&pss, &md5})
    EXPECT_EQ(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, errorOf([&] { factory->sign(key, *s, bytes(data)); }));
  EXPECT_EQ(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM,
            errorOf([&] { factory->sign(ec, wrongKind, bytes(data)); }));

  // Everything else goes to the software provider.
  EXPECT_EQ(32u, factory->randomBytes(32).length());
  VEXKRYKeyGenRequest req;
  req.algorithm = VEXKRYKeyAlgorithm::EC;
  req.bits = 256;
  VEXKRYKeyPair soft = factory->generateKeyPair(req);
  EXPECT_FALSE(soft.privateKey.isExternal());
  VEXBuffer softSig = factory->sign(soft.privateKey, ecdsa, bytes(data));
  EXPECT_TRUE(factory->verify(soft.publicKey, ecdsa, bytes(data), softSig));

  // A key item that names no token key is refused.
  EXPECT_EQ(VEXErr::INVALID_ARGUMENT, errorOf([&] { store->getTokenKey(VEXKeyItem()); }));
  VEXKeyItem stale;
  stale.setTokenKeyHandle(pair->getCertItem().getRecordId());  // a certificate, not a key
  EXPECT_EQ(VEXErr::PKCS11_OBJECT_NOT_FOUND, errorOf([&] { store->getTokenKey(stale); }));

  // A token key keeps its session: it still signs after the database closed,
  // and the module goes with the last key.
  entry = VEXSharedPtr<VEXKM_DBEntry>();
  EXPECT_EQ(VEXKM_OK, KMCMS_CloseKeyDb(h));
  VEXBuffer later = factory->sign(key, rsa, bytes(data));
  EXPECT_EQ(sig, later);  // PKCS#1 v1.5 is deterministic
  EXPECT_EQ(1, VEXPKCS11ModuleRef::loadedModuleCount());
  key = VEXKRYKey();
  ec = VEXKRYKey();
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
}

TEST_F(Pkcs11Wire, CleanAllEndsEveryOpenTokenAndItsModule) {
  VEXKM_DB_HANDLE a = 0, b = 0;
  ASSERT_EQ(VEXKM_OK, open("rw", &a));
  ASSERT_EQ(VEXKM_OK, open("ro", &b));
  EXPECT_NE(a, b);
  EXPECT_EQ(1, VEXPKCS11ModuleRef::loadedModuleCount());
  VEXKM_CleanAll();
  EXPECT_EQ(nullptr, DBList_getDBEntry(a).get());
  EXPECT_EQ(nullptr, DBList_getDBEntry(b).get());
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
  EXPECT_EQ(0, VEXPKCS11ModuleRef::referenceCount(module));
}

TEST_F(Pkcs11Wire, RegistrationTakesTheStoreOrHandsItBack) {
  std::unique_ptr<VEXPKCS11Manager> mgr(VEXPKCS11Manager::connectPKCS11(module));
  std::vector<unsigned long> slots;
  mgr->getSlotList(slots);
  std::unique_ptr<VEXSlotManager> slot;
  for (unsigned long id : slots) {
    std::unique_ptr<VEXSlotManager> s(mgr->getSlotManager(id, 1));
    if (s && s->isTokenPresent() && s->getTokenLabel() == kToken) slot = std::move(s);
  }
  ASSERT_NE(nullptr, slot);
  VEXBuffer pin = p11test::pinOf(kPin);
  auto store = std::make_unique<VEXSlotDataStore>(&pin, *slot);

  // Without a place for the handle nothing is registered and the caller keeps
  // the store.
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, KMPKCS11_RegisterTokenStore(store, nullptr));
  ASSERT_NE(nullptr, store);
  std::unique_ptr<VEXSlotDataStore> none;
  VEXKM_DB_HANDLE h = 5;
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, KMPKCS11_RegisterTokenStore(none, &h));
  EXPECT_EQ(0u, h);

  VEXSlotDataStore* raw = store.get();
  ASSERT_EQ(VEXKM_OK, KMPKCS11_RegisterTokenStore(store, &h));
  EXPECT_EQ(nullptr, store);
  ASSERT_NE(0u, h);
  EXPECT_EQ(raw, storeOf(h));
  EXPECT_EQ(2, entry->kind());
  entry = VEXSharedPtr<VEXKM_DBEntry>();
  KMPKCS11_UnregisterTokenStore(h);
  EXPECT_EQ(nullptr, DBList_getDBEntry(h).get());
  KMPKCS11_UnregisterTokenStore(h);  // an unknown handle is ignored
}

// --- the fake module: the factory failing after registration

// The open-database registry, with a record of what went in and out.
class RecordingRegistry : public KMPKCS11_TokenRegistrar {
 public:
  std::vector<VEXKM_DB_HANDLE> added, removed;
  int add(std::unique_ptr<VEXSlotDataStore>& store, VEXKM_DB_HANDLE* handle) override {
    int rc = KMPKCS11_RegisterTokenStore(store, handle);
    if (rc == 0) added.push_back(*handle);
    return rc;
  }
  void remove(VEXKM_DB_HANDLE handle) override {
    removed.push_back(handle);
    KMPKCS11_UnregisterTokenStore(handle);
  }
};

class Pkcs11WireFake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VEXKM_OK, VEXKM_Init());
    fake.addSlot(3, true, "faketok");
    KMPKCS11_SetTokenRegistrar(&registry);
  }
  void TearDown() override {
    KMPKCS11_SetTokenRegistrar(nullptr);
    VEXKRYCompositeAlgorithmFactory::failNextAttachForTesting(0);
    VEXKM_CleanAll();
    EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
    EXPECT_EQ(0, fake.initialized());
  }
  int open(VEXKM_DB_HANDLE* h) {
    VEXKM_OpenKeyDbInfo info{};
    info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
    info.keyDb.moduleName = module.c_str();
    info.keyDb.tokenLabel = "faketok";
    info.password = "1234";
    return VEXKM_OpenKeyDbX2(&info, h);
  }

  FakeModule fake;
  std::string module = FakeModule::path();
  RecordingRegistry registry;
  LogCapture log;
};

TEST_F(Pkcs11WireFake, FactoryFailureAfterRegistrationRemovesTheEntryAndGivesNoHandle) {
  // The software provider of the token's factory cannot be attached.
  VEXKRYCompositeAlgorithmFactory::failNextAttachForTesting(VEXErr::CRYPTO_PROVIDER);
  VEXKM_DB_HANDLE h = 42;
  EXPECT_EQ(KMCMS_MapErrorNumber(VEXErr::CRYPTO_PROVIDER), open(&h));
  EXPECT_EQ(0u, h);
  ASSERT_EQ(1u, registry.added.size());
  EXPECT_EQ(registry.added, registry.removed);
  EXPECT_EQ(nullptr, DBList_getDBEntry(registry.added[0]).get());
  EXPECT_TRUE(log.has("KMPKCS11_OpenCryptoToken() 8040"));
  // The store went with its entry: its session is closed and the module gone.
  EXPECT_EQ(0, fake.openSessions());
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
  EXPECT_EQ(0, fake.initialized());

  // The next open has its factory.
  ASSERT_EQ(VEXKM_OK, open(&h));
  ASSERT_NE(0u, h);
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  ASSERT_NE(nullptr, e.get());
  ASSERT_NE(nullptr, e->dataStore()->getAlgorithmFactory());
  EXPECT_EQ(2u, e->dataStore()->getAlgorithmFactory()->implCount());
  EXPECT_TRUE(registry.removed.size() == 1);
}

TEST_F(Pkcs11WireFake, RegistrationRefusedByTheTokenLeavesNothing) {
  // A login the token refuses: nothing reaches the registry.
  fake.setRv("C_Login", CKR_FUNCTION_FAILED);
  VEXKM_DB_HANDLE h = 42;
  EXPECT_EQ(VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED, open(&h));
  EXPECT_EQ(0u, h);
  EXPECT_TRUE(registry.added.empty());
  EXPECT_EQ(0, fake.openSessions());
}

}  // namespace
