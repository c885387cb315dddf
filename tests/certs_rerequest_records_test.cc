// Requests made again from key-ring records: from a key record's
// certificate and private key (the request must pass `openssl req -verify`
// and carry the certificate's subject and public key), and the request kept
// in a key-pair record; the refusals leave the caller's request untouched.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <string>

#include "records_testutil.h"
#include "testdir.h"
#include "vexkm.h"
#include "vexkmcms_rerequest.h"

namespace {

using p12test::Pkey;

// Members are initialised in the order declared, so the keys must stay above the certificates
// issued from them. otherRsa has the type of rsa but matches no certificate here, which the
// refusal test needs.
struct Keys {
  Pkey rsa = recordtest::makeKey(true), ec = recordtest::makeKey(), otherRsa = recordtest::makeKey(true);
  VEXBuffer rsaCert = recordtest::issue(rsa.get(), "Rsa Holder", nullptr, "", 1, false);
  VEXBuffer ecCert = recordtest::issue(ec.get(), "Ec Holder", nullptr, "", 2, false);
};
// Built once and shared by all tests, since generating RSA keys is slow.
const Keys& keys() {
  static const Keys k;
  return k;
}

// Takes ownership of the helper's raw pointer. A null key gives a record without a private key;
// otherwise the key is kept under "ring-pw", the password the tests must pass to open it.
std::unique_ptr<VEXASNKeyRecord> record(const VEXBuffer& cert, EVP_PKEY* key) {
  return std::unique_ptr<VEXASNKeyRecord>(recordtest::keyRecord(cert, key, "ring-pw", "r", false, false));
}

// OpenSSL objects must go back through their own free functions, so unique_ptr needs these
// deleters in place of delete.
struct X509Del {
  void operator()(X509* x) const { X509_free(x); }
};
struct ReqDel {
  void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};

class FromRecords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VEXKM_Init(), 0); }

  // `openssl req -verify -noout -text` of the request; ok tells whether it verified.
  std::string opensslText(const VEXBuffer& der, bool& ok) {
    {
      // The inner block closes the stream, so the bytes are on disk before openssl opens the file.
      std::ofstream out(dir.file("r.der"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.length()));
    }
    auto r = p12test::run({"openssl", "req", "-inform", "DER", "-in", dir.file("r.der"), "-verify", "-noout",
                           "-text"});
    // Both signs are needed: some openssl releases exit with 0 even when the signature does not
    // verify.
    ok = r.status == 0 && r.output.find("verify OK") != std::string::npos;
    return r.output;
  }
  vexkmtest::TempDir dir;
};

struct CodeCase {
  const char* name;
  bool rsa;
  int sigAlg;  // -1: the default of KMCMS_ReCreateCertReqFromKeyRecord
  const char* algorithm;
};

// Adds parameters to the existing fixture, so the plain tests and the table-driven ones share its
// setup and helper.
class FromKeyRecord : public FromRecords, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(FromKeyRecord, RequestVerifiesWithSubjectAndKeyOfTheCertificate) {
  const CodeCase& c = GetParam();
  const Keys& k = keys();
  const VEXBuffer& cert = c.rsa ? k.rsaCert : k.ecCert;
  const auto r = record(cert, c.rsa ? k.rsa.get() : k.ec.get());
  VEXASNCertificationRequest request;
  // A negative code takes the call without a code argument. Code 0 goes through the other call and
  // lets it choose from the key; for RSA both end at sha256WithRSAEncryption.
  ASSERT_EQ(c.sigAlg < 0 ? KMCMS_ReCreateCertReqFromKeyRecord(*r, "ring-pw", request)
                         : KMCMS_ReCreateCertReqFromKeyRecordSig(*r, "ring-pw", c.sigAlg, request),
            0);
  const VEXBuffer der = VEXASNUtility::getDEREncoding(request);
  bool ok = false;
  const std::string text = opensslText(der, ok);
  EXPECT_TRUE(ok) << text;
  EXPECT_NE(text.find(std::string("Subject: CN = ") + (c.rsa ? "Rsa Holder" : "Ec Holder")), std::string::npos)
      << text;
  EXPECT_NE(text.find(std::string("Signature Algorithm: ") + c.algorithm), std::string::npos) << text;

  // d2i functions move the pointer they are given past the bytes read, so p is a throwaway copy
  // and is set again before the certificate is parsed.
  const unsigned char* p = der.data();
  std::unique_ptr<X509_REQ, ReqDel> req(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.length())));
  ASSERT_NE(req, nullptr);
  p = cert.data();
  std::unique_ptr<X509, X509Del> x(d2i_X509(nullptr, &p, static_cast<long>(cert.length())));
  ASSERT_NE(x, nullptr);
  // The result must be exactly 1, as EVP_PKEY_eq also has negative results for keys it cannot
  // compare. The get0 functions lend their pointers, so nothing here is freed by hand.
  EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(req.get()), X509_get0_pubkey(x.get())), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_REQ_get_subject_name(req.get()), X509_get_subject_name(x.get())), 0);
  // The new request carries no attributes at all, and so no extension request either.
  EXPECT_EQ(X509_REQ_get_attr_count(req.get()), 0);
}

