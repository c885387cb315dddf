// The native key database through the data-store interface.
#include <gtest/gtest.h>

#include "nativedb_testutil.h"
#include "vexdbdatastore.h"
#include "vexerrors.h"
#include "vexutility_datastore.h"

using namespace nativedb_test;

namespace {

VEXPasswordEncryptor pwe(const std::string& s) { return VEXPasswordEncryptor(password(s)); }

// Gives the index fields different prefixes, so that a lookup through the wrong field finds
// nothing: seed "a" yields "pk:a", "is:a", "subj:a" and "tbs:a". Without cert, issuerSerial and
// subject stay unset.
VEXStoreItemIndex indexOf(const std::string& seed, bool cert) {
  VEXStoreItemIndex ix;
  ix.publicKey = bytes("pk:" + seed);
  if (cert) {
    ix.issuerSerial = bytes("is:" + seed);
    ix.subject = bytes("subj:" + seed);
  }
  ix.tbs = bytes("tbs:" + seed);
  return ix;
}

// Trusted unless the caller passes other flags; the DER and the index values both follow from the
// label, so tests can rebuild the expected bytes from the label alone.
VEXCertItem certItem(const std::string& label, uint32_t flags = VEXStoreItem::kTrusted) {
  VEXCertItem c(fakeDer("cert:" + label), VEXString(label), flags);
  c.getIndex() = indexOf(label, true);
  return c;
}

VEXKeyItem keyItem(const std::string& label) {
  VEXKeyItem k(fakeEpki(label), VEXString(label));
  k.getIndex().publicKey = bytes("pk:" + label);
  return k;
}

// Key and certificate come from one label and so share the public key value "pk:" plus label. The
// default flags of 0 override the trusted default of certItem.
VEXKeyCertItem keyCertItem(const std::string& label, uint32_t flags = 0) {
  return VEXKeyCertItem(keyItem(label), certItem(label, flags));
}

// The request has its own DER and carries a key made from the same label, so both parts can be
// checked separately after reading.
VEXKeyCertReqItem reqItem(const std::string& label) {
  VEXKeyCertReqItem r(fakeDer("req:" + label), keyItem(label), VEXString(label));
  r.getIndex().publicKey = bytes("pk:" + label);
  r.getIndex().tbs = bytes("tbs:" + label);
  return r;
}

// The issuer is kept in the subject field of the index; a search by CRL_MINDEX_ISSUER for
// "issuer:cl" relies on that.
VEXCrlItem crlItem(const std::string& label) {
  VEXCrlItem c(fakeDer("crl:" + label), VEXString(label));
  c.getIndex().subject = bytes("issuer:" + label);
  c.getIndex().tbs = bytes("tbs:" + label);
  return c;
}

class NativeDbStore : public ::testing::Test {
 protected:
  // Takes the path without an extension; the three extensions passed along complete it to key.kdb,
  // key.rdb and key.crl.
  VEXDBConnectInfo info(int connectType, int access, const std::string& pw = "secret") {
    return VEXDBConnectInfo::FILE(VEXString(dir.file("key")), pwe(pw), connectType, access, nullptr,
                                  ".kdb", ".rdb", ".crl", false);
  }
  std::unique_ptr<VEXDataStore> create() {
    return std::unique_ptr<VEXDataStore>(VEXUtilityDataStore::openDataStore(
        info(VEXDBConnectInfo::CONNECT_CREATE, VEXDBConnectInfo::ACCESS_READ_WRITE)));
  }
  // Opens by the full path of the .kdb file, unlike create(), which goes through the connect
  // information. Both must lead to the same database.
  std::unique_ptr<VEXDataStore> open(bool readOnly = false, const std::string& pw = "secret") {
    return std::unique_ptr<VEXDataStore>(
        VEXUtilityDataStore::openDataStore(pwe(pw), VEXString(dir.file("key.kdb")), readOnly, false));
  }
  template <class T>
  static std::vector<std::string> labels(std::vector<std::unique_ptr<T>>& items) {
    std::vector<std::string> out;
    for (auto& i : items) out.push_back(i->getLabelAsString().str());
    return out;
  }
  TempDir dir;
};

// Collects labels until the store answers null. It takes ownership of the raw iterator and of the
// items returned. T must be the item type that next returns, and raw must come from the same store
// and be of the matching kind, or the store refuses it.
template <class T, class Next>
std::vector<std::string> walk(const VEXDataStore& s, VEXDataStore::Iterator* raw, Next next) {
  std::unique_ptr<VEXDataStore::Iterator> it(raw);
  std::vector<std::string> out;
  while (std::unique_ptr<T> item{(s.*next)(*it)}) out.push_back(item->getLabelAsString().str());
  // Past the end it keeps answering null.
  EXPECT_EQ(std::unique_ptr<T>((s.*next)(*it)), nullptr);
  return out;
}

// Writes items in a first store, which closes at the end of its block, then checks them through a
// second, read-only one. What is compared has therefore been through the files and does not come
// from objects still in memory.
TEST_F(NativeDbStore, ItemsOfEveryKindRoundTrip) {
  {
    auto s = create();
    EXPECT_STREQ(s->getInstanceName(), "VEXDBDataStore");
    EXPECT_TRUE(s->isKindOf("VEXDBDataStore"));
    EXPECT_TRUE(s->isKindOf("VEXDataStore"));
    EXPECT_FALSE(s->isKindOf("VEXP12DataStore"));
    EXPECT_TRUE(s->insertItem(certItem("ca1")));
    EXPECT_TRUE(s->insertItem(certItem("ca2")));
    EXPECT_TRUE(s->insertItem(keyCertItem("mine", VEXStoreItem::kDefault)));
    // This item is built from the encrypted key bytes directly instead of a key item. It is stored
    // as an ordinary key with certificate: the walk below returns it next to "mine" as a
    // VEXKeyCertItem.
    VEXEncKeyCertItem enc(fakeEpki("enc"), certItem("enc", 0));
    EXPECT_TRUE(s->insertItem(enc));
    EXPECT_TRUE(s->insertItem(reqItem("req")));
    EXPECT_TRUE(s->insertItem(keyItem("bare")));
    EXPECT_TRUE(s->insertItem(crlItem("crl")));
    // Two certificates, two keys with certificates, one request, one bare key and one CRL: seven
    // successful inserts.
    EXPECT_EQ(s->getChangeCount(), 7u);
  }
  auto s = open(true);
  EXPECT_TRUE(s->isReadOnly());
  // Items come back in the order of insertion, and a walk stays with its own kind: the
  // certificates of "mine" and "enc" do not show up here, nor do their keys in the key walk.
  EXPECT_EQ(walk<VEXCertItem>(*s, s->createCertIterator(), &VEXDataStore::getNextCertItem),
            (std::vector<std::string>{"ca1", "ca2"}));
  EXPECT_EQ(walk<VEXKeyCertItem>(*s, s->createKeyCertIterator(), &VEXDataStore::getNextKeyCertItem),
            (std::vector<std::string>{"mine", "enc"}));
  EXPECT_EQ(walk<VEXKeyCertReqItem>(*s, s->createKeyCertReqIterator(), &VEXDataStore::getNextKeyCertReqItem),
            std::vector<std::string>{"req"});
  EXPECT_EQ(walk<VEXKeyItem>(*s, s->createKeyIterator(), &VEXDataStore::getNextKeyItem),
            std::vector<std::string>{"bare"});
  EXPECT_EQ(walk<VEXCrlItem>(*s, s->createCrlIterator(), &VEXDataStore::getNextCrlItem),
            std::vector<std::string>{"crl"});

  std::unique_ptr<VEXKeyCertItem> kc(s->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, bytes("mine")));
  ASSERT_NE(kc, nullptr);
  EXPECT_TRUE(kc->isDefault());
  EXPECT_TRUE(kc->getCertItem().getCertificateDER() == fakeDer("cert:mine"));
  EXPECT_TRUE(kc->getKeyItem().getEncryptedPrivateKeyInfoDER() == fakeEpki("mine"));
  // The mark on the key bytes has to be set again on reading, since this buffer was filled from
  // the database.
  EXPECT_TRUE(kc->getKeyItem().getEncryptedPrivateKeyInfoDER().isSensitive());
  EXPECT_TRUE(kc->getIndex().issuerSerial == bytes("is:mine"));
  // A stored item carries a positive record id, which a later update or delete can use to find it.
  EXPECT_GT(kc->getRecordId(), 0);
  std::unique_ptr<VEXKeyCertItem> enc(s->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, bytes("enc")));
  ASSERT_NE(enc, nullptr);
  EXPECT_TRUE(enc->getKeyItem().getEncryptedPrivateKeyInfoDER() == fakeEpki("enc"));
  std::unique_ptr<VEXKeyCertReqItem> rq(s->getItem(VEXDataStore::KEYCERTREQ_INDEX_LABEL, bytes("req")));
  ASSERT_NE(rq, nullptr);
  EXPECT_TRUE(rq->getCertificationRequestDER() == fakeDer("req:req"));
  EXPECT_TRUE(rq->getKeyItem().getEncryptedPrivateKeyInfoDER() == fakeEpki("req"));
  std::unique_ptr<VEXCrlItem> crl(s->getItem(VEXDataStore::CRL_INDEX_LABEL, bytes("crl")));
  ASSERT_NE(crl, nullptr);
  EXPECT_TRUE(crl->getCrlDER() == fakeDer("crl:crl"));
  std::unique_ptr<VEXCertItem> ca(s->getItem(VEXDataStore::CERT_INDEX_LABEL, bytes("ca2")));
  ASSERT_NE(ca, nullptr);
  EXPECT_TRUE(ca->isTrusted());
  EXPECT_TRUE(ca->getCertificateDER() == fakeDer("cert:ca2"));
}

