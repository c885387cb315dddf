// The de-duplicating read-only view over PKCS#12 files that the openssl
// command made: each certificate once, keyed certificates only through
// key+certificate iteration, encrypted pairs that decrypt on demand, and its
// refusals.
#include <gtest/gtest.h>

#include "p12store_testutil.h"
#include "vexerrors.h"
#include "vexkmnodupstore.h"
#include "vexp12datastoreimpl.h"
#include "vexp12items.h"

using namespace p12store;

namespace {
class NodupView : public ::testing::Test {
 protected:
  // release() hands the opened store to the shared pointer, and the view keeps it alive after this
  // function returns. A failed open throws from here before any view exists.
  std::unique_ptr<VEXDataStore_nodupCerts> view(const std::string& path, const std::string& password = "pw") {
    VEXSharedPtr<VEXDataStore> wrapped(openFile(path, true, password).release());
    return std::make_unique<VEXDataStore_nodupCerts>(wrapped);
  }
  TempDir dir;
};
}  // namespace

TEST_F(NodupView, OneKeyAndCertificateWithADuplicateBag) {
  Identity me(dir, "me");
  // The certificate enters the file twice, through -in with its key and again through -certfile
  // without one.
  std::string p12 = exportP12(dir, "d.p12", {"-in", me.certPem, "-inkey", me.keyPem, "-certfile", me.certPem,
                                             "-name", "mine"});
  auto v = view(p12);
  EXPECT_TRUE(certs(*v).empty()) << "the duplicate bag of a keyed certificate is dropped";
  auto kc = keyCerts(*v);
  ASSERT_EQ(kc.size(), 1u);
  EXPECT_EQ(kc[0]->getLabelAsString().str(), "mine");
  EXPECT_TRUE(kc[0]->isTrusted());
  EXPECT_TRUE(kc[0]->getCertItem().getCertificateDER() == me.cert);
  // The nested class marks a pair whose key was encrypted in the file. A plain key bag gives an
  // item of another class, as the iteration test below checks.
  auto* enc = dynamic_cast<VEXDataStore_nodupCerts::KeyCertItem*>(kc[0].get());
  ASSERT_NE(enc, nullptr) << "a shrouded key stays encrypted until asked for";
  // The same key is reached in two ways, as the decrypted form and as the encrypted form opened
  // with "pw". Both must lead to the public key of me.
  EXPECT_EQ(publicKeyOfPkcs8(enc->getPrivateKeyInfo()), me.publicKey());
  EXPECT_EQ(publicKeyOfEpki(enc->getEncryptedPrivateKeyInfo(), "pw"), me.publicKey());
  EXPECT_TRUE(keys(*v).empty());
}

