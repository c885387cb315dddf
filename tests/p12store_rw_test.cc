// The locked PKCS#12 store read-write: databases made through the data-store
// interface that openssl reads back, files that openssl made opened for
// writing, updates and deletes, refusals, the lock, clones and batches.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "p12store_testutil.h"
#include "vexdbmanager.h"
#include "vexerrors.h"
#include "vexp12crypto.h"
#include "vexp12items.h"

using namespace p12store;

namespace {
// googletest builds a new fixture for each test, so each one starts with its own empty directory,
// and names such as "u.p12" need only be unique within a test.
class P12ReadWrite : public ::testing::Test {
 protected:
  // Splits the path at its last dot, because the connect info takes stem and suffix apart:
  // "new.p12" in the directory becomes ".../new" and ".p12". The name must therefore contain a
  // dot. The file is made by the store's constructor, so a refusal comes out of here as an
  // exception, which CreationRefusals relies on. Connect type 2 gives a FIPS store.
  std::unique_ptr<VEXP12DataStore> create(const std::string& name, int connectType = 0,
                                          const std::string& password = "pw") {
    std::string path = dir.file(name);
    size_t dot = path.rfind('.');
    VEXDBConnectInfo info =
        VEXDBConnectInfo::FILE(VEXString(path.substr(0, dot)), enc(password), connectType,
                               VEXDBConnectInfo::ACCESS_READ_WRITE, nullptr, VEXString(path.substr(dot)), ".rdb",
                               ".crl", false);
    return std::make_unique<VEXP12DataStore>(info);
  }
  // Key and certificate get the same label, which makes them one item. The password encrypts the
  // key alone and has to be the store's own, or the insert is refused with 574016.
  static VEXKeyCertItem pair(const Identity& id, const std::string& lab, const std::string& password = "pw") {
    VEXKeyItem key(epkiOf(id.key.get(), password), VEXString(lab));
    return VEXKeyCertItem(key, VEXCertItem(id.cert, VEXString(lab)));
  }
  TempDir dir;
};
}  // namespace

TEST_F(P12ReadWrite, CreatedDatabaseReadsBackWithOpenssl) {
  Identity me(dir, "me"), ca(dir, "ca", 7);
  auto s = create("new.p12");
  EXPECT_STREQ(s->getInstanceName(), "VEXP12DataStore");
  EXPECT_TRUE(s->isKindOf("VEXP12DataStore"));
  // isKindOf knows the class's own name but does not answer for the base class, although the store
  // can be used as a VEXDataStore.
  EXPECT_FALSE(s->isKindOf("VEXDataStore"));
  EXPECT_TRUE(s->insertItem(pair(me, "my key")));
  EXPECT_TRUE(s->insertItem(VEXCertItem(ca.cert, VEXString("the ca"), VEXStoreItem::kTrusted)));
  // 98 goes with connect type 0; a store created with type 2 answers 99.
  EXPECT_EQ(s->getProtectionScheme(), 98);

  std::string p12 = dir.file("new.p12");
  // The store is still open here, so openssl reads what the inserts themselves wrote and not
  // something flushed on closing. With -info -noout it checks the integrity code and walks the
  // whole file.
  RunResult info = run({"openssl", "pkcs12", "-in", p12, "-passin", "pass:pw", "-info", "-noout"});
  EXPECT_EQ(info.status, 0) << info.output;
  RunResult certsOut = run({"openssl", "pkcs12", "-in", p12, "-passin", "pass:pw", "-nokeys"});
  ASSERT_EQ(certsOut.status, 0) << certsOut.output;
  EXPECT_NE(certsOut.output.find("friendlyName: my key"), std::string::npos);
  EXPECT_NE(certsOut.output.find("friendlyName: the ca"), std::string::npos);
  auto pems = certsInPem(certsOut.output);
  // One certificate comes from the pair and one is the CA's.
  ASSERT_EQ(pems.size(), 2u);
  RunResult keyOut = run({"openssl", "pkcs12", "-in", p12, "-passin", "pass:pw", "-nocerts", "-nodes"});
  ASSERT_EQ(keyOut.status, 0) << keyOut.output;
  EXPECT_EQ(publicKeyOfPemKey(keyOut.output), me.publicKey()) << "the key matches its certificate";
  EXPECT_EQ(publicKeyOfCert(me.cert), me.publicKey());
  // The certificate with the key shares its local key identifier.
  EXPECT_NE(keyOut.output.find("localKeyID"), std::string::npos);

  // And the store reads it back the same way.
  s.reset();
  // The first store object is gone by now, so labels, trust and pairing below can only come from
  // the file.
  auto back = openFile(p12, false);
  ASSERT_NE(dynamic_cast<VEXP12DataStore*>(back.get()), nullptr);
  auto kc = keyCerts(*back);
  ASSERT_EQ(kc.size(), 1u);
  EXPECT_EQ(kc[0]->getLabelAsString().str(), "my key");
  // pair() passes no trust flag, yet the pair reads back as trusted. LookUpsUpdatesAndDeletes
  // shows that an update cannot turn this off.
  EXPECT_TRUE(kc[0]->isTrusted());
  EXPECT_EQ(publicKeyOfEpki(kc[0]->getKeyItem().getEncryptedPrivateKeyInfoDER(), "pw"), me.publicKey());
  auto c = certs(*back);
  // The pair's certificate belongs to the key-certificate item and is not listed a second time
  // here, so only the CA is left.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->getLabelAsString().str(), "the ca");
  EXPECT_TRUE(c[0]->isTrusted());
}