TEST_F(NativeDbStore, LookUpsByEveryIndex) {
  auto s = create();
  VEXCertItem a = certItem("a"), b = certItem("b");
  // Gives both certificates the subject "subj:a", so that the search by subject has two hits while
  // the unique indexes still tell them apart.
  b.getIndex().subject = a.getIndex().subject;
  s->insertItem(a);
  s->insertItem(b);
  s->insertItem(keyCertItem("kc", VEXStoreItem::kDefault));
  s->insertItem(reqItem("rq"));
  s->insertItem(keyItem("k"));
  s->insertItem(crlItem("cl"));

  // Takes over the item, frees it on return and turns null into "-", which no label here uses.
  auto label = [](std::unique_ptr<VEXStoreItem> i) { return i ? i->getLabelAsString().str() : std::string("-"); };
  EXPECT_EQ(label(std::unique_ptr<VEXStoreItem>(s->getItem(VEXDataStore::CERT_INDEX_PUBLIC_KEY, bytes("pk:b")))), "b");
  EXPECT_EQ(label(std::unique_ptr<VEXStoreItem>(s->getItem(VEXDataStore::CERT_INDEX_ISSUER_SERIAL, bytes("is:a")))), "a");
  EXPECT_EQ(label(std::unique_ptr<VEXStoreItem>(s->getItem(VEXDataStore::CERT_INDEX_TBS, bytes("tbs:b")))), "b");
  EXPECT_EQ(label(std::unique_ptr<VEXStoreItem>(s->getItem(VEXDataStore::KEYCERT_INDEX_PUBLIC_KEY, bytes("pk:kc")))), "kc");
  EXPECT_EQ(label(std::unique_ptr<VEXStoreItem>(s->getItem(VEXDataStore::KEYCERT_INDEX_TBS, bytes("tbs:kc")))), "kc");
  EXPECT_EQ(label(std::unique_ptr<VEXStoreItem>(s->getItem(VEXDataStore::KEYCERTREQ_INDEX_PUBLIC_KEY, bytes("pk:rq")))), "rq");
  EXPECT_EQ(label(std::unique_ptr<VEXStoreItem>(s->getItem(VEXDataStore::KEYCERTREQ_INDEX_TBS, bytes("tbs:rq")))), "rq");
  EXPECT_EQ(label(std::unique_ptr<VEXStoreItem>(s->getItem(VEXDataStore::KEY_INDEX_PUBLIC_KEY, bytes("pk:k")))), "k");
  EXPECT_EQ(label(std::unique_ptr<VEXStoreItem>(s->getItem(VEXDataStore::CRL_INDEX_TBS, bytes("tbs:cl")))), "cl");
  // The label index answers only for its own kind.
  EXPECT_EQ(label(std::unique_ptr<VEXStoreItem>(s->getItem(VEXDataStore::CERT_INDEX_LABEL, bytes("kc")))), "-");
  EXPECT_EQ(label(std::unique_ptr<VEXStoreItem>(s->getItem(VEXDataStore::KEY_INDEX_LABEL, bytes("nothing")))), "-");

  // A search over a non-unique index returns the hits in the order of insertion.
  auto subj = s->getItems(VEXDataStore::CERT_MINDEX_SUBJECT, a.getIndex().subject);
  EXPECT_EQ(labels(subj), (std::vector<std::string>{"a", "b"}));
  auto crls = s->getItems(VEXDataStore::CRL_MINDEX_ISSUER, bytes("issuer:cl"));
  EXPECT_EQ(labels(crls), std::vector<std::string>{"cl"});
  auto keys = s->getItems(VEXDataStore::KEY_MINDEX_PUBLIC_KEY, bytes("pk:k"));
  EXPECT_EQ(labels(keys), std::vector<std::string>{"k"});
  auto reqs = s->getItems(VEXDataStore::KEYCERTREQ_MINDEX_PUBLIC_KEY, bytes("pk:rq"));
  EXPECT_EQ(labels(reqs), std::vector<std::string>{"rq"});
  EXPECT_TRUE(s->getItems(VEXDataStore::CERT_MINDEX_PUBLIC_KEY, bytes("none")).empty());
  // Same search as above, cut down to its first hit.
  std::unique_ptr<VEXCertItem> first(s->getFirstItem(VEXDataStore::CERT_MINDEX_SUBJECT, a.getIndex().subject));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getLabelAsString().str(), "a");
  // The default is found by a flag of the item and not by a value, so the buffer passed is empty.
  std::unique_ptr<VEXKeyCertItem> def(s->getFirstItem(VEXDataStore::KEYCERT_MINDEX_DEFAULT, VEXBuffer()));
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->getLabelAsString().str(), "kc");
  EXPECT_EQ(s->getItems(VEXDataStore::KEYCERT_MINDEX_DEFAULT, VEXBuffer()).size(), 1u);
  // An index number the store does not know is an error, to be told apart from null, which means
  // that nothing was found.
  EXPECT_EQ(errorOf([&] { delete s->getItem(static_cast<VEXDataStore::KeyUniqueIndex>(7), bytes("x")); }),
            VEXErr::INVALID_ARGUMENT);
}

