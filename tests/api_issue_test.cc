// Issuing certificates for PKCS#10 requests (VEXKM_IssueCert and its
// relatives) from a CA made here with the openssl command line, every
// result judged by openssl: the chain verifies, the serial, validity and
// key identifiers are as asked, and the database is not changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "catestkit.h"
#include "keylabels.h"
#include "vexkm.h"

namespace {

using catest::Bytes;

// A request's subject for each key kind.
struct Kind {
  // Passed to kit.key to choose the key type, and also used to build the file names.
  const char* kind;
  // Must contain the kind followed by " leaf", because the test looks for that text in the subject
  // openssl prints.
  const char* subject;
};

// Builds on the shared CA fixture, which supplies the kit, the open database and the stored CA.
// issue() leaves its results in a PEM file and in der, and the other helpers let openssl read the
// file.
class IssueTest : public catest::CaTest {
 protected:
  // Issues name.req under the CA "ca" into name.pem (base64) and returns
  // the code; der receives the DER copy.
  int issue(const std::string& name, const char* serial, int days, int version = 2,
            unsigned sigAlg = 0) {
    // The request must have been made under the same name by kit.request beforehand.
    Bytes req = kit.der(name + ".req");
    unsigned char* out = nullptr;
    uint32_t len = 0;
    int rc = VEXKM_IssueCertSig(db, req.data(), static_cast<uint32_t>(req.size()), "ca", version, serial, days,
                                sigAlg, kit.path(name + ".pem").c_str(), 1, &out, &len);
    // Copied before the library's buffer is given back on the next line.
    der = catest::bytesOf(out, len);
    VEXKM_Free(out);
    return rc;
  }
  std::string text(const std::string& pem) {
    EXPECT_EQ(kit.run("openssl x509 -in " + pem + " -noout -text"), 0);
    return kit.lastOutput();
  }
  // The hex key id openssl prints under the extension's name.
  std::string keyIdLine(const std::string& pem, const std::string& ext) {
    EXPECT_EQ(kit.run("openssl x509 -in " + pem + " -noout -ext " + ext), 0);
    std::string out = kit.lastOutput();
    size_t nl = out.find('\n');
    // The first line is the extension's name and the second the indented id, so everything up to
    // the first newline is dropped, then the blanks. A second line of "    keyid:AB:CD" ends up as
    // "AB:CD". Empty output gives an empty string, which the callers check for.
    std::string id = out.substr(nl + 1);
    id.erase(0, id.find_first_not_of(" "));
    // openssl may put this prefix before an authority key id but not before a subject key id.
    // Without it the two can be compared as text.
    if (id.rfind("keyid:", 0) == 0) id.erase(0, 6);
    return id.substr(0, id.find('\n'));
  }
  // The DER copy from the latest issue() call; each call replaces it.
  Bytes der;
};

TEST_F(IssueTest, RequestsOfEachKeyKindGetVerifyingCertificatesWithTheAskedFields) {
  makeStoredCa("rsa");
  // The database file and the labels are kept from before the first certificate is issued, so that
  // the comparison at the end covers all three.
  const Bytes kdbBefore = catest::readBytes(kit.path("key.kdb"));
  const std::vector<std::string> labelsBefore = vexkmtest::keyLabels(db);
  const std::string caSkid = keyIdLine("ca.pem", "subjectKeyIdentifier");
  ASSERT_FALSE(caSkid.empty());
  for (const Kind& k : {Kind{"rsa", "/CN=rsa leaf/O=Test"}, Kind{"ec", "/CN=ec leaf"}, Kind{"pss", "/CN=pss leaf"}}) {
    SCOPED_TRACE(k.kind);
    const std::string name = std::string("leaf-") + k.kind;
    kit.key(name, k.kind);
    kit.request(name, k.subject);
    // The 0x prefix makes the serial hexadecimal, so openssl must show the same digits, 01FF.
    ASSERT_EQ(issue(name, "0x01ff", 30), 0);
    ASSERT_EQ(kit.run("openssl verify -CAfile ca.pem " + name + ".pem"), 0) << kit.lastOutput();
    // The DER copy is the file's certificate.
    kit.must("openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der");
    EXPECT_TRUE(der == kit.der(name + ".der"));
    kit.must("openssl x509 -in " + name + ".pem -noout -serial -subject");
    const std::string fields = kit.lastOutput();
    EXPECT_NE(fields.find("serial=01FF"), std::string::npos) << fields;
    EXPECT_NE(fields.find(std::string(k.kind) + " leaf"), std::string::npos) << fields;
    // The new certificate's authority key id has to be the CA's own subject key id; this is the
    // link by which a verifier finds the issuer.
    EXPECT_EQ(keyIdLine(name + ".pem", "authorityKeyIdentifier"), caSkid);
    EXPECT_FALSE(keyIdLine(name + ".pem", "subjectKeyIdentifier").empty());
    // 30 days from now: still valid in 29 days, no longer in 31.
    EXPECT_EQ(kit.run("openssl x509 -in " + name + ".pem -noout -checkend " + std::to_string(29 * 86400)), 0);
    EXPECT_NE(kit.run("openssl x509 -in " + name + ".pem -noout -checkend " + std::to_string(31 * 86400)), 0);
  }
  EXPECT_TRUE(catest::readBytes(kit.path("key.kdb")) == kdbBefore);
  EXPECT_EQ(vexkmtest::keyLabels(db), labelsBefore);
}

TEST_F(IssueTest, AnEcCaSignsWithEcdsaAndCutsValidityToItsOwn) {
  makeStoredCa("ec");
  kit.key("short", "ec");
  // Valid for 10 days only, so that the 365 days asked for below reach past the CA's own end.
  kit.caCert("short", "/CN=Short CA", "10");
  ASSERT_EQ(insertKey("shortca", "short"), 0);
  kit.key("leaf", "rsa");
  kit.request("leaf", "/CN=leaf");
  Bytes req = kit.der("leaf.req");
  // Both DER outputs are null, which is allowed here because the certificate goes to a file.
  ASSERT_EQ(VEXKM_IssueCert(db, req.data(), static_cast<uint32_t>(req.size()), "shortca", 2, "1234", 365,
                            kit.path("leaf.pem").c_str(), 1, nullptr, nullptr),
            0);
  kit.must("openssl verify -CAfile short.pem leaf.pem");
  kit.must("openssl x509 -in leaf.pem -noout -serial -enddate");
  std::string leaf = kit.lastOutput();
  // Without 0x the serial is decimal: 1234 = 4 * 256 + 13 * 16 + 2, which is 04D2 in hex.
  EXPECT_NE(leaf.find("serial=04D2"), std::string::npos) << leaf;  // decimal 1234
  kit.must("openssl x509 -in short.pem -noout -enddate");
  std::string ca = kit.lastOutput();
  // ca is the whole notAfter line of the CA, so finding it in the leaf's output means that both
  // end at the same second.
  EXPECT_NE(leaf.find(ca), std::string::npos) << leaf << ca;
  EXPECT_NE(text("leaf.pem").find("ecdsa-with-SHA256"), std::string::npos);
}

TEST_F(IssueTest, BadRequestsVersionsSerialsAndIssuersAreRefused) {
  makeStoredCa("rsa");
  kit.key("leaf", "ec");
  kit.request("leaf", "/CN=leaf");
  Bytes req = kit.der("leaf.req");
  Bytes broken = req;
  // One flipped bit leaves the length and the structure as they were, so what fails is the check
  // of the signature.
  broken[broken.size() - 3] ^= 0x01;  // inside the signature
  catest::writeBytes(kit.path("broken.req"), broken);
  // A request whose signature OID names another key's scheme.
  kit.key("rsaleaf", "rsa");
  kit.must("openssl req -new -key rsaleaf.key -subj /CN=x -outform DER -out rsaleaf.req");
  Bytes swapped = kit.der("rsaleaf.req");

  // Issuers that are no CA: no basic constraints; cA without keyCertSign.
  kit.must("printf '[req]\\ndistinguished_name=dn\\n[dn]\\n' > plain.cnf");
  kit.key("noca", "rsa");
  kit.must("openssl req -config plain.cnf -x509 -new -key noca.key -subj /CN=noca -days 30 "
           "-addext keyUsage=keyCertSign -outform DER -out noca.der");
  // Storing a certificate that is no CA succeeds; the refusal is expected only when it is asked to
  // issue.
  ASSERT_EQ(insertKey("noca", "noca"), 0);
  kit.key("nosign", "rsa");
  kit.must("openssl req -config plain.cnf -x509 -new -key nosign.key -subj /CN=nosign -days 30 "
           "-addext basicConstraints=critical,CA:true -addext keyUsage=digitalSignature -outform DER -out nosign.der");
  ASSERT_EQ(insertKey("nosign", "nosign"), 0);

  const Bytes kdbBefore = catest::readBytes(kit.path("key.kdb"));
  struct Row {
    const char* name;
    const Bytes* req;
    const char* issuer;
    int version;
    const char* serial;
    int code;
  } rows[] = {
      {"broken signature", &broken, "ca", 2, "", VEXKM_ERR_VALIDATION_KEY_SIGNATURE},
      {"version 3", &req, "ca", 3, "", VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION},
      {"version -1", &req, "ca", -1, "", VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION},
      {"issuer without basic constraints", &req, "noca", 2, "", VEXKM_ERR_PARAMETER},
      {"issuer without keyCertSign", &req, "nosign", 2, "", VEXKM_ERR_PARAMETER},
      {"no such issuer", &req, "nobody", 2, "", VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL},
      {"serial not a number", &req, "ca", 2, "12ab", VEXKM_ERR_PARAMETER},
      {"serial 0x alone", &req, "ca", 2, "0x", VEXKM_ERR_PARAMETER},
      {"serial with capital X", &req, "ca", 2, "0X01", VEXKM_ERR_PARAMETER},
      {"serial zero", &req, "ca", 2, "0x0000", VEXKM_ERR_PARAMETER},
      {"serial negative", &req, "ca", 2, "-5", VEXKM_ERR_PARAMETER},
      {"serial of 21 octets", &req, "ca", 2, "0x010000000000000000000000000000000000000000", VEXKM_ERR_PARAMETER},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Values that are neither null nor zero, so the checks below show that a refused call clears
    // both outputs. The pointer is never dereferenced.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    uint32_t len = 7;
    // The file name is null, so the buffer is the only place for a result.
    EXPECT_EQ(VEXKM_IssueCertSig(db, r.req->data(), static_cast<uint32_t>(r.req->size()), r.issuer, r.version,
                                 r.serial, 30, 0, nullptr, 0, &out, &len),
              r.code);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
  }
  // 20 octets is the most a serial may have: accepted.
  unsigned char* out = nullptr;
  uint32_t len = 0;
  // 40 hex digits make 20 octets. The first is 0x7f, whose top bit is clear; from 0x80 on, DER
  // would need a zero octet in front to keep the number positive, which makes 21.
  EXPECT_EQ(VEXKM_IssueCertSig(db, req.data(), static_cast<uint32_t>(req.size()), "ca", 2,
                               "0x7f00000000000000000000000000000000000001", 30, 0, nullptr, 0, &out, &len),
            0);
  VEXKM_Free(out);
  // The request's signature OID overwritten by one its RSA key cannot use
  // (ECDSA arcs over the old OID's length): refused, never left unchecked.
  Bytes lying = swapped;
  const unsigned char sha256rsa[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
  const unsigned char ecdsa256[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x04, 0x03, 0x02};
  auto at = std::search(lying.begin(), lying.end(), std::begin(sha256rsa), std::end(sha256rsa));
  // Stops the test if the OID is not in the request, since the copy below would otherwise write
  // past the end.
  ASSERT_NE(at, lying.end());
  // The new OID has 8 bytes and the old one 9, so the last old byte stays. No length changes, and
  // the request keeps its size and its structure.
  std::copy(std::begin(ecdsa256), std::end(ecdsa256), at);
  EXPECT_EQ(VEXKM_IssueCertSig(db, lying.data(), static_cast<uint32_t>(lying.size()), "ca", 2, "", 30, 0,
                               nullptr, 0, &out, &len),
            VEXKM_ERR_VALIDATION_KEY_SIGNATURE);
  // With neither a file nor a buffer there is nowhere to put the certificate.
  EXPECT_EQ(VEXKM_IssueCertSig(db, req.data(), static_cast<uint32_t>(req.size()), "ca", 2, "", 30, 0, nullptr,
                               0, nullptr, nullptr),
            VEXKM_ERR_NULL_PARAMETER);
  // Nearly every argument is bad, the version among them, yet the code is the one for the handle:
  // it is checked before the rest.
  EXPECT_EQ(VEXKM_IssueCertSig(0, nullptr, 0, nullptr, 9, nullptr, 0, 0, nullptr, 0, nullptr, nullptr),
            VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_TRUE(catest::readBytes(kit.path("key.kdb")) == kdbBefore);
}

TEST_F(IssueTest, RequestedExtensionsNeverMakeACaUnlessTheCallerAsks) {
  makeStoredCa("rsa");
  kit.key("leaf", "ec");
  // The request asks for two things that must be treated differently: to be a CA, which it may not
  // decide, and a DNS name, which may be copied.
  kit.request("leaf", "/CN=leaf",
              "-addext basicConstraints=critical,CA:true -addext subjectAltName=DNS:leaf.example");
  Bytes req = kit.der("leaf.req");
  // rec holds the extensions the caller grants and useReq says whether those in the request are
  // taken over. The DER result goes to file and, if the call succeeded, a PEM copy to file.pem for
  // openssl to read.
  auto issueWith = [&](const VEXKM_ExtensionRecord* rec, unsigned char useReq, const std::string& file) {
    unsigned char* out = nullptr;
    uint32_t len = 0;
    int rc = VEXKM_IssueCertWithExtensions(db, req.data(), static_cast<uint32_t>(req.size()), "ca", 2, "", 30, 0,
                                           rec, useReq, &out, &len);
    catest::writeBytes(kit.path(file), catest::bytesOf(out, len));
    VEXKM_Free(out);
    // Only after success, because a refused call leaves no certificate to convert.
    if (rc == 0) kit.must("openssl x509 -inform DER -in " + file + " -out " + file + ".pem");
    return rc;
  };
  ASSERT_EQ(issueWith(nullptr, 1, "copied"), 0);
  std::string copied = text("copied.pem");
  EXPECT_NE(copied.find("DNS:leaf.example"), std::string::npos) << copied;
  // The DNS name came across from the same request, so the extensions were read and the CA wish
  // was left out on its own.
  EXPECT_EQ(copied.find("CA:TRUE"), std::string::npos) << copied;

  ASSERT_EQ(issueWith(nullptr, 0, "plain"), 0);
  EXPECT_EQ(text("plain.pem").find("DNS:leaf.example"), std::string::npos);

  // The braces set the other fields to zero, so only the two named below are asked for.
  VEXKM_ExtensionRecord rec{};
  rec.caFlag = "true";
  rec.keyUsageList = "keyCertSign, cRLSign";
  // The same request with the same flag as the first call; what makes this certificate a CA is the
  // caller's record alone. The DNS name is still copied beside it.
  ASSERT_EQ(issueWith(&rec, 1, "granted"), 0);
  std::string granted = text("granted.pem");
  EXPECT_NE(granted.find("CA:TRUE"), std::string::npos) << granted;
  EXPECT_NE(granted.find("DNS:leaf.example"), std::string::npos) << granted;
  EXPECT_EQ(kit.run("openssl verify -CAfile ca.pem granted.pem"), 0) << kit.lastOutput();
}

}  // namespace