TEST_F(NodupView, SeveralCertificatesAndLabelLookUps) {
  Identity me(dir, "me"), ca1(dir, "ca1", 2), ca2(dir, "ca2", 3);
  writePem(dir.file("chain.pem"), {&ca1.cert, &ca2.cert, &ca1.cert});
  std::string p12 = exportP12(dir, "s.p12", {"-in", me.certPem, "-inkey", me.keyPem, "-certfile",
                                             dir.file("chain.pem"), "-name", "mine"});
  auto v = view(p12);
  auto c = certs(*v);
  ASSERT_EQ(c.size(), 2u) << "ca1 is in the file twice and listed once";
  for (auto& item : c) {
    EXPECT_TRUE(item->isTrusted());
    EXPECT_FALSE(item->getLabelAsString().empty());
  }
  // The order is checked because c[1] is used further down as the other certificate, ca2.
  EXPECT_EQ(c[0]->getLabelAsString().str(), "CN=ca1");
  EXPECT_EQ(keyCerts(*v).size(), 1u);

  std::unique_ptr<VEXCertItem> byLabel(v->getItem(VEXDataStore::CERT_INDEX_LABEL, label("CN=ca2")));
  ASSERT_NE(byLabel, nullptr);
  EXPECT_TRUE(byLabel->getCertificateDER() == ca2.cert);
  // The file does have a certificate labelled "mine", but the view offers it only as part of a
  // pair. Wrapping the result in a unique_ptr frees it if the look-up returns something after all.
  EXPECT_EQ(std::unique_ptr<VEXCertItem>(v->getItem(VEXDataStore::CERT_INDEX_LABEL, label("mine"))), nullptr)
      << "a keyed certificate is no certificate item";
  std::unique_ptr<VEXKeyCertItem> kc(v->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, label("mine")));
  ASSERT_NE(kc, nullptr);
  // An unknown label gives null and not an exception.
  EXPECT_EQ(std::unique_ptr<VEXKeyCertItem>(v->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, label("none"))),
            nullptr);
  // Item containers come from the wrapped store unchanged.
  VEXBuffer subject = vexp12items::certificateIndex(ca1.cert).subject;
  // The count is compared with the wrapped store's own answer and not with a fixed number, since
  // this call does not go through the view's de-duplication.
  EXPECT_EQ(v->getItems(VEXDataStore::CERT_MINDEX_SUBJECT, subject).size(),
            v->wrapped()->getItems(VEXDataStore::CERT_MINDEX_SUBJECT, subject).size());
  // Other indexes go to the wrapped store.
  std::unique_ptr<VEXCertItem> byKey(
      v->getItem(VEXDataStore::CERT_INDEX_PUBLIC_KEY, c[1]->getIndex().publicKey));
  ASSERT_NE(byKey, nullptr);
  EXPECT_TRUE(byKey->getCertificateDER() == c[1]->getCertificateDER());
}

