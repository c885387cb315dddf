// New DSA and Diffie-Hellman keys take the domain parameters stored in the
// database under "defaultDsaParams" / "defaultDhParams": a request or a
// self-signed certificate made after storing them carries exactly those
// p, q, g (compared by OpenSSL with EVP_PKEY_parameters_eq, and the size as
// `openssl req -text` / `openssl x509 -text` prints it), whatever key size
// is asked for. Without them, or with a stored blob that is no parameter
// set, keys get parameters of their own.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "testdir.h"
#include "vexkm.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vexkmtest::TempDir;

constexpr const char* kPassword = "Params-test-pass-1";

int run(const std::string& cmd, std::string* out = nullptr) {
  std::string text;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int rc = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Der {
  unsigned char* data = nullptr;
  uint32_t length = 0;
  ~Der() { VEXKM_Free(data); }
  Bytes bytes() const { return data == nullptr ? Bytes() : Bytes(data, data + length); }
};

struct CertDer {
  unsigned char* data = nullptr;
  int32_t length = 0;
  ~CertDer() { VEXKM_Free(data); }
  Bytes bytes() const { return data == nullptr ? Bytes() : Bytes(data, data + length); }
};

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The parameters of DER DHParameter (PKCS#3) or Dss-Parms as an OpenSSL key.
PkeyPtr paramsOf(int type, const Bytes& der) {
  const unsigned char* p = der.data();
  return PkeyPtr(d2i_KeyParams(type, nullptr, &p, static_cast<long>(der.size())));
}

PkeyPtr requestKey(const Bytes& der) {
  const unsigned char* p = der.data();
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
  if (req == nullptr) return nullptr;
  PkeyPtr key(X509_REQ_get_pubkey(req));
  X509_REQ_free(req);
  return key;
}

PkeyPtr certificateKey(const Bytes& der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) return nullptr;
  PkeyPtr key(X509_get_pubkey(x));
  X509_free(x);
  return key;
}

// Parameters made once per run by the openssl CLI: a DSA set of 1024 bits
// (no default of ours has that size) and the RFC 7919 3072-bit group (a DH
// key asked for without a size would otherwise get the 2048-bit one).
class StoredParams : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(VEXKM_Init(), 0);
    params_ = new TempDir;
    const std::string d = params_->path();
    std::string out;
    ASSERT_EQ(run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out " + d +
                      "/dsa.pem && openssl dsaparam -in " + d + "/dsa.pem -outform DER -out " + d +
                      "/dsa.der && openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe3072 -out " +
                      d + "/dh.pem && openssl dhparam -in " + d + "/dh.pem -outform DER -out " + d +
                      "/dh.der",
                  &out),
              0)
        << out;
  }
  static void TearDownTestSuite() {
    delete params_;
    params_ = nullptr;
  }
  static Bytes dsaParams() { return readBytes(params_->file("dsa.der")); }
  static Bytes dhParams() { return readBytes(params_->file("dh.der")); }

  void SetUp() override {
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(dir.file("k.kdb").c_str(), kPassword, 0, VEXKM_DBTYPE_NATIVE, 0,
                                     0, &db),
              0);
    subject.commonName = const_cast<char*>("params.example.com");
    subject.countryName = const_cast<char*>("DE");
  }
  void TearDown() override {
    if (db != 0) VEXKM_CloseKeyDb(db);
  }

  // `openssl <command> -inform DER -noout -text` of der.
  std::string text(const char* command, const Bytes& der) {
    writeBytes(scratch.file("o.der"), der);
    std::string out;
    EXPECT_EQ(run(std::string("openssl ") + command + " -inform DER -in " + scratch.file("o.der") +
                      " -noout -text",
                  &out),
              0)
        << out;
    return out;
  }

  static TempDir* params_;
  TempDir dir;
  TempDir scratch;
  VEXKM_DB_HANDLE db = 0;
  VEXKM_DNItem subject{};
};
TempDir* StoredParams::params_ = nullptr;

