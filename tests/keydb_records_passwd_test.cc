// Re-encryption of key records and key-pair records under a new password:
// round trips, the all-or-nothing rule for a wrong old password, refused
// passwords, and records without keys passing unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "errorof.h"
#include "records_testutil.h"
#include "vexasnoid.h"
#include "vexkm.h"
#include "vexkmcms_keyrecords.h"
#include "vexkmcms_privkey.h"
#include "vexkmguard.h"

namespace {

using p12test::pw;
using recordtest::Pkey;

// Re-encrypts containers of records from "old-pw" to another password and checks the results
// mainly by decrypting them. The fixture builds fresh containers for each test from keys that are
// made once and shared. The update functions report failure by throwing, so calls go through
// code(), which turns the outcome into a number. Fields other than the key are compared by their
// encoding.
struct Keys {
  Pkey a = recordtest::makeKey(), b = recordtest::makeKey(true), c = recordtest::makeKey();
  VEXBuffer certA = recordtest::issue(a.get(), "A", nullptr, "", 1, false);
  VEXBuffer certB = recordtest::issue(b.get(), "B", nullptr, "", 2, false);
  VEXBuffer certC = recordtest::issue(c.get(), "C", nullptr, "", 3, true);
};
const Keys& keys() {
  static const Keys k;
  return k;
}

// Follows the record's encrypted key without a check, so callers must skip records that carry
// none.
VEXBuffer epkiOf(const VEXASNKeyDBRecord& r) {
  return VEXASNUtility::getDEREncoding(*r.getEncryptedPrivateKeyInfo());
}
VEXBuffer der(const VEXASNObject& o) { return VEXASNUtility::getDEREncoding(o); }

// The current scheme is PBES2 (1.2.840.113549.1.5.13).
bool isPbes2(const VEXASNEncryptedPrivateKeyInfo& e) {
  static const uint8_t kOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
  // Compares just the algorithm identifier, not its parameters, which may differ from one
  // encryption to the next.
  return der(e.encryptionAlgorithm.algorithm) == VEXBuffer(kOid, sizeof kOid);
}

class Rekey : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VEXKM_Init(), 0);
    const Keys& k = keys();
    // The order matters: the tests go by index, with keys at 0 and 2 and none at 1.
    records.push_back(recordtest::keyRecord(k.certA, k.a.get(), "old-pw", "a", false, true));
    records.push_back(recordtest::keyRecord(k.certC, nullptr, "old-pw", "c", true, false));
    records.push_back(recordtest::keyRecord(k.certB, k.b.get(), "old-pw", "b", false, false));
    pairs.push_back(recordtest::keyPairRecord(k.a.get(), k.a.get(), "old-pw", "pa"));
    pairs.push_back(recordtest::keyPairRecord(k.b.get(), k.b.get(), "old-pw", "pb"));
  }
  // Gives 0 when f returns normally, otherwise the code that vexkm::guard makes of the exception.
  static int code(const std::function<void()>& f) {
    return vexkm::guard([&] {
      f();
      return 0;
    });
  }
  VEXASNKeyRecordContainer records;
  VEXASNKeyPairRecordContainer pairs;
};

TEST_F(Rekey, KeysDecryptUnderTheNewPasswordOnlyAndTheRestIsKept) {
  VEXASNKeyRecordContainer out;
  ASSERT_EQ(code([&] { KMCMS_UpdateKeysWithPasswd(out, records, "old-pw", "new-pw"); }), 0);
  ASSERT_EQ(out.size(), records.size());
  const Keys& k = keys();
  // Parallel to the fixture's records; the null entry marks the one without a key.
  const std::vector<EVP_PKEY*> expect = {k.a.get(), nullptr, k.b.get()};
  for (size_t i = 0; i < out.size(); ++i) {
    const VEXASNKeyRecord& r = *out.get(i);
    EXPECT_EQ(der(r.label), der(records.get(i)->label));
    EXPECT_EQ(der(r.flags), der(records.get(i)->flags));
    EXPECT_EQ(der(*r.getCertificate()), der(*records.get(i)->getCertificate()));
    // Has to come before the decryption checks, since epkiOf would follow a missing key here. The
    // whole record is compared instead.
    if (expect[i] == nullptr) {
      EXPECT_EQ(der(r), der(*records.get(i))) << "a record without key passes unchanged";
      continue;
    }
    EXPECT_EQ(KMCMS_DecryptPrivateKeyInfoDER(epkiOf(r), pw("new-pw")), p12test::pkcs8Of(expect[i]));
    // Asks for some failure rather than a particular code when the old password is tried.
    EXPECT_NE(code([&] { KMCMS_DecryptPrivateKeyInfoDER(epkiOf(r), pw("old-pw")); }), 0);
    EXPECT_TRUE(isPbes2(*r.getEncryptedPrivateKeyInfo()));
  }
  // The source records still hold their old keys.
  EXPECT_EQ(KMCMS_DecryptPrivateKeyInfoDER(epkiOf(*records.get(0)), pw("old-pw")), p12test::pkcs8Of(k.a.get()));
}

