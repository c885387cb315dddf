// Certificates arriving in an open key database: VEXKM_StoreCACert (which
// trust each CA certificate gets, labels, the EC named-curve rule) and
// VEXKM_ReceiveCert (the request with the certificate's public key becomes a
// key-and-certificate item under its label, in one write that a failure at
// any point leaves undone) on native and PKCS#12 databases.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "certissue_testutil.h"
#include "faultvfs.h"
#include "keydb_util.h"
#include "keylabels.h"
#include "pkcs12_testutil.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
#include "errorof.h"
#include "vexdatastoreif.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmcms_receive.h"
#include "vexkmdb.h"
#include "vexp12items.h"

namespace {
// While positive: the rename that brings it to 0 fails with EIO (the last
// step of a PKCS#12 file's replacement, as a failing disk would refuse it).
std::atomic<int> g_renameCountdown{0};
// Counts the renames failed on purpose, which lets a test tell an injected failure from a run that
// needed fewer renames than the countdown.
std::atomic<int> g_renameFired{0};
}  // namespace

// Every rename of the process passes here on its way to the C library's.
extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) noexcept {
  using Fn = int (*)(const char*, const char*);
  // RTLD_NEXT finds the definition after this one in the search order, which is the C library's; a
  // plain call to rename would come back here and recurse. The static is looked up once, on first
  // use.
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  int c = g_renameCountdown.load();
  // Each rename takes exactly one count, even when threads race, because a failed exchange reloads
  // c and tries again. With a countdown of 2 the first rename sees c = 2, stores 1 and goes
  // through; the second sees c = 1, stores 0 and fails below. At 0 the loop is skipped and renames
  // pass untouched.
  while (c > 0 && !g_renameCountdown.compare_exchange_weak(c, c - 1)) {
  }
  if (c == 1) {
    ++g_renameFired;
    errno = EIO;
    return -1;
  }
  return real(from, to);
}

namespace {

// Before any database is opened: the engine's VFS wraps the default.
const bool kFaultVfs = faultvfs::install();

using certissue::der;
using certissue::explicitCurveKey;
using certissue::issue;
using certissue::X509Ptr;
using p12test::Pkey;
// Serves both as the database password and as the password the request keys are encrypted under;
// the two have to agree for the stored requests to look like generated ones.
constexpr const char* kPw = "Pw-secret-1";

std::unique_ptr<VEXASNx509Certificate> asn1Of(const VEXBuffer& certDer) {
  auto c = std::make_unique<VEXASNx509Certificate>();
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(certDer), *c);
  return c;
}

// Every file of a directory with its size and the SHA-256 of its bytes
// (short enough to read when a comparison fails).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  // File names are part of the result, so a leftover or vanished file shows up in a comparison
  // just as changed bytes do.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string bytes = keydbtest::readFile(e.path().string());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    std::string text = std::to_string(bytes.size()) + ":";
    static const char* hex = "0123456789abcdef";
    for (unsigned int i = 0; i < n; ++i) {
      // High half of the byte first: 0xa7 becomes "a7".
      text += hex[md[i] >> 4];
      text += hex[md[i] & 15];
    }
    out[e.path().filename().string()] = text;
  }
  return out;
}

// Sorted, so that comparisons do not depend on the order in which the store lists its requests.
std::vector<std::string> requestLabels(VEXKM_DB_HANDLE h) {
  VEXKM_LabelList* list = nullptr;
  EXPECT_EQ(VEXKM_GetReqKeyDbLabelList(h, &list), 0);
  std::vector<std::string> out = keydbtest::labels(list);
  VEXKM_FreeLabelList(list);
  std::sort(out.begin(), out.end());
  return out;
}

// Gives null for a handle without an entry. The item look-ups below dereference the result
// unchecked, so they need an open handle.
std::shared_ptr<VEXDataStore> storeOf(VEXKM_DB_HANDLE h) {
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  return e.get() != nullptr ? e->dataStoreRef() : nullptr;
}

// The key is the label's bytes without a terminating zero.
VEXBuffer labelKey(const std::string& label) { return VEXBuffer(label.data(), label.size()); }