TEST_F(NativeDbStore, UpdateDeleteAndLabels) {
  auto s = create();
  s->insertItem(certItem("a"));
  s->insertItem(reqItem("r"));
  // The label is unique across kinds and the three files.
  EXPECT_EQ(errorOf([&] { s->insertItem(crlItem("a")); }), VEXErr::DB_DUPLICATE_LABEL);
  EXPECT_EQ(errorOf([&] { s->insertItem(keyCertItem("r")); }), VEXErr::DB_DUPLICATE_LABEL);
  // Update by record id (relabel) and by label.
  std::unique_ptr<VEXCertItem> a(s->getItem(VEXDataStore::CERT_INDEX_LABEL, bytes("a")));
  // Only the object in memory changes until updateItem. The item keeps the record id it was read
  // with, which leads to the record although the new label is not stored yet.
  a->setLabel("renamed");
  a->setTrusted(false);
  EXPECT_TRUE(s->updateItem(*a));
  EXPECT_EQ(std::unique_ptr<VEXCertItem>(s->getItem(VEXDataStore::CERT_INDEX_LABEL, bytes("a"))), nullptr);
  std::unique_ptr<VEXCertItem> renamed(s->getItem(VEXDataStore::CERT_INDEX_LABEL, bytes("renamed")));
  ASSERT_NE(renamed, nullptr);
  EXPECT_FALSE(renamed->isTrusted());
  // Built afresh and never read from the store, so its label is what leads to the record.
  VEXCertItem byLabel = certItem("renamed", VEXStoreItem::kTrusted);
  EXPECT_TRUE(s->updateItem(byLabel));
  EXPECT_TRUE(std::unique_ptr<VEXCertItem>(s->getItem(VEXDataStore::CERT_INDEX_LABEL, bytes("renamed")))->isTrusted());
  // Updating an item that is not there yields false and neither throws nor inserts.
  EXPECT_FALSE(s->updateItem(certItem("absent")));
  // A request becomes a key+certificate under its label in one transaction.
  {
    // The delete has to come before the insert: while the request holds "r", the insert fails as a
    // duplicate label, as shown above. The cast is needed because the transaction is begun on
    // VEXDBDataStore.
    auto tx = static_cast<VEXDBDataStore&>(*s).beginTransaction();
    EXPECT_TRUE(s->deleteItem(reqItem("r")));
    EXPECT_TRUE(s->insertItem(keyCertItem("r")));
    tx->commit();
  }
  EXPECT_EQ(std::unique_ptr<VEXKeyCertReqItem>(s->getItem(VEXDataStore::KEYCERTREQ_INDEX_LABEL, bytes("r"))), nullptr);
  EXPECT_NE(std::unique_ptr<VEXKeyCertItem>(s->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, bytes("r"))), nullptr);
  // The label "r" is in use again, but by a key with certificate; a delete looks only at items of
  // its own kind.
  EXPECT_FALSE(s->deleteItem(reqItem("r")));
  EXPECT_TRUE(s->deleteItem(*renamed));
  // The object outlives its record, so a second delete finds nothing and answers false.
  EXPECT_FALSE(s->deleteItem(*renamed));
}

