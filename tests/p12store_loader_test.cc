// Which key goes with which certificate, in the read-only view's loader and in
// the read-write store alike: local key identifiers first, friendly names only
// together with a matching key, the key itself otherwise; certificates once;
// no key lost.
#include <gtest/gtest.h>

#include "p12store_testutil.h"
#include "vexkmnodupstore.h"
#include "vexp12crypto.h"
#include "vexp12image.h"

using namespace p12store;

namespace {
// A null argument leaves the attribute unset, which is different from an empty one: attrs("n",
// nullptr) is a bag with a friendly name and no local key identifier.
VEXP12BagAttributes attrs(const char* name, const char* id) {
  VEXP12BagAttributes a;
  if (name != nullptr) a.friendlyName = name;
  if (id != nullptr) a.localKeyId = bytes(id);
  return a;
}

// Collects bags in the order of the calls and turns them into a store on open(). Some tests rely
// on that order, so reordering their calls changes what they check.
struct Bags {
  VEXP12Image image{pw("pw"), false};
  void cert(const VEXBuffer& der, VEXP12BagAttributes a) { image.addCertificate(der, a); }
  void key(EVP_PKEY* k, VEXP12BagAttributes a) { image.addPrivateKey(pkcs8Of(k), a); }
  // The request's key is encrypted under the same password as the image, so the test can decrypt
  // it again with "pw".
  void request(EVP_PKEY* k, const std::string& cn, VEXP12BagAttributes a) {
    image.addRequest(makeRequest(k, cn), epkiOf(k, "pw"), nullptr, a);
  }
  // The bytes, opened read-only as the bare implementation.
  VEXSharedPtr<VEXDataStore> open() {
    // The store is built from this member and not from a temporary. Tests declare the Bags before
    // the store, so data is destroyed after it; keep that order in new tests.
    data = VEXString(std::string(image.encode().view()));
    return VEXSharedPtr<VEXDataStore>(new VEXP12DataStoreImpl(data, pw("pw"), true, false, true));
  }
  VEXString data;
};

// A paired certificate and key count once, under keyCerts, and no longer under certs or keys.
struct Counts {
  size_t certs, keyCerts, keys;
};
Counts countsOf(const VEXDataStore& s) { return {certs(s).size(), keyCerts(s).size(), keys(s).size()}; }
}  // namespace

TEST(P12Pairing, DecidedByIdentifiersThenByKeyWithNames) {
  Pkey k = makeKey(), other = makeKey();
  VEXBuffer cert = makeCert(k.get(), "me");
  // If both bags carry an identifier, the identifiers alone decide. Otherwise the key must match
  // the certificate, and where both bags have a friendly name, the names must be equal too.
  // matchingKey picks the key put in the bag; paired is the expected outcome.
  struct Case {
    const char* what;
    VEXP12BagAttributes certAttrs, keyAttrs;
    bool matchingKey;
    bool paired;
  } cases[] = {
      {"different identifiers win over equal names", attrs("n", "id1"), attrs("n", "id2"), true, false},
      {"equal identifiers pair even a foreign key", attrs("a", "id"), attrs("b", "id"), false, true},
      {"one identifier, equal names, the key matches", attrs("n", "id"), attrs("n", nullptr), true, true},
      {"equal names but another key", attrs("n", nullptr), attrs("n", nullptr), false, false},
      {"different names", attrs("a", nullptr), attrs("b", nullptr), true, false},
      {"nothing but the key", attrs(nullptr, nullptr), attrs(nullptr, nullptr), true, true},
      {"nothing and another key", attrs(nullptr, nullptr), attrs(nullptr, nullptr), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bags b;
    b.cert(cert, c.certAttrs);
    b.key(c.matchingKey ? k.get() : other.get(), c.keyAttrs);
    VEXSharedPtr<VEXDataStore> rw = b.open();
    VEXDataStore_nodupCerts view(rw);
    // The view and the store beneath it must agree on the pairing. The list type is spelled out
    // because the two pointers have different types, from which a braced list cannot deduce one.
    for (const VEXDataStore* s : std::initializer_list<const VEXDataStore*>{&view, rw.get()}) {
      // One certificate and one key go in, so the counts are 0, 1, 0 when they pair and 1, 0, 1
      // when they do not.
      Counts n = countsOf(*s);
      EXPECT_EQ(n.keyCerts, c.paired ? 1u : 0u) << s->getInstanceName();
      EXPECT_EQ(n.certs, c.paired ? 0u : 1u) << s->getInstanceName();
      EXPECT_EQ(n.keys, c.paired ? 0u : 1u) << s->getInstanceName() << ": a key is never lost";
    }
  }
}

TEST(P12Pairing, ProcessingOrderDecidesWhichDuplicateSurvives) {
  Pkey k1 = makeKey(), k2 = makeKey(), k3 = makeKey();
  VEXBuffer same = makeCert(k1.get(), "same"), two = makeCert(k2.get(), "two"), four = makeCert(k3.get(), "four");
  Bags b;
  // The first and third bags hold the same certificate under different names and identifiers. The
  // later one survives and is listed first: first, two, third, four becomes third, CN=two,
  // CN=four.
  b.cert(same, attrs("first", "i1"));
  b.cert(two, attrs(nullptr, nullptr));
  b.cert(same, attrs("third", "i3"));
  b.cert(four, attrs(nullptr, nullptr));
  VEXSharedPtr<VEXDataStore> rw = b.open();
  VEXDataStore_nodupCerts view(rw);
  auto c = certs(view);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0]->getLabelAsString().str(), "third");
  EXPECT_EQ(c[1]->getLabelAsString().str(), "CN=two");
  EXPECT_EQ(c[2]->getLabelAsString().str(), "CN=four");
}