const CodeCase kCodeCases[] = {
    {"RsaDefault", true, -1, "sha256WithRSAEncryption"},
    {"RsaChosenFromKey", true, 0, "sha256WithRSAEncryption"},
    {"RsaSha512", true, 6, "sha512WithRSAEncryption"},
    {"RsaPss", true, 8, "rsassaPss"},
    {"EcDefault", false, -1, "ecdsa-with-SHA256"},
    {"EcSha384", false, 23, "ecdsa-with-SHA384"},
};
INSTANTIATE_TEST_SUITE_P(Codes, FromKeyRecord, ::testing::ValuesIn(kCodeCases),
                         [](const ::testing::TestParamInfo<CodeCase>& p) { return std::string(p.param.name); });

TEST_F(FromRecords, KeyRecordRefusalsLeaveTheRequestAlone) {
  const Keys& k = keys();
  // Holds a unique_ptr, so a row cannot be copied; the loop below takes it by reference.
  struct Case {
    const char* what;
    std::unique_ptr<VEXASNKeyRecord> r;
    const char* password;
    int sigAlg;
    int expected;
  };
  // Each row spoils one thing. The EC key already differs in type from the RSA certificate;
  // otherRsa has the right type and suits code 4, so only comparing the key itself with the
  // certificate can refuse it.
  Case cases[] = {
      {"no private key", record(k.rsaCert, nullptr), "ring-pw", 0, VEXKM_ERR_KEYDB_PRIVATE_KEY_NULL},
      {"wrong password", record(k.rsaCert, k.rsa.get()), "other-pw", 0, VEXKM_ERR_DATABASE_INVALID_PASSWORD},
      {"null password", record(k.rsaCert, k.rsa.get()), nullptr, 0, VEXKM_ERR_NULL_PARAMETER},
      {"key of another kind", record(k.rsaCert, k.ec.get()), "ring-pw", 0, VEXKM_ERR_VALIDATION_KEY_PAIR},
      {"RSA key of another certificate", record(k.rsaCert, k.otherRsa.get()), "ring-pw", 4,
       VEXKM_ERR_VALIDATION_KEY_PAIR},
      {"unknown signature code", record(k.rsaCert, k.rsa.get()), "ring-pw", 13, VEXKM_ERR_SIGNATURE_ALGORITHM},
  };
  for (Case& c : cases) {
    // A request the caller already held stays as it was.
    const VEXBuffer before = p12test::makeRequest(k.ec.get(), "held");
    VEXASNCertificationRequest request;
    // The output object starts with a valid request for "held". A call that wrote into it before
    // finding the error would change the bytes compared below.
    VEXASNUtility::setDEREncoding(before, request);
    EXPECT_EQ(KMCMS_ReCreateCertReqFromKeyRecordSig(*c.r, c.password, c.sigAlg, request), c.expected) << c.what;
    EXPECT_EQ(VEXASNUtility::getDEREncoding(request), before) << c.what;
  }
}

TEST_F(FromRecords, KeyPairRecordGivesItsRequest) {
  const Keys& k = keys();
  std::unique_ptr<VEXASNKeyPairRecord> pair(recordtest::keyPairRecord(k.ec.get(), k.ec.get(), "ring-pw", "pending"));
  unsigned char* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(KMCMS_ReCreateCertReqFromKeyPairRecord(*pair, &data, &length), 0);
  // The caller owns the returned array and gives it back with VEXKM_Free. The bytes go into der
  // first, as der is still used afterwards.
  const VEXBuffer der(data, length);
  VEXKM_Free(data);
  EXPECT_EQ(der, VEXASNUtility::getDEREncoding(pair->getKeyPair()->certificationRequest));
  bool ok = false;
  const std::string text = opensslText(der, ok);
  EXPECT_TRUE(ok) << text;
  EXPECT_NE(text.find("Subject: CN = pending"), std::string::npos) << text;

  // A record holding a certificate, not a key pair.
  VEXASNKeyPairRecord notAPair;
  // A key record's DER is read into the key-pair type, so the object decodes but its content is
  // the other alternative.
  VEXASNUtility::setDEREncoding(VEXASNUtility::getDEREncoding(*record(k.ecCert, k.ec.get())), notAPair);
  data = nullptr;
  // An arbitrary nonzero length, so that the check below can tell "left alone" from "set to 0".
  length = 5;
  EXPECT_EQ(KMCMS_ReCreateCertReqFromKeyPairRecord(notAPair, &data, &length), VEXKM_ERR_REQKEYDB_NULL);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(KMCMS_ReCreateCertReqFromKeyPairRecord(*pair, nullptr, &length), VEXKM_ERR_NULL_PARAMETER);
}

}  // namespace