// Reads straight from the store rather than through the C interface, which lets tests see flags
// and certificate bytes. The caller owns the item; null means that no key-and-certificate item has
// the label, even if a request or a plain certificate does.
std::unique_ptr<VEXKeyCertItem> keyCert(VEXKM_DB_HANDLE h, const std::string& label) {
  return std::unique_ptr<VEXKeyCertItem>(storeOf(h)->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, labelKey(label)));
}

std::unique_ptr<VEXCertItem> certItem(VEXKM_DB_HANDLE h, const std::string& label) {
  return std::unique_ptr<VEXCertItem>(storeOf(h)->getItem(VEXDataStore::CERT_INDEX_LABEL, labelKey(label)));
}

int storeCA(VEXKM_DB_HANDLE h, const VEXBuffer& cert, const char* label) {
  return VEXKM_StoreCACert(h, cert.data(), static_cast<uint32_t>(cert.length()), label);
}

int receive(VEXKM_DB_HANDLE h, const VEXBuffer& cert, bool makeDefault) {
  return VEXKM_ReceiveCert(h, cert.data(), static_cast<uint32_t>(cert.length()), makeDefault ? 1 : 0);
}

// One CA with two request keys and a stranger's key, RSA and EC alike.
struct Pki {
  // Members are initialised in the order they are declared, and root is signed with rootKey, so
  // rootKey has to stay ahead of it. Passing true to makeKey gives an RSA key, false an EC key.
  Pkey rootKey = p12test::makeKey(true);
  X509Ptr root = issue(rootKey.get(), "Receive Root", nullptr, nullptr, true, 1);
  Pkey aKey = p12test::makeKey(true);
  Pkey bKey = p12test::makeKey(false);
  Pkey strangerKey = p12test::makeKey(true);
};

// The parameter is the database type. ReceiveNative and ReceivePkcs12 below are aliases of this
// class, but TEST_P takes the suite name from the text it is given, so they are suites of their
// own and can be instantiated for one type each.
class ReceiveCert : public keydbtest::KeyDbTest, public ::testing::WithParamInterface<int> {
 protected:
  // Runs once per suite, so generating the keys is not repeated for each test. The pointer is
  // shared by the suites built on this fixture; each makes its own set and clears it at the end.
  static void SetUpTestSuite() { pki_ = new Pki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    keydbtest::KeyDbTest::SetUp();
    // Without the wrapping VFS an injected write failure would not reach the engine, and the tests
    // that count on it would prove nothing.
    ASSERT_TRUE(kFaultVfs);
  }
  bool native() const { return GetParam() == VEXKM_DBTYPE_NATIVE; }
  std::string path() const { return dir.file(native() ? "key.kdb" : "key.p12"); }

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
  // Callers check the handle against 0 instead.
  VEXKM_DB_HANDLE create() {
    VEXKM_DB_HANDLE h = 0;
    EXPECT_EQ(VEXKM_CreateNewKeyDbEx(path().c_str(), kPw, 0, GetParam(), 0, 0, &h), 0);
    return h;
  }

  // A pending request for key under label, its key encrypted under the
  // database password as the request generator stores it.
  static void addRequest(VEXKM_DB_HANDLE h, const std::string& label, EVP_PKEY* key) {
    // Writes the item directly into the store instead of calling the request generator. The key
    // item takes its public key from the request's own index, which is the value a later
    // certificate is matched against.
    VEXBuffer req = p12test::makeRequest(key, "CN=request " + label);
    VEXKeyItem k = vexp12items::makeKeyItem(p12test::epkiOf(key, kPw), vexp12items::requestIndex(req).publicKey,
                                            VEXString(label), 0);
    std::shared_ptr<VEXDataStore> s = storeOf(h);
    // A fatal failure here leaves this helper only; the calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(s->insertItem(vexp12items::makeRequestItem(req, k, VEXString(label))));
    s->flush();
  }

  // A database with the trusted root and requests "reqA" (RSA) and "reqB" (EC).
  VEXKM_DB_HANDLE prepared() {
    VEXKM_DB_HANDLE h = create();
    EXPECT_NE(h, 0u);
    // The root has to be stored as trusted before anything is received, since a certificate whose
    // issuer is not trusted in the database is refused.
    EXPECT_EQ(storeCA(h, der(pki_->root), "root"), 0);
    addRequest(h, "reqA", pki_->aKey.get());
    addRequest(h, "reqB", pki_->bKey.get());
    return h;
  }

