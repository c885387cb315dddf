// Insertion of default CA sets into a store: validity skips at a fixed clock,
// duplicates, the stop on a label already used by another certificate, the
// failures that skip a row and those that end the set, PKCS#12 batching, and
// the compiled-in sets themselves.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmguard.h"
#include "vexkmtrustca.h"
#include "vextrace.h"

namespace {

using Bytes = std::vector<unsigned char>;

// 2024-06-01T00:00:00Z
constexpr time_t kNow = 1717200000;
constexpr time_t kDay = 86400;

// Lets unique_ptr release the OpenSSL object on each way out, including the exceptions that
// makeCert throws.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// A self-signed certificate valid from notBefore to notAfter.
Bytes makeCert(const char* cn, long serial, time_t notBefore, time_t notAfter) {
  // Made on the first call and shared by every later certificate, which saves a key generation
  // each time. Certificates therefore differ in name, serial, dates and signature, not in key. The
  // ECDSA signature is random, so equal arguments still give different bytes: a test that compares
  // certificates must keep the bytes it made and not build them again.
  static std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, X509Free> x(X509_new());
  if (!key || !x) throw std::runtime_error("openssl");
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  ASN1_TIME_set(X509_getm_notBefore(x.get()), notBefore);
  ASN1_TIME_set(X509_getm_notAfter(x.get()), notAfter);
  // Points into the certificate and must not be freed. The name has to be complete before it is
  // set as issuer, because that call copies it; subject and issuer are then equal, as a
  // self-signed certificate needs.
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_set_pubkey(x.get(), key.get());
  // Signing comes last because the signature covers the fields set above; changing one of them
  // afterwards would make it wrong.
  if (X509_sign(x.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("sign");
  // With a null pointer i2d_X509 allocates the buffer itself, and the caller has to release it
  // with OPENSSL_free once the bytes are copied.
  unsigned char* der = nullptr;
  int n = i2d_X509(x.get(), &der);
  if (n <= 0) throw std::runtime_error("encode");
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// Valid for ten days on either side of kNow, so it suits tests that pass the fixed clock and not
// those that use the system clock.
Bytes validCert(const char* cn, long serial) { return makeCert(cn, serial, kNow - 10 * kDay, kNow + 10 * kDay); }

// A store in memory that behaves as a key store does: a second item under a
// used label is refused with the duplicate-label failure. Failures can be
// planted per label; every call is logged in order.
class FakeStore : public TrustCAStore {
 public:
  // The call is logged before anything can fail, so the log holds attempts, not successes. A
  // planted failure comes before the label check and before storing, so the item is not kept.
  void insertTrustedCert(const char* label, const unsigned char* der, size_t len) override {
    log.push_back(std::string("insert:") + label);
    auto f = failures.find(label);
    // The planted function is expected to throw; if it returned, the insertion would go on as
    // usual.
    if (f != failures.end()) f->second();
    if (items.count(label) != 0)
      throw VEXDBException(__FILE__, __LINE__, VEXErr::DB_DUPLICATE_LABEL, "label in use");
    items[label] = Bytes(der, der + len);
  }
  std::optional<Bytes> certificateByLabel(const char* label) override {
    // Counted before the planted failure, so a lookup that throws still shows in the count.
    ++lookups;
    if (lookupFails) throw VEXDBException(__FILE__, __LINE__, VEXErr::DB_READ, "read");
    auto it = items.find(label);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  // True means that this call switched the flag off and that the caller owes a
  // resumeCommitOnChange. For a store that is not PKCS#12, or whose flag was already off, it
  // changes nothing and returns false.
  bool suspendCommitOnChange() override {
    log.push_back("suspend");
    if (!pkcs12 || !commitOnChange) return false;
    commitOnChange = false;
    return true;
  }
  void resumeCommitOnChange() override {
    log.push_back("resume");
    // The flag is restored and the commit counted before the planted failure, so both can be
    // observed even when the commit throws.
    commitOnChange = true;
    ++commits;
    if (commitFails) throw VEXDBException(__FILE__, __LINE__, VEXErr::DB_WRITE, "write");
  }

  // Tests also write here directly to prepare a label that is in use; such items leave no trace in
  // the log.
  std::map<std::string, Bytes> items;
  std::map<std::string, std::function<void()>> failures;
  std::vector<std::string> log;
  bool pkcs12 = false;
  bool commitOnChange = true;
  bool commitFails = false;
  bool lookupFails = false;
  int commits = 0;
  int lookups = 0;
};

// A table of rows over certificates the test owns.
class Table {
 public:
  // Rows hold raw pointers to the label text and the certificate bytes, so both live in separately
  // allocated objects whose addresses stay the same while the vectors grow. Short labels kept
  // directly in a vector of strings would move and leave earlier rows dangling.
  Table& add(const std::string& label, Bytes der) {
    labels_.push_back(std::make_unique<std::string>(label));
    ders_.push_back(std::make_unique<Bytes>(std::move(der)));
    const Bytes& d = *ders_.back();
    // Empty data becomes a null pointer with length 0, which is how a row without a certificate is
    // expressed.
    rows_.push_back({d.empty() ? nullptr : d.data(), static_cast<uint32_t>(d.size()), labels_.back()->c_str(),
                     DefaultCAForm::DER, static_cast<uint32_t>(d.size()), "", "", ""});
    return *this;
  }
  Table& absent(const std::string& label) { return add(label, {}); }
  // A view into this table: the table must outlive it, and adding a row afterwards can move the
  // rows and invalidate it. Fill the table first, then call options.
  std::span<const DefaultCARow> rows() const { return rows_; }
  const Bytes& der(size_t i) const { return *ders_[i]; }

 private:
  std::vector<std::unique_ptr<std::string>> labels_;
  std::vector<std::unique_ptr<Bytes>> ders_;
  std::vector<DefaultCARow> rows_;
};

// Each test writes the trace to its own file and reads back the information
// lines of this unit.
class TrustCAInsert : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name into this array, so it cannot be a pointer to a literal.
    char tmpl[] = "/tmp/trustca_insert_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    traceFile_ = (dir_ / "trace.log").string();
    ASSERT_TRUE(VEXTrace::s_defaultTracePtr->turnOn(0, 0x80, 0xFFFFFFFFu, traceFile_.c_str(),
                                                    VEXTrace::kDefaultFileSize, 1));
  }
  void TearDown() override {
    // The trace object is shared by the whole process, so it has to be off before the next test,
    // and before the directory with its file is deleted.
    VEXTrace::s_defaultTracePtr->turnOff();
    std::filesystem::remove_all(dir_);
  }

  // Only borrows the rows, so the tables must live as long as the result is used. Without a second
  // table, set 2 is an empty list and not the compiled-in one.
  TrustCAOptions options(const Table& set1, const Table* set2 = nullptr, time_t now = kNow) const {
    TrustCAOptions o;
    o.set1 = set1.rows();
    o.set2 = set2 != nullptr ? set2->rows() : std::span<const DefaultCARow>();
    // Captured by value because the function outlives this call's parameter.
    o.now = [now] { return now; };
    return o;
  }

  // Trace texts written by the default-CA unit, in order.
  std::vector<std::string> traceTexts() const {
    // The file is read from its start on each call, so the result covers everything since SetUp.
    // Counts add up over several runs within one test.
    std::ifstream in(traceFile_);
    std::vector<std::string> out;
    std::string line;
    const std::string marker = "./vexkmlib/src/vexkmtrustca:";
    while (std::getline(in, line)) {
      size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      // The search starts at the marker, which has no blank in it, so what stands between its
      // colon and the next blank is dropped and the message remains. A line without such a blank
      // counts as an empty message.
      size_t text = line.find(' ', at);
      out.push_back(text == std::string::npos ? "" : line.substr(text + 1));
    }
    return out;
  }
  int countTrace(const std::string& text) const {
    int n = 0;
    // Whole messages are compared, so a count for "expired:a" does not include "expired:after".
    for (const auto& t : traceTexts()) n += (t == text);
    return n;
  }
  // Needed for lines that traceTexts leaves out, such as the exit line, which does not carry the
  // marker.
  std::string traceAll() const {
    std::ifstream in(traceFile_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path dir_;
  std::string traceFile_;
};

TEST_F(TrustCAInsert, SetNumberOutsideOneAndTwoIsAParameterErrorAndTouchesNothing) {
  Table t;
  t.add("a", validCert("a", 1));
  for (int set : {0, 3, -1, 42}) {
    FakeStore store;
    // As a PKCS#12 store it would log a suspend as soon as batching began. The empty log thus
    // shows that the set number is checked before the store is touched.
    store.pkcs12 = true;
    EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, set, options(t, &t)), VEXKM_ERR_PARAMETER) << set;
    EXPECT_TRUE(store.items.empty());
    EXPECT_TRUE(store.log.empty());
  }
}

TEST_F(TrustCAInsert, EachSetNumberSelectsItsOwnTable) {
  Table one, two;
  one.add("one-a", validCert("one-a", 1)).add("one-b", validCert("one-b", 2));
  two.add("two-a", validCert("two-a", 3));
  FakeStore s1, s2;
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(s1, kDefaultCASet1, options(one, &two)), 0);
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(s2, kDefaultCASet2, options(one, &two)), 0);
  ASSERT_EQ(s1.items.size(), 2u);
  EXPECT_EQ(s1.items["one-a"], one.der(0));
  EXPECT_EQ(s1.items["one-b"], one.der(1));
  ASSERT_EQ(s2.items.size(), 1u);
  EXPECT_EQ(s2.items["two-a"], two.der(0));
}

TEST_F(TrustCAInsert, EntryAndExitAreTraced) {
  Table t;
  FakeStore store;
  // An empty set is a success, and entry and exit are traced for it as well.
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), 0);
  std::string all = traceAll();
  EXPECT_NE(all.find("80000000 ./vexkmlib/src/vexkmtrustca:"), std::string::npos);
  EXPECT_NE(all.find("40000000 -:0 KMCMS_InsertDefaultTrustCACert()"), std::string::npos);
}