TEST_F(P12ReadWrite, OpensslFileOpenedForWriting) {
  Identity me(dir, "me"), ca(dir, "ca", 2), extra(dir, "extra", 3);
  // The -legacy option makes openssl encrypt with its older algorithms, so the store has to read
  // those before it can add to the file. The CA has no key and must come out as a plain
  // certificate.
  std::string p12 = exportP12(dir, "o.p12", {"-in", me.certPem, "-inkey", me.keyPem, "-certfile", ca.certPem,
                                             "-name", "mine", "-legacy"});
  auto s = openFile(p12, false);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->isReadOnly());
  EXPECT_EQ(keyCerts(*s).size(), 1u);
  EXPECT_EQ(certs(*s).size(), 1u);
  EXPECT_TRUE(s->insertItem(pair(extra, "extra")));
  // With -nocerts only keys are printed, so finding both names means that openssl's own key
  // survived the rewrite caused by the insert.
  RunResult keyOut = run({"openssl", "pkcs12", "-in", p12, "-passin", "pass:pw", "-nocerts", "-nodes"});
  ASSERT_EQ(keyOut.status, 0) << keyOut.output;
  EXPECT_NE(keyOut.output.find("friendlyName: mine"), std::string::npos);
  EXPECT_NE(keyOut.output.find("friendlyName: extra"), std::string::npos);
}

TEST_F(P12ReadWrite, LookUpsUpdatesAndDeletes) {
  Identity me(dir, "me"), ca(dir, "ca", 9);
  auto s = create("u.p12");
  s->insertItem(pair(me, "mine"));
  s->insertItem(VEXCertItem(ca.cert, VEXString("ca")));
  // getItem hands over an item that the caller owns, or null when nothing matches, hence the
  // unique_ptr around each call.
  std::unique_ptr<VEXKeyCertItem> kc(s->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, label("mine")));
  ASSERT_NE(kc, nullptr);
  for (int index : {VEXDataStore::KEYCERT_INDEX_PUBLIC_KEY, VEXDataStore::KEYCERT_INDEX_ISSUER_SERIAL,
                    VEXDataStore::KEYCERT_INDEX_TBS}) {
    const VEXStoreItemIndex& ix = kc->getIndex();
    // The literals must agree with the enumerators in the loop: 1 selects the public key, 2 the
    // issuer and serial, and the remaining one the TBS value. Renumbering the enum without
    // changing this line would look up one index with another's bytes.
    const VEXBuffer& v = index == 1 ? ix.publicKey : index == 2 ? ix.issuerSerial : ix.tbs;
    ASSERT_FALSE(v.empty());
    std::unique_ptr<VEXKeyCertItem> found(s->getItem(static_cast<VEXDataStore::KeyCertUniqueIndex>(index), v));
    ASSERT_NE(found, nullptr) << index;
    EXPECT_EQ(found->getLabelAsString().str(), "mine");
  }
  // A subject may belong to several certificates, so this look-up returns a collection. The pair
  // has the subject "me" and does not match.
  EXPECT_EQ(s->getItems(VEXDataStore::CERT_MINDEX_SUBJECT, vexp12items::certificateIndex(ca.cert).subject).size(), 1u);

  // Trust and the default flag cannot be kept: such updates are refused.
  VEXKeyCertItem untrusted(*kc);
  // Each refused change is made on a copy, so kc keeps the state it was read with and can still be
  // used for the rename.
  untrusted.setTrusted(false);
  EXPECT_EQ(errorOf([&] { s->updateItem(untrusted); }), 571004);
  VEXKeyCertItem asDefault(*kc);
  asDefault.setDefault(true);
  EXPECT_EQ(errorOf([&] { s->updateItem(asDefault); }), 571004);
  EXPECT_TRUE(keyCerts(*s)[0]->isTrusted());

  // Rename the pair; the key stays the same bag.
  kc->setLabel(VEXString("renamed"));
  // kc already carries the new label, yet the stored entry is found, so an update cannot depend on
  // the label to identify its item.
  EXPECT_TRUE(s->updateItem(*kc));
  EXPECT_EQ(std::unique_ptr<VEXKeyCertItem>(s->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, label("mine"))), nullptr);
  EXPECT_NE(std::unique_ptr<VEXKeyCertItem>(s->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, label("renamed"))),
            nullptr);
  // A rename onto a label in use is refused and changes nothing.
  kc->setLabel(VEXString("ca"));
  EXPECT_EQ(errorOf([&] { s->updateItem(*kc); }), 574021);
  // kc itself still says "ca" in memory; only the store is asked, and it kept the last accepted
  // name.
  EXPECT_EQ(keyCerts(*s)[0]->getLabelAsString().str(), "renamed");

  // Deleting an item that is not there is an answer, false, and not an exception.
  EXPECT_FALSE(s->deleteItem(VEXCertItem(Identity(dir, "x").cert, VEXString("nowhere"))));
  // The vector returned by keyCerts lives until the end of the full expression, so the reference
  // to its first item stays valid during the call.
  EXPECT_TRUE(s->deleteItem(*keyCerts(*s)[0]));
  EXPECT_TRUE(keyCerts(*s).empty());
  EXPECT_TRUE(keys(*s).empty()) << "the pair's key went with it";
  EXPECT_TRUE(s->deleteItem(*certs(*s)[0]));
  // Both entries are gone by now: a store emptied by deletes must still be a file that openssl
  // accepts.
  RunResult info = run({"openssl", "pkcs12", "-in", dir.file("u.p12"), "-passin", "pass:pw", "-info", "-noout"});
  EXPECT_EQ(info.status, 0) << info.output;
}

