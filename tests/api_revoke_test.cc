// Revocation lists (VEXKM_RevokeCert) from a CA made here, judged by
// openssl crl and openssl verify -crl_check: signatures, entries in order,
// crlNumber, authority key identifier, PEM in and out, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catestkit.h"
#include "vexkm.h"

namespace {

using catest::Bytes;

// Each test gets a freshly stored RSA CA under the label "ca". leaf() issues certificates from it
// and revoke() makes lists, while crlText(), serials() and after() turn openssl's printout into
// values a test can compare, so the library's output is judged by a second implementation.
class RevokeTest : public catest::CaTest {
 protected:
  void SetUp() override {
    catest::CaTest::SetUp();
    makeStoredCa("rsa");
  }
  // A leaf from the stored CA: name.pem / name.der, name.key.
  void leaf(const std::string& name, const char* serial) {
    kit.key(name, "ec");
    kit.request(name, "/CN=" + name);
    Bytes req = kit.der(name + ".req");
    ASSERT_EQ(VEXKM_IssueCert(db, req.data(), static_cast<uint32_t>(req.size()), "ca", 2, serial, 30,
                              kit.path(name + ".pem").c_str(), 1, nullptr, nullptr),
              0);
    // Both forms are needed: openssl verify is given the PEM file, and VEXKM_InsertKey takes the
    // DER bytes.
    kit.must("openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der");
  }
  // The defaults leave out both serial and label, so a test has to set one of them for the request
  // to succeed. The refusal table fills this struct by position, so reordering the fields would
  // shift its values.
  struct Call {
    const Bytes* previous = nullptr;
    const char* issuer = "ca";
    const char* label = nullptr;
    const char* serial = nullptr;
    int days = 7;
    std::string file;
    unsigned char pem = 0;
  };
  int revoke(const Call& c, Bytes* out = nullptr) {
    unsigned char* der = nullptr;
    int32_t len = 0;
    std::string path = c.file.empty() ? std::string() : kit.path(c.file);
    // The lengths of issuer, label and serial go in as 0 beside NUL-terminated text. An empty file
    // name becomes a null path, so no file is asked for and the list comes back only through der
    // and len.
    int rc = VEXKM_RevokeCert(db, c.previous != nullptr ? c.previous->data() : nullptr,
                              c.previous != nullptr ? static_cast<uint32_t>(c.previous->size()) : 0, c.issuer, 0,
                              c.label, 0, c.serial, 0, c.days, 0, nullptr, nullptr, 0,
                              path.empty() ? nullptr : path.c_str(), 0, c.pem, &der, &len);
    // The bytes must be taken before VEXKM_Free releases the buffer. After a refusal len is still
    // 0, which leaves out empty.
    if (out != nullptr) *out = catest::bytesOf(der, static_cast<uint32_t>(len));
    VEXKM_Free(der);
    return rc;
  }
  // openssl's text of a DER or PEM CRL.
  std::string crlText(const std::string& file, bool der) {
    kit.must("openssl crl " + std::string(der ? "-inform DER " : "") + "-in " + file + " -noout -text");
    return kit.lastOutput();
  }
  static std::vector<std::string> serials(const std::string& text) {
    std::vector<std::string> out;
    // The value starts 15 characters on, the length of the search text, and runs to the end of the
    // line: "Serial Number: 1001" gives "1001". Results keep the printed order, which is how the
    // tests check the order of entries.
    for (size_t at = text.find("Serial Number: "); at != std::string::npos;
         at = text.find("Serial Number: ", at + 1))
      out.push_back(text.substr(at + 15, text.find('\n', at) - at - 15));
    return out;
  }
  // Returns the line below the one holding key, without its leading spaces, because openssl prints
  // an extension's value under its name. A missing key gives an empty string.
  static std::string after(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    size_t line = text.find('\n', at);
    size_t end = text.find('\n', line + 1);
    std::string v = text.substr(line + 1, end - line - 1);
    v.erase(0, v.find_first_not_of(' '));
    return v;
  }
};

TEST_F(RevokeTest, ListsGrowOldestFirstAndOpensslSeesTheLeafRevoked) {
  leaf("leaf", "0x1001");
  leaf("leaf2", "0x2002");
  leaf("good", "0x3003");
  // Only leaf2 is stored in the database, so that the second revocation can find its certificate
  // by label.
  Bytes key = kit.epki("leaf2");
  Bytes cert2 = kit.der("leaf2.der");
  ASSERT_EQ(VEXKM_InsertKey(db, "leaf2", static_cast<uint32_t>(cert2.size()), cert2.data(),
                            static_cast<uint32_t>(key.size()), key.data(), 0, 0),
            0);

  Call first;
  first.serial = "0x1001";
  first.file = "crl1.der";
  Bytes crl1;
  ASSERT_EQ(revoke(first, &crl1), 0);
  // With pem at 0, the file and the returned buffer must hold the same DER.
  EXPECT_TRUE(crl1 == kit.der("crl1.der"));
  ASSERT_EQ(kit.run("openssl crl -inform DER -in crl1.der -CAfile ca.pem -noout"), 0) << kit.lastOutput();
  EXPECT_NE(kit.lastOutput().find("verify OK"), std::string::npos) << kit.lastOutput();
  std::string t1 = crlText("crl1.der", true);
  EXPECT_EQ(serials(t1), std::vector<std::string>{"1001"});
  EXPECT_EQ(after(t1, "X509v3 CRL Number"), "1");
  EXPECT_NE(t1.find("Next Update"), std::string::npos);
  EXPECT_NE(t1.find("Version 2"), std::string::npos) << t1;
  kit.must("openssl x509 -in ca.pem -noout -ext subjectKeyIdentifier");
  const std::string skid = after(kit.lastOutput(), "Subject Key Identifier");
  EXPECT_NE(after(t1, "Authority Key Identifier").find(skid), std::string::npos) << t1;

  // By label, into a PEM file.
  Call second;
  second.previous = &crl1;
  second.label = "leaf2";
  second.file = "crl2.pem";
  second.pem = 1;
  Bytes crl2;
  ASSERT_EQ(revoke(second, &crl2), 0);
  // kit.der hands back the file's bytes unchanged, so it serves for PEM text too.
  const Bytes pemFile = kit.der("crl2.pem");
  const std::string pem(pemFile.begin(), pemFile.end());
  EXPECT_EQ(pem.rfind("-----BEGIN X509 CRL-----\n", 0), 0u) << pem;
  std::string t2 = crlText("crl2.pem", false);
  // The entry for 1001 comes only from the previous list; the new one is added behind it and the
  // CRL number moves from 1 to 2.
  EXPECT_EQ(serials(t2), (std::vector<std::string>{"1001", "2002"}));
  EXPECT_EQ(after(t2, "X509v3 CRL Number"), "2");
  EXPECT_NE(kit.run("openssl verify -crl_check -CRLfile crl2.pem -CAfile ca.pem leaf.pem"), 0);
  EXPECT_NE(kit.lastOutput().find("revoked"), std::string::npos) << kit.lastOutput();
  EXPECT_NE(kit.run("openssl verify -crl_check -CRLfile crl2.pem -CAfile ca.pem leaf2.pem"), 0);
  // The good leaf still verifies against the same list and CA, so the two failures above come from
  // the entries and not from the chain.
  EXPECT_EQ(kit.run("openssl verify -crl_check -CRLfile crl2.pem -CAfile ca.pem good.pem"), 0) << kit.lastOutput();

  // The same serial again is one entry; the previous list given as PEM,
  // with today's label and with the older "CRL".
  Bytes pemBytes(pem.begin(), pem.end());
  std::string old = pem;
  for (const char* l : {"BEGIN X509 CRL", "END X509 CRL"}) {
    size_t at = old.find(l);
    // Keeps the word before the first space and drops X509: "BEGIN X509 CRL" becomes "BEGIN CRL".
    old.replace(at, std::string(l).size(), std::string(l).substr(0, std::string(l).find(' ')) + " CRL");
  }
  Bytes oldBytes(old.begin(), old.end());
  for (const Bytes* previous : {&pemBytes, &oldBytes}) {
    Call again;
    again.previous = previous;
    again.serial = "4097";  // 0x1001 in decimal
    again.file = "crl3.der";
    ASSERT_EQ(revoke(again), 0);
    std::string t3 = crlText("crl3.der", true);
    EXPECT_EQ(serials(t3), (std::vector<std::string>{"1001", "2002"}));
    // Both rounds start from the list numbered 2, so each gives 3. The number rises even though no
    // entry was added.
    EXPECT_EQ(after(t3, "X509v3 CRL Number"), "3");
  }
}

TEST_F(RevokeTest, BadRequestsAndForeignListsAreRefused) {
  // A CA that may sign certificates but not CRLs, and another CA's list.
  kit.must("printf '[req]\\ndistinguished_name=dn\\n[dn]\\n' > plain.cnf");
  kit.key("nocrl", "rsa");
  kit.must("openssl req -config plain.cnf -x509 -new -key nocrl.key -subj /CN=nocrl -days 30 "
           "-addext basicConstraints=critical,CA:true -addext keyUsage=keyCertSign -outform DER -out nocrl.der");
  ASSERT_EQ(insertKey("nocrl", "nocrl"), 0);
  kit.key("other", "ec");
  kit.caCert("other", "/CN=Other CA");
  ASSERT_EQ(insertKey("other", "other"), 0);
  Call theirs;
  theirs.issuer = "other";
  theirs.serial = "5";
  Bytes otherCrl;
  ASSERT_EQ(revoke(theirs, &otherCrl), 0);
  Call mine;
  mine.serial = "6";
  Bytes crl;
  ASSERT_EQ(revoke(mine, &crl), 0);
  Bytes tampered = crl;
  // The signature is the last element of a CRL, so a bit flipped five bytes from the end leaves
  // the structure readable and damages only the signature.
  tampered[tampered.size() - 5] ^= 0x01;

  struct Row {
    const char* name;
    Call call;
    int code;
  } rows[] = {
      {"empty serial", {nullptr, "ca", nullptr, "", 7, "", 0}, VEXKM_ERR_PARAMETER},
      {"no serial and no label", {nullptr, "ca", nullptr, nullptr, 7, "", 0}, VEXKM_ERR_NULL_PARAMETER},
      {"zero days", {nullptr, "ca", nullptr, "7", 0, "", 0}, VEXKM_ERR_PARAMETER},
      {"negative days", {nullptr, "ca", nullptr, "7", -3, "", 0}, VEXKM_ERR_PARAMETER},
      {"serial text", {nullptr, "ca", nullptr, "seven", 7, "", 0}, VEXKM_ERR_PARAMETER},
      {"no such label", {nullptr, "ca", "nobody", nullptr, 7, "", 0}, VEXKM_ERR_KEY_GET_BY_LABEL},
      {"issuer without cRLSign", {nullptr, "nocrl", nullptr, "7", 7, "", 0}, VEXKM_ERR_PARAMETER},
      {"no such issuer", {nullptr, "nobody", nullptr, "7", 7, "", 0}, VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL},
      {"another issuer's list", {&otherCrl, "ca", nullptr, "7", 7, "", 0}, VEXKM_ERR_PARAMETER},
      {"tampered list", {&tampered, "ca", nullptr, "7", 7, "", 0}, VEXKM_ERR_VALIDATION_KEY_SIGNATURE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Starts with one byte so that the empty check shows revoke() replaced it.
    Bytes out{1};
    EXPECT_EQ(revoke(r.call, &out), r.code);
    EXPECT_TRUE(out.empty());
  }
  // These calls bypass revoke(), which always passes output pointers and zero text lengths.
  int32_t len = 0;
  unsigned char* der = nullptr;
  EXPECT_EQ(VEXKM_RevokeCert(db, nullptr, 0, "ca", 0, nullptr, 0, "7", 0, 7, 0, nullptr, nullptr, 0, nullptr, 0, 0,
                             nullptr, nullptr),
            VEXKM_ERR_NULL_PARAMETER);  // no output
  EXPECT_EQ(VEXKM_RevokeCert(db, nullptr, 0, "ca", 0, nullptr, 0, nullptr, 3, 7, 0, nullptr, nullptr, 0, nullptr, 0,
                             0, &der, &len),
            VEXKM_ERR_NULL_PARAMETER);  // a length without its text
  // Issuer, serial and outputs are missing as well, so this code shows that the handle is judged
  // before them.
  EXPECT_EQ(VEXKM_RevokeCert(0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                             0, 0, nullptr, nullptr),
            VEXKM_ERR_INVALID_DB_HANDLE);
}

}  // namespace