// Validity at the fixed clock: inside (boundaries included) is inserted,
// outside is skipped with "expired:<label>" and the set goes on.
TEST_F(TrustCAInsert, CertificatesOutsideTheirValidityAreSkippedAndTheSetGoesOn) {
  struct Case {
    const char* label;
    time_t from, to;
    bool inserted;
  } cases[] = {
      {"inside", kNow - kDay, kNow + kDay, true},
      {"expired", kNow - 20 * kDay, kNow - kDay, false},
      {"not-yet-valid", kNow + kDay, kNow + 20 * kDay, false},
      {"ends-now", kNow - kDay, kNow, true},
      {"starts-now", kNow, kNow + kDay, true},
      {"ended-a-second-ago", kNow - kDay, kNow - 1, false},
      {"starts-in-a-second", kNow + 1, kNow + kDay, false},
  };
  Table t;
  long serial = 1;
  // The label serves as common name, row label and store key, so one string identifies the case
  // throughout.
  for (const Case& c : cases) t.add(c.label, makeCert(c.label, serial++, c.from, c.to));
  FakeStore store;
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(store.items.count(c.label), c.inserted ? 1u : 0u);
    // The message is the same on both sides of the validity period: a certificate that has not
    // started yet is also traced as "expired:".
    EXPECT_EQ(countTrace(std::string("expired:") + c.label), c.inserted ? 0 : 1);
  }
}