TEST_F(NativeDbStore, ReadOnlyStoreRefusesWrites) {
  // The temporary store is destroyed at the end of this statement, so the database is closed
  // before it is opened read-only.
  create()->insertItem(certItem("a"));
  auto s = open(true);
  // Reading still works, and it supplies a real stored item: the refusals below come from the mode
  // and not from a missing record.
  std::unique_ptr<VEXCertItem> a(s->getItem(VEXDataStore::CERT_INDEX_LABEL, bytes("a")));
  EXPECT_EQ(errorOf([&] { s->insertItem(certItem("b")); }), VEXErr::DB_WRITE);
  EXPECT_EQ(errorOf([&] { s->updateItem(*a); }), VEXErr::DB_WRITE);
  EXPECT_EQ(errorOf([&] { s->deleteItem(*a); }), VEXErr::DB_WRITE);
  // The old password is right, so the read-only mode is the only reason left to refuse.
  EXPECT_EQ(errorOf([&] { s->changePassword(pwe("secret"), pwe("x")); }), VEXErr::DB_WRITE);
}

TEST_F(NativeDbStore, IteratorsBelongToTheirKindAndStore) {
  auto s = create();
  s->insertItem(certItem("a"));
  std::unique_ptr<VEXDataStore::Iterator> certs(s->createCertIterator());
  EXPECT_STREQ(certs->getInstanceName(), "VEXDBDataStore::CertIterator");
  EXPECT_TRUE(certs->isKindOf("VEXDBDataStore::CertIterator"));
  EXPECT_FALSE(certs->isKindOf("VEXDBDataStore::KeyIterator"));
  // A certificate iterator handed to the key walk is refused instead of being answered with null,
  // which would look like an empty store.
  EXPECT_EQ(errorOf([&] { delete s->getNextKeyItem(*certs); }), VEXErr::INVALID_ARGUMENT);
  TempDir other;
  std::unique_ptr<VEXDataStore> s2(VEXUtilityDataStore::openDataStore(VEXDBConnectInfo::FILE(
      VEXString(other.file("o")), pwe("p"), 0, 1, nullptr, ".kdb", ".rdb", ".crl", false)));
  // Right kind, wrong store: the iterator was made by s, and s2 works on a different database.
  EXPECT_EQ(errorOf([&] { delete s2->getNextCertItem(*certs); }), VEXErr::INVALID_ARGUMENT);
  // A clone shares the database and lives on without the original.
  std::unique_ptr<VEXDataStore> c(s->clone());
  std::unique_ptr<VEXDataStore::Iterator> it(c->createCertIterator());
  // Dropped after the iterator is made but before its first step, so the steps below depend on
  // what the clone itself keeps alive.
  s.reset();
  std::unique_ptr<VEXCertItem> first(c->getNextCertItem(*it));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getLabelAsString().str(), "a");
  // Items inserted during a walk are seen by it.
  c->insertItem(certItem("b"));
  std::unique_ptr<VEXCertItem> second(c->getNextCertItem(*it));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getLabelAsString().str(), "b");
}

