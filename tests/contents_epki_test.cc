// Private keys in and out of encrypted private-key-info items, checked
// against the openssl command line in both directions, and the unsigned
// part of a certificate against OpenSSL's own TBS encoding.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testdir.h"
#include "vexkm.h"
#include "vexkmutil.h"

namespace {

using Bytes = std::string;
// Goes unquoted into shell commands after "pass:", so it has to stay free of spaces and shell
// metacharacters. The wrong-password test also depends on near misses of this exact text.
constexpr const char* kPassword = "Epki-pass1";

// A file that cannot be opened gives an empty string instead of an error, so a failed read shows
// up later as a length mismatch in same().
Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream is closed at the end of the statement, so the file is complete on disk
// before an openssl command opens it.
void spit(const std::string& path, const Bytes& b) { std::ofstream(path, std::ios::binary) << b; }
// The pointer borrows the string's storage; the string must outlive every item or call that uses
// it.
const unsigned char* u(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }
uint32_t n(const Bytes& b) { return static_cast<uint32_t>(b.size()); }
// Copies the bytes, so the result stays valid after the item or buffer behind p is freed. A null
// pointer reads as empty whatever len says.
Bytes of(const unsigned char* p, uint32_t len) {
  return p == nullptr ? Bytes() : Bytes(reinterpret_cast<const char*>(p), len);
}
// Byte strings compared without dumping key material into the log.
::testing::AssertionResult same(const Bytes& a, const Bytes& b) {
  if (a == b) return ::testing::AssertionSuccess();
  // Ends at the first differing index, or at the shorter length when one string is a prefix of the
  // other: "ab" against "abc" reports 2 and 3 bytes, first difference at 2.
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return ::testing::AssertionFailure() << a.size() << " and " << b.size() << " bytes, first difference at " << at;
}
// The parentheses make the redirection cover a whole && chain; without them it would apply to the
// last command alone. Zero means the chain ran to its end.
int sh(const std::string& cmd) { return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()); }
// Returns standard output and drops the exit status. A command that fails gives little or no text,
// which the caller's search then reports as not found.
std::string shOut(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  // Appending by count keeps zero bytes, which a C-string append would stop at.
  for (size_t got; (got = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, got);
  pclose(p);
  return out;
}

// One key of each kind the crypto layer handles, in clear PKCS#8 DER and
// encrypted by openssl, with a certificate for RSA and EC, and an EC
// certificate whose key carries explicit curve parameters. Made once.
struct Material {
  vexkmtest::TempDir dir;
  std::map<std::string, Bytes> clear, opensslEpki, opensslEpkiOld;
  Bytes rsaCert, ecCert, explicitEcCert;
  Material() {
    const std::string D = dir.path();
    // The chain starts with cd so that the bare file names land in the temporary directory, and &&
    // stops it at the first step that fails. The parameter file for DSA has to exist before its
    // key can be generated.
    std::string cmd =
        "cd '" + D + "' && "
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key && "
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key && "
        "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.par && "
        "openssl genpkey -paramfile dsa.par -out dsa.key && "
        "openssl ecparam -name prime256v1 -param_enc explicit -genkey -out ecx.key && "
        "openssl req -x509 -key rsa.key -subj '/CN=rsa' -days 5 -outform DER -out rsa.der && "
        "openssl req -x509 -key ec.key -subj '/CN=ec/O=Org' -days 5 -outform DER -out ec.der && "
        "openssl req -x509 -key ecx.key -subj '/CN=explicit' -days 5 -outform DER -out ecx.der";
    // Adds three exports of each key to the chain: clear PKCS#8, PBES2 with AES-256-CBC, and the
    // older SHA-1 and triple-DES scheme. The last two mirror the two schemes in kSchemes.
    for (const char* k : {"rsa", "ec", "dsa"}) {
      const std::string K = k;
      cmd += " && openssl pkcs8 -topk8 -nocrypt -in " + K + ".key -outform DER -out " + K + ".pki";
      cmd += " && openssl pkcs8 -topk8 -in " + K + ".key -v2 aes-256-cbc -passout pass:" + kPassword +
             " -outform DER -out " + K + ".epki";
      cmd += " && openssl pkcs8 -topk8 -in " + K + ".key -v1 PBE-SHA1-3DES -passout pass:" + kPassword +
             " -outform DER -out " + K + ".epki1";
    }
    // Stops here because slurp() would otherwise turn absent files into empty fixtures, and the
    // tests would fail far from the cause.
    if (sh(cmd) != 0) throw std::runtime_error("openssl failed: " + cmd);
    for (const char* k : {"rsa", "ec", "dsa"}) {
      clear[k] = slurp(dir.file(std::string(k) + ".pki"));
      opensslEpki[k] = slurp(dir.file(std::string(k) + ".epki"));
      opensslEpkiOld[k] = slurp(dir.file(std::string(k) + ".epki1"));
    }
    rsaCert = slurp(dir.file("rsa.der"));
    ecCert = slurp(dir.file("ec.der"));
    explicitEcCert = slurp(dir.file("ecx.der"));
  }
};
// Filled on first use, so openssl runs inside a test and not during static initialisation. If the
// constructor throws, the pointer stays null and the next test tries again.
Material* g_material = nullptr;
const Material& material() {
  if (g_material == nullptr) g_material = new Material();
  return *g_material;
}

// Owns one item whose address is filled through &e.p. The destructor runs even when an ASSERT
// leaves the test early. Copying the struct would free the same item twice.
struct Epki {
  VEXKM_EPKIItem* p = nullptr;
  ~Epki() { VEXKM_FreeEPKIItem(p); }
};
struct Pki {
  VEXKM_PrivKeyInfoItem* p = nullptr;
  ~Pki() { VEXKM_FreePrivKeyInfoItem(p); }
};

class EpkiTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests can call the library without
  // initialising it themselves.
  static void SetUpTestSuite() { ASSERT_EQ(VEXKM_Init(), 0); }
};