TEST_F(TrustCAInsert, InsertingTheSameSetTwiceSucceedsBothTimesAndIgnoresTheDuplicates) {
  Table t;
  t.add("a", validCert("a", 1))
      .add("old", makeCert("old", 2, kNow - 30 * kDay, kNow - kDay))
      .add("b", validCert("b", 3));
  FakeStore store;
  ASSERT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), 0);
  auto first = store.items;
  EXPECT_EQ(countTrace("Ignoring a duplicate CA Cert"), 0);
  // The second run still tries to insert. The store refuses the label, the item under it is
  // fetched, and equal bytes make the refusal harmless.
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), 0);
  EXPECT_EQ(store.items, first);
  // One for every certificate inside its validity; the expired one is skipped
  // before the store is asked.
  EXPECT_EQ(countTrace("Ignoring a duplicate CA Cert"), 2);
  // One for each run, because the trace file covers both.
  EXPECT_EQ(countTrace("expired:old"), 2);
  EXPECT_EQ(countTrace("invalid:a"), 0);
}

TEST_F(TrustCAInsert, ADifferentCertificateUnderARowLabelEndsTheSetWithDuplicateLabel) {
  Table t;
  t.add("first", validCert("first", 1))
      .add("Thawte Primary Root CA", validCert("thawte", 2))
      .add("after", validCert("after", 3));
  FakeStore store;
  // Placed in the store directly under the row's label but with other contents, so the lookup
  // after the refusal finds different bytes.
  store.items["Thawte Primary Root CA"] = validCert("someone else", 99);
  Bytes foreign = store.items["Thawte Primary Root CA"];
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  EXPECT_EQ(store.items.count("first"), 1u);  // rows before it stay
  EXPECT_EQ(store.items.count("after"), 0u);  // rows after it are not reached
  EXPECT_EQ(store.items["Thawte Primary Root CA"], foreign);
  // This ending is traced as "invalid:", while a duplicate of the same certificate gets its own
  // message and no "invalid:" line.
  EXPECT_EQ(countTrace("invalid:Thawte Primary Root CA"), 1);
  EXPECT_EQ(countTrace("Ignoring a duplicate CA Cert"), 0);
}

