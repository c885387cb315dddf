// DH parameters, DSA parameters and secret keys kept in a key database
// (VEXKM_Insert*/VEXKM_Extract*) on each database kind that stores them: a
// native database, a PKCS#12 file and an in-memory PKCS#12 database.
// Parameters come from the openssl CLI and must read back as the same
// parameters by it; the placeholder certificate is checked with openssl
// x509; failures must leave the database as it was.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "keydb_util.h"
#include "pkcs12_testutil.h"
#include "vexdatastoreif.h"
#include "vexkm.h"
#include "vexkmdb.h"
#include "vexstoreitem.h"

namespace {

using p12test::run;

constexpr const char* kPassword = "Blob-secret-1";

// A failing command is recorded but does not end the test; the output is returned either way.
std::string mustRun(const std::vector<std::string>& args) {
  auto r = run(args);
  if (r.status != 0) {
    std::string cmd;
    for (const auto& a : args) cmd += a + " ";
    ADD_FAILURE() << cmd << ": " << r.output;
  }
  return r.output;
}

std::vector<unsigned char> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A block the library allocated, released with VEXKM_Free.
struct Block {
  // Null until an extract call fills it in, so a failed extract leaves nothing to release.
  unsigned char* data = nullptr;
  uint32_t length = 0;
  ~Block() {
    if (data != nullptr) {
      // Some blocks hold clear secret keys, so the bytes are overwritten before the memory is
      // given back. The null check also keeps memset away from a null pointer.
      std::memset(data, 0, length);
      VEXKM_Free(data);
    }
  }
  std::vector<unsigned char> bytes() const { return {data, data + length}; }
};

// Copies the labels into strings before the library's list is freed.
std::vector<std::string> labelsOf(VEXKM_DB_HANDLE h) {
  VEXKM_LabelList* list = nullptr;
  EXPECT_EQ(VEXKM_GetKeyDbLabelList(h, &list), 0);
  std::vector<std::string> out = keydbtest::labels(list);
  VEXKM_FreeLabelList(list);
  return out;
}

// Native and NativeFips differ here only in the type constant passed on creation; InMemory is the
// one kind without a file.
enum class Kind { Native, NativeFips, Pkcs12File, InMemory };

// The name becomes the last part of the test name, so it must be unique and made of letters,
// digits or underscores.
struct KindCase {
  const char* name;
  Kind kind;
};

class Blobs : public keydbtest::KeyDbTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  // Runs once for the suite, not per test, so the parameters are generated a single time. The PEM
  // files feed openssl's own text output, and the DER files are what the tests insert.
  static void SetUpTestSuite() {
    params_ = new keydbtest::TempDir;
    const std::string d = params_->path();
    mustRun({"openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe3072",
             "-out", d + "/dh.pem"});
    mustRun({"openssl", "dhparam", "-in", d + "/dh.pem", "-outform", "DER", "-out", d + "/dh.der"});
    // Kept as PEM only: it is the reference for the group the library picks by itself when no data
    // is given.
    mustRun({"openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe2048",
             "-out", d + "/ffdhe2048.pem"});
    mustRun({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt",
             "dsa_paramgen_bits:1024", "-out", d + "/dsa.pem"});
    mustRun({"openssl", "dsaparam", "-in", d + "/dsa.pem", "-outform", "DER", "-out", d + "/dsa.der"});
  }
  // Deletes the directory object once the last test of the suite is done.
  static void TearDownTestSuite() {
    delete params_;
    params_ = nullptr;
  }
  static std::string param(const std::string& n) { return params_->file(n); }
  static std::vector<unsigned char> paramDer(const std::string& n) {
    return bytesOf(keydbtest::readFile(param(n)));
  }

  // The base SetUp comes first, and open then creates a new database for each test. A handle of 0
  // stands for no database, so the test stops there.
  void SetUp() override {
    KeyDbTest::SetUp();
    h_ = open();
    ASSERT_NE(h_, 0u);
  }
  void TearDown() override {
    if (h_ != 0) VEXKM_CloseKeyDb(h_);
  }

