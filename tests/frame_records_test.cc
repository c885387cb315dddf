// The exported item records: Init clears, Free releases whole trees, every
// buffer is wiped before it is released (seen through the wipe observer,
// which looks at the storage after the wipe and before the free), and the
// sanitizer build checks that nothing leaks or is freed twice.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "vexkm.h"
#include "vexkmdat.h"
#include "vexkmutil.h"

namespace {

struct Seen {
  int buffers = 0;
  bool allZero = true;
};
Seen g_seen;
void observe(const void* p, size_t len) {
  if (len == 0) return;
  ++g_seen.buffers;
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < len; ++i)
    if (b[i] != 0) g_seen.allZero = false;
}

char* str(const char* s) { return VEXKM_Strdup(s); }

// A buffer of len bytes of 0xA5 (something that is not zero).
void buf(unsigned char*& p, uint32_t& len, uint32_t n = 24) {
  p = static_cast<unsigned char*>(VEXKM_Malloc(n));
  std::memset(p, 0xA5, n);
  len = n;
}

template <class T>
T* rec() {
  return static_cast<T*>(VEXKM_Calloc(1, sizeof(T)));
}

// Every builder returns a fully filled tree and adds its buffer count.
VEXKM_DNItem* dn(int& buffers) {
  auto* d = rec<VEXKM_DNItem>();
  d->commonName = str("Test");
  d->orgUnitName = str("Unit A,Unit B");
  d->orgName = str("Example");
  d->localityName = str("Town");
  d->stateName = str("State");
  d->postalCode = str("12345");
  d->countryName = str("DE");
  d->emailAddress = str("a@example.org");
  d->domainComponent = str("example,org");
  d->reserved = str("reserved");
  d->dnString = str("CN=Test,O=Example,C=DE");
  buf(d->der, d->derLength);
  buffers += 1;
  return d;
}

VEXKM_CertExtItem* extItem(int& buffers) {
  auto* e = rec<VEXKM_CertExtItem>();
  buf(e->der, e->derLength);
  buf(e->value, e->valueLength);
  e->oid = str("2.5.29.19");
  e->name = str("basicConstraints");
  e->critical = 1;
  buffers += 2;
  return e;
}

VEXKM_CertExtensions* extensions(int& buffers, int count) {
  auto* x = rec<VEXKM_CertExtensions>();
  buf(x->der, x->derLength);
  buffers += 1;
  x->count = count;
  VEXKM_CertExtItemList** tail = &x->extList;
  for (int i = 0; i < count; ++i) {
    auto* node = rec<VEXKM_CertExtItemList>();
    node->extItem = extItem(buffers);
    *tail = node;
    tail = &node->next;
  }
  x->present[1] = x->critical[1] = 1;
  return x;
}

VEXKM_CertItem* cert(int& buffers, int extCount = 3) {
  auto* c = rec<VEXKM_CertItem>();
  buf(c->der, c->derLength, 300);
  c->version = 3;
  c->keySize = 2048;
  c->serialNumber = str("01AB");
  c->issuer = dn(buffers);
  c->subject = dn(buffers);
  c->notBefore = -86400;
  c->notAfter = 4102444800LL;  // beyond 2038
  buf(c->signature, c->signatureLength, 256);
  buf(c->sigAlgDer, c->sigAlgDerLength);
  c->sigAlgOid = str("1.2.840.113549.1.1.11");
  c->sigAlgName = str("sha256WithRSAEncryption");
  buf(c->publicKeyInfo, c->publicKeyInfoLength, 294);
  buffers += 4;
  if (extCount > 0) {
    c->hasExtensions = 1;
    c->extensions = extensions(buffers, extCount);
  }
  return c;
}

VEXKM_EPKIItem* epki(int& buffers) {
  auto* e = rec<VEXKM_EPKIItem>();
  buf(e->der, e->derLength, 1200);
  buf(e->algorithmDer, e->algorithmDerLength);
  buf(e->algorithmParams, e->algorithmParamsLength);
  e->algorithmOid = str("1.2.840.113549.1.5.13");
  e->algorithmName = str("PBES2");
  buffers += 3;
  return e;
}

VEXKM_PrivKeyInfoItem* privKeyInfo(int& buffers) {
  auto* p = rec<VEXKM_PrivKeyInfoItem>();
  buf(p->der, p->derLength, 1190);
  p->format = 1;
  p->keySize = 2048;
  buf(p->algorithmDer, p->algorithmDerLength);
  p->algorithmOid = str("1.2.840.113549.1.1.1");
  p->algorithmName = str("rsaEncryption");
  buf(p->privateKey, p->privateKeyLength, 1100);
  buf(p->reservedBuffer, p->reservedBufferLength);
  buffers += 4;
  return p;
}