TEST_F(TrustCAInsert, AFailingLookUpAfterADuplicateKeepsTheDuplicateFailure) {
  Table t;
  t.add("a", validCert("a", 1));
  FakeStore store;
  store.items["a"] = t.der(0);
  store.lookupFails = true;
  // The stored certificate is in fact the same one, but without a successful lookup that cannot be
  // known. The result is the original duplicate code, not the read failure of the lookup, and the
  // single lookup shows that it is not repeated.
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  EXPECT_EQ(store.lookups, 1);
}

// A store failure that maps to the validation code skips its row; any other
// code ends the set with that code.
TEST_F(TrustCAInsert, StoreFailuresEitherSkipTheRowOrEndTheSet) {
  // Each kind of exception has its own mapping: an integer is returned as it is, so 77 stays 77, a
  // CodeError gives the code it carries, bad_alloc the memory code, and an exception with no
  // mapping the unknown code. For the validation case the set itself still returns 0.
  struct Case {
    const char* name;
    std::function<void()> fail;
    int expected;  // result of the set
    bool goesOn;
  } cases[] = {
      {"validation", [] { throw VEXVALException(__FILE__, __LINE__, VEXErr::VALIDATION_GENERAL); }, 0, true},
      {"write", [] { throw VEXDBException(__FILE__, __LINE__, VEXErr::DB_WRITE); }, VEXKM_ERR_DATABASE_WRITE, false},
      {"memory", [] { throw std::bad_alloc(); }, VEXKM_ERR_MEMORY_ALLOCATE, false},
      {"integer", [] { throw 77; }, 77, false},
      {"library code", [] { throw vexkm::CodeError(VEXKM_ERR_DATABASE_CORRUPTION); }, VEXKM_ERR_DATABASE_CORRUPTION,
       false},
      {"other", [] { throw std::runtime_error("x"); }, VEXKM_ERR_UNKNOWN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    t.add("before", validCert("before", 1)).add("failing", validCert("failing", 2)).add("after", validCert("after", 3));
    FakeStore store;
    store.failures["failing"] = c.fail;
    // The failing row stands in the middle, so "before" shows that earlier rows are kept and
    // "after" shows whether the loop went on.
    EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), c.expected);
    EXPECT_EQ(store.items.count("before"), 1u);
    EXPECT_EQ(store.items.count("failing"), 0u);
    EXPECT_EQ(store.items.count("after"), c.goesOn ? 1u : 0u);
  }
}

TEST_F(TrustCAInsert, AValidationFailureIsTracedAsInvalid) {
  Table t;
  t.add("bad", validCert("bad", 1));
  FakeStore store;
  store.failures["bad"] = [] { throw VEXVALException(__FILE__, __LINE__, VEXErr::VALIDATION_GENERAL); };
  // The single insert returns the validation code to its caller; turning it into a skip is the
  // work of the set function.
  EXPECT_EQ(KMCMS_InsertCACertToKeyDb(store, t.der(0).data(), static_cast<uint32_t>(t.der(0).size()), "bad", kNow),
            VEXKM_ERR_VALIDATION);
  EXPECT_EQ(countTrace("invalid:bad"), 1);
}

