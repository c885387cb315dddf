// In-memory PKCS#12 key databases and the PKCS#12 steps of creating and
// opening key databases: create, fill, open from bytes, keystore types, and
// bytes that are no database.
#include <gtest/gtest.h>

#include <random>

#include "p12store_testutil.h"
#include "vexkmp12keydb.h"

using namespace p12store;

namespace {
// The key is encrypted under "pw", the password the databases in these tests use, and both halves
// carry the same label.
VEXKeyCertItem pairOf(const Identity& id, const std::string& lab) {
  return VEXKeyCertItem(VEXKeyItem(epkiOf(id.key.get(), "pw"), VEXString(lab)), VEXCertItem(id.cert, VEXString(lab)));
}
}  // namespace

TEST(P12Memory, CreateFillAndOpenFromBytes) {
  TempDir dir;
  Identity me(dir, "me");
  VEXString data;
  std::unique_ptr<VEXDataStore> store;
  // The store keeps writing to data after this call: the insert below changes the string without a
  // separate save. That is why written is copied after the insert and not before.
  ASSERT_EQ(KMCMS_CreateP12DataStore(enc("pw"), data, false, nullptr, store), 0);
  ASSERT_NE(dynamic_cast<VEXP12DataStore*>(store.get()), nullptr);
  EXPECT_FALSE(data.empty()) << "a new database is a valid PFX at once";
  EXPECT_EQ(KMCMS_GetP12KeystoreType(store.get()), 5);
  ASSERT_TRUE(store->insertItem(pairOf(me, "mine")));
  std::string written = data.str();

  // openssl reads the bytes.
  writeFile(dir.file("mem.p12"), VEXBuffer(written.data(), written.size()));
  // -nodes prints the key unencrypted, so its public half can be compared with the original.
  RunResult keyOut =
      run({"openssl", "pkcs12", "-in", dir.file("mem.p12"), "-passin", "pass:pw", "-nocerts", "-nodes"});
  ASSERT_EQ(keyOut.status, 0) << keyOut.output;
  EXPECT_EQ(publicKeyOfPemKey(keyOut.output), me.publicKey());

  // Read-only from a copy of the bytes, through the view.
  VEXString copy(written);
  std::unique_ptr<VEXDataStore> ro(KMCMS_OpenDataStoreString(enc("pw"), copy, true, false));
  ASSERT_NE(ro, nullptr);
  // The function receives the owning pointer itself and puts the view in its place, so ro refers
  // to a different object afterwards.
  KMCMS_WrapReadOnlyP12(ro);
  ASSERT_NE(dynamic_cast<VEXDataStore_nodupCerts*>(ro.get()), nullptr);
  EXPECT_EQ(KMCMS_GetP12KeystoreType(ro.get()), 5);
  auto kc = keyCerts(*ro);
  ASSERT_EQ(kc.size(), 1u);
  EXPECT_EQ(kc[0]->getLabelAsString().str(), "mine");
  EXPECT_EQ(copy.str(), written) << "a read-only store never writes";

  // Read-write from bytes: edits land in the string.
  VEXString rwBytes(written);
  std::unique_ptr<VEXDataStore> rw(KMCMS_OpenDataStoreString(enc("pw"), rwBytes, false, false));
  ASSERT_NE(rw, nullptr);
  KMCMS_WrapReadOnlyP12(rw);  // only read-only stores are wrapped; this one is writable
  EXPECT_NE(dynamic_cast<VEXP12DataStore*>(rw.get()), nullptr);
  Identity other(dir, "other", 2);
  ASSERT_TRUE(rw->insertItem(VEXCertItem(other.cert, VEXString("other"))));
  EXPECT_NE(rwBytes.str(), written);
  // Reading from a fresh copy shows that the edited bytes are complete while rw is still open. One
  // plain certificate and one pair are expected: the insert added "other" and left "mine" intact.
  VEXString again(rwBytes.str());
  std::unique_ptr<VEXDataStore> reread(KMCMS_OpenDataStoreString(enc("pw"), again, true, false));
  EXPECT_EQ(certs(*reread).size(), 1u);
  EXPECT_EQ(keyCerts(*reread).size(), 1u);
}

TEST(P12Memory, EmptyPasswordCreatesNothing) {
  TempDir dir;
  // The string starts with text so that clearing or overwriting it before the password check would
  // be noticed.
  VEXString data("untouched");
  std::unique_ptr<VEXDataStore> store;
  EXPECT_EQ(KMCMS_CreateP12DataStore(enc(""), data, false, nullptr, store), 66);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(data.str(), "untouched");
  EXPECT_EQ(KMCMS_CreateP12Store(enc(""), VEXString(dir.file("x.p12")), false, nullptr, store), 66);
  EXPECT_EQ(store, nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.p12")));
}

TEST(P12Memory, FipsFormAndFileCreation) {
  TempDir dir;
  VEXString data;
  std::unique_ptr<VEXDataStore> store;
  // The third argument selects the form: true gives type 9, where false gave type 5.
  ASSERT_EQ(KMCMS_CreateP12DataStore(enc("pw"), data, true, nullptr, store), 0);
  EXPECT_EQ(KMCMS_GetP12KeystoreType(store.get()), 9);
  VEXString copy(data.str());
  // The opener gets the same flags as for the type 5 database in the first test, so the 9 reported
  // below has to come from the bytes.
  std::unique_ptr<VEXDataStore> ro(KMCMS_OpenDataStoreString(enc("pw"), copy, true, false));
  KMCMS_WrapReadOnlyP12(ro);
  EXPECT_EQ(KMCMS_GetP12KeystoreType(ro.get()), 9) << "the read-only view answers as its store";

  std::unique_ptr<VEXDataStore> file;
  ASSERT_EQ(KMCMS_CreateP12Store(enc("pw"), VEXString(dir.file("f.p12")), false, nullptr, file), 0);
  EXPECT_EQ(KMCMS_GetP12KeystoreType(file.get()), 5);
  std::unique_ptr<VEXDataStore> opened(KMCMS_OpenP12File(enc("pw"), VEXString(dir.file("f.p12")), true, false));
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->isReadOnly());
  // Through the companion's general opener as well.
  auto general = openFile(dir.file("f.p12"), true);
  EXPECT_NE(dynamic_cast<VEXP12DataStore*>(general.get()), nullptr);
  // Null is allowed and answers 0, the same value as for a store of another class.
  EXPECT_EQ(KMCMS_GetP12KeystoreType(nullptr), 0);
}