VEXKM_CertReqInfoItem* reqInfo(int& buffers) {
  auto* r = rec<VEXKM_CertReqInfoItem>();
  buf(r->der, r->derLength);
  r->keySize = 2048;
  r->subject = dn(buffers);
  buf(r->publicKeyInfo, r->publicKeyInfoLength);
  buf(r->attributes, r->attributesLength);
  buffers += 3;
  return r;
}

VEXKM_CertReqItem* certReq(int& buffers) {
  auto* r = rec<VEXKM_CertReqItem>();
  buf(r->der, r->derLength);
  buf(r->signature, r->signatureLength);
  buf(r->sigAlgDer, r->sigAlgDerLength);
  r->sigAlgOid = str("1.2.840.113549.1.1.11");
  r->sigAlgName = str("sha256WithRSAEncryption");
  r->reqInfo = reqInfo(buffers);
  buffers += 3;
  return r;
}

VEXKM_KeyItem* keyItem(int& buffers, int certs = 1) {
  auto* k = rec<VEXKM_KeyItem>();
  k->label = str("my key");
  k->keySize = 2048;
  k->hasPrivateKey = 1;
  k->epkiItem = epki(buffers);
  buf(k->crlDer, k->crlDerLength);
  buffers += 1;
  VEXKM_CertItemList** tail = &k->certList;
  for (int i = 0; i < certs; ++i) {
    auto* node = rec<VEXKM_CertItemList>();
    node->certItem = cert(buffers);
    *tail = node;
    tail = &node->next;
  }
  k->hasCert = certs > 0;
  return k;
}

VEXKM_ReqKeyItem* reqKeyItem(int& buffers) {
  auto* r = rec<VEXKM_ReqKeyItem>();
  r->label = str("request");
  r->keySize = 2048;
  r->certReqItem = certReq(buffers);
  r->epkiItem = epki(buffers);
  buf(r->reservedBuffer, r->reservedBufferLength);
  buffers += 1;
  return r;
}

class FrameRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen();
    old_ = vexkm::setWipeObserver(&observe);
  }
  void TearDown() override { vexkm::setWipeObserver(old_); }
  void expectWiped(int buffers) {
    EXPECT_EQ(g_seen.buffers, buffers) << "every buffer of the tree went through the wipe";
    EXPECT_TRUE(g_seen.allZero) << "every buffer was zero before it was freed";
  }
  vexkm::WipeObserver old_ = nullptr;
};

