// Membership of key records and certificates in record containers (by DER:
// a record differing only in its trust flag or label is another record),
// and the certificate of a key record handed out as DER that OpenSSL reads
// back as the same certificate.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "records_testutil.h"
#include "vexkm.h"
#include "vexkmcms_keyrecords.h"

namespace {

// Builds key records from two self-issued certificates and checks lookup by value and the
// extraction of the certificate bytes. The keys and certificates are made once, on the first call
// of keys(), and shared by the tests, so records built in different places hold the same
// certificate. record() returns an owning pointer, and release() passes that ownership on to a
// container.
struct Keys {
  p12test::Pkey a = recordtest::makeKey(), b = recordtest::makeKey();
  // Must stay below the keys: members are initialised in order of declaration, and issuing a
  // certificate needs its key.
  VEXBuffer certA = recordtest::issue(a.get(), "A", nullptr, "", 1, false);
  VEXBuffer certB = recordtest::issue(b.get(), "B", nullptr, "", 2, true);
};
const Keys& keys() {
  // Built on first use, which is inside a test body and so after SetUp has called VEXKM_Init.
  static const Keys k;
  return k;
}

std::unique_ptr<VEXASNKeyRecord> record(const VEXBuffer& cert, EVP_PKEY* key, const std::string& label,
                                        bool trusted) {
  return std::unique_ptr<VEXASNKeyRecord>(recordtest::keyRecord(cert, key, "pw-1", label, trusted, false));
}

class Members : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VEXKM_Init(), 0); }
};

TEST_F(Members, KeyRecordIsMemberOnlyWhenEveryFieldMatches) {
  const Keys& k = keys();
  VEXASNKeyRecordContainer container;
  EXPECT_FALSE(KMCMS_IsMemberKeyRec(container, *record(k.certA, nullptr, "a", false))) << "empty";
  const std::unique_ptr<VEXASNKeyRecord> a = record(k.certA, k.a.get(), "a", false);
  container.push_back(record(k.certB, nullptr, "b", true).release());
  // A copy, not the same object: compared by value.
  auto copy = std::make_unique<VEXASNKeyRecord>();
  // Copying keeps the encrypted key bytes as they are; encrypting the key a second time could give
  // different bytes and no match.
  KMCMS_CopyObject(*a, *copy);
  container.push_back(copy.release());

  EXPECT_TRUE(KMCMS_IsMemberKeyRec(container, *a));
  EXPECT_TRUE(KMCMS_IsMemberKeyRec(container, *record(k.certB, nullptr, "b", true)));
  struct Case {
    const char* what;
    std::unique_ptr<VEXASNKeyRecord> r;
  };
  // No row may match on a part alone. The last one, for example, shares its certificate with the
  // stored "b" and its label with the stored "a". Label "B" shows that case counts.
  Case others[] = {
      {"other trust flag", record(k.certB, nullptr, "b", false)},
      {"other label", record(k.certB, nullptr, "B", true)},
      {"without its key", record(k.certA, nullptr, "a", false)},
      {"other certificate", record(k.certB, nullptr, "a", false)},
  };
  for (const Case& c : others) EXPECT_FALSE(KMCMS_IsMemberKeyRec(container, *c.r)) << c.what;
}

TEST_F(Members, CertificateIsMemberByItsEncoding) {
  const Keys& k = keys();
  VEXASNCertificateContainer container;
  VEXASNx509Certificate a, b;
  VEXASNUtility::setDEREncoding(k.certA, a);
  VEXASNUtility::setDEREncoding(k.certB, b);
  EXPECT_FALSE(KMCMS_IsMemberCert(container, a));
  auto held = std::make_unique<VEXASNx509Certificate>();
  // A separate object decoded from the same bytes as b, so a match cannot rest on object identity.
  VEXASNUtility::setDEREncoding(k.certB, *held);
  container.push_back(held.release());
  EXPECT_TRUE(KMCMS_IsMemberCert(container, b));
  EXPECT_FALSE(KMCMS_IsMemberCert(container, a));
}

TEST_F(Members, CertificateDerOfKeyRecord) {
  const Keys& k = keys();
  // The cast gives both list elements the same type; a bare nullptr next to an EVP_PKEY* would not
  // compile here.
  for (EVP_PKEY* key : {static_cast<EVP_PKEY*>(nullptr), k.a.get()}) {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(KMCMS_ExtractDERCertFromKeyRec(&data, &length, *record(k.certA, key, "a", false)), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(VEXBuffer(data, length), k.certA);
    // d2i_X509 moves the pointer it is given, so a copy is passed and data keeps the address that
    // has to be freed.
    const unsigned char* p = data;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(length));
    ASSERT_NE(x, nullptr) << "OpenSSL reads it";
    // The parser stopped exactly at the reported length, so no stray bytes follow the certificate.
    EXPECT_EQ(p, data + length);
    X509_free(x);
    // The extracted buffer belongs to the caller and goes back through VEXKM_Free.
    VEXKM_Free(data);
  }
}

TEST_F(Members, CertificateDerRefusals) {
  const Keys& k = keys();
  // A key record holding a key pair (request and key) has no certificate.
  std::unique_ptr<VEXASNKeyPairRecord> pair(recordtest::keyPairRecord(k.a.get(), k.a.get(), "pw-1", "p"));
  VEXASNKeyRecord asKeyRecord;
  // Decodes the key pair's encoding into the key record type, which yields a key record without a
  // certificate.
  VEXASNUtility::setDEREncoding(VEXASNUtility::getDEREncoding(*pair), asKeyRecord);
  unsigned char sentinel = 0;
  unsigned char* data = &sentinel;
  uint32_t length = 7;
  EXPECT_EQ(KMCMS_ExtractDERCertFromKeyRec(&data, &length, asKeyRecord), VEXKM_ERR_KEYREC_CERTIFICATE_NULL);
  // On failure both outputs keep their earlier values, here the sentinel address and 7.
  EXPECT_EQ(data, &sentinel);
  EXPECT_EQ(length, 7u);
  const std::unique_ptr<VEXASNKeyRecord> a = record(k.certA, nullptr, "a", false);
  EXPECT_EQ(KMCMS_ExtractDERCertFromKeyRec(nullptr, &length, *a), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(KMCMS_ExtractDERCertFromKeyRec(&data, nullptr, *a), VEXKM_ERR_NULL_PARAMETER);
}

}  // namespace