using Maker = int (*)(const unsigned char*, uint32_t, const char*, VEXKM_EPKIItem**);
// PBES2 names a framework, not a cipher: the key derivation and AES-256-CBC sit in the parameters.
// That is why Scheme has a separate asn1Text to look for.
constexpr const char* kPbes2 = "1.2.840.113549.1.5.13";
constexpr const char* kSha3Des = "1.2.840.113549.1.12.1.3";

// The name doubles as the key into Material's maps and as part of file names, so it must match the
// strings used in Material's constructor.
struct KeyKind {
  const char* name;
  const char* algorithmOid;
  // Expected keySize: the modulus length for RSA, the curve size for EC and the length of the
  // prime p for DSA.
  uint32_t bits;
};
const KeyKind kKinds[] = {{"rsa", "1.2.840.113549.1.1.1", 2048},
                          {"ec", "1.2.840.10045.2.1", 256},
                          {"dsa", "1.2.840.10040.4.1", 2048}};
// Lets one test body run both encrypting functions, which share the Maker signature.
struct Scheme {
  const char* name;
  Maker make;
  const char* oid;
  const char* asn1Text;  // what openssl asn1parse shows of the scheme
};
const Scheme kSchemes[] = {
    {"current", &VEXKM_GetEPKIItemFromPrivateKey, kPbes2, "aes-256-cbc"},
    {"deprecated", &VEXKM_GetEPKIItemFromPrivateKeyDeprecated, kSha3Des, "pbeWithSHA1And3-KeyTripleDES-CBC"}};

// ------------------------------------------------------------ round trips