  // Signed by the trusted root and marked as no CA. The subject name is free, as matching goes by
  // key.
  static VEXBuffer leafFor(EVP_PKEY* key, const std::string& cn, long serial) {
    return der(issue(key, cn, pki_->root.get(), pki_->rootKey.get(), false, serial));
  }

  static Pki* pki_;
};
Pki* ReceiveCert::pki_ = nullptr;

TEST_P(ReceiveCert, MatchesByPublicKeyAndReplacesTheRequestUnderItsLabel) {
  VEXKM_DB_HANDLE h = prepared();
  ASSERT_NE(h, 0u);
  // The EC key goes first although its request was added second, so a receive that simply took the
  // first request would put the certificate under reqA and fail here.
  for (EVP_PKEY* key : {pki_->bKey.get(), pki_->aKey.get()}) {
    // The subject differs from the request's: only the key decides.
    const std::string label = key == pki_->aKey.get() ? "reqA" : "reqB";
    VEXBuffer leaf = leafFor(key, "someone else entirely", key == pki_->aKey.get() ? 10 : 11);
    ASSERT_EQ(receive(h, leaf, false), 0) << label;
    std::unique_ptr<VEXKeyCertItem> kc = keyCert(h, label);
    ASSERT_NE(kc, nullptr) << label;
    EXPECT_EQ(kc->getCertItem().getCertificateDER(), leaf);
    EXPECT_TRUE(kc->isTrusted());
    EXPECT_EQ(p12test::publicKeyOfCert(kc->getCertItem().getCertificateDER()), p12test::publicKeyOf(key));
  }
  // Both requests are used up: a label moves from the request list to the key list and is not in
  // both.
  EXPECT_TRUE(requestLabels(h).empty());
  EXPECT_EQ(vexkmtest::keyLabels(h), (std::vector<std::string>{"reqA", "reqB", "root"}));
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  // What was written is what a new open reads.
  ASSERT_EQ(VEXKM_OpenKeyDb2(path().c_str(), kPw, &h), 0);
  EXPECT_EQ(vexkmtest::keyLabels(h), (std::vector<std::string>{"reqA", "reqB", "root"}));
  EXPECT_NE(keyCert(h, "reqB"), nullptr);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_P(ReceiveCert, RefusalsLeaveEveryFileAsItWas) {
  VEXKM_DB_HANDLE h = prepared();
  ASSERT_NE(h, 0u);
  Pkey otherRootKey = p12test::makeKey(true);
  X509Ptr otherRoot = issue(otherRootKey.get(), "Other Root", nullptr, nullptr, true, 2);
  Pkey ecExplicit = explicitCurveKey();
  ASSERT_NE(ecExplicit, nullptr);
  // This request makes the explicit-curve case meaningful: its key does have a pending request, so
  // the refusal comes from the curve and not from a missing match.
  addRequest(h, "reqX", ecExplicit.get());
  struct Case {
    const char* name;
    VEXBuffer cert;
    int code;
  };
  std::vector<Case> cases = {
      {"no request has the key", leafFor(pki_->strangerKey.get(), "stranger", 20), VEXKM_ERR_DB_TABLE_CORRUPTED},
      {"issuer not trusted here",
       der(issue(pki_->aKey.get(), "reqA", otherRoot.get(), otherRootKey.get(), false, 21)),
       VEXKM_ERR_INVALID_CERT_CHAIN},
      {"explicit EC curve", leafFor(ecExplicit.get(), "reqX", 22), VEXKM_ERR_ASN},
      {"not DER", VEXBuffer("\x30\x03\x02\x01", 4), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so a difference is charged to the case that caused it.
    auto before = snapshot(dir.path());
    int rc = receive(h, c.cert, true);
    // A code of -1 stands for any non-zero result, used where the exact error does not matter.
    if (c.code >= 0) EXPECT_EQ(rc, c.code);
    else EXPECT_NE(rc, 0);
    EXPECT_EQ(requestLabels(h), (std::vector<std::string>{"reqA", "reqB", "reqX"}));
    EXPECT_EQ(snapshot(dir.path()), before);
  }
  EXPECT_EQ(receive(h, VEXBuffer(), false), VEXKM_ERR_NULL_PARAMETER);
  // Just 10 bytes of the certificate are passed, yet the answer is about the handle, so the handle
  // is judged before the content. The temporary buffer lives until the end of the full expression
  // and is valid during the call.
  EXPECT_EQ(VEXKM_ReceiveCert(0, der(pki_->root).data(), 10, 0), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(VEXKM_ReceiveCert(h + 1000, der(pki_->root).data(), 10, 0), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_P(ReceiveCert, TwoRequestsWithOneKeyGiveTheFirstInStoreOrder) {
  VEXKM_DB_HANDLE h = create();
  ASSERT_NE(h, 0u);
  ASSERT_EQ(storeCA(h, der(pki_->root), "root"), 0);
  addRequest(h, "first", pki_->aKey.get());
  addRequest(h, "second", pki_->aKey.get());
  ASSERT_EQ(receive(h, leafFor(pki_->aKey.get(), "a", 12), false), 0);
  EXPECT_NE(keyCert(h, "first"), nullptr);
  // One certificate uses up one request; the other request with the same key stays pending.
  EXPECT_EQ(requestLabels(h), (std::vector<std::string>{"second"}));
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_P(ReceiveCert, AReadOnlyDatabaseRefusesAndStaysAsItWas) {
  VEXKM_DB_HANDLE h = prepared();
  ASSERT_NE(h, 0u);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(path().c_str(), kPw, "ro", &h), 0);
  auto before = snapshot(dir.path());
  // The same kind of leaf is accepted by a writable database in the tests above, so the open mode
  // is what refuses it.
  EXPECT_NE(receive(h, leafFor(pki_->aKey.get(), "a", 13), true), 0);
  Pkey k = p12test::makeKey(true);
  EXPECT_NE(storeCA(h, der(issue(k.get(), "Read-only Root", nullptr, nullptr, true, 14)), "ro root"), 0);
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_EQ(requestLabels(h), (std::vector<std::string>{"reqA", "reqB"}));
  // Nothing was merged or added in the open store either, which the file comparison alone would
  // not show.
  EXPECT_EQ(vexkmtest::keyLabels(h), (std::vector<std::string>{"root"}));
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

// The generator gives readable test names that end in /native or /pkcs12 instead of an index.
INSTANTIATE_TEST_SUITE_P(Stores, ReceiveCert, ::testing::Values(VEXKM_DBTYPE_NATIVE, VEXKM_DBTYPE_PKCS12),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == VEXKM_DBTYPE_NATIVE ? "native" : "pkcs12");
                         });

using ReceiveNative = ReceiveCert;

// Instantiated for the native type alone, since the test relies on the default flag as the native
// store keeps it.
TEST_P(ReceiveNative, DefaultFlagMakesTheNewItemTheOnlyDefault) {
  VEXKM_DB_HANDLE h = prepared();
  ASSERT_NE(h, 0u);
  // An earlier key that is the default now.
  Pkey oldKey = p12test::makeKey(false);
  // Builds a complete key-and-certificate item by hand. Certificate and key item carry the same
  // public key and label, and the default mark is put on the combined item afterwards.
  VEXCertItem oldCert =
      vexp12items::makeCertItem(leafFor(oldKey.get(), "old", 30), VEXString("old"), VEXStoreItem::kTrusted);
  VEXKeyCertItem old(vexp12items::makeKeyItem(p12test::epkiOf(oldKey.get(), kPw), oldCert.getIndex().publicKey,
                                              VEXString("old"), 0),
                     oldCert);
  old.setFlags(VEXStoreItem::kTrusted | VEXStoreItem::kDefault);
  ASSERT_TRUE(storeOf(h)->insertItem(old));
  // Checked beforehand, because the later finding that "old" is no longer the default would mean
  // nothing if it had never been.
  ASSERT_TRUE(keyCert(h, "old")->isDefault());

  ASSERT_EQ(receive(h, leafFor(pki_->aKey.get(), "a", 31), true), 0);
  EXPECT_TRUE(keyCert(h, "reqA")->isDefault());
  EXPECT_FALSE(keyCert(h, "old")->isDefault());
  // Without the flag the default stays where it is.
  ASSERT_EQ(receive(h, leafFor(pki_->bKey.get(), "b", 32), false), 0);
  EXPECT_FALSE(keyCert(h, "reqB")->isDefault());
  EXPECT_TRUE(keyCert(h, "reqA")->isDefault());
  // The index for defaults must agree with the flag on the item: after the second receive it still
  // leads to reqA.
  std::unique_ptr<VEXKeyCertItem> def(
      storeOf(h)->getFirstItem(VEXDataStore::KEYCERT_MINDEX_DEFAULT, VEXBuffer()));
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->getLabelAsString().str(), "reqA");
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_P(ReceiveNative, ACopyOfTheCertificateGivesWayToTheMergedItem) {
  VEXKM_DB_HANDLE h = prepared();
  ASSERT_NE(h, 0u);
  VEXBuffer leaf = leafFor(pki_->aKey.get(), "a", 33);
  // Inserted directly, without trust and under another label. The native database holds one copy
  // of a certificate, so the merged item can get in only if this one goes in the same receive.
  ASSERT_TRUE(storeOf(h)->insertItem(vexp12items::makeCertItem(leaf, VEXString("copy"), 0)));
  ASSERT_EQ(receive(h, leaf, false), 0);
  EXPECT_EQ(certItem(h, "copy"), nullptr);
  EXPECT_NE(keyCert(h, "reqA"), nullptr);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

// The earlier default item makes the receive touch several items: the request goes, the new item
// comes and the old one loses its default mark. A half-done change would show in one of the checks
// in the loop.
TEST_P(ReceiveNative, AWriteFailingAtAnyPointLeavesTheFilesByteForByte) {
  VEXKM_DB_HANDLE h = prepared();
  ASSERT_NE(h, 0u);
  Pkey oldKey = p12test::makeKey(false);
  VEXCertItem oldCert =
      vexp12items::makeCertItem(leafFor(oldKey.get(), "old", 40), VEXString("old"), VEXStoreItem::kTrusted);
  VEXKeyCertItem old(vexp12items::makeKeyItem(p12test::epkiOf(oldKey.get(), kPw), oldCert.getIndex().publicKey,
                                              VEXString("old"), 0),
                     oldCert);
  old.setFlags(VEXStoreItem::kTrusted | VEXStoreItem::kDefault);
  ASSERT_TRUE(storeOf(h)->insertItem(old));
  VEXBuffer leaf = leafFor(pki_->aKey.get(), "a", 41);
  // The n-th write, sync or truncate of the receive fails, for n = 1, 2, ...
  // until the receive needs fewer than n and succeeds.
  int n = 1;
  // If the receive needed three such operations, n = 1, 2 and 3 would fail and n = 4 would succeed
  // and end the loop. The bound of 400 keeps a receive that never succeeds from looping on;
  // reaching it fails the check after the loop.
  for (; n < 400; ++n) {
    SCOPED_TRACE(n);
    auto before = snapshot(dir.path());
    faultvfs::failAt(n);
    int rc = receive(h, leaf, true);
    // Whether the fault fired is read before disarming it, and it is disarmed before the checks so
    // that they run without injected failures.
    bool fired = faultvfs::fired() != 0;
    faultvfs::failAt(0);
    if (!fired) {
      ASSERT_EQ(rc, 0);
      break;
    }
    ASSERT_NE(rc, 0);
    ASSERT_EQ(snapshot(dir.path()), before);
    ASSERT_EQ(requestLabels(h), (std::vector<std::string>{"reqA", "reqB"}));
    // Looks at the open store as well as the files: the old default must be back in the same
    // handle, which the next round uses again.
    ASSERT_TRUE(keyCert(h, "old")->isDefault());
  }
  EXPECT_GT(n, 1) << "the receive writes something";
  EXPECT_LT(n, 400);
  // The round that succeeds uses the handle that has been through all the failures, so this also
  // shows that they left it usable.
  EXPECT_TRUE(keyCert(h, "reqA")->isDefault());
  EXPECT_FALSE(keyCert(h, "old")->isDefault());
  EXPECT_EQ(requestLabels(h), (std::vector<std::string>{"reqB"}));
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, ReceiveNative, ::testing::Values(VEXKM_DBTYPE_NATIVE),
                         [](const ::testing::TestParamInfo<int>&) { return std::string("native"); });

using ReceivePkcs12 = ReceiveCert;

TEST_P(ReceivePkcs12, AFailedWriteLeavesFileAndStoreAsTheyWere) {
  VEXKM_DB_HANDLE h = prepared();
  ASSERT_NE(h, 0u);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  ASSERT_EQ(VEXKM_OpenKeyDb2(path().c_str(), kPw, &h), 0);
  // Another writer commits first: this handle's next write cannot replace a
  // file it has not read.
  VEXKM_DB_HANDLE other = 0;
  // Both handles have now read the same version of the file. The store through "other" replaces
  // it, leaving h with an outdated view.
  ASSERT_EQ(VEXKM_OpenKeyDb2(path().c_str(), kPw, &other), 0);
  Pkey k = p12test::makeKey(true);
  ASSERT_EQ(storeCA(other, der(issue(k.get(), "Another Root", nullptr, nullptr, true, 50)), "another"), 0);
  // Taken after the other writer's commit, so the comparison below also shows that its new root is
  // not overwritten.
  auto before = snapshot(dir.path());
  EXPECT_NE(receive(h, leafFor(pki_->aKey.get(), "a", 51), false), 0);
  EXPECT_EQ(snapshot(dir.path()), before);
  // The merge is undone in the open store too: the request is still there.
  EXPECT_EQ(requestLabels(h), (std::vector<std::string>{"reqA", "reqB"}));
  EXPECT_EQ(keyCert(h, "reqA"), nullptr);
  EXPECT_EQ(VEXKM_CloseKeyDb(other), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_P(ReceivePkcs12, AWriteFailingAtAnyPointLeavesTheFileByteForByte) {
  VEXKM_DB_HANDLE h = prepared();
  ASSERT_NE(h, 0u);
  // A copy of the certificate makes the receive a change of several items.
  VEXBuffer leaf = leafFor(pki_->aKey.get(), "a", 52);
  ASSERT_EQ(storeCA(h, leaf, "copy"), 0);
  int n = 1;
  for (; n < 20; ++n) {
    SCOPED_TRACE(n);
    auto before = snapshot(dir.path());
    // The count is cleared before the countdown is armed, so that a non-zero value belongs to this
    // round.
    g_renameFired = 0;
    g_renameCountdown = n;
    int rc = receive(h, leaf, false);
    g_renameCountdown = 0;
    // No failure fired, so the receive used fewer than n renames and must have succeeded.
    if (g_renameFired == 0) {
      ASSERT_EQ(rc, 0);
      break;
    }
    ASSERT_NE(rc, 0);
    ASSERT_EQ(snapshot(dir.path()), before);
    ASSERT_EQ(requestLabels(h), (std::vector<std::string>{"reqA", "reqB"}));
    // The copy is removed as part of the receive, so after a failure it has to be present again
    // beside the request.
    ASSERT_NE(certItem(h, "copy"), nullptr);
  }
  // The receive renames once: n = 1 hits that rename and fails, n = 2 is never reached and the
  // receive succeeds. A result of 3 would mean two versions were written, with a half-done state
  // between them.
  EXPECT_EQ(n, 2) << "the receive is one new version of the file";
  EXPECT_EQ(certItem(h, "copy"), nullptr);
  EXPECT_NE(keyCert(h, "reqA"), nullptr);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  // Reopening shows that the successful round reached the file and not just the open store.
  ASSERT_EQ(VEXKM_OpenKeyDb2(path().c_str(), kPw, &h), 0);
  EXPECT_EQ(requestLabels(h), (std::vector<std::string>{"reqB"}));
  EXPECT_NE(keyCert(h, "reqA"), nullptr);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, ReceivePkcs12, ::testing::Values(VEXKM_DBTYPE_PKCS12),
                         [](const ::testing::TestParamInfo<int>&) { return std::string("pkcs12"); });

// ------------------------------------------------------------ StoreCACert

class StoreCACert : public ReceiveCert {};

// Works through the fixture of the receive tests, inherited for its PKI, database helpers and type
// parameter.
TEST_P(StoreCACert, TrustOutcomes) {
  Pkey otherRootKey = p12test::makeKey(false);
  X509Ptr otherRoot = issue(otherRootKey.get(), "Untrusted Root", nullptr, nullptr, true, 60);
  Pkey intKey = p12test::makeKey(true);
  VEXBuffer badSig = der(issue(otherRootKey.get(), "Damaged Root", nullptr, nullptr, true, 61));
  // A certificate's DER ends with its signature bits, so flipping the last one leaves a
  // certificate that still parses but whose signature no longer verifies.
  badSig.data()[badSig.length() - 1] ^= 0x01;
  struct Case {
    const char* label;
    VEXBuffer cert;
    bool trusted;  // a PKCS#12 file keeps no trust: there every item reads trusted
  };
  std::vector<Case> cases = {
      {"self-signed", der(pki_->root), true},
      {"chained to trusted", der(issue(intKey.get(), "Int A", pki_->root.get(), pki_->rootKey.get(), true, 62)),
       true},
      {"chained to untrusted",
       der(issue(intKey.get(), "Int B", otherRoot.get(), otherRootKey.get(), true, 63)), false},
      {"bad signature", badSig, false},
  };
  VEXKM_DB_HANDLE h = create();
  ASSERT_NE(h, 0u);
  // The untrusted root is in the database, as chain material only.
  VEXCertItem untrustedRoot = vexp12items::makeCertItem(der(otherRoot), VEXString("untrusted root"), 0);
  ASSERT_TRUE(storeOf(h)->insertItem(untrustedRoot));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Storing succeeds in all four cases; a certificate that does not validate is kept without
    // trust rather than refused.
    ASSERT_EQ(storeCA(h, c.cert, c.label), 0);
    std::unique_ptr<VEXCertItem> item = certItem(h, c.label);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getCertificateDER(), c.cert);
    // For "bad signature" this expects false on the native database and true on PKCS#12, where the
    // second operand decides.
    EXPECT_EQ(item->isTrusted(), c.trusted || !native());
  }
  // With strict set the validation's failure is the result, and nothing is stored.
  VEXBuffer untrustedInt = der(issue(intKey.get(), "Int C", otherRoot.get(), otherRootKey.get(), true, 64));
  if (native()) {
    EXPECT_EQ(KMCMS_StoreCACertX(h, untrustedInt.data(), static_cast<uint32_t>(untrustedInt.length()), "strict", 1),
              VEXKM_ERR_CERT_ROOT_NOT_TRUSTED);
    EXPECT_EQ(certItem(h, "strict"), nullptr);
  }
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_P(StoreCACert, RefusalsStoreNothing) {
  VEXKM_DB_HANDLE h = create();
  ASSERT_NE(h, 0u);
  ASSERT_EQ(storeCA(h, der(pki_->root), "root"), 0);
  Pkey ecExplicit = explicitCurveKey();
  ASSERT_NE(ecExplicit, nullptr);
  VEXBuffer explicitRoot = der(issue(ecExplicit.get(), "Explicit", nullptr, nullptr, true, 70));
  Pkey ecNamed = p12test::makeKey(false);
  VEXBuffer namedRoot = der(issue(ecNamed.get(), "Named", nullptr, nullptr, true, 71));
  // Taken before the refusals and compared before the named-curve root is stored, as that call is
  // meant to change the file.
  auto before = snapshot(dir.path());
  // The same certificate under a second label is refused by the label only.
  EXPECT_EQ(storeCA(h, der(pki_->root), "root"), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  EXPECT_EQ(storeCA(h, explicitRoot, "explicit"), VEXKM_ERR_ASN);
  EXPECT_EQ(storeCA(h, der(pki_->root), ""), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(storeCA(h, der(pki_->root), nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(storeCA(h, VEXBuffer(), "empty"), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_StoreCACert(0, der(pki_->root).data(), 10, "x"), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(VEXKM_StoreCACert(h + 1000, der(pki_->root).data(), 10, "x"), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_EQ(vexkmtest::keyLabels(h), (std::vector<std::string>{"root"}));
  // A named-curve EC key passes the same rule.
  EXPECT_EQ(storeCA(h, namedRoot, "named"), 0);
  // The same certificate under a new label passes this function's checks;
  // the native database keeps one copy of a certificate and refuses it
  // itself.
  EXPECT_EQ(storeCA(h, der(pki_->root), "root again"),
            native() ? VEXKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE : 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_P(StoreCACert, EveryStoreDropsTheCachedValidationManager) {
  VEXKM_DB_HANDLE h = create();
  ASSERT_NE(h, 0u);
  VEXBuffer leaf = leafFor(pki_->aKey.get(), "leaf", 80);
  // Goes directly into the store, so storeCA is not involved until the root arrives below.
  ASSERT_TRUE(storeOf(h)->insertItem(vexp12items::makeCertItem(leaf, VEXString("leaf"), 0)));
  unsigned char valid = 7;
  // Besides showing that the leaf has no anchor, this call makes the entry build its validation
  // manager; the failed validation leaves it cached for the next check.
  EXPECT_NE(VEXKM_ValidateCert(h, "leaf", &valid), 0) << "no anchor yet";
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  ASSERT_NE(e->valMgrRef(), nullptr);
  ASSERT_EQ(storeCA(h, der(pki_->root), "root"), 0);
  // A manager kept from before the store would not know the new root. The next validation has to
  // build one from the present contents, and then finds the anchor.
  EXPECT_EQ(e->valMgrRef(), nullptr);
  EXPECT_EQ(VEXKM_ValidateCert(h, "leaf", &valid), 0) << "the new root is seen";
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreCACert, ::testing::Values(VEXKM_DBTYPE_NATIVE, VEXKM_DBTYPE_PKCS12),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == VEXKM_DBTYPE_NATIVE ? "native" : "pkcs12");
                         });

// ------------------------------------------------------------------ tokens

// SoftHSM2's module where the distribution puts it; empty when not installed.
std::string softhsmModule() {
  for (const char* p : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"})
    if (std::filesystem::exists(p)) return p;
  return {};
}

TEST(TokenStore, CACertificatesGoOnTheTokenAndReceiveFindsNoRequest) {
  const std::string module = softhsmModule();
  if (module.empty()) GTEST_SKIP() << "SoftHSM2 is not installed";
  ASSERT_EQ(VEXKM_Init(), 0);
  vexkmtest::TempDir dir;
  std::filesystem::create_directories(dir.file("tokens"));
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // tool reads the file.
  std::ofstream(dir.file("softhsm2.conf")) << "directories.tokendir = " << dir.file("tokens")
                                            << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  // Has to come before both the tool and the open: the child process inherits the variable, and
  // the module loaded into this process reads it to find the same token directory.
  setenv("SOFTHSM2_CONF", dir.file("softhsm2.conf").c_str(), 1);
  ASSERT_EQ(0, std::system(("softhsm2-util --init-token --free --label recv --so-pin 12345678 --pin 2468 >" +
                            dir.file("tools.log") + " 2>&1")
                               .c_str()));
  VEXKM_OpenKeyDbInfo info{};
  info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  info.keyDb.moduleName = module.c_str();
  info.keyDb.tokenLabel = "recv";
  info.password = "2468";
  // Asks for write access, which storing the certificate needs.
  info.openMode = "rw";
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OpenKeyDbX2(&info, &h), 0);
  Pkey rootKey = p12test::makeKey(false);
  X509Ptr root = issue(rootKey.get(), "Token Root", nullptr, nullptr, true, 90);
  ASSERT_EQ(storeCA(h, der(root), "token root"), 0);
  std::unique_ptr<VEXCertItem> stored = certItem(h, "token root");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->getCertificateDER(), der(root));
  EXPECT_EQ(storeCA(h, der(root), "token root"), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  // A token keeps no requests (and no trust marks, so the leaf does not
  // validate either): the receive is refused and the token keeps what it had.
  Pkey leafKey = p12test::makeKey(false);
  VEXBuffer leaf = der(issue(leafKey.get(), "leaf", root.get(), rootKey.get(), false, 91));
  // Asks for the default flag too, so a receive that went wrong could leave more than one trace.
  EXPECT_NE(receive(h, leaf, true), 0);
  // The importers' way in reports "no pending request" by its number.
  EXPECT_EQ(vexkmtest::errorOf([&] { KMCMS_ReceiveCert_ByDataStore(*storeOf(h), *asn1Of(leaf), 1); }),
            VEXErr::DB_TABLE_CORRUPT);
  // After the duplicate store and both refused receives, the one root is still all that is listed.
  EXPECT_EQ(vexkmtest::keyLabels(h), (std::vector<std::string>{"token root"}));
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

}  // namespace