// The steps build on each other: no file, a file that is no database, then a real one. The plain
// file must be removed before create(), which refuses to replace an existing database. errorOf
// gives 0 when nothing was thrown.
TEST_F(NativeDbStore, OpeningByPath) {
  EXPECT_EQ(errorOf([&] { open(); }), VEXErr::DB_NOT_EXIST);
  writeFile(dir.file("key.kdb"), "plain text, no database");
  EXPECT_EQ(errorOf([&] { open(); }), VEXErr::DB_INVALID_FILE_TYPE);
  ::unlink(dir.file("key.kdb").c_str());
  EXPECT_EQ(errorOf([&] { create(); }), 0);
  EXPECT_EQ(errorOf([&] { create(); }), VEXErr::DB_ALREADY_EXISTS);
  EXPECT_EQ(errorOf([&] { open(false, "wrong"); }), VEXErr::DB_INVALID_PASSWORD);
  auto s = open();
  EXPECT_EQ(s->getStoreName().str(), dir.file("key.kdb"));
  EXPECT_FALSE(s->isFIPSMode());
  // The password is checked against the open database when it is set, so a wrong one fails here
  // and not at some later use.
  EXPECT_EQ(errorOf([&] { s->setPasswordEncryptor(pwe("wrong")); }), VEXErr::DB_INVALID_PASSWORD);
  EXPECT_EQ(errorOf([&] { s->setPasswordEncryptor(pwe("secret")); }), 0);
  s->flush();
  EXPECT_EQ(errorOf([&] {
              // 9 is no known connect type. The call throws before there is a store to return, so
              // no result needs freeing.
              VEXUtilityDataStore::openDataStore(info(9, VEXDBConnectInfo::ACCESS_READ_WRITE));
            }),
            VEXErr::INVALID_ARGUMENT);
}