TEST_F(P12ReadWrite, RefusedInsertsAreFailuresAndChangeNothing) {
  Identity me(dir, "me");
  auto s = create("r.p12");
  ASSERT_TRUE(s->insertItem(pair(me, "mine")));
  // The bytes are compared and not just the items, so a refusal that rewrote the file with
  // different bytes would show as well.
  VEXBuffer before = readFile(dir.file("r.p12"));
  // One row for each refusal. errorOf gives 0 when nothing is thrown, which matches no code in the
  // table, so an insert that succeeds fails its row.
  struct Case {
    const char* what;
    std::function<void()> insert;
    long code;
  } cases[] = {
      {"label in use", [&] { s->insertItem(VEXCertItem(me.cert, VEXString("mine"))); }, 574021},
      {"empty label", [&] { s->insertItem(VEXCertItem(me.cert, VEXString(""))); }, 571002},
      {"not a certificate", [&] { s->insertItem(VEXCertItem(bytes("junk"), VEXString("j"))); }, 571002},
      {"key under another password", [&] { s->insertItem(pair(Identity(dir, "o"), "o", "other")); }, 574016},
      {"a CRL", [&] { s->insertItem(VEXCrlItem(bytes("crl"), VEXString("crl"))); }, 571004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(errorOf(c.insert), c.code);
    EXPECT_TRUE(readFile(dir.file("r.p12")) == before);
    EXPECT_EQ(keyCerts(*s).size(), 1u);
    EXPECT_TRUE(certs(*s).empty());
  }
  // The same file is opened a second time while s is still open. Here the access mode causes the
  // refusal, as certificate and label would both be acceptable.
  auto ro = openFile(dir.file("r.p12"), true);
  EXPECT_EQ(errorOf([&] { ro->insertItem(VEXCertItem(Identity(dir, "n").cert, VEXString("n"))); }), VEXErr::DB_WRITE);
}

TEST_F(P12ReadWrite, PasswordChangeAndPasswordCheck) {
  Identity me(dir, "me");
  auto s = create("p.p12");
  s->insertItem(pair(me, "mine"));
  // The store checks a password handed to it against its own, with the same code as for a key
  // under another password.
  EXPECT_EQ(errorOf([&] { s->setPasswordEncryptor(enc("nope")); }), 574016);
  s->setPasswordEncryptor(enc("pw"));
  EXPECT_EQ(errorOf([&] { s->changePassword(enc("nope"), enc("new")); }), 574016);
  // This succeeds with "pw", so the refused change before it left the old password in force.
  s->changePassword(enc("pw"), enc("new"));
  RunResult keyOut = run({"openssl", "pkcs12", "-in", dir.file("p.p12"), "-passin", "pass:new", "-nocerts", "-nodes"});
  ASSERT_EQ(keyOut.status, 0) << keyOut.output;
  EXPECT_EQ(publicKeyOfPemKey(keyOut.output), me.publicKey());
  // The keys inside must follow the change too: publicKeyOfEpki gives an empty string when "new"
  // does not decrypt the key.
  EXPECT_EQ(publicKeyOfEpki(keyCerts(*s)[0]->getKeyItem().getEncryptedPrivateKeyInfoDER(), "new"), me.publicKey());
}

TEST_F(P12ReadWrite, InsertsFromSeveralThreadsAreSerialised) {
  auto s = create("t.p12");
  std::vector<VEXBuffer> ders;
  // All certificates are made before the threads start, so the threads only read the vector. Each
  // has its own key, name and serial, which leaves the label as the one thing that can clash.
  for (int i = 0; i < 8; ++i) ders.push_back(makeCert(makeKey().get(), "c" + std::to_string(i), i + 1));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      try {
        s->insertItem(VEXCertItem(ders[i], VEXString("c" + std::to_string(i))));
        // A refused insert on another thread leaves the lock free.
        s->insertItem(VEXCertItem(ders[i], VEXString("c" + std::to_string(i))));
      } catch (const VEXException& e) {
        // The second insert of each thread meets its own label and throws 574021, which is
        // expected; other codes are counted. The counter is atomic because all eight threads share
        // it.
        if (e.getError() != 574021) ++failures;
      }
    });
  // Joining comes first: only then are the counter and the eight certificates final.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(certs(*s).size(), 8u);
  // Opening the file anew checks that the writes did not overwrite each other on disk, which the
  // open store's own view could not show.
  EXPECT_EQ(certs(*openFile(dir.file("t.p12"), true)).size(), 8u);
}