TEST_F(EpkiTest, KeysRoundTripAndOpensslReadsWhatIsWritten) {
  const Material& m = material();
  for (const KeyKind& k : kKinds) {
    for (const Scheme& s : kSchemes) {
      SCOPED_TRACE(std::string(k.name) + "/" + s.name);
      const Bytes& clear = m.clear.at(k.name);
      // Declared inside the loop so that each pass starts with a null pointer and frees its own
      // item.
      Epki e;
      ASSERT_EQ(s.make(u(clear), n(clear), kPassword, &e.p), VEXKM_OK);
      ASSERT_NE(e.p, nullptr);
      EXPECT_STREQ(e.p->algorithmOid, s.oid);
      const Bytes der = of(e.p->der, e.p->derLength);
      // Kind and scheme are both in the name, for example ours-ec-current.der, so the six
      // combinations do not overwrite each other.
      const std::string file = m.dir.file(std::string("ours-") + k.name + "-" + s.name + ".der");
      spit(file, der);
      // The scheme as OpenSSL names it, and the clear key it decrypts to.
      EXPECT_NE(shOut("openssl asn1parse -inform DER -in '" + file + "'").find(s.asn1Text), std::string::npos);
      const std::string back = file + ".clear";
      // openssl pkcs8 decrypts to the traditional form; -topk8 -nocrypt
      // turns that back into the PrivateKeyInfo we encrypted.
      ASSERT_EQ(sh("openssl pkcs8 -inform DER -in '" + file + "' -passin pass:" + kPassword + " -out '" +
                   back + ".pem' && openssl pkcs8 -topk8 -nocrypt -in '" + back + ".pem' -outform DER -out '" +
                   back + "'"),
                0);
      // A byte comparison works because the fixture came out of the same openssl conversion of the
      // same key; a changed attribute or encoding would show here.
      EXPECT_TRUE(same(slurp(back), clear));

      // The same item now goes back through the library's own decryption, so a mistake shared by
      // both of its directions would already have shown in the openssl check above.
      Pki p;
      ASSERT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(e.p, kPassword, &p.p), VEXKM_OK);
      ASSERT_NE(p.p, nullptr);
      EXPECT_TRUE(same(of(p.p->der, p.p->derLength), clear));
      EXPECT_STREQ(p.p->algorithmOid, k.algorithmOid);
      EXPECT_EQ(p.p->keySize, k.bits);
    }
  }
}

TEST_F(EpkiTest, SameKeyTwiceGivesDifferentSaltsAndCiphertexts) {
  const Bytes& clear = material().clear.at("ec");
  Epki a, b;
  ASSERT_EQ(VEXKM_GetEPKIItemFromPrivateKey(u(clear), n(clear), kPassword, &a.p), VEXKM_OK);
  ASSERT_EQ(VEXKM_GetEPKIItemFromPrivateKey(u(clear), n(clear), kPassword, &b.p), VEXKM_OK);
  EXPECT_NE(of(a.p->der, a.p->derLength), of(b.p->der, b.p->derLength));
  // The parameters carry the salt and IV. Comparing them as well as the whole DER shows that the
  // difference starts there and not merely in the ciphertext.
  EXPECT_NE(of(a.p->algorithmParams, a.p->algorithmParamsLength),
            of(b.p->algorithmParams, b.p->algorithmParamsLength));
}

TEST_F(EpkiTest, OpensslMadeItemsDecryptHere) {
  const Material& m = material();
  for (const KeyKind& k : kKinds) {
    // Iterating over pointers lets the trace label be picked by comparing addresses.
    for (const auto* epkis : {&m.opensslEpki, &m.opensslEpkiOld}) {
      SCOPED_TRACE(std::string(k.name) + (epkis == &m.opensslEpki ? "/pbes2" : "/pbe-sha1-3des"));
      const Bytes& der = epkis->at(k.name);
      // With the other fields left zero, the decrypting call has to work from der and derLength
      // alone.
      VEXKM_EPKIItem item{};
      // The cast is needed because the field is not const. The bytes still belong to the shared
      // Material, so an item built this way must not be passed to VEXKM_FreeEPKIItem.
      item.der = const_cast<unsigned char*>(u(der));
      item.derLength = n(der);
      Pki p;
      ASSERT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(&item, kPassword, &p.p), VEXKM_OK);
      EXPECT_TRUE(same(of(p.p->der, p.p->derLength), m.clear.at(k.name)));
      EXPECT_EQ(p.p->keySize, k.bits);
    }
  }
}