// The opener is registered as a plain function without a context argument, so the test passes it
// the store through this global.
VEXDataStore* g_opened = nullptr;
// Answering null means "not my format". The call then ends in DB_INVALID_FILE_TYPE when nothing
// else recognises the file, as "x.unknown" shows.
VEXDataStore* otherFormat(const VEXPasswordEncryptor&, const VEXString& path, bool, bool) {
  return path.endsWith(".other") ? g_opened : nullptr;
}

// Overrides just these two methods, so the remaining calls in the test reach the defaults of
// VEXDataStore: the operations tried throw UNSUPPORTED_OPTION, and the change count is 0.
class OtherStore : public VEXDataStore {
 public:
  VEXDataStore* clone() const override { return new OtherStore; }
  const char* getInstanceName() const override { return "OtherStore"; }
};

TEST_F(NativeDbStore, OtherFormatsThroughRegisteredOpeners) {
  OtherStore* other = new OtherStore;
  g_opened = other;
  VEXUtilityDataStore::addDataStoreOpener(&otherFormat);
  writeFile(dir.file("x.other"), "data");
  std::unique_ptr<VEXDataStore> s(
      VEXUtilityDataStore::openDataStore(pwe("p"), VEXString(dir.file("x.other")), false, false));
  // The caller gets the very object the opener returned, with no wrapper around it, and owns it
  // from then on.
  EXPECT_EQ(s.get(), other);
  // A store that supports little says so.
  EXPECT_EQ(errorOf([&] { delete s->createCertIterator(); }), VEXErr::UNSUPPORTED_OPTION);
  EXPECT_EQ(errorOf([&] { s->insertItem(certItem("a")); }), VEXErr::UNSUPPORTED_OPTION);
  EXPECT_EQ(s->getChangeCount(), 0u);
  writeFile(dir.file("x.unknown"), "data");
  EXPECT_EQ(errorOf([&] { VEXUtilityDataStore::openDataStore(pwe("p"), VEXString(dir.file("x.unknown")), false, false); }),
            VEXErr::DB_INVALID_FILE_TYPE);
}