TEST_F(Rekey, KeyPairsRoundTripBackToTheOldPassword) {
  VEXASNKeyPairRecordContainer there, back;
  ASSERT_EQ(code([&] { KMCMS_UpdateKeypairsWithPasswd(there, pairs, "old-pw", "new-pw"); }), 0);
  // Takes the first call's output as its input, with the passwords swapped, so a key lost or
  // damaged on the way out cannot come back intact.
  ASSERT_EQ(code([&] { KMCMS_UpdateKeypairsWithPasswd(back, there, "new-pw", "old-pw"); }), 0);
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(der(back.get(i)->getKeyPair()->certificationRequest),
              der(pairs.get(i)->getKeyPair()->certificationRequest));
    // Compares the decrypted keys, because encrypting the same key again need not give the same
    // bytes.
    EXPECT_EQ(KMCMS_DecryptPrivateKeyInfoDER(epkiOf(*back.get(i)), pw("old-pw")),
              KMCMS_DecryptPrivateKeyInfoDER(epkiOf(*pairs.get(i)), pw("old-pw")));
    // Returns nothing and throws on a mismatch; an exception escaping here fails the test.
    KMCMS_ValidateKeyPairRecord(*back.get(i), pw("old-pw"));
  }
}

TEST_F(Rekey, WrongOldPasswordChangesNothing) {
  VEXASNKeyRecordContainer out;
  // One entry is placed in the output beforehand, so that clearing the container would be noticed
  // as well as appending to it.
  out.push_back(recordtest::keyRecord(keys().certC, nullptr, "x", "already there", false, false));
  const VEXBuffer before = der(*records.get(0));
  EXPECT_EQ(code([&] { KMCMS_UpdateKeysWithPasswd(out, records, "wrong-pw", "new-pw"); }),
            VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(out.size(), 1u) << "nothing appended after a failure";
  // The source record must keep its bytes too, not just the output container its size.
  EXPECT_EQ(der(*records.get(0)), before);
  VEXASNKeyPairRecordContainer pout;
  // For key pairs any error code will do, but again nothing may be appended.
  EXPECT_NE(code([&] { KMCMS_UpdateKeypairsWithPasswd(pout, pairs, "wrong-pw", "new-pw"); }), 0);
  EXPECT_EQ(pout.size(), 0u);
}

TEST_F(Rekey, RefusedPasswordsAndEqualPasswords) {
  VEXASNKeyRecordContainer out;
  // An empty new password, a null new password and a null old password all give the same code, and
  // the output stays empty through all three calls.
  EXPECT_EQ(code([&] { KMCMS_UpdateKeysWithPasswd(out, records, "old-pw", ""); }), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(code([&] { KMCMS_UpdateKeysWithPasswd(out, records, "old-pw", nullptr); }), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(code([&] { KMCMS_UpdateKeysWithPasswd(out, records, nullptr, "new-pw"); }), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(out.size(), 0u);
  // The function for a single key applies the same rule to an empty new password.
  EXPECT_EQ(code([&] { KMCMS_ReEncryptPrivateKey(epkiOf(*records.get(0)), pw("old-pw"), pw("")); }),
            VEXKM_ERR_NULL_PARAMETER);
  // Equal passwords: copies, keys as they were.
  ASSERT_EQ(code([&] { KMCMS_UpdateKeysWithPasswd(out, records, "old-pw", "old-pw"); }), 0);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(der(*out.get(i)), der(*records.get(i)));
  // ... unless asked to renew them anyway.
  VEXASNKeyRecordContainer renewed;
  ASSERT_EQ(code([&] { KMCMS_UpdateKeysWithPasswd(renewed, records, "old-pw", "old-pw", true); }), 0);
  // The password is the same but the encrypted bytes differ, which shows that the key really was
  // encrypted again.
  EXPECT_NE(epkiOf(*renewed.get(0)), epkiOf(*records.get(0)));
  // The renewed key still opens with that password and is the same private key.
  EXPECT_EQ(KMCMS_DecryptPrivateKeyInfoDER(epkiOf(*renewed.get(0)), pw("old-pw")),
            p12test::pkcs8Of(keys().a.get()));
}

TEST_F(Rekey, OlderSchemeKeysComeOutUnderTheCurrentOne) {
  // A key under pbeWithMD2AndDES-CBC, as a key ring holds it.
  const VEXBuffer md2 = KMCMS_EncryptPrivateKeyInfoWithPBE_DESCBC_MD2DER(p12test::pkcs8Of(keys().a.get()),
                                                                        pw("ring"));
  // Works on the encoded key alone, without a record around it, and changes scheme and password in
  // one step.
  const VEXBuffer renewed = KMCMS_ReEncryptPrivateKey(md2, pw("ring"), pw("db-pw"));
  VEXASNEncryptedPrivateKeyInfo e;
  // Decoded so that the algorithm can be read: the output scheme must not be inherited from the
  // input.
  recordtest::decode(renewed, e);
  EXPECT_TRUE(isPbes2(e));
  EXPECT_EQ(KMCMS_DecryptPrivateKeyInfoDER(renewed, pw("db-pw")), p12test::pkcs8Of(keys().a.get()));
}

}  // namespace