TEST_F(NodupView, PlainKeyBagsAndLegacyAlgorithms) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  } cases[] = {
      {"plain key bag", {"-keypbe", "NONE", "-certpbe", "NONE"}},
      {"legacy 3DES and RC2", {"-legacy"}},
      {"current AES", {"-keypbe", "AES-256-CBC", "-certpbe", "AES-256-CBC", "-macalg", "sha256"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c is a reference into the array, so the address difference is the index: 0, 1 and 2 give k0,
    // k1 and k2, and f0.p12 to f2.p12 below. All cases share one directory, and distinct names
    // keep them from overwriting each other's files.
    Identity me(dir, std::string("k") + std::to_string(&c - cases));
    std::vector<std::string> args = {"-in", me.certPem, "-inkey", me.keyPem, "-name", "lab"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto v = view(exportP12(dir, std::string("f") + std::to_string(&c - cases) + ".p12", args));
    auto kc = keyCerts(*v);
    ASSERT_EQ(kc.size(), 1u);
    EXPECT_EQ(kc[0]->getLabelAsString().str(), "lab");
    // Whatever the file held, the item's key is under the database password.
    EXPECT_EQ(publicKeyOfEpki(kc[0]->getKeyItem().getEncryptedPrivateKeyInfoDER(), "pw"), me.publicKey());
  }
}

TEST_F(NodupView, KeyCertIterationListsPlainPairsFirstThenEndsForGood) {
  // One file with a plain pair and one with a shrouded pair cannot come from
  // one openssl call; a plain key bag file with an extra certificate keeps
  // the order question simple: the pair, then nothing.
  Identity me(dir, "me"), other(dir, "other", 2);
  auto v = view(exportP12(dir, "p.p12", {"-in", me.certPem, "-inkey", me.keyPem, "-certfile", other.certPem,
                                         "-keypbe", "NONE", "-name", "pair"}));
  std::unique_ptr<VEXDataStore::Iterator> it(v->createKeyCertIterator());
  std::unique_ptr<VEXKeyCertItem> first(v->getNextKeyCertItem(*it));
  ASSERT_NE(first, nullptr);
  // The key was stored unencrypted, so the pair must not be of the class used for shrouded keys.
  EXPECT_EQ(dynamic_cast<VEXDataStore_nodupCerts::KeyCertItem*>(first.get()), nullptr);
  EXPECT_EQ(v->getNextKeyCertItem(*it), nullptr);
  // The second call past the end checks that a finished iterator stays finished and does not start
  // over.
  EXPECT_EQ(v->getNextKeyCertItem(*it), nullptr);
  // The extra certificate has no key, so it appears here and not in the iteration above.
  EXPECT_EQ(certs(*v).size(), 1u);
}

TEST_F(NodupView, WrongIteratorsAndLabelKeysAreRefusedWithTheirTexts) {
  Identity me(dir, "me");
  auto v = view(exportP12(dir, "e.p12", {"-in", me.certPem, "-inkey", me.keyPem, "-name", "x"}));
  std::unique_ptr<VEXDataStore::Iterator> certIt(v->createCertIterator());
  std::unique_ptr<VEXDataStore::Iterator> keyCertIt(v->createKeyCertIterator());
  EXPECT_STREQ(certIt->getInstanceName(), "VEXDataStore_nodupCerts::CertIterator");
  EXPECT_STREQ(keyCertIt->getInstanceName(), "VEXDataStore_nodupCerts::KeyCertIterator");
  // The iterator does not answer to the base class name, so code must not rely on isKindOf to
  // recognise it as a general iterator.
  EXPECT_FALSE(certIt->isKindOf("VEXDataStore::Iterator"));
  std::string text;
  // The call is expected to throw before it returns anything; the delete covers the case where it
  // does return an item.
  EXPECT_EQ(errorOf([&] { delete v->getNextKeyCertItem(*certIt); }, &text), 571002);
  EXPECT_EQ(text, "Invalid argument: VEXDataStore_nodupCerts::KeyCertIterator expected.");
  EXPECT_EQ(errorOf([&] { delete v->getNextCertItem(*keyCertIt); }, &text), 571002);
  EXPECT_EQ(text, "Invalid argument: VEXDataStore_nodupCerts::CertIterator expected.");
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so this is no valid label. The array has no
  // terminating zero, and sizeof therefore gives exactly the three bytes.
  const char bad[] = {'\xff', '\xfe', 'a'};
  for (int kind = 0; kind < 2; ++kind) {
    // Clearing the text keeps the second round from passing on the message left by the first,
    // since both label indexes are expected to give the same one.
    text.clear();
    EXPECT_EQ(errorOf(
                  [&] {
                    if (kind == 0)
                      delete v->getItem(VEXDataStore::CERT_INDEX_LABEL, VEXBuffer(bad, sizeof bad));
                    else
                      delete v->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, VEXBuffer(bad, sizeof bad));
                  },
                  &text),
              571002);
    EXPECT_EQ(text, "getItem by CERT_INDEX_LABEL expects VEXASNUTF8String");
  }
}

TEST_F(NodupView, NamesRefusalsAndForwardedWrites) {
  Identity me(dir, "me");
  std::string p12 = exportP12(dir, "n.p12", {"-in", me.certPem, "-inkey", me.keyPem, "-name", "x"});
  auto v = view(p12);
  // For isKindOf the view goes by the name of the store it stands for and denies its own, while
  // getInstanceName gives its own. Callers that ask by name therefore treat it as a PKCS#12 store.
  EXPECT_TRUE(v->isKindOf("VEXP12DataStore"));
  EXPECT_FALSE(v->isKindOf("VEXDataStore_nodupCerts"));
  EXPECT_STREQ(v->getInstanceName(), "VEXDataStore_nodupCerts");
  EXPECT_TRUE(v->isReadOnly());
  EXPECT_EQ(v->getChangeCount(), 0u);
  VEXCertItem extra(me.cert, VEXString("new"));
  // The refusal arrives as an exception and not as a false return, so a caller that ignores the
  // result still notices it.
  EXPECT_EQ(errorOf([&] { v->insertItem(extra); }), VEXErr::DB_WRITE) << "a refused insert is a failure";
  // The name is the path of the file that the wrapped store was opened from.
  EXPECT_EQ(v->getStoreName().str(), p12);

  // A writable store or no store at all is refused.
  VEXSharedPtr<VEXDataStore> writable(openFile(p12, false).release());
  std::string text;
  // The view is constructed inside the lambda because the constructor is what throws.
  EXPECT_EQ(errorOf([&] { VEXDataStore_nodupCerts n(writable); }, &text), 571002);
  EXPECT_EQ(text, "VEXDataStore_nodupCerts expected read only datastore");
  // The braces matter: with round brackets this line would declare a function and construct
  // nothing. A null store has its own code, different from the one for a writable store.
  EXPECT_EQ(errorOf([&] { VEXDataStore_nodupCerts n{VEXSharedPtr<VEXDataStore>()}; }), 571016);
}

TEST_F(NodupView, ItemsAndClonesOutliveTheViewAndTheStore) {
  Identity me(dir, "me");
  auto v = view(exportP12(dir, "o.p12", {"-in", me.certPem, "-inkey", me.keyPem, "-name", "x"}));
  std::unique_ptr<VEXKeyCertItem> kept(v->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, label("x")));
  std::unique_ptr<VEXDataStore_nodupCerts> copy(v->clone());
  // The iterator belongs to the clone and not to v, so it must still work after v is destroyed.
  std::unique_ptr<VEXDataStore::Iterator> it(copy->createKeyCertIterator());
  v.reset();
  // The clone is taken after the view has gone, and then the original item goes too. What follows
  // therefore rests on the cloned item alone.
  std::unique_ptr<VEXStoreItem> cloned(kept->clone());
  kept.reset();
  auto* enc = dynamic_cast<VEXDataStore_nodupCerts::KeyCertItem*>(cloned.get());
  ASSERT_NE(enc, nullptr) << "a clone keeps its class";
  EXPECT_EQ(publicKeyOfPkcs8(enc->getPrivateKeyInfo()), me.publicKey());
  EXPECT_EQ(keyCerts(*copy).size(), 1u);
  // keyCerts above iterated separately, so this iterator is still at its start and must deliver
  // the one pair.
  std::unique_ptr<VEXKeyCertItem> viaOldIterator(copy->getNextKeyCertItem(*it));
  EXPECT_NE(viaOldIterator, nullptr);
  copy.reset();
  EXPECT_EQ(publicKeyOfPkcs8(enc->getPrivateKeyInfo()), me.publicKey()) << "the item holds what it needs";
}

TEST_F(NodupView, KeysWithoutCertificatesAreKeyItems) {
  Identity a(dir, "a");
  // With -nocerts the file holds a key and no certificate, so there is nothing to pair it with and
  // it must be listed under keys.
  std::string p12 = exportP12(dir, "k.p12", {"-inkey", a.keyPem, "-nocerts", "-name", "lonely"});
  auto v = view(p12);
  auto k = keys(*v);
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0]->getLabelAsString().str(), "lonely");
  EXPECT_EQ(publicKeyOfEpki(k[0]->getEncryptedPrivateKeyInfoDER(), "pw"), a.publicKey());
  EXPECT_TRUE(certs(*v).empty());
  EXPECT_TRUE(keyCerts(*v).empty());
}

TEST_F(NodupView, WrongPasswordFailsTheOpen) {
  Identity a(dir, "a");
  std::string p12 = exportP12(dir, "w.p12", {"-in", a.certPem, "-inkey", a.keyPem});
  // The code comes from opening the store, before the view's constructor is reached. It is the
  // same code that the in-memory opener gives for a wrong password.
  EXPECT_EQ(errorOf([&] { view(p12, "wrong"); }), 574016);
}