TEST_F(NativeDbStore, ManagerExpiryAndFipsForm) {
  std::unique_ptr<VEXDBManager> m(
      VEXDBManager::connectDB(info(VEXDBConnectInfo::CONNECT_CREATE_FIPS, VEXDBConnectInfo::ACCESS_READ_WRITE)));
  // Creating with CONNECT_CREATE_FIPS leads to format 6, which the reopened store below must
  // report as well.
  EXPECT_EQ(m->getFormat(), 6);
  // 0 stands for no expiry, which is why the password does not count as expired.
  EXPECT_EQ(m->getPasswordExpiry(), 0);
  EXPECT_FALSE(m->isPasswordExpired());
  // The expiry is a point in time, and 1000 is long past.
  m->setPasswordExpiry(1000);
  EXPECT_TRUE(m->isPasswordExpired());
  std::unique_ptr<VEXDBManager> copy(m->clone());
  // The copy has to work without the manager it was cloned from, and the expiry set earlier must
  // be visible through it.
  m.reset();
  EXPECT_EQ(copy->getPasswordExpiry(), 1000);
  // A negative expiry is stored as 0, so it switches expiry off instead of marking the password as
  // expired.
  copy->setPasswordExpiry(-5);
  EXPECT_EQ(copy->getPasswordExpiry(), 0);
  VEXDBDataStore store(*copy, pwe("secret"), true);
  // The store was built from this manager but must not depend on its lifetime.
  copy.reset();
  EXPECT_TRUE(store.isFIPSMode());
  EXPECT_EQ(store.getDBManager()->getFormat(), 6);
  // open() says nothing about FIPS, so the format and the mode reported here are taken from the
  // database itself.
  auto reopened = open(true);
  EXPECT_EQ(static_cast<VEXDBDataStore&>(*reopened).getDBManager()->getFormat(), 6);
  EXPECT_TRUE(reopened->isFIPSMode());
}