struct ParamCase {
  const char* name;
  int code;
  int keySize;     // asked for; the stored parameters decide the size
  int opensslType; // EVP_PKEY_DSA or EVP_PKEY_DH
  bool dsa;
  const char* sizeLine;  // as openssl prints the key of the stored set
};

const ParamCase kParamCases[] = {
    {"DsaSha1", 10, 0, EVP_PKEY_DSA, true, "(1024 bit)"},
    {"DsaSha256SizeIgnored", 12, 2048, EVP_PKEY_DSA, true, "(1024 bit)"},
    {"DhDefaultSize", 25, 0, EVP_PKEY_DH, false, "(3072 bit)"},
    {"DhOtherSizeAsked", 25, 2048, EVP_PKEY_DH, false, "(3072 bit)"},
};

class StoredParamCases : public StoredParams, public ::testing::WithParamInterface<ParamCase> {
 protected:
  Bytes store() {
    const ParamCase& c = GetParam();
    const Bytes der = c.dsa ? dsaParams() : dhParams();
    const int rc = c.dsa ? VEXKM_InsertDSAParameters(db, "defaultDsaParams", der.data(),
                                                     static_cast<uint32_t>(der.size()))
                         : VEXKM_InsertDHParameters(db, "defaultDhParams", der.data(),
                                                    static_cast<uint32_t>(der.size()));
    EXPECT_EQ(rc, 0);
    return der;
  }
};

TEST_P(StoredParamCases, NewRequestCarriesTheStoredParameters) {
  const ParamCase& c = GetParam();
  const Bytes stored = store();
  PkeyPtr want = paramsOf(c.opensslType, stored);
  ASSERT_NE(want, nullptr);
  Der req;
  ASSERT_EQ(VEXKM_CreateNewCertReqSigExt(db, "new", c.keySize, &subject, c.code, nullptr, 0, nullptr,
                                         &req.data, &req.length),
            0);
  PkeyPtr got = requestKey(req.bytes());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(got.get()), c.opensslType);
  EXPECT_EQ(EVP_PKEY_parameters_eq(got.get(), want.get()), 1);
  const std::string out = text("req", req.bytes());
  EXPECT_NE(out.find(c.sizeLine), std::string::npos) << out;
  EXPECT_NE(out.find("CN = params.example.com"), std::string::npos) << out;
  if (c.dsa) {
    std::string verify;
    EXPECT_EQ(run("openssl req -inform DER -in " + scratch.file("o.der") + " -verify -noout", &verify), 0)
        << verify;
  }
}