TEST_F(TrustCAInsert, ARowThatDoesNotDecodeEndsTheSetWithTheDecodeFailure) {
  Bytes broken = validCert("broken", 2);
  // Half of the encoding is left, so the length in its header reaches beyond the data.
  broken.resize(broken.size() / 2);
  Bytes garbage = {0x01, 0x02, 0x03};
  for (const Bytes& bad : {broken, garbage}) {
    Table t;
    t.add("before", validCert("before", 1)).add("broken", bad).add("after", validCert("after", 3));
    FakeStore store;
    // Unlike a certificate outside its validity, one that cannot be decoded is not skipped: the
    // set ends there and the rows after it are not tried.
    EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), VEXKM_ERR_ASN);
    EXPECT_EQ(store.items.count("before"), 1u);
    EXPECT_EQ(store.items.count("broken"), 0u);
    EXPECT_EQ(store.items.count("after"), 0u);
  }
  // Two, because the check stands after the loop and both rounds wrote to the same trace file.
  EXPECT_EQ(countTrace("invalid:broken"), 2);
}

TEST_F(TrustCAInsert, AbsentRowsAreSkippedWithATrace) {
  Table t;
  // Absent rows stand first and last, so skipping is tested before and after the row that has a
  // certificate.
  t.absent("missing").add("present", validCert("present", 1)).absent("also missing");
  FakeStore store;
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), 0);
  EXPECT_EQ(store.items.size(), 1u);
  EXPECT_EQ(store.items.count("present"), 1u);
  EXPECT_EQ(countTrace("absent:missing"), 1);
  EXPECT_EQ(countTrace("absent:also missing"), 1);
  // The row must not reach the store at all; an attempt that failed would also leave the item
  // count at 1.
  for (const auto& entry : store.log) EXPECT_NE(entry, "insert:missing");
}

// Two certificates back to back in one row: the first is inserted, with its
// own bytes only.
TEST_F(TrustCAInsert, ARowOfTwoCertificatesInsertsTheFirst) {
  Bytes first = validCert("first", 1);
  Bytes second = validCert("second", 2);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  Table t;
  t.add("pair", both);
  FakeStore store;
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), 0);
  EXPECT_EQ(store.items["pair"], first);
  // A second run recognises the same certificate.
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), 0);
  EXPECT_EQ(countTrace("Ignoring a duplicate CA Cert"), 1);
}

TEST_F(TrustCAInsert, APkcs12StoreIsCommittedOnceAfterTheWholeSet) {
  Table t;
  t.add("a", validCert("a", 1)).add("b", validCert("b", 2)).add("c", validCert("c", 3));
  FakeStore store;
  store.pkcs12 = true;
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), 0);
  EXPECT_EQ(store.commits, 1);
  EXPECT_TRUE(store.commitOnChange);
  // The order matters as much as the single commit: the flag goes off before the first insertion
  // and the write follows the last, so the file is not rewritten for each certificate.
  std::vector<std::string> expected = {"suspend", "insert:a", "insert:b", "insert:c", "resume"};
  EXPECT_EQ(store.log, expected);
}

TEST_F(TrustCAInsert, APkcs12StoreIsCommittedAlsoWhenTheSetEndsEarly) {
  Table t;
  t.add("a", validCert("a", 1)).add("b", validCert("b", 2)).add("c", validCert("c", 3));
  FakeStore store;
  store.pkcs12 = true;
  store.items["b"] = validCert("other", 9);
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  // The early end must not skip the resume. Otherwise "a" would stay unwritten and the store would
  // be left with commit-on-change off.
  EXPECT_EQ(store.commits, 1);
  EXPECT_TRUE(store.commitOnChange);
  EXPECT_EQ(store.log.back(), "resume");
  EXPECT_EQ(store.items.count("a"), 1u);
}

TEST_F(TrustCAInsert, AStoreWithoutCommitOnChangeIsLeftAsItWas) {
  Table t;
  t.add("a", validCert("a", 1));
  for (bool pkcs12 : {false, true}) {
    FakeStore store;
    store.pkcs12 = pkcs12;
    store.commitOnChange = !pkcs12;  // a PKCS#12 store with the flag already off
    bool before = store.commitOnChange;
    EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), 0);
    // In both rounds suspendCommitOnChange returns false, so no resume may follow. Calling it
    // anyway would switch on a flag that the owner of the store had turned off.
    EXPECT_EQ(store.commits, 0);
    EXPECT_EQ(store.commitOnChange, before);
  }
}