// Private keys are stored encrypted under the database password, so a change of password must pass
// them through a callback. The test goes from no callback, through a wrong old password, to a
// successful change, and then reopens the database to see what was stored.
TEST_F(NativeDbStore, PasswordChangeReEncryptsKeys) {
  {
    auto s = create();
    s->insertItem(keyCertItem("kc"));
    s->insertItem(reqItem("rq"));
    s->insertItem(certItem("ca"));
    // Without a re-encryptor the keys would be lost: refused, nothing changes.
    EXPECT_EQ(errorOf([&] { s->changePassword(pwe("secret"), pwe("new")); }), VEXErr::DB_GENERAL);
    auto& db = static_cast<VEXDBDataStore&>(*s);
    int calls = 0;
    // The callback gets the key by reference and replaces it in place; both passwords arrive as
    // readable text. Fixed output is enough here to recognise the rewritten key later.
    db.setKeyReEncryptor([&](VEXBuffer& epki, const VEXBuffer& oldPw, const VEXBuffer& newPw) {
      ++calls;
      EXPECT_EQ(oldPw.view(), "secret");
      EXPECT_EQ(newPw.view(), "new");
      epki = fakeEpki("under new");
    });
    // Must fail before a key is touched: the count of 2 below leaves no room for calls made by
    // this attempt.
    EXPECT_EQ(errorOf([&] { s->changePassword(pwe("bad"), pwe("new")); }), VEXErr::DB_INVALID_PASSWORD);
    s->changePassword(pwe("secret"), pwe("new"));
    // The key with certificate and the request hold one private key each; "ca" holds none, so the
    // callback is not called for it.
    EXPECT_EQ(calls, 2);
    // The open store takes over the new password too and remains usable without being reopened.
    EXPECT_TRUE(db.getPasswordEncryptor() == pwe("new"));
  }
  EXPECT_EQ(errorOf([&] { open(true, "secret"); }), VEXErr::DB_INVALID_PASSWORD);
  auto s = open(true, "new");
  std::unique_ptr<VEXKeyCertItem> kc(s->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, bytes("kc")));
  ASSERT_NE(kc, nullptr);
  // The bytes the callback wrote are what was stored, not the ones first inserted.
  EXPECT_TRUE(kc->getKeyItem().getEncryptedPrivateKeyInfoDER() == fakeEpki("under new"));
  EXPECT_NE(std::unique_ptr<VEXCertItem>(s->getItem(VEXDataStore::CERT_INDEX_LABEL, bytes("ca"))), nullptr);
}

// A store without a callback of its own falls back on the one set for the whole class. Its single
// key makes one call.
TEST(NativeDbStoreDefaultReEncryptor, UsedWhenAStoreHasNone) {
  TempDir dir;
  std::unique_ptr<VEXDataStore> s(VEXUtilityDataStore::openDataStore(VEXDBConnectInfo::FILE(
      VEXString(dir.file("d")), pwe("a"), 0, 1, nullptr, ".kdb", ".rdb", ".crl", false)));
  s->insertItem(keyItem("k"));
  int calls = 0;
  VEXDBDataStore::setDefaultKeyReEncryptor([&](VEXBuffer&, const VEXBuffer&, const VEXBuffer&) { ++calls; });
  s->changePassword(pwe("a"), pwe("b"));
  // The default is shared by all stores in the process. Left in place, it would make the refusal
  // expected in PasswordChangeReEncryptsKeys depend on test order, and it would keep a reference
  // to the local variable calls.
  VEXDBDataStore::setDefaultKeyReEncryptor(nullptr);
  EXPECT_EQ(calls, 1);
}

// Only the last extension of the last path component is replaced: "x.y.kdb" becomes "x.y.sth". A
// dot in a directory name does not count, and neither does one that begins the file name, so
// "/d/.hidden" gets ".sth" appended.
TEST(NativeDbFileNames, DerivedNames) {
  struct Case {
    const char* name;
    const char* ext;
    const char* want;
  } cases[] = {
      {"key.kdb", ".sth", "key.sth"},       {"/a/b/key.kdb", ".rdb", "/a/b/key.rdb"},
      {"/a.b/key", ".crl", "/a.b/key.crl"}, {"x.y.kdb", ".sth", "x.y.sth"},
      {"/d/.hidden", ".sth", "/d/.hidden.sth"},
  };
  for (const Case& c : cases) EXPECT_EQ(VEXUtilityDataStore::derivedFileName(c.name, c.ext).str(), c.want);
}

}  // namespace