// ---------------------------------------------------------- refused input

// A pointer the calls must leave alone when they fail.
template <class T>
T* sentinel() {
  // A recognisable address that is compared and nothing more. It must not be dereferenced or
  // freed, which is why these tests hold it in a raw pointer and not in Epki or Pki, whose
  // destructors would free it.
  return reinterpret_cast<T*>(static_cast<uintptr_t>(0x5a5a5a50));
}

TEST_F(EpkiTest, WrongPasswordGivesInvalidPasswordAndNoItem) {
  const Material& m = material();
  const Bytes& clear = m.clear.at("rsa");
  for (const Scheme& s : kSchemes) {
    SCOPED_TRACE(s.name);
    Epki e;
    ASSERT_EQ(s.make(u(clear), n(clear), kPassword, &e.p), VEXKM_OK);
    // One changed character, nothing at all, and a trailing space that must not be trimmed. An
    // empty password counts as a wrong one when decrypting, whereas the encrypting calls refuse it
    // as VEXKM_ERR_NULL_PARAMETER.
    for (const char* wrong : {"Epki-pass2", "", "Epki-pass1 "}) {
      VEXKM_PrivKeyInfoItem* out = sentinel<VEXKM_PrivKeyInfoItem>();
      EXPECT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(e.p, wrong, &out), VEXKM_ERR_DATABASE_INVALID_PASSWORD)
          << "'" << wrong << "'";
      EXPECT_EQ(out, sentinel<VEXKM_PrivKeyInfoItem>());
    }
  }
  // Repeats the check on an item openssl made, so the result does not hinge on how the library
  // writes its own.
  VEXKM_EPKIItem item{};
  item.der = const_cast<unsigned char*>(u(m.opensslEpki.at("dsa")));
  item.derLength = n(m.opensslEpki.at("dsa"));
  VEXKM_PrivKeyInfoItem* out = sentinel<VEXKM_PrivKeyInfoItem>();
  EXPECT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(&item, "nope", &out), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(out, sentinel<VEXKM_PrivKeyInfoItem>());
}

