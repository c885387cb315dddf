// Item attributes: the element arrays of openssl-made certificates and keys
// (RSA, EC, DSA) checked field by field against openssl x509 / openssl pkey
// output; the clear private key only after the database password was given;
// the get and set calls of the validation state; and the wiping free.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keydb_util.h"
#include "pkcs12_testutil.h"
#include "vexdatastoreif.h"
#include "vexkm.h"
#include "vexkmdb.h"
#include "vexkmutil.h"
#include "vexstoreitem.h"

namespace {

using p12test::run;
using Bytes = std::vector<unsigned char>;

// Serves both as the database password and as the passphrase openssl encrypts the PKCS#8 keys
// with, so the password given to the database is also the one that opens the stored keys.
constexpr const char* kPassword = "Attr-secret-1";

// Runs a command and returns its output. A non-zero exit is recorded with ADD_FAILURE, which does
// not stop the caller, so later steps go on with whatever was printed and may add failures of
// their own.
std::string mustRun(const std::vector<std::string>& args) {
  auto r = run(args);
  if (r.status != 0) {
    std::string cmd;
    for (const auto& a : args) cmd += a + " ";
    ADD_FAILURE() << cmd << ": " << r.output;
  }
  return r.output;
}

// Both conversions copy by iterator range, so zero bytes inside DER data survive the trip.
Bytes bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
std::string textOf(const Bytes& b) { return {b.begin(), b.end()}; }

// The value after "prefix" on its line of openssl output ("serial=", ...).
std::string lineValue(const std::string& out, const std::string& prefix) {
  // Takes the first hit of the prefix anywhere in the text, not only at the start of a line. For
  // "serial=7F\n" the value starts at 7 and ends before the newline, giving "7F".
  size_t at = out.find(prefix);
  // The marker cannot equal a real value, so a missing field shows up as a failed comparison that
  // names the prefix.
  if (at == std::string::npos) return "<missing " + prefix + ">";
  at += prefix.size();
  // With no newline left, find gives npos and substr cuts the huge length down to the end of the
  // text.
  return out.substr(at, out.find('\n', at) - at);
}

// The bytes of the hex block openssl pkey -text prints under a header line
// ("modulus:", "pub:"), leading zero octets dropped.
Bytes hexBlock(const std::string& out, const std::string& header) {
  // The header line, trailing blanks aside ("pub: ", "P:   ").
  size_t at = 0;
  // Looks for a line that holds the header and nothing but blanks after it. The newline in the
  // search string ties the match to a line start, so a longer name that merely ends in the header
  // is passed over.
  for (;;) {
    at = out.find("\n" + header, at);
    if (at == std::string::npos) return {};
    size_t end = out.find('\n', at + 1);
    if (out.find_first_not_of(' ', at + 1 + header.size()) == end) {
      at = end + 1;
      break;
    }
    // Stay on the newline rather than step over it: it is also the newline that the next search
    // needs in front of its header.
    at = end;
  }
  Bytes b;
  // The hex lines are indented, so the first line that does not begin with a blank ends the block.
  while (at < out.size() && out[at] == ' ') {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    // Collects pairs of neighbouring hex digits and steps over colons and blanks. "    00:c1:2f"
    // gives 00, c1, 2f; the extra ++i below skips the second digit of a pair so that it does not
    // start another one.
    for (size_t i = 0; i + 1 < line.size(); ++i)
      if (std::isxdigit(static_cast<unsigned char>(line[i])) && std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
        b.push_back(static_cast<unsigned char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        ++i;
      }
    at = end + 1;
  }
  // openssl puts 00 in front of a number whose top bit is set, so 00:c1:2f becomes c1 2f. The test
  // on z + 1 keeps the last byte: a lone 00 stays, and an empty block stays empty.
  size_t z = 0;
  while (z + 1 < b.size() && b[z] == 0) ++z;
  return Bytes(b.begin() + static_cast<long>(z), b.end());
}

// An attribute array, freed with VEXKM_FreeItemAttributes.
struct Attributes {
  // Null and zero until an extract call fills them in. The destructor runs in that state too when
  // a call failed, which is why free must accept a null array.
  cms_cert_data_elem_t* elements = nullptr;
  uint32_t count = 0;
  // The struct owns the array, so hand it on by reference: a copy would free the same array a
  // second time.
  ~Attributes() { VEXKM_FreeItemAttributes(elements, count); }
  // Copies out every value with this id, in array order. An id may occur more than once, as the
  // extensions do, and the copies outlive the array.
  std::vector<Bytes> all(int32_t id) const {
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < count; ++i)
      if (elements[i].id == id) out.emplace_back(elements[i].value, elements[i].value + elements[i].length);
    return out;
  }
  bool has(int32_t id) const { return !all(id).empty(); }
  // For ids that must occur exactly once. Zero or several hits fail the test, yet a value is still
  // returned so that the caller's comparison can run.
  Bytes one(int32_t id) const {
    auto v = all(id);
    EXPECT_EQ(v.size(), 1u) << "id " << id;
    return v.empty() ? Bytes{} : v[0];
  }
  // Reads the first element with this id and also checks the byte just past its length: text
  // values must end in a NUL that the length does not count.
  std::string text(int32_t id) const {
    for (uint32_t i = 0; i < count; ++i)
      if (elements[i].id == id) {
        EXPECT_EQ(elements[i].value[elements[i].length], '\0') << "id " << id;
        return std::string(reinterpret_cast<const char*>(elements[i].value), elements[i].length);
      }
    return "<no id " + std::to_string(id) + ">";
  }
};

// One openssl-made identity: key, self-signed certificate with extensions.
struct Identity {
  // These two are file paths, kept because later checks run openssl on the files again; the byte
  // vectors below hold file contents.
  std::string keyPem, certPem;
  // pkcs8 is the unencrypted PKCS#8 key and serves as the expected value; epki is the same key
  // encrypted under kPassword and is what goes into the database.
  Bytes certDer, pkcs8, epki;
  std::string x509Text, pkeyText, keyAlgOid;
  size_t extensions = 0;
};

// Makes the three identities with the openssl command line. The key files must exist before make
// runs, because it signs the certificate with <name>.key from the same directory.
class Material {
 public:
  Material() {
    const std::string d = dir.path();
    mustRun({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", d + "/rsa.key"});
    mustRun({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", d + "/ec.key"});
    // DSA keys take two steps: domain parameters first, then a key generated from them.
    mustRun({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
             "-out", d + "/dsa.param"});
    mustRun({"openssl", "genpkey", "-paramfile", d + "/dsa.param", "-out", d + "/dsa.key"});
    make("rsa", "1.2.840.113549.1.1.1");
    make("ec", "1.2.840.10045.2.1");
    make("dsa", "1.2.840.10040.4.1");
  }
  // Must live as long as ids, whose paths point into this directory.
  keydbtest::TempDir dir;
  // The map is ordered by name, so loops over it visit dsa, ec and rsa in that order.
  std::map<std::string, Identity> ids;

 private:
  void make(const std::string& n, const std::string& oid) {
    const std::string d = dir.path() + "/" + n;
    // Creates the entry and fills it in place; a std::map reference stays valid while further
    // identities are added.
    Identity& id = ids[n];
    id.keyPem = d + ".key";
    id.certPem = d + ".pem";
    id.keyAlgOid = oid;
    // Signed with its own key, so subject and issuer are the same name, which a later check relies
    // on. The serial begins with 7f, so its top bit is clear and DER needs no zero octet in front
    // of it.
    mustRun({"openssl", "req", "-x509", "-new", "-key", id.keyPem, "-subj",
             "/C=DE/O=Attr Test/OU=Unit " + n + "/CN=" + n + " attributes", "-days", "400", "-sha256",
             "-set_serial", "0x7f3c0102abcdef", "-addext", "subjectAltName=DNS:" + n + ".example",
             "-addext", "keyUsage=critical,digitalSignature", "-out", id.certPem});
    mustRun({"openssl", "x509", "-in", id.certPem, "-outform", "DER", "-out", d + ".der"});
    id.certDer = bytesOf(keydbtest::readFile(d + ".der"));
    mustRun({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", id.keyPem, "-outform", "DER", "-out", d + ".p8"});
    id.pkcs8 = bytesOf(keydbtest::readFile(d + ".p8"));
    // The passphrase is the database password. That is what lets the tests compare the key
    // extracted after givePassword(kPassword) with the clear pkcs8 bytes.
    mustRun({"openssl", "pkcs8", "-topk8", "-in", id.keyPem, "-v2", "aes-256-cbc", "-passout",
             std::string("pass:") + kPassword, "-outform", "DER", "-out", d + ".epki"});
    id.epki = bytesOf(keydbtest::readFile(d + ".epki"));
    id.x509Text = mustRun({"openssl", "x509", "-in", id.certPem, "-noout", "-text"});
    id.pkeyText = mustRun({"openssl", "pkey", "-in", id.keyPem, "-noout", "-text"});
    // subjectKeyIdentifier, authorityKeyIdentifier, basicConstraints (the
    // req defaults) and the two added.
    id.extensions = 5;
  }
};

// Built on the first call and then shared, so openssl generates the keys once per test process. No
// destructor runs for it at exit, and references into it hold for as long as the tests run.
const Material& material() {
  static Material* m = new Material;
  return *m;
}

class AttributesTest : public keydbtest::KeyDbTest {
 protected:
  // The base SetUp has to come first. Each test then gets a new database with two items per
  // identity: "rsa" with key and certificate, and "rsa-cert" with the certificate alone; likewise
  // for ec and dsa.
  void SetUp() override {
    KeyDbTest::SetUp();
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(dir.file("attr.kdb").c_str(), kPassword, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &h_), 0);
    // The items go straight into the data store behind the handle, so the key is handed over in
    // the encrypted form openssl wrote.
    VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h_);
    ASSERT_NE(e.get(), nullptr);
    for (const auto& [name, id] : material().ids) {
      VEXCertItem cert(VEXBuffer(id.certDer.data(), id.certDer.size()), VEXString(name));
      VEXKeyItem key(VEXBuffer(id.epki.data(), id.epki.size()), VEXString(name));
      ASSERT_TRUE(e->dataStore()->insertItem(VEXKeyCertItem(key, cert))) << name;
      const std::string certOnly = name + "-cert";
      ASSERT_TRUE(e->dataStore()->insertItem(
          VEXCertItem(VEXBuffer(id.certDer.data(), id.certDer.size()), VEXString(certOnly))))
          << name;
    }
  }
  void TearDown() override {
    // The handle is still 0 if creating the database failed, and then there is nothing to close.
    if (h_ != 0) VEXKM_CloseKeyDb(h_);
  }
  // Sends the password through the buffer attribute by pointer and length, with no NUL counted.
  // The const_cast is there because the buffer field is a non-const pointer. Returns the call's
  // code, since some tests expect a refusal.
  int givePassword(const std::string& pw) {
    VEXKM_Buffer b{reinterpret_cast<unsigned char*>(const_cast<char*>(pw.data())), static_cast<uint32_t>(pw.size())};
    return VEXKM_attribute_set_buffer(h_, VEXKM_ATTR_KEY_PASSWORD, &b);
  }
  VEXKM_DB_HANDLE h_ = 0;
};

// Every field of each identity against what openssl prints for it.
void checkAgainstOpenssl(const Attributes& a, const Identity& id, const std::string& name,
                         const std::string& source) {
  // Adds the identity and the source to every failure below, which matters because the same checks
  // run nine times: three identities, three sources.
  SCOPED_TRACE(name + " " + source);
  const Identity& i = id;
  // Asks openssl for one field at a time, with names in RFC 2253 form so that they can be compared
  // as plain strings.
  auto x509 = [&](const std::string& opt) {
    return mustRun({"openssl", "x509", "-in", i.certPem, "-noout", opt, "-nameopt", "RFC2253"});
  };
  // Expected texts by attribute id. Two are cut down: "3 (0x2)" after "Version: " becomes "3", and
  // "2048 bit)" after "Public-Key: (" becomes "2048", the part before the blank.
  struct Row {
    int32_t id;
    std::string expected;
  } rows[] = {
      {VEXKM_ATTR_VERSION, lineValue(i.x509Text, "Version: ").substr(0, 1)},
      {VEXKM_ATTR_SERIAL_NUMBER, lineValue(x509("-serial"), "serial=")},
      {VEXKM_ATTR_SIGNATURE_ALG_NAME, lineValue(i.x509Text, "Signature Algorithm: ")},
      {VEXKM_ATTR_ISSUER, lineValue(x509("-issuer"), "issuer=")},
      {VEXKM_ATTR_SUBJECT, lineValue(x509("-subject"), "subject=")},
      {VEXKM_ATTR_NOT_BEFORE, lineValue(x509("-startdate"), "notBefore=")},
      {VEXKM_ATTR_NOT_AFTER, lineValue(x509("-enddate"), "notAfter=")},
      {VEXKM_ATTR_KEY_ALG_NAME, lineValue(i.x509Text, "Public Key Algorithm: ")},
      {VEXKM_ATTR_KEY_ALG_OID, i.keyAlgOid},
      {VEXKM_ATTR_KEY_SIZE, lineValue(i.x509Text, "Public-Key: (").substr(0, lineValue(i.x509Text, "Public-Key: (").find(' '))},
  };
  for (const Row& r : rows) EXPECT_EQ(a.text(r.id), r.expected) << "id " << r.id;
  EXPECT_EQ(a.text(VEXKM_ATTR_SUBJECT), a.text(VEXKM_ATTR_ISSUER));
  EXPECT_EQ(a.one(VEXKM_ATTR_CERT_DER), i.certDer);
  // Needs a shell for the pipe: the first openssl prints the public key as PEM, the second turns
  // it into DER SubjectPublicKeyInfo.
  const std::string spki = mustRun({"sh", "-c", "openssl x509 -in " + i.certPem +
                                                    " -noout -pubkey | openssl pkey -pubin -outform DER"});
  EXPECT_EQ(a.one(VEXKM_ATTR_PUBLIC_KEY_INFO), bytesOf(spki));
  // The signature is the certificate's last bytes; each extension and each
  // name sits in the certificate as it is.
  const Bytes sig = a.one(VEXKM_ATTR_SIGNATURE);
  // An empty range compares equal to anything, so the check below would pass without a signature
  // if this one did not stop it.
  ASSERT_FALSE(sig.empty());
  // Compares backwards from the last byte, because signatureValue is the final field of an X.509
  // certificate.
  EXPECT_TRUE(std::equal(sig.rbegin(), sig.rend(), i.certDer.rbegin()));
  const std::string der = textOf(i.certDer);
  // The count is checked first, as the loop below would pass over an empty list without testing
  // anything.
  EXPECT_EQ(a.all(VEXKM_ATTR_EXTENSION).size(), i.extensions);
  for (const Bytes& ext : a.all(VEXKM_ATTR_EXTENSION)) EXPECT_NE(der.find(textOf(ext)), std::string::npos);
  EXPECT_NE(der.find(textOf(a.one(VEXKM_ATTR_SUBJECT_DER))), std::string::npos);
  EXPECT_NE(der.find(textOf(a.one(VEXKM_ATTR_ISSUER_DER))), std::string::npos);

  const std::string& k = i.pkeyText;
  if (name == "rsa") {
    EXPECT_EQ(a.one(VEXKM_ATTR_RSA_MODULUS), hexBlock(k, "modulus:"));
    // 65537 is 0x010001, hence three bytes. The next line confirms from openssl's text that the
    // key really has this exponent.
    EXPECT_EQ(a.one(VEXKM_ATTR_RSA_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_NE(k.find("publicExponent: 65537"), std::string::npos);
    EXPECT_EQ(a.text(VEXKM_ATTR_SIGNATURE_ALG_OID), "1.2.840.113549.1.1.11");
  } else if (name == "ec") {
    EXPECT_EQ(a.text(VEXKM_ATTR_EC_CURVE), lineValue(k, "ASN1 OID: "));
    // The uncompressed point starts with 04, so dropping leading zeros in hexBlock does not
    // shorten it.
    EXPECT_EQ(a.one(VEXKM_ATTR_EC_POINT), hexBlock(k, "pub:"));
    EXPECT_EQ(a.text(VEXKM_ATTR_SIGNATURE_ALG_OID), "1.2.840.10045.4.3.2");
  } else {
    EXPECT_EQ(a.one(VEXKM_ATTR_FFC_P), hexBlock(k, "P:"));
    EXPECT_EQ(a.one(VEXKM_ATTR_FFC_Q), hexBlock(k, "Q:"));
    EXPECT_EQ(a.one(VEXKM_ATTR_FFC_G), hexBlock(k, "G:"));
    EXPECT_EQ(a.one(VEXKM_ATTR_FFC_PUBLIC), hexBlock(k, "pub:"));
    // hexBlock returns nothing when it does not find its header, and two empty values would
    // compare equal. This rules that out for P.
    EXPECT_FALSE(a.one(VEXKM_ATTR_FFC_P).empty());
  }
}

TEST_F(AttributesTest, FieldsMatchOpensslForEveryKeyKind) {
  for (const auto& [name, id] : material().ids) {
    // Declared inside the loop, so the arrays of one identity are freed before the next is
    // extracted.
    Attributes fromDer, fromCert, fromKey;
    ASSERT_EQ(VEXKM_ExtractAttributesFromEncoding(id.certDer.data(), static_cast<uint32_t>(id.certDer.size()),
                                                  &fromDer.elements, &fromDer.count), 0);
    ASSERT_EQ(VEXKM_ExtractCertItemAttributes(h_, (name + "-cert").c_str(), &fromCert.elements, &fromCert.count), 0);
    // No password has been given in this test, so the key item is read through its certificate
    // fields only.
    ASSERT_EQ(VEXKM_ExtractKeyItemAttributes(h_, name.c_str(), &fromKey.elements, &fromKey.count), 0);
    checkAgainstOpenssl(fromDer, id, name, "from DER");
    checkAgainstOpenssl(fromCert, id, name, "certificate item");
    checkAgainstOpenssl(fromKey, id, name, "key item");
    // The certificate of a key item is a certificate too.
    Attributes ofKeyCert;
    EXPECT_EQ(VEXKM_ExtractCertItemAttributes(h_, name.c_str(), &ofKeyCert.elements, &ofKeyCert.count), 0);
    // Extracting the certificate of a key item must give as many elements as the bare DER did:
    // nothing added for the key.
    EXPECT_EQ(ofKeyCert.count, fromDer.count);
  }
}

TEST_F(AttributesTest, ClearPrivateKeyOnlyAfterTheDatabasePassword) {
  const Identity& rsa = material().ids.at("rsa");
  {
    // Each stage has its own scope, so its array is freed before the password state changes.
    Attributes a;
    ASSERT_EQ(VEXKM_ExtractKeyItemAttributes(h_, "rsa", &a.elements, &a.count), 0);
    EXPECT_FALSE(a.has(VEXKM_ATTR_PRIVATE_KEY));
    EXPECT_FALSE(a.has(VEXKM_ATTR_PRIVATE_KEY_INFO));
  }
  // A refused password must also leave the key hidden, which the next block checks.
  EXPECT_EQ(givePassword("wrong-password"), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  {
    Attributes a;
    ASSERT_EQ(VEXKM_ExtractKeyItemAttributes(h_, "rsa", &a.elements, &a.count), 0);
    EXPECT_FALSE(a.has(VEXKM_ATTR_PRIVATE_KEY));
  }
  ASSERT_EQ(givePassword(kPassword), 0);
  {
    Attributes a;
    ASSERT_EQ(VEXKM_ExtractKeyItemAttributes(h_, "rsa", &a.elements, &a.count), 0);
    EXPECT_EQ(a.one(VEXKM_ATTR_PRIVATE_KEY_INFO), rsa.pkcs8);
    // -traditional writes the bare PKCS#1 RSAPrivateKey. VEXKM_ATTR_PRIVATE_KEY is expected in
    // that form, while VEXKM_ATTR_PRIVATE_KEY_INFO is the PKCS#8 wrapping of the same key.
    mustRun({"openssl", "rsa", "-in", rsa.keyPem, "-traditional", "-outform", "DER", "-out", dir.file("rsa.der")});
    EXPECT_EQ(a.one(VEXKM_ATTR_PRIVATE_KEY), bytesOf(keydbtest::readFile(dir.file("rsa.der"))));
    // The certificate attributes come first, the two key ids last.
    ASSERT_GE(a.count, 2u);
    // count is unsigned, so with a count of 1 the index count - 2 would wrap to 4294967295; the
    // assertion above keeps that from being read.
    EXPECT_EQ(a.elements[a.count - 2].id, VEXKM_ATTR_PRIVATE_KEY);
    EXPECT_EQ(a.elements[a.count - 1].id, VEXKM_ATTR_PRIVATE_KEY_INFO);
    // Certificate attributes never carry the key.
    Attributes c;
    ASSERT_EQ(VEXKM_ExtractCertItemAttributes(h_, "rsa", &c.elements, &c.count), 0);
    EXPECT_FALSE(c.has(VEXKM_ATTR_PRIVATE_KEY));
  }
  // An empty password is accepted and takes the given one back: the extract after it shows no
  // private key again.
  EXPECT_EQ(givePassword(""), 0);
  Attributes a;
  ASSERT_EQ(VEXKM_ExtractKeyItemAttributes(h_, "rsa", &a.elements, &a.count), 0);
  EXPECT_FALSE(a.has(VEXKM_ATTR_PRIVATE_KEY));
}

// The observer is a plain function pointer and can carry no state, so its results go through these
// two globals. Null means that nothing is recorded.
std::vector<std::pair<const void*, size_t>>* g_wiped = nullptr;
bool g_allZero = true;
// Called with each wiped region while it can still be read. One non-zero byte turns g_allZero
// false, and it stays so until a test sets it again.
void observeWipe(const void* p, size_t len) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < len; ++i) g_allZero = g_allZero && b[i] == 0;
  if (g_wiped != nullptr) g_wiped->emplace_back(p, len);
}

TEST_F(AttributesTest, FreeWipesEveryValueAndTheArray) {
  // With the password given, the clear private key values are among those that have to be wiped.
  ASSERT_EQ(givePassword(kPassword), 0);
  // Plain pointers instead of Attributes, because the test frees the array itself and the
  // destructor would free it again.
  cms_cert_data_elem_t* elements = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(VEXKM_ExtractKeyItemAttributes(h_, "ec", &elements, &count), 0);
  std::vector<std::pair<const void*, size_t>> expected;
  for (uint32_t i = 0; i < count; ++i)
    if (elements[i].length > 0) expected.emplace_back(elements[i].value, elements[i].length);
  // The array block is expected to be wiped as well as the values, at its full size of count
  // elements.
  expected.emplace_back(elements, count * sizeof(cms_cert_data_elem_t));
  std::vector<std::pair<const void*, size_t>> wiped;
  // Set up the globals before the observer is installed, and take the observer out again before
  // g_wiped is cleared, so that no call finds a half-prepared state.
  g_wiped = &wiped;
  g_allZero = true;
  vexkm::WipeObserver old = vexkm::setWipeObserver(&observeWipe);
  VEXKM_FreeItemAttributes(elements, count);
  vexkm::setWipeObserver(old);
  g_wiped = nullptr;
  EXPECT_TRUE(g_allZero);
  // Looks for each expected region among those seen, so further wipes do no harm. Address and
  // length must both match. The addresses are only compared here; the memory behind them is
  // already freed.
  for (const auto& e : expected) {
    bool found = false;
    for (const auto& w : wiped) found = found || w == e;
    EXPECT_TRUE(found) << e.second << " bytes not wiped";
  }
  // Freeing a null array must do nothing; the Attributes destructor depends on it.
  VEXKM_FreeItemAttributes(nullptr, 0);
}

TEST_F(AttributesTest, LabelsAndEncodingsThatHoldNoItemAreRefused) {
  ASSERT_EQ(VEXKM_InsertSecretKey(h_, "secret", nullptr, 32), 0);
  ASSERT_EQ(VEXKM_InsertDHParameters(h_, "dh", nullptr, 2048), 0);
  const Bytes& der = material().ids.at("rsa").certDer;
  // Two spoiled encodings: one byte too many after the certificate, and the last byte cut off.
  Bytes trailing = der;
  trailing.push_back(0);
  const Bytes truncated(der.begin(), der.end() - 1);
  struct Row {
    const char* what;
    int (*call)(VEXKM_DB_HANDLE, const char*, cms_cert_data_elem_t**, uint32_t*);
    const char* label;
    int expected;
  } rows[] = {
      {"cert: no such label", VEXKM_ExtractCertItemAttributes, "none", VEXKM_ERR_KEY_GET_BY_LABEL},
      {"cert: secret key", VEXKM_ExtractCertItemAttributes, "secret", VEXKM_ERR_KEY_GET_BY_LABEL},
      {"key: secret key", VEXKM_ExtractKeyItemAttributes, "secret", VEXKM_ERR_KEY_GET_BY_LABEL},
      {"key: certificate only", VEXKM_ExtractKeyItemAttributes, "rsa-cert", VEXKM_ERR_KEY_GET_BY_LABEL},
      {"key: no such label", VEXKM_ExtractKeyItemAttributes, "none", VEXKM_ERR_KEY_GET_BY_LABEL},
      {"cert: null label", VEXKM_ExtractCertItemAttributes, nullptr, VEXKM_ERR_NULL_PARAMETER},
  };
  for (const Row& r : rows) {
    // The outputs start with recognisable values, the address of marker and 99, so a failing call
    // that writes to either is noticed.
    cms_cert_data_elem_t marker{};
    cms_cert_data_elem_t* elements = &marker;
    uint32_t count = 99;
    EXPECT_EQ(r.call(h_, r.label, &elements, &count), r.expected) << r.what;
    EXPECT_EQ(elements, &marker) << r.what;
    EXPECT_EQ(count, 99u) << r.what;
  }
  Attributes ok;
  // Unlike the secret key above, an item holding DH parameters does yield certificate attributes,
  // and its subject carries the label as CN.
  EXPECT_EQ(VEXKM_ExtractCertItemAttributes(h_, "dh", &ok.elements, &ok.count), 0);
  EXPECT_EQ(ok.text(VEXKM_ATTR_SUBJECT), "CN=dh,OU=TARNO,O=QOR,C=US");
  EXPECT_EQ(VEXKM_ExtractCertItemAttributes(h_ + 1000, "rsa", &ok.elements, &ok.count), VEXKM_ERR_INVALID_DB_HANDLE);
  // The cast gives both list entries the same type; &trailing alone would be a non-const pointer
  // and the list type could not be deduced.
  for (const Bytes* bad : {static_cast<const Bytes*>(&trailing), &truncated}) {
    cms_cert_data_elem_t* elements = nullptr;
    uint32_t count = 99;
    EXPECT_NE(VEXKM_ExtractAttributesFromEncoding(bad->data(), static_cast<uint32_t>(bad->size()), &elements, &count), 0);
    EXPECT_EQ(elements, nullptr);
    EXPECT_EQ(count, 99u);
  }
  uint32_t count = 0;
  // Uses a separate count, so that ok.count keeps matching the array ok already owns and frees at
  // the end.
  EXPECT_EQ(VEXKM_ExtractAttributesFromEncoding(nullptr, 5, &ok.elements, &count), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ExtractAttributesFromEncoding(der.data(), 5, nullptr, &count), VEXKM_ERR_NULL_PARAMETER);
}

// Reads a buffer attribute as text and hands the return code back through rc. On failure the text
// is a marker and not empty, so callers that only test for a non-empty result must look at rc too.
std::string bufferText(VEXKM_DB_HANDLE h, int32_t id, int* rc) {
  VEXKM_Buffer b{nullptr, 0};
  *rc = VEXKM_attribute_get_buffer(h, id, &b);
  if (*rc != 0) return "<rc " + std::to_string(*rc) + ">";
  // Copies the text first, because the block belongs to the caller and is released below.
  std::string s(reinterpret_cast<const char*>(b.data), b.length);
  EXPECT_EQ(b.data[b.length], '\0');
  VEXKM_Free(b.data);
  return s;
}

TEST_F(AttributesTest, GetAndSetCallsTakeOnlyTheirIds) {
  // Starts at -5 so that the 0 expected below can only come from the call.
  int32_t value = -5;
  EXPECT_EQ(VEXKM_attribute_get_numeric_value(h_, VEXKM_ATTR_VALIDATION_STATUS, &value), 0);
  EXPECT_EQ(value, 0);
  // A failed validation is the status the attribute then shows.
  unsigned char validity = 0;
  EXPECT_NE(VEXKM_ValidateCert(h_, "rsa-cert", &validity), 0);
  EXPECT_EQ(VEXKM_attribute_get_numeric_value(h_, VEXKM_ATTR_VALIDATION_STATUS, &value), 0);
  EXPECT_NE(value, 0);
  int rc = 0;
  EXPECT_FALSE(bufferText(h_, VEXKM_ATTR_VALIDATION_ERROR_TEXT, &rc).empty());
  EXPECT_EQ(rc, 0);

  EXPECT_EQ(VEXKM_attribute_get_enum(h_, VEXKM_ATTR_VALIDATION_SWITCH, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(VEXKM_attribute_set_enum(h_, VEXKM_ATTR_VALIDATION_SWITCH, 1), 0);
  EXPECT_EQ(VEXKM_attribute_get_enum(h_, VEXKM_ATTR_VALIDATION_SWITCH, &value), 0);
  EXPECT_EQ(value, 1);

  EXPECT_EQ(bufferText(h_, VEXKM_ATTR_VERSION_TEXT, &rc), "0.0.0.0");
  EXPECT_EQ(bufferText(h_, VEXKM_ATTR_VALIDATORS, &rc), "PKIX,X509");
  EXPECT_EQ(bufferText(h_, VEXKM_ATTR_INITIAL_POLICY_CERT_LABEL, &rc), "");
  // The label is taken by its length: no NUL needed after it.
  const char labelBytes[] = {'e', 'c', '-', 'c', 'e', 'r', 't', 'X', 'Y'};
  // Length 7 covers "ec-cert" and leaves out the X and Y behind it.
  VEXKM_Buffer label{reinterpret_cast<unsigned char*>(const_cast<char*>(labelBytes)), 7};
  EXPECT_EQ(VEXKM_attribute_set_buffer(h_, VEXKM_ATTR_SET_INITIAL_POLICY_CERT, &label), 0);
  EXPECT_EQ(bufferText(h_, VEXKM_ATTR_INITIAL_POLICY_CERT_LABEL, &rc), "ec-cert");
  // Nine bytes make "ec-certXY", which is no label in the database. The call is refused and the
  // label set before stays in place.
  label.length = 9;
  EXPECT_EQ(VEXKM_attribute_set_buffer(h_, VEXKM_ATTR_SET_INITIAL_POLICY_CERT, &label), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_EQ(bufferText(h_, VEXKM_ATTR_INITIAL_POLICY_CERT_LABEL, &rc), "ec-cert");

  VEXKM_Buffer buf{nullptr, 0};
  // The calls run while the table is being initialised, in row order; the loop below only compares
  // their return codes.
  struct Row {
    const char* what;
    int rc;
    int expected;
  } rows[] = {
      {"set numeric 311", VEXKM_attribute_set_numeric_value(h_, VEXKM_ATTR_VALIDATION_STATUS, 3), VEXKM_ERR_PARAMETER},
      {"set numeric other", VEXKM_attribute_set_numeric_value(h_, 12345, 3), VEXKM_ERR_PARAMETER},
      {"get numeric other", VEXKM_attribute_get_numeric_value(h_, 4000, &value), VEXKM_ERR_PARAMETER},
      {"get enum other", VEXKM_attribute_get_enum(h_, 311, &value), VEXKM_ERR_PARAMETER},
      {"set enum other", VEXKM_attribute_set_enum(h_, 311, 1), VEXKM_ERR_PARAMETER},
      {"set enum 2", VEXKM_attribute_set_enum(h_, VEXKM_ATTR_VALIDATION_SWITCH, 2), VEXKM_ERR_PARAMETER},
      {"get buffer other", VEXKM_attribute_get_buffer(h_, 270, &buf), VEXKM_ERR_PARAMETER},
      {"set buffer other", VEXKM_attribute_set_buffer(h_, 272, &label), VEXKM_ERR_PARAMETER},
      {"get enum unknown handle", VEXKM_attribute_get_enum(h_ + 1000, 4000, &value), VEXKM_ERR_INVALID_DB_HANDLE},
      {"get numeric unknown handle", VEXKM_attribute_get_numeric_value(h_ + 1000, 311, &value), VEXKM_ERR_INVALID_DB_HANDLE},
      {"set numeric unknown handle", VEXKM_attribute_set_numeric_value(0, 311, 1), VEXKM_ERR_INVALID_DB_HANDLE},
      {"get buffer unknown handle", VEXKM_attribute_get_buffer(h_ + 1000, 235, &buf), VEXKM_ERR_INVALID_DB_HANDLE},
      {"get enum null", VEXKM_attribute_get_enum(h_, 4000, nullptr), VEXKM_ERR_NULL_PARAMETER},
      {"get numeric null", VEXKM_attribute_get_numeric_value(h_, 311, nullptr), VEXKM_ERR_NULL_PARAMETER},
      {"get buffer null", VEXKM_attribute_get_buffer(h_, 235, nullptr), VEXKM_ERR_NULL_PARAMETER},
      {"set buffer null", VEXKM_attribute_set_buffer(h_, 270, nullptr), VEXKM_ERR_NULL_PARAMETER},
  };
  for (const Row& r : rows) EXPECT_EQ(r.rc, r.expected) << r.what;
  // Still the 1 read before the table, so none of the refused get calls wrote to its output.
  EXPECT_EQ(value, 1);
  EXPECT_EQ(buf.data, nullptr);
  // Reads the switch back to show that the refused value 2 did not change it.
  EXPECT_EQ(VEXKM_attribute_get_enum(h_, VEXKM_ATTR_VALIDATION_SWITCH, &value), 0);
  EXPECT_EQ(value, 1);

  // A new certificate makes the entry build a new validation manager; the
  // caller's settings go over to it.
  ASSERT_EQ(VEXKM_InsertDHParameters(h_, "dh", nullptr, 2048), 0);
  EXPECT_EQ(VEXKM_attribute_get_enum(h_, VEXKM_ATTR_VALIDATION_SWITCH, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(bufferText(h_, VEXKM_ATTR_INITIAL_POLICY_CERT_LABEL, &rc), "ec-cert");
}

}  // namespace