TEST_F(P12ReadWrite, ClonesBatchesAndFixedAnswers) {
  Identity me(dir, "me");
  auto s = create("c.p12");
  std::unique_ptr<VEXP12DataStore> copy(s->clone());
  EXPECT_NE(&copy->impl(), &s->impl());
  EXPECT_NE(&copy->mutex(), &s->mutex());
  s->mutex().lock();
  EXPECT_EQ(certs(*copy).size(), 0u) << "a clone's lock is its own";
  s->mutex().unlock();
  EXPECT_EQ(s->getChangeCount(), 0u);
  {
    // While the batch is open, inserts stay in the store and the file keeps its old content. The
    // second openFile of the same path sees 0 certificates before commit and 2 after it.
    VEXP12DataStore::Batch batch(*s);
    s->insertItem(VEXCertItem(me.cert, VEXString("a")));
    s->insertItem(VEXCertItem(makeCert(makeKey().get(), "b"), VEXString("b")));
    EXPECT_EQ(certs(*openFile(dir.file("c.p12"), true)).size(), 0u) << "nothing written inside the batch";
    batch.commit();
  }
  EXPECT_EQ(certs(*openFile(dir.file("c.p12"), true)).size(), 2u);
  // Two inserts and a commit leave the change count at 0, the same as before them.
  EXPECT_EQ(s->getChangeCount(), 0u);
}

TEST_F(P12ReadWrite, CreationRefusals) {
  auto s = create("dup.p12");
  EXPECT_EQ(errorOf([&] { create("dup.p12"); }), 574030);
  EXPECT_EQ(errorOf([&] { create("empty.p12", 0, ""); }), 571002);
  // The refusal for an empty password must leave no file behind, or a later create under that name
  // would fail with 574030.
  EXPECT_FALSE(std::filesystem::exists(dir.file("empty.p12")));
  auto fips = create("fips.p12", 2);
  EXPECT_EQ(fips->getProtectionScheme(), 99);
  EXPECT_TRUE(fips->isFIPSMode());
}