TEST_F(EpkiTest, NullArgumentsAndEmptyPasswordAreRefusedBeforeAnyWork) {
  const Bytes& clear = material().clear.at("ec");
  // A valid item is needed so that the later calls have exactly one bad argument each.
  Epki good;
  ASSERT_EQ(VEXKM_GetEPKIItemFromPrivateKey(u(clear), n(clear), kPassword, &good.p), VEXKM_OK);
  for (const Scheme& s : kSchemes) {
    SCOPED_TRACE(s.name);
    VEXKM_EPKIItem* out = sentinel<VEXKM_EPKIItem>();
    EXPECT_EQ(s.make(nullptr, n(clear), kPassword, &out), VEXKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(s.make(u(clear), 0, kPassword, &out), VEXKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(s.make(u(clear), n(clear), nullptr, &out), VEXKM_ERR_NULL_PARAMETER);
    EXPECT_EQ(s.make(u(clear), n(clear), "", &out), VEXKM_ERR_NULL_PARAMETER);
    // One look after four refusals is enough, because a write by one of them would have replaced
    // the marker. The null output pointer is tried afterwards, as it has nothing to inspect.
    EXPECT_EQ(out, sentinel<VEXKM_EPKIItem>());
    EXPECT_EQ(s.make(u(clear), n(clear), kPassword, nullptr), VEXKM_ERR_NULL_PARAMETER);
  }
  VEXKM_PrivKeyInfoItem* out = sentinel<VEXKM_PrivKeyInfoItem>();
  // A non-null item whose der is null and whose length is 0, a different case from passing no
  // item.
  VEXKM_EPKIItem noDer{};
  EXPECT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(nullptr, kPassword, &out), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(&noDer, kPassword, &out), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(good.p, nullptr, &out), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(out, sentinel<VEXKM_PrivKeyInfoItem>());
  EXPECT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(good.p, kPassword, nullptr), VEXKM_ERR_NULL_PARAMETER);

  unsigned char* data = sentinel<unsigned char>();
  // An arbitrary marker: a refused call must not reset the length to 0 either.
  uint32_t len = 77;
  const Bytes& cert = material().ecCert;
  EXPECT_EQ(VEXKM_GetUnsignedCertFromCert(nullptr, n(cert), &data, &len), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_GetUnsignedCertFromCert(u(cert), n(cert), nullptr, &len), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_GetUnsignedCertFromCert(u(cert), n(cert), &data, nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(data, sentinel<unsigned char>());
  EXPECT_EQ(len, 77u);
}

// Damaged DER of each input: cut short, a byte flipped in the header, one
// byte too many, or no DER at all. Each is refused as bad ASN.1, with no
// output.
std::vector<std::pair<std::string, Bytes>> damaged(const Bytes& der) {
  Bytes flipped = der;
  // A DER SEQUENCE starts with 0x30, and 0x30 ^ 0x04 = 0x34, so the outer tag no longer says
  // SEQUENCE while the length and content stay intact.
  flipped[0] = static_cast<char>(flipped[0] ^ 0x04);
  // Needs an input longer than 5 bytes. In the two cut versions the outer length promises more
  // than is there; in "trailing" the structure is complete, so the extra byte is noticed only by
  // checking that the whole input was consumed.
  return {{"truncated", der.substr(0, der.size() - 5)},
          {"half", der.substr(0, der.size() / 2)},
          {"header", flipped},
          {"trailing", der + Bytes(1, '\0')},
          {"garbage", Bytes("not DER at all, just text")}};
}

TEST_F(EpkiTest, DamagedInputsGiveCodesAndLeaveOutputsAlone) {
  const Material& m = material();
  for (const auto& [what, bad] : damaged(m.clear.at("rsa"))) {
    SCOPED_TRACE("private key " + what);
    for (const Scheme& s : kSchemes) {
      VEXKM_EPKIItem* out = sentinel<VEXKM_EPKIItem>();
      // The clear key is parsed before it is encrypted; otherwise damaged bytes would end up
      // inside a well-formed item.
      EXPECT_EQ(s.make(u(bad), n(bad), kPassword, &out), VEXKM_ERR_ASN);
      EXPECT_EQ(out, sentinel<VEXKM_EPKIItem>());
    }
  }
  for (const auto& [what, bad] : damaged(m.opensslEpki.at("ec"))) {
    SCOPED_TRACE("epki " + what);
    VEXKM_EPKIItem item{};
    item.der = const_cast<unsigned char*>(u(bad));
    item.derLength = n(bad);
    VEXKM_PrivKeyInfoItem* out = sentinel<VEXKM_PrivKeyInfoItem>();
    // The password is the right one here, so the code must speak of the structure and not of the
    // password.
    EXPECT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(&item, kPassword, &out), VEXKM_ERR_ASN);
    EXPECT_EQ(out, sentinel<VEXKM_PrivKeyInfoItem>());
  }
  for (const auto& [what, bad] : damaged(m.rsaCert)) {
    SCOPED_TRACE("certificate " + what);
    unsigned char* data = sentinel<unsigned char>();
    uint32_t len = 77;
    EXPECT_EQ(VEXKM_GetUnsignedCertFromCert(u(bad), n(bad), &data, &len), VEXKM_ERR_ASN);
    EXPECT_EQ(data, sentinel<unsigned char>());
    EXPECT_EQ(len, 77u);
  }
}

// The ciphertext's last block decides the padding: a flipped bit there is
// caught as a wrong password, never returned as a key.
TEST_F(EpkiTest, DamagedCiphertextIsNeverReturnedAsAKey) {
  // A copy, because the fixture is shared with other tests.
  Bytes der = material().opensslEpki.at("rsa");
  // The encrypted OCTET STRING is the last element, so the DER still parses and the damage
  // surfaces in decryption. In CBC mode a change in the last block garbles that block alone and
  // leaves the earlier ones readable.
  der[der.size() - 1] = static_cast<char>(der[der.size() - 1] ^ 0x01);
  VEXKM_EPKIItem item{};
  item.der = const_cast<unsigned char*>(u(der));
  item.derLength = n(der);
  VEXKM_PrivKeyInfoItem* out = sentinel<VEXKM_PrivKeyInfoItem>();
  EXPECT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(&item, kPassword, &out), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(out, sentinel<VEXKM_PrivKeyInfoItem>());
}

// ---------------------------------------------------- unsigned certificates

TEST_F(EpkiTest, UnsignedCertIsTheTbsOpensslCutsOut) {
  const Material& m = material();
  for (const auto& [name, cert] : {std::pair<std::string, const Bytes*>{"rsa", &m.rsaCert}, {"ec", &m.ecCert}}) {
    SCOPED_TRACE(name);
    unsigned char* data = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(VEXKM_GetUnsignedCertFromCert(u(*cert), n(*cert), &data, &len), VEXKM_OK);
    const Bytes tbs = of(data, len);
    // The buffer belongs to the caller; of() has already copied it for the comparisons below.
    VEXKM_Free(data);

    const std::string file = m.dir.file(name + ".cert"), out = m.dir.file(name + ".tbs");
    spit(file, *cert);
    // Offset 4 skips the outer header: tag 0x30, length marker 0x82 and two length bytes. That
    // holds for content of 256 to 65535 bytes, and the next element is the TBS part.
    ASSERT_EQ(sh("openssl asn1parse -inform DER -in '" + file + "' -strparse 4 -noout -out '" + out + "'"), 0);
    EXPECT_TRUE(same(tbs, slurp(out)));

    // d2i_X509 advances the pointer it is given, so it gets a variable of its own.
    const unsigned char* p = u(*cert);
    X509* x = d2i_X509(nullptr, &p, n(*cert));
    ASSERT_NE(x, nullptr);
    unsigned char* re = nullptr;
    // Encodes the TBS part afresh from the parsed fields instead of returning cached bytes, which
    // makes it a second reference besides the slice asn1parse cut out.
    int reLen = i2d_re_X509_tbs(x, &re);
    ASSERT_GT(reLen, 0);
    EXPECT_TRUE(same(tbs, of(re, static_cast<uint32_t>(reLen))));
    OPENSSL_free(re);
    X509_free(x);
  }
}

TEST_F(EpkiTest, ExplicitCurveCertificateIsRefused) {
  const Bytes& cert = material().explicitEcCert;
  unsigned char* data = sentinel<unsigned char>();
  uint32_t len = 77;
  // This certificate is well-formed and openssl itself issued it; the refusal comes from spelling
  // out the curve's parameters instead of naming the curve.
  EXPECT_EQ(VEXKM_GetUnsignedCertFromCert(u(cert), n(cert), &data, &len), VEXKM_ERR_ASN);
  EXPECT_EQ(data, sentinel<unsigned char>());
  EXPECT_EQ(len, 77u);
}

// ------------------------------------------------------------ secrets

std::vector<std::pair<const void*, size_t>>* g_wiped = nullptr;
// The observer is a plain function and cannot capture a test's locals, so results pass through
// these globals. One nonzero byte turns the flag false until a test sets it to true again.
bool g_allZero = true;
// Reads the region as it is when the callback runs, so the test passes only if the callback comes
// after the zeroing and before the memory is released.
void observeWipe(const void* p, size_t len) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < len; ++i) g_allZero = g_allZero && b[i] == 0;
  if (g_wiped != nullptr) g_wiped->emplace_back(p, len);
}