TEST_P(StoredParamCases, SelfSignedCertificateCarriesTheStoredParameters) {
  const ParamCase& c = GetParam();
  const Bytes stored = store();
  PkeyPtr want = paramsOf(c.opensslType, stored);
  ASSERT_NE(want, nullptr);
  CertDer cert;
  ASSERT_EQ(VEXKM_CreateSelfSignedCertWithExtensions(db, "self", 2, c.keySize, &subject, 30, c.code,
                                                     nullptr, &cert.data, &cert.length),
            0);
  PkeyPtr got = certificateKey(cert.bytes());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(EVP_PKEY_parameters_eq(got.get(), want.get()), 1);
  const std::string out = text("x509", cert.bytes());
  EXPECT_NE(out.find(c.sizeLine), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Codes, StoredParamCases, ::testing::ValuesIn(kParamCases),
                         [](const ::testing::TestParamInfo<ParamCase>& p) { return std::string(p.param.name); });

// Parameters under another label, or of the other kind, are not defaults:
// each new key gets its own (a new DSA set, the 2048-bit RFC 7919 group).
TEST_F(StoredParams, ParametersUnderOtherLabelsAreNotTaken) {
  const Bytes dsa = dsaParams();
  const Bytes dh = dhParams();
  ASSERT_EQ(VEXKM_InsertDSAParameters(db, "myDsaParams", dsa.data(), static_cast<uint32_t>(dsa.size())), 0);
  ASSERT_EQ(VEXKM_InsertDHParameters(db, "myDhParams", dh.data(), static_cast<uint32_t>(dh.size())), 0);
  // DH parameters under the DSA label: not DSA parameters.
  ASSERT_EQ(VEXKM_InsertDHParameters(db, "defaultDsaParams", dh.data(), static_cast<uint32_t>(dh.size())), 0);

  Der dsaReq;
  ASSERT_EQ(VEXKM_CreateNewCertReqSigExt(db, "dsa", 0, &subject, 12, nullptr, 0, nullptr, &dsaReq.data,
                                         &dsaReq.length),
            0);
  PkeyPtr dsaKey = requestKey(dsaReq.bytes());
  ASSERT_NE(dsaKey, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(dsaKey.get()), 2048);
  Der dhReq;
  ASSERT_EQ(VEXKM_CreateNewCertReqSigExt(db, "dh", 0, &subject, 25, nullptr, 0, nullptr, &dhReq.data,
                                         &dhReq.length),
            0);
  PkeyPtr dhKey = requestKey(dhReq.bytes());
  ASSERT_NE(dhKey, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(dhKey.get()), 2048);
  EXPECT_NE(EVP_PKEY_parameters_eq(dhKey.get(), paramsOf(EVP_PKEY_DH, dh).get()), 1);
}

// A stored default that is no parameter set does not stop key generation:
// the key is made with parameters of its own, as with none stored.
TEST_F(StoredParams, UndecodableStoredParametersAreNotUsed) {
  const Bytes junk = {0x04, 0x03, 'a', 'b', 'c'};
  ASSERT_EQ(VEXKM_InsertDHParameters(db, "defaultDhParams", junk.data(), static_cast<uint32_t>(junk.size())), 0);
  Der req;
  ASSERT_EQ(VEXKM_CreateNewCertReqSigExt(db, "dh", 3072, &subject, 25, nullptr, 0, nullptr, &req.data,
                                         &req.length),
            0);
  PkeyPtr key = requestKey(req.bytes());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 3072);
}

// PKCS#3 lets a DHParameter end with the optional privateValueLength; such a
// set is still the default (its p and g), not passed over as unreadable.
TEST_F(StoredParams, DhParametersWithPrivateValueLengthAreTaken) {
  const Bytes plain = dhParams();
  // SEQUENCE (two-octet length) { p, g } + INTEGER 256.
  ASSERT_EQ(plain[0], 0x30);
  ASSERT_EQ(plain[1], 0x82);
  const size_t inner = (size_t{plain[2]} << 8 | plain[3]) + 4;
  Bytes withLength = {0x30, 0x82, static_cast<unsigned char>(inner >> 8), static_cast<unsigned char>(inner)};
  withLength.insert(withLength.end(), plain.begin() + 4, plain.end());
  withLength.insert(withLength.end(), {0x02, 0x02, 0x01, 0x00});
  PkeyPtr want = paramsOf(EVP_PKEY_DH, withLength);
  ASSERT_NE(want, nullptr) << "OpenSSL reads the set";
  ASSERT_EQ(VEXKM_InsertDHParameters(db, "defaultDhParams", withLength.data(),
                                     static_cast<uint32_t>(withLength.size())),
            0);
  Der req;
  ASSERT_EQ(VEXKM_CreateNewCertReqSigExt(db, "dh", 0, &subject, 25, nullptr, 0, nullptr, &req.data,
                                         &req.length),
            0);
  PkeyPtr key = requestKey(req.bytes());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 3072);
  EXPECT_EQ(EVP_PKEY_parameters_eq(key.get(), want.get()), 1);
}

// An RSA or EC key takes no stored parameters, even with both kinds stored.
TEST_F(StoredParams, OtherKeyKindsIgnoreStoredParameters) {
  const Bytes dsa = dsaParams();
  ASSERT_EQ(VEXKM_InsertDSAParameters(db, "defaultDsaParams", dsa.data(), static_cast<uint32_t>(dsa.size())), 0);
  Der req;
  ASSERT_EQ(VEXKM_CreateNewCertReqSigExt(db, "ec", 0, &subject, 22, nullptr, 0, nullptr, &req.data,
                                         &req.length),
            0);
  PkeyPtr key = requestKey(req.bytes());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_EC);
}

}  // namespace