TEST_F(TrustCAInsert, AFailingFinalCommitIsReported) {
  Table t;
  t.add("a", validCert("a", 1));
  FakeStore store;
  store.pkcs12 = true;
  store.commitFails = true;
  // The insertions succeed here, so the code can only come from the commit at the end. A result of
  // 0 would hide that nothing was written.
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, options(t)), VEXKM_ERR_DATABASE_WRITE);
}

TEST_F(TrustCAInsert, SingleInsertMarksNothingForANullLabelOrEmptyData) {
  FakeStore store;
  Bytes der = validCert("x", 1);
  EXPECT_EQ(KMCMS_InsertCACertToKeyDb(store, der.data(), static_cast<uint32_t>(der.size()), nullptr, kNow),
            VEXKM_ERR_NULL_PARAMETER);
  // Missing data is reported as a decoding failure, whether the pointer is null or only the length
  // is 0; a null label has its own code.
  EXPECT_EQ(KMCMS_InsertCACertToKeyDb(store, nullptr, 0, "x", kNow), VEXKM_ERR_ASN);
  EXPECT_EQ(KMCMS_InsertCACertToKeyDb(store, der.data(), 0, "x", kNow), VEXKM_ERR_ASN);
  EXPECT_TRUE(store.items.empty());
}

TEST_F(TrustCAInsert, WithoutAnInjectedClockTheSystemClockDecides) {
  // The dates lie at least a day from the current time, so the moment at which the test runs does
  // not change the result.
  time_t now = std::time(nullptr);
  Table t;
  t.add("current", makeCert("current", 1, now - kDay, now + kDay))
      .add("past", makeCert("past", 2, now - 3 * kDay, now - 2 * kDay));
  TrustCAOptions o;
  o.set1 = t.rows();
  FakeStore store;
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, o), 0);
  EXPECT_EQ(store.items.count("current"), 1u);
  EXPECT_EQ(store.items.count("past"), 0u);
  // A second store, so that this insertion is a first one and not a duplicate of the item above.
  FakeStore single;
  EXPECT_EQ(KMCMS_InsertCACertToKeyDb(single, t.der(0).data(), static_cast<uint32_t>(t.der(0).size()), "current"), 0);
  EXPECT_EQ(single.items.count("current"), 1u);
}

// The compiled-in sets at fixed dates.
struct BuiltInCase {
  const char* name;
  int set;
  time_t now;
  std::vector<const char*> inserted;  // labels, in insertion order
  // Labels that must be traced once as "expired:", which includes certificates that are not valid
  // yet.
  std::vector<const char*> expired;
};

void PrintTo(const BuiltInCase& c, std::ostream* os) { *os << c.name; }

// TrustCAInsert already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in Test a second time and make its members ambiguous.
class TrustCAInsertBuiltIn : public TrustCAInsert, public ::testing::WithParamInterface<BuiltInCase> {};

TEST_P(TrustCAInsertBuiltIn, InsertsTheCarriedCertificatesValidAtTheDate) {
  const BuiltInCase& c = GetParam();
  // The row lists are left at their defaults, which selects the compiled-in sets; only the clock
  // is replaced.
  TrustCAOptions o;
  time_t now = c.now;
  o.now = [now] { return now; };
  FakeStore store;
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, c.set, o), 0);
  std::vector<std::string> inserts;
  for (const auto& e : store.log)
    if (e.rfind("insert:", 0) == 0) inserts.push_back(e.substr(7));
  std::vector<std::string> expected(c.inserted.begin(), c.inserted.end());
  // Compares attempts in row order, so a skipped certificate that was offered to the store after
  // all would fail here, as would a changed order.
  EXPECT_EQ(inserts, expected);
  for (const char* label : c.expired) EXPECT_EQ(countTrace(std::string("expired:") + label), 1) << label;
  // Every inserted item is the row's own certificate.
  std::span<const DefaultCARow> rows = c.set == 1 ? DefaultCASet1 : DefaultCASet2;
  for (const DefaultCARow& row : rows) {
    auto it = store.items.find(row.label);
    // Expired and absent rows have no item, so only inserted ones are compared.
    if (it != store.items.end()) {
      EXPECT_EQ(it->second, Bytes(row.der, row.der + row.derLength));
    }
  }
  // Absent rows are traced as such.
  for (const DefaultCARow& row : rows) {
    if (!row.present()) {
      EXPECT_EQ(countTrace(std::string("absent:") + row.label), 1) << row.label;
    }
  }
}