TEST_F(EpkiTest, DecryptedKeyInfoItemIsWipedOnFree) {
  const Material& m = material();
  VEXKM_EPKIItem item{};
  item.der = const_cast<unsigned char*>(u(m.opensslEpki.at("ec")));
  item.derLength = n(m.opensslEpki.at("ec"));
  VEXKM_PrivKeyInfoItem* p = nullptr;
  ASSERT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(&item, kPassword, &p), VEXKM_OK);
  // Addresses and lengths are noted before the free. Afterwards they are compared as values and
  // not read through.
  const std::pair<const void*, size_t> key{p->privateKey, p->privateKeyLength};
  const std::pair<const void*, size_t> der{p->der, p->derLength};
  ASSERT_GT(key.second, 0u);
  std::vector<std::pair<const void*, size_t>> wiped;
  g_wiped = &wiped;
  g_allZero = true;
  // Installed just around the free, so wipes done during decryption are not counted. The old
  // observer is put back before g_wiped is cleared, because wiped is a local vector.
  vexkm::WipeObserver old = vexkm::setWipeObserver(&observeWipe);
  VEXKM_FreePrivKeyInfoItem(p);
  vexkm::setWipeObserver(old);
  g_wiped = nullptr;
  EXPECT_TRUE(g_allZero);
  // Address and length must both match, so wiping part of a buffer does not count.
  auto has = [&](const std::pair<const void*, size_t>& w) {
    for (const auto& x : wiped)
      if (x == w) return true;
    return false;
  };
  EXPECT_TRUE(has(key));
  EXPECT_TRUE(has(der));
}