TEST(P12Memory, BytesThatAreNoDatabaseGiveACode) {
  TempDir dir;
  Identity me(dir, "me");
  VEXString good;
  std::unique_ptr<VEXDataStore> store;
  ASSERT_EQ(KMCMS_CreateP12DataStore(enc("pw"), good, false, nullptr, store), 0);
  store->insertItem(pairOf(me, "mine"));
  const std::string pfx = good.str();

  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  // The single zero byte needs the count constructor, since the literal "\0" would convert to an
  // empty string.
  std::vector<std::string> inputs = {"x", std::string(1, '\0'), "0\x80", std::string("\x30\x82\xff\xff", 4),
                                     pfx.substr(0, pfx.size() / 2), pfx + "trailing"};
  // Every round adds two inputs, one altered database and one of random bytes. With the six above
  // that makes 86 inputs, opened both read-only and writable, or 172 opens.
  for (int i = 0; i < 40; ++i) {
    std::string flipped = pfx;
    // The mask lies between 1 and 255 and so is never 0. XOR with it always changes the chosen
    // byte, and no input is an accidental copy of pfx.
    flipped[rng() % flipped.size()] ^= static_cast<char>(1 + rng() % 255);
    inputs.push_back(flipped);
    // The length runs from 1 to 300, so the noise is never empty.
    std::string noise(1 + rng() % 300, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    inputs.push_back(noise);
  }
  for (const std::string& in : inputs) {
    for (bool readOnly : {true, false}) {
      VEXString bytes(in);
      long code = errorOf([&] {
        std::unique_ptr<VEXDataStore> s(KMCMS_OpenDataStoreString(enc("pw"), bytes, readOnly, false));
        // A null result is turned into an exception, so both ways of reporting failure reach the
        // same check of codes.
        if (s == nullptr) throw VEXException("test", 0, 574006);
        // A flip the MAC does not cover may still open; its items must read.
        certs(*s);
        keyCerts(*s);
        keys(*s);
      });
      // Code 0 is accepted, because an altered input may still open. A failure must give one of
      // the listed codes, whether it came from the open or from reading the items.
      if (code != 0) {
        EXPECT_TRUE(code == 574006 || code == 574017 || code == 574016 || code == 574019 || code == 572006)
            << code;
      }
      // This runs after successful opens too, so opening and reading must not rewrite the string
      // even in the writable case.
      EXPECT_EQ(bytes.str(), in) << "a failed open changes nothing";
    }
  }
  VEXString wrong(pfx);
  // The opener returns an owning raw pointer. The delete frees the store if the open unexpectedly
  // succeeds, and the missing exception then fails the test.
  EXPECT_EQ(errorOf([&] { delete KMCMS_OpenDataStoreString(enc("wrong"), wrong, true, false); }), 574016);
}

namespace {
// A store that only says it is a PKCS#12 store.
class Impostor : public VEXDataStore {
 public:
  VEXDataStore* clone() const override { return new Impostor; }
  bool isReadOnly() const override { return true; }
  // The null test comes first because building a std::string from a null pointer is undefined.
  bool isKindOf(const char* name) const override { return name != nullptr && std::string(name) == "VEXP12DataStore"; }
  const char* getInstanceName() const override { return "VEXP12DataStore"; }
};
}  // namespace

TEST(P12Memory, PkcsTwelveStoresAreKnownByTheirClassNotTheirName) {
  std::unique_ptr<VEXDataStore> fake(new Impostor);
  EXPECT_EQ(KMCMS_GetP12KeystoreType(fake.get()), 0);
  KMCMS_WrapReadOnlyP12(fake);
  EXPECT_NE(dynamic_cast<Impostor*>(fake.get()), nullptr) << "not wrapped";
  VEXSharedPtr<VEXDataStore> shared(new Impostor);
  // The impostor reports itself as read-only, so this refusal is about its class and not about
  // being writable.
  EXPECT_EQ(errorOf([&] { VEXDataStore_nodupCerts view(shared); }), 571002);

  // The view says "VEXP12DataStore" too, yet is no store to wrap again.
  VEXString data;
  std::unique_ptr<VEXDataStore> store;
  ASSERT_EQ(KMCMS_CreateP12DataStore(enc("pw"), data, false, nullptr, store), 0);
  VEXString copy(data.str());
  std::unique_ptr<VEXDataStore> ro(KMCMS_OpenDataStoreString(enc("pw"), copy, true, false));
  KMCMS_WrapReadOnlyP12(ro);
  // The address is kept to show that the second call leaves the same object in place and does not
  // put a view around a view.
  VEXDataStore* view = ro.get();
  EXPECT_TRUE(view->isKindOf("VEXP12DataStore"));
  KMCMS_WrapReadOnlyP12(ro);
  EXPECT_EQ(ro.get(), view);
}