  // The in-memory kind also gets a name here, but open and reopen do not use it.
  std::string file() const {
    return GetParam().kind == Kind::Pkcs12File ? dir.file("blobs.p12") : dir.file("blobs.kdb");
  }
  // Creates a new, empty database of the kind under test; opening an existing file is done by
  // reopen.
  VEXKM_DB_HANDLE open() {
    VEXKM_DB_HANDLE h = 0;
    // Starts as a failure, so a kind without a case in the switch cannot pass for a success.
    int rc = -1;
    switch (GetParam().kind) {
      case Kind::Native: rc = VEXKM_CreateNewKeyDbEx(file().c_str(), kPassword, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h); break;
      case Kind::NativeFips:
        rc = VEXKM_CreateNewKeyDbEx(file().c_str(), kPassword, 0, VEXKM_DBTYPE_DEFAULT_FIPS, 0, 0, &h);
        break;
      case Kind::Pkcs12File: rc = VEXKM_CreateNewKeyDbEx(file().c_str(), kPassword, 0, VEXKM_DBTYPE_PKCS12, 0, 0, &h); break;
      case Kind::InMemory: rc = VEXKM_CreateNewKeyDbData(kPassword, 0, &h); break;
    }
    EXPECT_EQ(rc, 0);
    return h;
  }
  // Closes and opens the database file again (in-memory: nothing to reopen).
  bool reopen() {
    // false tells the round loops to stop, since an in-memory database has no second state to
    // check.
    if (GetParam().kind == Kind::InMemory) return false;
    EXPECT_EQ(VEXKM_CloseKeyDb(h_), 0);
    // Cleared between closing and opening, so that TearDown does not close the old handle again if
    // the open fails.
    h_ = 0;
    EXPECT_EQ(VEXKM_OpenKeyDb2(file().c_str(), kPassword, &h_), 0);
    return true;
  }

  // The DER of the placeholder certificate stored under the label.
  std::string placeholderDer(const std::string& label) {
    VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h_);
    EXPECT_NE(e.get(), nullptr);
    VEXBuffer key(label.data(), label.size());
    VEXDataStore* s = e->dataStore();
    // Tries the certificates first and then the keys with certificates, so callers need not know
    // which sort of item holds a label. The unique_ptr frees the item that getItem returned.
    if (std::unique_ptr<VEXCertItem> c{s->getItem(VEXDataStore::CERT_INDEX_LABEL, key)}) {
      // Refers into the item, so the bytes are copied into a string before the item goes out of
      // scope.
      const VEXBuffer& d = c->getCertificateDER();
      return std::string(reinterpret_cast<const char*>(d.data()), d.length());
    }
    if (std::unique_ptr<VEXKeyCertItem> kc{s->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key)}) {
      const VEXBuffer& d = kc->getCertItem().getCertificateDER();
      return std::string(reinterpret_cast<const char*>(d.data()), d.length());
    }
    // An empty result means the label was found in neither index.
    return {};
  }
  std::string x509Text(const std::string& der) {
    p12test::writeFile(dir.file("ph.der"), VEXBuffer(der.data(), der.size()));
    return mustRun({"openssl", "x509", "-inform", "DER", "-in", dir.file("ph.der"), "-noout", "-text",
                    "-nameopt", "RFC2253"});
  }
  // openssl pkeyparam -text of DER parameters, handed to it as PEM (the
  // 3.0 tools do not all read DER parameters).
  std::string paramsText(const char* pemLabel, const std::vector<unsigned char>& der) {
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL. For 10 bytes that is 4 * 4 + 1 = 17.
    std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der.data(),
                                  static_cast<int>(der.size()));
    // The returned count leaves out the NUL, so this cuts it off; otherwise it would end up inside
    // the PEM text.
    b64.resize(static_cast<size_t>(n));
    std::string pem = std::string("-----BEGIN ") + pemLabel + "-----\n";
    // PEM lines hold 64 characters. substr shortens the last one: 100 characters give lines of 64
    // and 36.
    for (size_t at = 0; at < b64.size(); at += 64) pem += b64.substr(at, 64) + "\n";
    pem += std::string("-----END ") + pemLabel + "-----\n";
    const std::string f = dir.file("params.pem");
    p12test::writeFile(f, VEXBuffer(pem.data(), pem.size()));
    return mustRun({"openssl", "pkeyparam", "-in", f, "-noout", "-text"});
  }

  // Shared by all tests of the suite, which only read from it; files a test writes go to its own
  // dir.
  static keydbtest::TempDir* params_;
  VEXKM_DB_HANDLE h_ = 0;
};
keydbtest::TempDir* Blobs::params_ = nullptr;