TEST_F(FrameRecords, WholeTreesAreReleasedAndEveryBufferWiped) {
  struct Case {
    const char* what;
    void (*run)(int& buffers);
  } cases[] = {
      {"DN item", [](int& b) { VEXKM_FreeDNItem(dn(b)); }},
      {"certificate item", [](int& b) { VEXKM_FreeCertItem(cert(b)); }},
      {"certificate without extensions", [](int& b) { VEXKM_FreeCertItem(cert(b, 0)); }},
      {"certificate extensions", [](int& b) { VEXKM_FreeCertExtensions(extensions(b, 5)); }},
      {"extension item", [](int& b) { VEXKM_FreeCertExtItem(extItem(b)); }},
      {"EPKI item", [](int& b) { VEXKM_FreeEPKIItem(epki(b)); }},
      {"private-key-info item", [](int& b) { VEXKM_FreePrivKeyInfoItem(privKeyInfo(b)); }},
      {"request info item", [](int& b) { VEXKM_FreeCertReqInfoItem(reqInfo(b)); }},
      {"request item", [](int& b) { VEXKM_FreeCertReqItem(certReq(b)); }},
      {"key item", [](int& b) { VEXKM_FreeKeyItem(keyItem(b, 2)); }},
      {"request key item", [](int& b) { VEXKM_FreeReqKeyItem(reqKeyItem(b)); }},
      {"key item list",
       [](int& b) {
         VEXKM_KeyItemList* head = nullptr;
         for (int i = 0; i < 4; ++i) {
           auto* n = rec<VEXKM_KeyItemList>();
           n->keyItem = keyItem(b);
           n->next = head;
           head = n;
         }
         VEXKM_FreeKeyItemList(head);
       }},
      {"certificate item list",
       [](int& b) {
         auto* first = rec<VEXKM_CertItemList>();
         first->certItem = cert(b);
         first->next = rec<VEXKM_CertItemList>();
         first->next->certItem = cert(b, 1);
         VEXKM_FreeCertItemList(first);
       }},
      {"request key item list",
       [](int& b) {
         auto* first = rec<VEXKM_ReqKeyItemList>();
         first->reqKeyItem = reqKeyItem(b);
         first->next = rec<VEXKM_ReqKeyItemList>();  // a node without an item
         VEXKM_FreeReqKeyItemList(first);
       }},
      {"extension item list",
       [](int& b) {
         auto* first = rec<VEXKM_CertExtItemList>();
         first->extItem = extItem(b);
         VEXKM_FreeCertExtItemList(first);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_seen = Seen();
    int buffers = 0;
    c.run(buffers);
    expectWiped(buffers);
  }
}

TEST_F(FrameRecords, KeyItemReleasesEveryCertificateAndItsNames) {
  int buffers = 0;
  VEXKM_KeyItem* k = keyItem(buffers, 3);
  // 3 certificates, each with issuer and subject: 6 DN buffers among them.
  EXPECT_EQ(buffers, 3 + 1 + 3 * (6 + 1 + 2 * 3));
  VEXKM_FreeKeyItem(k);
  expectWiped(buffers);
}

TEST_F(FrameRecords, HalfFilledRecordsAreReleased) {
  auto* k = rec<VEXKM_KeyItem>();
  k->label = str("half");
  k->certList = rec<VEXKM_CertItemList>();  // node without certificate
  VEXKM_FreeKeyItem(k);
  auto* c = rec<VEXKM_CertItem>();
  c->subject = rec<VEXKM_DNItem>();
  c->hasExtensions = 1;  // flag without extensions
  VEXKM_FreeCertItem(c);
  auto* r = rec<VEXKM_ReqKeyItem>();
  r->certReqItem = rec<VEXKM_CertReqItem>();
  VEXKM_FreeReqKeyItem(r);
  EXPECT_EQ(g_seen.buffers, 0);
}

TEST_F(FrameRecords, LabelListWithANullLabelInTheMiddle) {
  VEXKM_LabelList* head = nullptr;
  const char* labels[] = {"third", nullptr, "first"};
  for (const char* l : labels) {
    auto* n = rec<VEXKM_LabelList>();
    n->label = l != nullptr ? str(l) : nullptr;
    n->next = head;
    head = n;
  }
  VEXKM_FreeLabelList(head);
  EXPECT_EQ(g_seen.buffers, 0) << "labels are strings, not buffers";
}

TEST_F(FrameRecords, LongListsDoNotExhaustTheStack) {
  VEXKM_LabelList* head = nullptr;
  for (int i = 0; i < 200000; ++i) {
    auto* n = rec<VEXKM_LabelList>();
    n->next = head;
    head = n;
  }
  VEXKM_FreeLabelList(head);
}

TEST_F(FrameRecords, EveryFreeAcceptsNull) {
  VEXKM_FreeDNItem(nullptr);
  VEXKM_FreeCertItem(nullptr);
  VEXKM_FreeCertItemList(nullptr);
  VEXKM_FreeCertReqInfoItem(nullptr);
  VEXKM_FreeCertReqItem(nullptr);
  VEXKM_FreePrivKeyInfoItem(nullptr);
  VEXKM_FreeEPKIItem(nullptr);
  VEXKM_FreeKeyItem(nullptr);
  VEXKM_FreeKeyItemList(nullptr);
  VEXKM_FreeReqKeyItem(nullptr);
  VEXKM_FreeReqKeyItemList(nullptr);
  VEXKM_FreeLabelList(nullptr);
  VEXKM_FreeCertExtensions(nullptr);
  VEXKM_FreeCertExtItem(nullptr);
  VEXKM_FreeCertExtItemList(nullptr);
  EXPECT_EQ(g_seen.buffers, 0);
}

TEST_F(FrameRecords, CallerBuiltDNItemIsFreedByTheLibrary) {
  // A caller that builds its DN item with calloc and VEXKM_Strdup may hand it
  // to VEXKM_FreeDNItem: one allocator throughout (ASan checks the pairing).
  auto* d = static_cast<VEXKM_DNItem*>(calloc(1, sizeof(VEXKM_DNItem)));
  VEXKM_InitDNItem(&d);
  d->commonName = VEXKM_Strdup("caller");
  d->countryName = static_cast<char*>(malloc(3));
  std::memcpy(d->countryName, "US", 3);
  VEXKM_FreeDNItem(d);
}

// Init: every byte of the record becomes zero; null addresses change nothing.
template <class T>
void checkInit(void (*init)(T**)) {
  T* none = nullptr;
  init(nullptr);
  init(&none);
  EXPECT_EQ(none, nullptr);
  T record;
  std::memset(&record, 0xAB, sizeof(T));
  T* p = &record;
  init(&p);
  EXPECT_EQ(p, &record) << "the pointer itself is not changed";
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 0; i < sizeof(T); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(FrameRecords, InitClearsEveryField) {
  checkInit(&VEXKM_InitDNItem);
  checkInit(&VEXKM_InitCertItem);
  checkInit(&VEXKM_InitPrivKeyInfoItem);
  checkInit(&VEXKM_InitEPKIItem);
  checkInit(&VEXKM_InitKeyItem);
  checkInit(&VEXKM_InitReqKeyItem);
  checkInit(&VEXKM_InitCertReqInfoItem);
  checkInit(&VEXKM_InitCertReqItem);
  checkInit(&VEXKM_InitCertExtensions);
  checkInit(&VEXKM_InitCertExtItem);
}

TEST_F(FrameRecords, FreshRecordReleasesOnlyItself) {
  auto* k = static_cast<VEXKM_KeyItem*>(VEXKM_Malloc(sizeof(VEXKM_KeyItem)));
  VEXKM_InitKeyItem(&k);
  VEXKM_FreeKeyItem(k);
  auto* x = static_cast<VEXKM_CertExtensions*>(VEXKM_Malloc(sizeof(VEXKM_CertExtensions)));
  VEXKM_InitCertExtensions(&x);
  VEXKM_FreeCertExtensions(x);
  EXPECT_EQ(g_seen.buffers, 0);
}

TEST_F(FrameRecords, FieldWidthsAndOrder) {
  static_assert(std::is_same_v<decltype(VEXKM_CertItem::notBefore), int64_t>);
  static_assert(std::is_same_v<decltype(VEXKM_CertItem::notAfter), int64_t>);
  static_assert(std::is_same_v<decltype(VEXKM_CertItem::derLength), uint32_t>);
  static_assert(std::is_same_v<decltype(VEXKM_KeyItem::isDefault), int32_t>);
  static_assert(std::is_same_v<decltype(VEXKM_CertExtItem::critical), unsigned char>);
  static_assert(sizeof(VEXKM_CertExtensions::present) == 20);
  static_assert(sizeof(VEXKM_CertExtensions::critical) == 20);
  static_assert(sizeof(VEXKM_KeyItem::epkiItem) == sizeof(void*));
  static_assert(offsetof(VEXKM_DNItem, reserved) < offsetof(VEXKM_DNItem, dnString));
  static_assert(offsetof(VEXKM_DNItem, dnString) < offsetof(VEXKM_DNItem, der));
  static_assert(offsetof(VEXKM_KeyItem, version) == 0);
  static_assert(offsetof(VEXKM_KeyItem, epkiItem) < offsetof(VEXKM_KeyItem, crlDer));
  static_assert(offsetof(VEXKM_KeyItem, crlDerLength) < offsetof(VEXKM_KeyItem, certList));
  static_assert(offsetof(VEXKM_ReqKeyItem, certReqItem) < offsetof(VEXKM_ReqKeyItem, epkiItem));
  static_assert(offsetof(VEXKM_PrivKeyInfoItem, reservedBufferLength) <
                offsetof(VEXKM_PrivKeyInfoItem, reserved));
  static_assert(offsetof(VEXKM_CertItem, issuer) < offsetof(VEXKM_CertItem, subject));
  SUCCEED();
}

TEST_F(FrameRecords, BufferAndStringHelpers) {
  unsigned char* data = nullptr;
  uint32_t len = 0;
  vexkm::setRecordBuffer(data, len, "abc", 3);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(std::memcmp(data, "abc", 3), 0);
  vexkm::setRecordBuffer(data, len, "xy", 2);  // the old one is wiped and freed
  EXPECT_EQ(g_seen.buffers, 1);
  EXPECT_EQ(std::memcmp(data, "xy", 2), 0);
  vexkm::setRecordBuffer(data, len, nullptr, 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(g_seen.buffers, 2);
  char* s = nullptr;
  vexkm::setRecordString(s, "label");
  EXPECT_STREQ(s, "label");
  vexkm::setRecordString(s, nullptr);
  EXPECT_EQ(s, nullptr);
  auto* d = vexkm::newRecord<VEXKM_DNItem>();
  EXPECT_EQ(d->commonName, nullptr);
  VEXKM_FreeDNItem(d);
}

}  // namespace