// The full trace of every call shows the back ends' names and neither the
// password nor any byte run of the clear key.
TEST_F(EpkiTest, TraceNamesTheBackEndsAndHoldsNoSecret) {
  const Material& m = material();
  const std::string file = m.dir.file("trace.log");
  const Bytes& clear = m.clear.at("rsa");
  ASSERT_EQ(VEXKM_StartTrace("t", file.c_str(), 3, 0), 0);
  Epki e, d;
  Pki p;
  EXPECT_EQ(VEXKM_GetEPKIItemFromPrivateKey(u(clear), n(clear), kPassword, &e.p), VEXKM_OK);
  EXPECT_EQ(VEXKM_GetEPKIItemFromPrivateKeyDeprecated(u(clear), n(clear), kPassword, &d.p), VEXKM_OK);
  EXPECT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(e.p, kPassword, &p.p), VEXKM_OK);
  VEXKM_PrivKeyInfoItem* none = nullptr;
  EXPECT_EQ(VEXKM_GetPrivKeyInfoItemFromEPKIItem(e.p, "Wrong-pass1", &none), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  unsigned char* data = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(VEXKM_GetUnsignedCertFromCert(u(m.rsaCert), n(m.rsaCert), &data, &len), VEXKM_OK);
  VEXKM_Free(data);
  // Ends the trace before the file is read, so the text searched below covers the calls made
  // above.
  VEXKM_StopTrace();
  const std::string text = slurp(file);
  // The calls above use the VEXKM_ names, while the trace is searched for the KMCMS_ functions
  // behind them.
  for (const char* name : {"KMCMS_GetEPKIItemFromPrivateKey()", "KMCMS_GetEPKIItemFromPrivateKeyDeprecated()",
                           "KMCMS_GetPrivKeyInfoItemFromEPKIItem()", "KMCMS_GetUnsignedCertFromCert()"})
    EXPECT_NE(text.find(name), std::string::npos) << name;
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find("Wrong-pass1"), std::string::npos);
  // Any 16-byte run of the key's DER, raw or as hex of either case.
  static const char* kHex[] = {"0123456789abcdef", "0123456789ABCDEF"};
  // Blocks start at 0, 16, 32 and so on, and a tail under 16 bytes is skipped. A leaked stretch of
  // 31 bytes within the blocks contains at least one whole block.
  for (size_t at = 0; at + 16 <= clear.size(); at += 16) {
    const Bytes run = clear.substr(at, 16);
    ASSERT_EQ(text.find(run), std::string::npos) << "raw key bytes at " << at;
    for (const char* digits : kHex) {
      std::string hex;
      // The unsigned type matters: a negative char would index before the digit table. Byte 0xA5
      // becomes "a5" or "A5", high half first.
      for (unsigned char c : run) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
      }
      ASSERT_EQ(text.find(hex), std::string::npos) << "hex key bytes at " << at;
    }
  }
}

}  // namespace
