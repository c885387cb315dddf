// Certificate renewal (VEXKM_CheckCertAsRenewal, VEXKM_RenewCert): a CA made
// here issues certificates for one stored key; later ones renew it, earlier
// ones, foreign ones and ones from another CA over the same key do not.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catestkit.h"
#include "vexdatastoreif.h"
#include "vexkm.h"
#include "vexkmdb.h"

namespace {

using catest::Bytes;

class RenewTest : public catest::CaTest {
 protected:
  void SetUp() override {
    catest::CaTest::SetUp();
    makeStoredCa("rsa");
    kit.key("leaf", "ec");
    kit.request("leaf", "/CN=leaf");
  }
  // A certificate from the stored CA for leaf's request.
  Bytes issued(int days, const char* serial) {
    Bytes req = kit.der("leaf.req");
    unsigned char* out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(VEXKM_IssueCert(db, req.data(), static_cast<uint32_t>(req.size()), "ca", 2, serial, days, nullptr, 0,
                              &out, &len),
              0);
    Bytes der = catest::bytesOf(out, len);
    VEXKM_Free(out);
    return der;
  }
  int store(const std::string& label, const Bytes& cert) {
    Bytes key = kit.epki("leaf");
    return VEXKM_InsertKey(db, label.c_str(), static_cast<uint32_t>(cert.size()), cert.data(),
                           static_cast<uint32_t>(key.size()), key.data(), 0, 0);
  }
  int status(const Bytes& cert) {
    unsigned char s = 9;
    EXPECT_EQ(VEXKM_CheckCertAsRenewal(db, cert.data(), static_cast<uint32_t>(cert.size()), &s), 0);
    return s;
  }
  int renew(const Bytes& cert) { return VEXKM_RenewCert(db, cert.data(), static_cast<uint32_t>(cert.size())); }
  // The certificate the labelled key-and-certificate item holds now.
  Bytes stored(const std::string& label) {
    VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntry(db);
    VEXBuffer key(reinterpret_cast<const uint8_t*>(label.data()), label.size());
    std::unique_ptr<VEXKeyCertItem> item(entry->dataStore()->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key));
    if (!item) return Bytes();
    const VEXBuffer& der = item->getCertItem().getCertificateDER();
    return Bytes(der.data(), der.data() + der.length());
  }
};

TEST_F(RenewTest, ALaterCertificateReplacesTheStoredOneAndAnEarlierOneDoesNot) {
  const Bytes first = issued(30, "0x01");
  ASSERT_EQ(store("leaf", first), 0);
  EXPECT_EQ(status(first), 0);  // the very certificate stored

  const Bytes shorter = issued(10, "0x02");  // ends before the stored one
  EXPECT_EQ(status(shorter), 0);

  const Bytes later = issued(60, "0x03");
  EXPECT_EQ(status(later), 1);
  ASSERT_EQ(renew(later), 0);
  EXPECT_TRUE(stored("leaf") == later);
  EXPECT_EQ(status(later), 0);
  unsigned char valid = 0;
  EXPECT_EQ(VEXKM_ValidateCert(db, "leaf", &valid), 0);
  EXPECT_EQ(valid, 1);
}

// Two items may hold one key, but a native database keeps each certificate
// once (its issuer and serial, its to-be-signed hash are unique): both cannot
// take the new certificate, and the renewal changes neither.
TEST_F(RenewTest, TwoItemsOfOneKeyAreRenewedTogetherOrNotAtAll) {
  const Bytes first = issued(30, "0x11");
  const Bytes second = issued(20, "0x12");
  ASSERT_EQ(store("leaf", first), 0);
  ASSERT_EQ(store("leaf-copy", second), 0);
  const Bytes later = issued(90, "0x13");
  EXPECT_EQ(status(later), 1);
  EXPECT_EQ(renew(later), VEXKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE);
  EXPECT_TRUE(stored("leaf") == first);
  EXPECT_TRUE(stored("leaf-copy") == second);
}

TEST_F(RenewTest, CertificatesFromAnotherCaOrForAnotherSubjectAreRefused) {
  const Bytes first = issued(30, "0x21");
  ASSERT_EQ(store("leaf", first), 0);
  // Another CA, unknown to the database, certifies the same public key.
  kit.key("other", "rsa");
  kit.caCert("other", "/CN=Other CA");
  kit.must("openssl x509 -req -in leaf.csr -CA other.pem -CAkey other.key -set_serial 5 -days 90 "
           "-outform DER -out foreign.der");
  const Bytes foreign = kit.der("foreign.der");
  EXPECT_EQ(status(foreign), 0);
  EXPECT_NE(renew(foreign), 0);
  EXPECT_TRUE(stored("leaf") == first);

  // The stored CA certifies the same key for another subject: no renewal.
  kit.must("openssl req -new -key leaf.key -subj /CN=someone-else -outform DER -out else.req");
  Bytes req = kit.der("else.req");
  unsigned char* out = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(VEXKM_IssueCert(db, req.data(), static_cast<uint32_t>(req.size()), "ca", 2, "", 90, nullptr, 0, &out,
                            &len),
            0);
  Bytes other = catest::bytesOf(out, len);
  VEXKM_Free(out);
  EXPECT_EQ(status(other), 0);
  EXPECT_EQ(renew(other), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_TRUE(stored("leaf") == first);

  EXPECT_EQ(VEXKM_CheckCertAsRenewal(db, first.data(), static_cast<uint32_t>(first.size()), nullptr),
            VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_RenewCert(db, nullptr, 0), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_RenewCert(0, nullptr, 0), VEXKM_ERR_INVALID_DB_HANDLE);
}

}  // namespace