TEST_P(Blobs, ParametersReadBackAsTheSameParametersForOpenssl) {
  const auto dh = paramDer("dh.der");
  const auto dsa = paramDer("dsa.der");
  ASSERT_EQ(VEXKM_InsertDHParameters(h_, "dh", dh.data(), static_cast<uint32_t>(dh.size())), 0);
  ASSERT_EQ(VEXKM_InsertDSAParameters(h_, "dsa", dsa.data(), static_cast<uint32_t>(dsa.size())), 0);
  // The first round reads from the database just filled, the second from the file after closing
  // and reopening. The in-memory kind leaves after the first.
  for (int round = 0; round < 2; ++round) {
    // Declared inside the loop so that each round starts with empty blocks.
    Block gotDh, gotDsa;
    ASSERT_EQ(VEXKM_ExtractDHParameters(h_, "dh", &gotDh.data, &gotDh.length), 0);
    ASSERT_EQ(VEXKM_ExtractDSAParameters(h_, "dsa", &gotDsa.data, &gotDsa.length), 0);
    EXPECT_EQ(gotDh.bytes(), dh);
    EXPECT_EQ(gotDsa.bytes(), dsa);
    // Beyond equal bytes, openssl must read the extracted block as the same parameters as the
    // original PEM file.
    EXPECT_EQ(paramsText("DH PARAMETERS", gotDh.bytes()),
              mustRun({"openssl", "pkeyparam", "-in", param("dh.pem"), "-noout", "-text"}));
    EXPECT_EQ(paramsText("DSA PARAMETERS", gotDsa.bytes()),
              mustRun({"openssl", "pkeyparam", "-in", param("dsa.pem"), "-noout", "-text"}));
    if (!reopen()) break;
  }
}

TEST_P(Blobs, DHParametersWithoutDataAreTheFixedRfc7919Group) {
  // A null pointer together with a size in bits asks for the built-in group of that size.
  ASSERT_EQ(VEXKM_InsertDHParameters(h_, "ff", nullptr, 2048), 0);
  Block got;
  ASSERT_EQ(VEXKM_ExtractDHParameters(h_, "ff", &got.data, &got.length), 0);
  const std::string text = paramsText("DH PARAMETERS", got.bytes());
  EXPECT_NE(text.find("GROUP: ffdhe2048"), std::string::npos) << text;
  EXPECT_EQ(text, mustRun({"openssl", "pkeyparam", "-in", param("ffdhe2048.pem"), "-noout", "-text"}));
  // Sizes without a named group would mean a prime search: refused.
  EXPECT_EQ(VEXKM_InsertDHParameters(h_, "ff1024", nullptr, 1024), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_InsertDSAParameters(h_, "dsa", nullptr, 2048), VEXKM_ERR_NULL_PARAMETER);
  // The two refused inserts must not have left a label behind.
  EXPECT_EQ(labelsOf(h_), std::vector<std::string>{"ff"});
}

TEST_P(Blobs, SecretKeysRoundTripAndAreNeverStoredInTheClear) {
  // The key is a0, a1, ... up to bf: 32 different bytes, a pattern that is very unlikely to turn
  // up by chance in the searches below.
  std::vector<unsigned char> secret(32);
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<unsigned char>(0xA0 + i);
  ASSERT_EQ(VEXKM_InsertSecretKey(h_, "given", secret.data(), 32), 0);
  // A null pointer with a length in bytes asks the library for a random key of that length.
  ASSERT_EQ(VEXKM_InsertSecretKey(h_, "random1", nullptr, 32), 0);
  ASSERT_EQ(VEXKM_InsertSecretKey(h_, "random2", nullptr, 16), 0);
  Block r1, r2;
  for (int round = 0; round < 2; ++round) {
    Block g;
    ASSERT_EQ(VEXKM_ExtractSecretKey(h_, "given", &g.data, &g.length), 0);
    EXPECT_EQ(g.bytes(), secret);
    if (!reopen()) break;
  }
  // Read after the loop, so for the file kinds these keys have also been through a close and
  // reopen.
  ASSERT_EQ(VEXKM_ExtractSecretKey(h_, "random1", &r1.data, &r1.length), 0);
  ASSERT_EQ(VEXKM_ExtractSecretKey(h_, "random2", &r2.data, &r2.length), 0);
  EXPECT_EQ(r1.length, 32u);
  EXPECT_EQ(r2.length, 16u);
  // Catches a key that was allocated but left as zeros.
  EXPECT_NE(r1.bytes(), std::vector<unsigned char>(32, 0));

  // Wrapped in the certificate, and the clear key nowhere in the file.
  const std::string der = placeholderDer("given");
  const std::string clear(secret.begin(), secret.end());
  EXPECT_EQ(der.find(clear), std::string::npos);
  // Only the kinds with a file can be searched on disk. By now the loop has closed and reopened
  // it, so the inserted items have been written.
  if (GetParam().kind != Kind::InMemory) {
    EXPECT_EQ(keydbtest::readFile(file()).find(clear), std::string::npos);
  }
}