TEST(P12Pairing, TwoCertificatesForOneKey) {
  Pkey k = makeKey();
  Bags b;
  b.cert(makeCert(k.get(), "a", 1), attrs("a", nullptr));
  b.cert(makeCert(k.get(), "b", 2), attrs(nullptr, nullptr));
  // This key matches both certificates and has no attributes to choose by. It may be used for one
  // pair only, so the other certificate must remain as a plain one.
  b.key(k.get(), attrs(nullptr, nullptr));
  VEXSharedPtr<VEXDataStore> rw = b.open();
  VEXDataStore_nodupCerts view(rw);
  auto kc = keyCerts(view);
  ASSERT_EQ(kc.size(), 1u);
  // The key bag has no name, so the pair's label comes from the certificate bag.
  EXPECT_EQ(kc[0]->getLabelAsString().str(), "a");
  auto c = certs(view);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->getLabelAsString().str(), "CN=b");
}

TEST(P12Pairing, OnlyKeysEmptyFilesAndRequests) {
  Pkey k1 = makeKey(), k2 = makeKey(), k3 = makeKey();
  {
    Bags b;
    b.key(k1.get(), attrs("one", nullptr));
    b.key(k2.get(), attrs("two", "x"));
    VEXSharedPtr<VEXDataStore> rw = b.open();
    VEXDataStore_nodupCerts view(rw);
    auto k = keys(view);
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0]->getLabelAsString().str(), "one");
    EXPECT_EQ(k[1]->getLabelAsString().str(), "two");
    // Label and key are checked on the same item, so a mix-up that gave one key the other's name
    // would be noticed.
    EXPECT_EQ(publicKeyOfEpki(k[1]->getEncryptedPrivateKeyInfoDER(), "pw"), publicKeyOf(k2.get()));
  }
  {
    Bags b;
    VEXSharedPtr<VEXDataStore> rw = b.open();
    VEXDataStore_nodupCerts view(rw);
    Counts n = countsOf(view);
    // The counts are unsigned, so a sum of zero means that nothing was listed in any of the three
    // groups.
    EXPECT_EQ(n.certs + n.keyCerts + n.keys, 0u);
  }
  {
    Bags b;
    // Had this key come in a key bag, it would pair with the certificate by key match, as in the
    // "nothing but the key" case above. Inside a request it must stay where it is.
    b.request(k3.get(), "asked", attrs("req", nullptr));
    b.cert(makeCert(k3.get(), "asked"), attrs(nullptr, nullptr));
    VEXSharedPtr<VEXDataStore> rw = b.open();
    VEXDataStore_nodupCerts view(rw);
    auto r = requests(view);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->getLabelAsString().str(), "req");
    EXPECT_EQ(publicKeyOfEpki(r[0]->getKeyItem().getEncryptedPrivateKeyInfoDER(), "pw"), publicKeyOf(k3.get()));
    EXPECT_EQ(countsOf(view).keyCerts, 0u) << "a request's key is not offered to a certificate";
    EXPECT_EQ(countsOf(view).certs, 1u);
  }
}

TEST(P12Pairing, IdentifiersPairFirstWhateverTheFileOrder) {
  // An unnamed copy of the certificate without an identifier comes first in
  // processing order; the key still goes with the bag its identifier names.
  Pkey k = makeKey();
  // Both certificates have the same subject and key, so a search by key alone would accept either.
  // Only the identifier tells which one is meant.
  VEXBuffer cert = makeCert(k.get(), "me", 1), other = makeCert(k.get(), "me", 2);
  Bags b;
  b.cert(other, attrs(nullptr, nullptr));
  b.cert(cert, attrs(nullptr, "id"));
  b.key(k.get(), attrs("mine", "id"));
  VEXSharedPtr<VEXDataStore> rw = b.open();
  VEXDataStore_nodupCerts view(rw);
  for (const VEXDataStore* s : std::initializer_list<const VEXDataStore*>{&view, rw.get()}) {
    auto kc = keyCerts(*s);
    ASSERT_EQ(kc.size(), 1u) << s->getInstanceName();
    // The DER is compared because the subject is the same for both copies.
    EXPECT_TRUE(kc[0]->getCertItem().getCertificateDER() == cert) << s->getInstanceName();
    // The certificate bag has no friendly name here, so the label is the key bag's.
    EXPECT_EQ(kc[0]->getLabelAsString().str(), "mine");
    EXPECT_EQ(certs(*s).size(), 1u);
  }
}