TEST_F(P12ReadWrite, RequestsWithTheirKeys) {
  Pkey k = makeKey();
  VEXBuffer request = makeRequest(k.get(), "asked");
  auto s = create("q.p12");
  // Like pair(), the key and the item around it share one label.
  VEXKeyCertReqItem item(request, VEXKeyItem(epkiOf(k.get(), "pw"), VEXString("req")), VEXString("req"));
  ASSERT_TRUE(s->insertItem(item));
  auto r = requests(*s);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->getLabelAsString().str(), "req");
  EXPECT_TRUE(r[0]->getCertificationRequestDER() == request);
  EXPECT_EQ(publicKeyOfEpki(r[0]->getKeyItem().getEncryptedPrivateKeyInfoDER(), "pw"), publicKeyOf(k.get()));
  EXPECT_TRUE(keys(*s).empty()) << "the request's key is part of the request";
  // The value searched for is the one the store computed for the item it returned, so this checks
  // that index and look-up agree.
  std::unique_ptr<VEXKeyCertReqItem> byKey(
      s->getItem(VEXDataStore::KEYCERTREQ_INDEX_PUBLIC_KEY, r[0]->getIndex().publicKey));
  EXPECT_NE(byKey, nullptr);
  // Labels are shared between kinds of item: a certificate cannot take the name of a request, even
  // though it is made with the same key.
  EXPECT_EQ(errorOf([&] { s->insertItem(VEXCertItem(makeCert(k.get(), "x"), VEXString("req"))); }), 574021)
      << "a request's label is taken";
  RunResult info = run({"openssl", "pkcs12", "-in", dir.file("q.p12"), "-passin", "pass:pw", "-info", "-noout"});
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_TRUE(s->deleteItem(*r[0]));
  EXPECT_TRUE(requests(*s).empty());
  EXPECT_TRUE(keys(*s).empty()) << "the request's key went with it";
}

TEST_F(P12ReadWrite, KeysAloneAndOtherKindsOfIterator) {
  Identity me(dir, "me");
  auto s = create("k.p12");
  ASSERT_TRUE(s->insertItem(VEXKeyItem(epkiOf(me.key.get(), "pw"), VEXString("lonely"))));
  auto k = keys(*s);
  ASSERT_EQ(k.size(), 1u);
  // The item went in with an encrypted key and a label only, so the public key in the index has to
  // be worked out by decrypting the key.
  EXPECT_FALSE(k[0]->getIndex().publicKey.empty());
  std::unique_ptr<VEXKeyItem> byKey(s->getItem(VEXDataStore::KEY_INDEX_PUBLIC_KEY, k[0]->getIndex().publicKey));
  ASSERT_NE(byKey, nullptr);
  EXPECT_EQ(byKey->getLabelAsString().str(), "lonely");
  // The certificate of the key arrives later under another label: different
  // names keep them apart, and neither is lost.
  ASSERT_TRUE(s->insertItem(VEXCertItem(me.cert, VEXString("cert"))));
  EXPECT_EQ(keys(*s).size(), 1u);
  EXPECT_EQ(certs(*s).size(), 1u);
  EXPECT_EQ(keyCerts(*s).size(), 0u);
  // The delete matters only if no exception comes: it then frees the iterator. The label look-up
  // below answers null instead of throwing.
  EXPECT_EQ(errorOf([&] { delete s->createCrlIterator(); }), 574029) << "no CRL database, as for a native one";
  EXPECT_EQ(std::unique_ptr<VEXCrlItem>(s->getItem(VEXDataStore::CRL_INDEX_LABEL, label("x"))), nullptr);
  std::unique_ptr<VEXDataStore::Iterator> certIt(s->createCertIterator());
  // An iterator works only with the getter of its own kind; a certificate iterator is refused for
  // keys.
  EXPECT_EQ(errorOf([&] { delete s->getNextKeyItem(*certIt); }), 571002);
}

TEST_F(P12ReadWrite, TheFactoryGivenToTheStoreIsTheOneInUse) {
  // Only identity matters here: a pointer that is never followed.
  using Factory = VEXDataStore::AlgorithmFactoryPtr::element_type;
  static int token;
  // The aliasing constructor of shared_ptr owns the int but points at token, so releasing it
  // deletes the int and does not touch a Factory. Comparing two such pointers compares the
  // addresses, which is why &token and &token + 1 count as different factories.
  VEXDataStore::AlgorithmFactoryPtr given(std::make_shared<int>(0), reinterpret_cast<Factory*>(&token));
  auto s = create("f.p12");
  EXPECT_EQ(s->getAlgorithmFactory(), nullptr);
  s->setAlgorithmFactory(given);
  EXPECT_EQ(s->getAlgorithmFactory(), given) << "set on the shell, answered by the shell";
  VEXDataStore::AlgorithmFactoryPtr adopted(std::make_shared<int>(0), reinterpret_cast<Factory*>(&token + 1));
  // After this both factories are set, and the adopted one wins over the one given to
  // setAlgorithmFactory.
  s->adoptAlgorithmFactory(adopted);
  EXPECT_EQ(s->getAlgorithmFactory(), adopted) << "the implementation's own comes first";
  EXPECT_EQ(s->impl().getAlgorithmFactory(), adopted);
}