TEST_P(Blobs, PlaceholderIsTheSelfIssuedCertificateOfTheLabel) {
  const auto dh = paramDer("dh.der");
  ASSERT_EQ(VEXKM_InsertDHParameters(h_, "p", dh.data(), static_cast<uint32_t>(dh.size())), 0);
  EXPECT_EQ(labelsOf(h_), std::vector<std::string>{"p"});
  const std::string text = x509Text(placeholderDer("p"));
  // The newline in the search text pins the end of the name, so nothing may follow C=US.
  EXPECT_NE(text.find("Subject: CN=p,OU=TARNO,O=QOR,C=US\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Issuer: CN=p,OU=TARNO,O=QOR,C=US\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos) << text;
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("1.3.6.1.4.1.99999.8.1"), std::string::npos) << text;
  EXPECT_EQ(text.find("critical"), std::string::npos) << text;
  // Exactly one extension.
  p12test::writeFile(dir.file("ph.der"), VEXBuffer(placeholderDer("p").data(), placeholderDer("p").size()));
  const std::string parsed = mustRun({"openssl", "asn1parse", "-inform", "DER", "-in", dir.file("ph.der")});
  // Counts hits of the object identifier prefix in the parsed output; starting again at at + 1
  // lets the search move on from the last hit.
  size_t extensions = 0;
  for (size_t at = parsed.find("1.3.6.1.4.1.99999"); at != std::string::npos;
       at = parsed.find("1.3.6.1.4.1.99999", at + 1))
    ++extensions;
  EXPECT_EQ(extensions, 1u) << parsed;
  // 3650 days between notBefore and notAfter.
  const std::string checkend = mustRun({"openssl", "x509", "-inform", "DER", "-in", dir.file("ph.der"),
                                        "-noout", "-checkend", std::to_string(3648LL * 86400)});
  EXPECT_NE(checkend.find("will not expire"), std::string::npos) << checkend;
  // Calls run and not mustRun, because openssl exits with a non-zero status when the certificate
  // will have expired, and that is the wanted result here.
  auto r = run({"openssl", "x509", "-inform", "DER", "-in", dir.file("ph.der"), "-noout", "-checkend",
                std::to_string(3650LL * 86400)});
  EXPECT_NE(r.status, 0) << r.output;
}

TEST_P(Blobs, WrongKindOrLabelIsNotFoundAndOutputsStayUntouched) {
  const auto dh = paramDer("dh.der");
  ASSERT_EQ(VEXKM_InsertDHParameters(h_, "dh", dh.data(), static_cast<uint32_t>(dh.size())), 0);
  ASSERT_EQ(VEXKM_InsertSecretKey(h_, "key", nullptr, 24), 0);
  // Each row asks for a label with the call for another kind of content, or for a label that does
  // not exist. Both give the same error.
  struct Row {
    const char* label;
    int (*extract)(VEXKM_DB_HANDLE, const char*, unsigned char**, uint32_t*);
  } rows[] = {{"dh", VEXKM_ExtractDSAParameters}, {"dh", VEXKM_ExtractSecretKey},
              {"key", VEXKM_ExtractDHParameters},  {"key", VEXKM_ExtractDSAParameters},
              {"none", VEXKM_ExtractDHParameters}, {"none", VEXKM_ExtractSecretKey}};
  for (const Row& row : rows) {
    // The outputs start as the address of marker and 77, so any write by a failing call is seen.
    unsigned char marker = 0;
    unsigned char* data = &marker;
    uint32_t length = 77;
    EXPECT_EQ(row.extract(h_, row.label, &data, &length), VEXKM_ERR_KEY_GET_BY_LABEL) << row.label;
    EXPECT_EQ(data, &marker);
    EXPECT_EQ(length, 77u);
  }
}

TEST_P(Blobs, RefusedInsertsStoreNothing) {
  const auto dh = paramDer("dh.der");
  // 246 bytes, so the longest row below reads only from inside the array. That is one byte more
  // than the 245 (256 - 11) that PKCS#1 v1.5 padding leaves in a 2048-bit RSA block.
  const unsigned char key[246] = {1};
  ASSERT_EQ(VEXKM_InsertDHParameters(h_, "taken", dh.data(), static_cast<uint32_t>(dh.size())), 0);
  const std::string before = placeholderDer("taken");
  // The inserts run in row order while the table is built, all before the first comparison. The
  // second row passes only 10 bytes of the DH data under a used label, and the label error is the
  // one expected.
  struct Row {
    const char* what;
    int rc;
    int expected;
  } rows[] = {
      {"label in use", VEXKM_InsertSecretKey(h_, "taken", key, 32), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL},
      {"label in use (DH)", VEXKM_InsertDHParameters(h_, "taken", dh.data(), 10), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL},
      {"8-byte key", VEXKM_InsertSecretKey(h_, "short", key, 8), VEXKM_ERR_NULL_PARAMETER},
      {"15-byte key", VEXKM_InsertSecretKey(h_, "short", key, 15), VEXKM_ERR_NULL_PARAMETER},
      {"8-byte random key", VEXKM_InsertSecretKey(h_, "short", nullptr, 8), VEXKM_ERR_NULL_PARAMETER},
      {"246-byte key", VEXKM_InsertSecretKey(h_, "long", key, 246), VEXKM_ERR_CRYPTO_INPUT_GREATER_THAN_MODULUS},
      {"null label", VEXKM_InsertDHParameters(h_, nullptr, dh.data(), 10), VEXKM_ERR_NULL_PARAMETER},
      {"empty label", VEXKM_InsertDHParameters(h_, "", dh.data(), 10), VEXKM_ERR_NULL_PARAMETER},
      {"length 0", VEXKM_InsertDSAParameters(h_, "zero", dh.data(), 0), VEXKM_ERR_NULL_PARAMETER},
      {"null handle", VEXKM_InsertSecretKey(0, "k", key, 32), VEXKM_ERR_INVALID_DB_HANDLE},
      {"unknown handle", VEXKM_InsertSecretKey(h_ + 1000, "k", key, 32), VEXKM_ERR_INVALID_DB_HANDLE},
  };
  for (const Row& row : rows) EXPECT_EQ(row.rc, row.expected) << row.what;
  // After all the refusals the first item must be the only one, with the same certificate bytes
  // and the same parameters as before.
  EXPECT_EQ(labelsOf(h_), std::vector<std::string>{"taken"});
  EXPECT_EQ(placeholderDer("taken"), before);
  Block got;
  ASSERT_EQ(VEXKM_ExtractDHParameters(h_, "taken", &got.data, &got.length), 0);
  EXPECT_EQ(got.bytes(), dh);
  // With the refused 15-byte key above, this places the lower limit at exactly 16 bytes.
  EXPECT_EQ(VEXKM_InsertSecretKey(h_, "sixteen", key, 16), 0);
}

TEST_P(Blobs, ExtractArgumentsAreChecked) {
  unsigned char* data = nullptr;
  uint32_t length = 0;
  // Both 0 and a number that no open database has count as an invalid handle, even though the
  // other arguments are usable.
  EXPECT_EQ(VEXKM_ExtractSecretKey(0, "k", &data, &length), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(VEXKM_ExtractSecretKey(h_ + 1000, "k", &data, &length), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(VEXKM_ExtractSecretKey(h_, nullptr, &data, &length), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ExtractDHParameters(h_, "k", nullptr, &length), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ExtractDSAParameters(h_, "k", &data, nullptr), VEXKM_ERR_NULL_PARAMETER);
  // None of the refused calls may have set the output pointer.
  EXPECT_EQ(data, nullptr);
}

// Runs every Blobs test once for each of the four kinds. The lambda names the runs, as in
// Kinds/Blobs.ExtractArgumentsAreChecked/InMemory, where gtest would otherwise use a number.
INSTANTIATE_TEST_SUITE_P(Kinds, Blobs,
                         ::testing::Values(KindCase{"Native", Kind::Native},
                                           KindCase{"NativeFipsForm", Kind::NativeFips},
                                           KindCase{"Pkcs12File", Kind::Pkcs12File},
                                           KindCase{"InMemory", Kind::InMemory}),
                         [](const ::testing::TestParamInfo<KindCase>& p) { return std::string(p.param.name); });

}  // namespace