// The labels of set 1 that have a certificate, in row order. A certificate added to or removed
// from that set needs the same change here, because both the order and the count are checked.
const std::vector<const char*> kSet1Carried = {
    "Entrust.net Premium 2048 Secure Server CA",
    "Entrust Root Certification Authority - EC1",
    "Entrust Root Certification Authority - EV",
    "Entrust Root Certification Authority - G2",
    "VeriSign Class 3 Public Primary Certification Authority",
    "VeriSign Class 3 Public Primary Certification Authority - G2",
    "VeriSign Class 3 Public Primary Certification Authority - G3",
    "VeriSign Class 3 Public Primary Certification Authority - G5",
    "VeriSign Class 4 Public Primary Certification Authority - G3",
    "Thawte Primary Root CA",
    "Thawte Primary Root CA - G2 ECC",
};

// Works on its own copy and keeps the order of the rest. The text is compared, since equal labels
// may have different addresses. A label that is not in the list leaves it unchanged without
// notice.
std::vector<const char*> without(std::vector<const char*> v, const char* label) {
  std::erase_if(v, [label](const char* l) { return std::strcmp(l, label) == 0; });
  return v;
}

// The inserted list is complete for its date, the expired list need not be: in set1_2029 the EV
// root is in neither, yet inserting it would still fail the comparison. The chosen dates lie on
// different sides of an end or start of validity, so each case moves some labels from one list to
// the other.
INSTANTIATE_TEST_SUITE_P(
    Dates, TrustCAInsertBuiltIn,
    ::testing::Values(
        BuiltInCase{"set1_2024", 1, kNow, kSet1Carried, {}},
        // 2027-01-01: the Entrust EV root ended on 2026-11-27.
        BuiltInCase{"set1_2027", 1, 1798761600,
                    without(kSet1Carried, "Entrust Root Certification Authority - EV"),
                    {"Entrust Root Certification Authority - EV"}},
        // 2029-01-01: the VeriSign class 3 roots of 1996 and 1998 have ended too.
        BuiltInCase{"set1_2029", 1, 1861920000,
                    without(without(without(kSet1Carried, "Entrust Root Certification Authority - EV"),
                                    "VeriSign Class 3 Public Primary Certification Authority"),
                            "VeriSign Class 3 Public Primary Certification Authority - G2"),
                    {"VeriSign Class 3 Public Primary Certification Authority",
                     "VeriSign Class 3 Public Primary Certification Authority - G2"}},
        BuiltInCase{"set2_2024", 2, kNow,
                    {"DigiCert Global Root CA", "DigiCert Global Root G2", "DigiCert TLS RSA4096 Root G5",
                     "DigiCert TLS ECC P384 Root G5", "ISRG Root CA X1"},
                    {}},
        // 2020-06-01: the G5 roots (from 2021-01-15) are not valid yet.
        BuiltInCase{"set2_2020", 2, 1590969600,
                    {"DigiCert Global Root CA", "DigiCert Global Root G2", "ISRG Root CA X1"},
                    {"DigiCert TLS RSA4096 Root G5", "DigiCert TLS ECC P384 Root G5"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(TrustCAInsert, TheCompiledInSetTwiceIntoOneStoreIgnoresTheDuplicates) {
  TrustCAOptions o;
  o.now = [] { return kNow; };
  FakeStore store;
  ASSERT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, o), 0);
  EXPECT_EQ(KMCMS_InsertDefaultTrustCACert(store, 1, o), 0);
  // At kNow each of the 11 carried certificates is valid, so the second run meets 11 duplicates. A
  // higher count would mean that the first run had already met the same label twice.
  EXPECT_EQ(countTrace("Ignoring a duplicate CA Cert"), static_cast<int>(kSet1Carried.size()));
}

}  // namespace
