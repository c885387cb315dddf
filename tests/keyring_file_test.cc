// Key-ring files: the reader and writer against files built byte by byte
// from the layout, digests checked by the openssl command line, hostile
// files, the size limits, key re-encryption and a writer killed mid-write.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "crypto_test_util.h"
#include "keyring_testutil.h"
#include "vexkeyring.h"
#include "vexkm.h"
#include "vexkmcms_privkey.h"
#include "vexkmwebdb.h"
#include "vexkryutility.h"

namespace {

using cryptotest::run;
using cryptotest::TempDir;
using keyringtest::Bytes;
using keyringtest::File;
using keyringtest::labelField;
using keyringtest::Record;

Bytes readBytes(const std::string& path) {
  VEXBuffer b = cryptotest::readFile(path);
  return Bytes(b.data(), b.data() + b.length());
}
void writeBytes(const std::string& path, const Bytes& b) {
  cryptotest::writeFile(path, VEXBuffer(b.data(), b.size()));
}
Bytes toBytes(const VEXBuffer& b) { return Bytes(b.data(), b.data() + b.length()); }

std::set<std::string> listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// Real DER for the fields: two certificates (leaf and issuer), the leaf's
// subject and public key, its private key and a CRL of the issuer.
struct Material {
  Bytes leafCert, caCert, subject, spki, pki, crl;
};

Bytes der(int (*i2d)(const void*, unsigned char**), const void* obj) {
  int n = i2d(obj, nullptr);
  Bytes out(size_t(n > 0 ? n : 0));
  unsigned char* p = out.data();
  i2d(obj, &p);
  return out;
}

Material makeMaterial(const std::string& dir) {
  const std::string ca = dir + "/ca", leaf = dir + "/leaf";
  auto ok = [](const std::string& cmd) {
    std::string out;
    if (run(cmd, &out) != 0) throw std::runtime_error(cmd + ": " + out);
  };
  ok("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + ca +
     ".key -out " + ca + ".pem -days 30 -subj '/O=Ring/CN=Ring CA'");
  ok("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + leaf +
     ".key -out " + leaf + ".csr -subj '/O=Ring/CN=leaf'");
  ok("openssl x509 -req -in " + leaf + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -days 30 -set_serial 7 -out " +
     leaf + ".pem");
  ok("openssl x509 -in " + ca + ".pem -outform DER -out " + ca + ".der");
  ok("openssl x509 -in " + leaf + ".pem -outform DER -out " + leaf + ".der");
  ok("openssl pkcs8 -topk8 -nocrypt -in " + leaf + ".key -outform DER -out " + leaf + ".p8");
  Material m;
  m.leafCert = readBytes(leaf + ".der");
  m.caCert = readBytes(ca + ".der");
  m.pki = readBytes(leaf + ".p8");
  const unsigned char* p = m.leafCert.data();
  X509* x = d2i_X509(nullptr, &p, long(m.leafCert.size()));
  m.subject = der(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_X509_NAME),
                  X509_get_subject_name(x));
  m.spki = der(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_X509_PUBKEY),
               X509_get_X509_PUBKEY(x));
  X509_free(x);
  // A CRL signed by the issuer.
  FILE* kf = std::fopen((ca + ".key").c_str(), "r");
  EVP_PKEY* key = PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr);
  std::fclose(kf);
  p = m.caCert.data();
  X509* cax = d2i_X509(nullptr, &p, long(m.caCert.size()));
  X509_CRL* crl = X509_CRL_new();
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(cax));
  ASN1_TIME* now = ASN1_TIME_set(nullptr, time(nullptr));
  X509_CRL_set1_lastUpdate(crl, now);
  X509_CRL_sign(crl, key, EVP_sha256());
  m.crl = der(reinterpret_cast<int (*)(const void*, unsigned char**)>(i2d_X509_CRL), crl);
  ASN1_TIME_free(now);
  X509_CRL_free(crl);
  X509_free(cax);
  EVP_PKEY_free(key);
  return m;
}

Bytes encryptKey(const Bytes& pki, const std::string& password) {
  VEXBuffer pw(password.data(), password.size(), true);
  return toBytes(KMCMS_GetEncryptedPrivateKeyInfoWithPBE_DESCBC_MD2(VEXBuffer(pki.data(), pki.size(), true), pw));
}

class KeyRingFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(VEXKM_OK, VEXKM_Init());
    materialDir = new TempDir;
    material = new Material(makeMaterial(materialDir->path()));
    epki = new Bytes(encryptKey(material->pki, "ring-pw"));
  }
  static void TearDownTestSuite() {
    delete epki;
    delete material;
    delete materialDir;
  }

  std::string path(const std::string& name) const { return dir.file(name); }

  // Each entry kind once, and the combinations the layout allows.
  static Record keyAndCert(const std::string& label) {
    Record r;
    r.fields[0] = labelField(label);
    r.fields[1] = material->subject;
    r.fields[3] = material->spki;
    r.fields[4] = *epki;
    r.fields[5] = material->leafCert;
    return r;
  }
  static Record certOnly(const std::string& label, bool trusted) {
    Record r;
    r.fields[0] = labelField(label);
    r.fields[1] = material->subject;
    r.fields[3] = material->spki;
    r.fields[5] = material->caCert;
    r.flags = trusted ? 1 : 0;
    return r;
  }
  static Record keyOnly(const std::string& label) {
    Record r;
    r.fields[0] = labelField(label);
    r.fields[1] = material->subject;
    r.fields[3] = material->spki;
    r.fields[4] = *epki;
    return r;
  }
  static Record crlOnly(const std::string& label) {
    Record r;
    r.fields[0] = labelField(label);
    r.fields[6] = material->crl;
    return r;
  }

  static inline TempDir* materialDir = nullptr;
  static inline Material* material = nullptr;
  static inline Bytes* epki = nullptr;
  TempDir dir;
};

void expectEntriesMatch(const File& f, const VEXKeyRingList& list) {
  ASSERT_EQ(f.records.size(), list.entries.size());
  EXPECT_EQ(int32_t(f.expiry), list.expiry);
  for (size_t r = 0; r < f.records.size(); ++r) {
    const VEXKeyRingEntry& e = list.entries[r];
    EXPECT_EQ(f.records[r].flags, e.flags()) << "record " << r;
    for (size_t i = 0; i < 7; ++i)
      EXPECT_EQ(f.records[r].fields[i], toBytes(e.field(i))) << "record " << r << " field " << i;
  }
}

// ------------------------------------------------------------ layout

struct LayoutCase {
  const char* name;
  std::function<File()> make;
  // Expected kinds of each record: key+cert, cert, key, CRL.
  std::vector<std::array<bool, 4>> kinds;
};

TEST_F(KeyRingFile, FilesOfTheLayoutReadAndWriteBackByteForByte) {
  const std::vector<LayoutCase> cases = {
      {"empty", [] { return File{"ring-pw", 0, {}, true}; }, {}},
      {"key and certificate", [] { return File{"ring-pw", 0, {keyAndCert("me")}, true}; },
       {{true, false, false, false}}},
      {"trusted certificate", [] { return File{"ring-pw", 0, {certOnly("ca", true)}, true}; },
       {{false, true, false, false}}},
      {"key only", [] { return File{"ring-pw", 0, {keyOnly("pending")}, true}; },
       {{false, false, true, false}}},
      {"CRL", [] { return File{"ring-pw", 0, {crlOnly("crl")}, true}; },
       {{false, false, false, true}}},
      {"chain in the certificate field",
       [] {
         Record r = keyAndCert("chain");
         r.fields[5].insert(r.fields[5].end(), material->caCert.begin(), material->caCert.end());
         return File{"ring-pw", 0, {r}, true};
       },
       {{true, false, false, false}}},
      {"key, certificate and CRL in one entry",
       [] {
         Record r = keyAndCert("both");
         r.fields[6] = material->crl;
         return File{"ring-pw", 0, {r}, true};
       },
       {{true, false, false, true}}},
      {"expiry, reserved bytes, all flag bits, no label",
       [] {
         Record r = certOnly("", false);
         r.fields[0].clear();
         r.fields[2] = Bytes{1, 2, 3};
         r.flags = 0xA5;
         return File{"ring-pw", 0x7fff1234u, {r}, true};
       },
       {{false, true, false, false}}},
      {"no password",
       [] { return File{"", 0, {keyAndCert("a"), certOnly("b", true), crlOnly("c")}, true}; },
       {{true, false, false, false}, {false, true, false, false}, {false, false, false, true}}},
      {"record of no kind", [] {
         Record r;
         r.fields[0] = labelField("nothing");
         return File{"ring-pw", 0, {r}, true};
       },
       {{false, false, false, false}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    File f = c.make();
    const std::string in = path("in.kyr"), out = path("out.kyr");
    writeBytes(in, f.bytes());
    const char* pw = f.password.empty() ? nullptr : f.password.c_str();
    VEXKeyRingList list;
    ASSERT_EQ(VEXKM_OK, WebDbRead(in.c_str(), pw, &list));
    expectEntriesMatch(f, list);
    for (size_t r = 0; r < c.kinds.size(); ++r) {
      const VEXKeyRingEntry& e = list.entries[r];
      EXPECT_EQ(c.kinds[r][0], e.isKeyCertEntry()) << r;
      EXPECT_EQ(c.kinds[r][1], e.isCertEntry()) << r;
      EXPECT_EQ(c.kinds[r][2], e.isKeyEntry()) << r;
      EXPECT_EQ(c.kinds[r][3], e.isCRLEntry()) << r;
      EXPECT_EQ(!f.records[r].fields[0].empty(), e.hasLabel());
    }
    // Same password, so no key is re-encrypted and no salt is new.
    int expected = f.records.empty() ? VEXKM_ERR_WEBDB_NOTHING_TO_WRITE : VEXKM_OK;
    ASSERT_EQ(expected, WebDbWrite(out.c_str(), pw, &list));
    EXPECT_EQ(f.bytes(), readBytes(out));
  }
}

TEST_F(KeyRingFile, EmptyKeyRingIsFortyEightBytesAndReadsBack) {
  VEXKeyRingList list;
  list.setPassword("x");
  const std::string p = path("empty.kyr");
  EXPECT_EQ(VEXKM_ERR_WEBDB_NOTHING_TO_WRITE, WebDbWrite(p.c_str(), "x", &list));
  EXPECT_EQ(48u, readBytes(p).size());
  VEXKeyRingList back;
  EXPECT_EQ(VEXKM_OK, WebDbRead(p.c_str(), "x", &back));
  EXPECT_TRUE(back.entries.empty());
  struct stat st;
  ASSERT_EQ(0, stat(p.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(KeyRingFile, NoPasswordAndEmptyPasswordGiveTheSameFile) {
  File f{"", 0, {certOnly("ca", true)}, true};
  writeBytes(path("in"), f.bytes());
  VEXKeyRingList list;
  ASSERT_EQ(VEXKM_OK, WebDbRead(path("in").c_str(), nullptr, &list));
  ASSERT_EQ(VEXKM_OK, WebDbWrite(path("a").c_str(), nullptr, &list));
  ASSERT_EQ(VEXKM_OK, WebDbWrite(path("b").c_str(), "", &list));
  EXPECT_EQ(readBytes(path("a")), readBytes(path("b")));
  EXPECT_EQ(f.bytes(), readBytes(path("a")));
  VEXKeyRingList viaEmpty;
  EXPECT_EQ(VEXKM_OK, WebDbRead(path("a").c_str(), "", &viaEmpty));
}

// The check bytes and the trailer against the openssl command line's MD5,
// over a file this writer made.
TEST_F(KeyRingFile, DigestsAgreeWithOpensslDgst) {
  File f{"dgst pw", 1700000000u, {keyAndCert("k"), crlOnly("c")}, true};
  writeBytes(path("in"), f.bytes());
  VEXKeyRingList list;
  ASSERT_EQ(VEXKM_OK, WebDbRead(path("in").c_str(), "dgst pw", &list));
  const std::string out = path("out.kyr");
  ASSERT_EQ(VEXKM_OK, WebDbWrite(out.c_str(), "dgst pw", &list));
  Bytes file = readBytes(out);
  ASSERT_GT(file.size(), 48u);
  auto hexOf = [](const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
  };
  auto dgst = [&](const Bytes& tail) {
    Bytes all = keyringtest::bytesOf("dgst pw");
    all.insert(all.end(), tail.begin(), tail.end());
    writeBytes(path("dgst.in"), all);
    std::string text;
    EXPECT_EQ(0, run("openssl dgst -md5 -r " + path("dgst.in"), &text));
    return text.substr(0, 32);
  };
  EXPECT_EQ(dgst(Bytes(file.begin(), file.begin() + 8)).substr(0, 16), hexOf(file.data() + 8, 8));
  EXPECT_EQ(dgst(Bytes(file.begin(), file.end() - 16)), hexOf(file.data() + file.size() - 16, 16));
}

TEST_F(KeyRingFile, CertificateFieldSplitsIntoItsDerElements) {
  const Bytes& leaf = material->leafCert;
  const Bytes& ca = material->caCert;
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  struct Case {
    const char* name;
    Bytes field;
    std::vector<Bytes> parts;  // expected elements; empty with bad = true
    bool bad;
  };
  const Case cases[] = {
      {"one certificate", leaf, {leaf}, false},
      {"a chain of three", cat({leaf, ca, ca}), {leaf, ca, ca}, false},
      {"short and one-byte long forms", Bytes{0x30, 0x01, 0xAA, 0x30, 0x81, 0x02, 1, 2},
       {Bytes{0x30, 0x01, 0xAA}, Bytes{0x30, 0x81, 0x02, 1, 2}}, false},
      {"indefinite length", Bytes{0x30, 0x80, 0x00, 0x00}, {}, true},
      {"three length bytes", Bytes{0x30, 0x83, 0x00, 0x00, 0x01, 0xAA}, {}, true},
      {"overruns the field", Bytes(leaf.begin(), leaf.end() - 1), {}, true},
      {"long form cut short", Bytes{0x30, 0x82, 0x01}, {}, true},
      {"a stray tag byte after a certificate", cat({leaf, Bytes{0x30}}), {}, true},
      {"empty", Bytes{}, {}, false},
  };
  for (const Case& c : cases) {
    std::vector<VEXBuffer> out;
    vexkeyring::Status s = vexkeyring::splitCertificates(VEXBuffer(c.field.data(), c.field.size()), out);
    EXPECT_EQ(c.bad ? vexkeyring::Status::BAD_FORMAT : vexkeyring::Status::OK, s) << c.name;
    ASSERT_EQ(c.parts.size(), out.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(c.parts[i], toBytes(out[i])) << c.name << " " << i;
  }
}

// ---------------------------------------------------------- limits

TEST_F(KeyRingFile, RecordBufferLimitsOnReadAndWrite) {
  struct Case {
    size_t reserved;  // bytes of field 2 beside an 8-byte label
    int readCode;     // reading a file with such a record
    int writeCode;    // writing an entry with it
  };
  // Label "limits\0" (7 bytes) + field 2: body = 7 + reserved.
  const Case cases[] = {
      {7984 - 7, VEXKM_OK, VEXKM_OK},                        // record of exactly 8000
      {7985 - 7, VEXKM_OK, VEXKM_ERR_FILE_WRITE},            // body 7985: read yes, write no
      {8000 - 7, VEXKM_OK, VEXKM_ERR_FILE_WRITE},            // body of 8000
      {8001 - 7, VEXKM_ERR_IO, VEXKM_ERR_FILE_WRITE},        // body of 8001
      {65535, VEXKM_ERR_IO, VEXKM_ERR_FILE_WRITE},           // the largest a length says
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reserved);
    Record r;
    r.fields[0] = labelField("limits");
    r.fields[2] = Bytes(c.reserved, 0x5a);
    File f{"pw", 0, {r}, true};
    writeBytes(path("in"), f.bytes());
    VEXKeyRingList list;
    EXPECT_EQ(c.readCode, WebDbRead(path("in").c_str(), "pw", &list));
    if (c.readCode != VEXKM_OK) {
      EXPECT_TRUE(list.entries.empty());
    }

    // The writer refuses without touching the file that is there.
    const std::string out = path("old.kyr");
    File old{"pw", 0, {crlOnly("old")}, true};
    writeBytes(out, old.bytes());
    VEXKeyRingList toWrite;
    toWrite.entries.emplace_back();
    toWrite.entries.back().setLabel("limits");
    toWrite.entries.back().setField(vexkeyring::kReserved, r.fields[2].data(), r.fields[2].size());
    auto before = listing(dir.path());
    EXPECT_EQ(c.writeCode, WebDbWrite(out.c_str(), "pw", &toWrite));
    if (c.writeCode != VEXKM_OK) {
      EXPECT_EQ(old.bytes(), readBytes(out));
    }
    EXPECT_EQ(before, listing(dir.path()));  // no temp file left behind
  }
}

// ---------------------------------------------------------- hostile files

class HostileKeyRing : public KeyRingFile {
 protected:
  File sample() { return File{"pw", 0, {keyAndCert("one"), certOnly("two", true), crlOnly("three")}, true}; }

  // Reads the bytes; the result code, checking that the list came out empty
  // on failure and that the reader wrote nothing into the directory.
  int readOf(const Bytes& b) {
    writeBytes(path("h.kyr"), b);
    auto before = listing(dir.path());
    VEXKeyRingList list;
    int rc = WebDbRead(path("h.kyr").c_str(), "pw", &list);
    if (rc != VEXKM_OK) {
      EXPECT_TRUE(list.entries.empty()) << rc;
    }
    EXPECT_EQ(before, listing(dir.path()));
    EXPECT_EQ(b, readBytes(path("h.kyr")));
    return rc;
  }
};

TEST_F(HostileKeyRing, TruncatedAtEveryByte) {
  File f = sample();
  Bytes good = f.bytes();
  // Where each record header starts, and the end mark.
  std::vector<size_t> starts;
  size_t pos = 16;
  for (const Record& r : f.records) {
    starts.push_back(pos);
    pos += 16;
    for (const Bytes& fl : r.fields) pos += fl.size();
  }
  const size_t endMark = pos, trailer = pos + 16;
  auto expected = [&](size_t n) {
    if (n < 16) return VEXKM_ERR_IO;                          // short header
    if (n >= trailer) return VEXKM_ERR_WEBDB_DATA_BAD_FORMAT;  // short trailer
    for (size_t i = 0; i < starts.size(); ++i) {
      size_t bodyStart = starts[i] + 16;
      size_t next = i + 1 < starts.size() ? starts[i + 1] : endMark;
      if (n >= starts[i] && n < bodyStart) return VEXKM_ERR_WEBDB_DATA_BAD_FORMAT;  // header
      if (n > bodyStart && n < next) return VEXKM_ERR_IO;                           // body
      if (n == bodyStart && bodyStart != next) return VEXKM_ERR_IO;
    }
    return VEXKM_ERR_WEBDB_DATA_BAD_FORMAT;  // no end mark, or partial end mark
  };
  for (size_t n = 0; n < good.size(); ++n)
    ASSERT_EQ(expected(n), readOf(Bytes(good.begin(), good.begin() + n))) << "cut at " << n;
  EXPECT_EQ(VEXKM_OK, readOf(good));
  // Bytes after the trailer are never read.
  Bytes longer = good;
  longer.insert(longer.end(), {1, 2, 3, 4, 5});
  EXPECT_EQ(VEXKM_OK, readOf(longer));
}

TEST_F(HostileKeyRing, LengthFieldsTooLarge) {
  for (size_t rec = 0; rec < 3; ++rec) {
    for (size_t field = 0; field < 7; ++field) {
      SCOPED_TRACE(testing::Message() << "record " << rec << " field " << field);
      // Beyond the record buffer: never read into it.
      File f = sample();
      f.records[rec].lengthOverride[field] = 0xFFFF;
      EXPECT_EQ(VEXKM_ERR_IO, readOf(f.bytes()));
      // One more than the rest of the file holds (the trailer's digest is
      // right for the bytes, so only the length can be at fault).
      File g = sample();
      Bytes all = g.bytes();
      g.records[rec].lengthOverride[field] = int(g.records[rec].fields[field].size() + all.size());
      if (g.records[rec].lengthOverride[field] > 0xFFFF) continue;
      EXPECT_EQ(VEXKM_ERR_IO, readOf(g.bytes()));
    }
  }
  // Lengths that shift the fields of the one record: a label then lacks
  // its NUL, and what follows no longer lines up.
  File f{"pw", 0, {keyAndCert("one")}, true};
  f.records[0].lengthOverride[0] = 2;  // "on", no NUL
  f.records[0].lengthOverride[1] = int(f.records[0].fields[1].size() + 2);
  EXPECT_EQ(VEXKM_ERR_WEBDB_DATA_BAD_FORMAT, readOf(f.bytes()));
}

TEST_F(HostileKeyRing, UnterminatedAndEmptyLabels) {
  struct Case {
    Bytes label;
    int code;
  };
  const Case cases[] = {
      {keyringtest::bytesOf("nonul"), VEXKM_ERR_WEBDB_DATA_BAD_FORMAT},
      {Bytes{'x'}, VEXKM_ERR_WEBDB_DATA_BAD_FORMAT},
      {Bytes{0}, VEXKM_OK},          // an empty text
      {Bytes{}, VEXKM_OK},           // no label at all
      {Bytes{'a', 0, 'b', 0}, VEXKM_OK},  // ends inside its field
  };
  for (const Case& c : cases) {
    File f{"pw", 0, {certOnly("", false)}, true};
    f.records[0].fields[0] = c.label;
    EXPECT_EQ(c.code, readOf(f.bytes())) << c.label.size();
  }
}

TEST_F(HostileKeyRing, BitFlipsInHeaderBodyAndTrailer) {
  Bytes good = sample().bytes();
  const size_t trailer = good.size() - 16;
  for (size_t byte : std::vector<size_t>{0, 1, 2, 3, 4, 7, 8, 15, 16 + 16 + 3, trailer - 17, trailer,
                                         trailer + 15}) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes b = good;
      b[byte] ^= uint8_t(1 << bit);
      // Magic and version: bad format. Expiry and check bytes: the check
      // fails as a wrong password. A body byte or the trailer: the trailer.
      int expected = byte < 4 ? VEXKM_ERR_WEBDB_DATA_BAD_FORMAT
                     : byte < 16 ? VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION
                                 : VEXKM_ERR_WEBDB_DATA_BAD_FORMAT;
      EXPECT_EQ(expected, readOf(b)) << "byte " << byte << " bit " << bit;
    }
  }
}

TEST_F(HostileKeyRing, WrongPasswordAndOtherHeaders) {
  File f = sample();
  writeBytes(path("h.kyr"), f.bytes());
  VEXKeyRingList list;
  EXPECT_EQ(VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION, WebDbRead(path("h.kyr").c_str(), "PW", &list));
  EXPECT_TRUE(list.entries.empty());
  EXPECT_EQ(VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION, WebDbRead(path("h.kyr").c_str(), nullptr, &list));
  EXPECT_EQ(VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION, WebDbRead(path("missing").c_str(), "pw", &list));
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, WebDbRead(path("h.kyr").c_str(), "pw", nullptr));
  // Version 2 with its check bytes right still fails on the version.
  Bytes b = f.bytes();
  b[2] = 2;
  Bytes check = keyringtest::md5(keyringtest::bytesOf("pw"), Bytes(b.begin(), b.begin() + 8));
  std::copy(check.begin(), check.begin() + 8, b.begin() + 8);
  EXPECT_EQ(VEXKM_ERR_WEBDB_DATA_BAD_FORMAT, readOf(b));
  // The file ends right after the header.
  Bytes g = f.bytes();
  EXPECT_EQ(VEXKM_ERR_WEBDB_DATA_BAD_FORMAT, readOf(Bytes(g.begin(), g.begin() + 16)));
  // A missing end mark: the trailer is taken for a record header, whose
  // body the file does not hold.
  File noEnd = sample();
  noEnd.endMark = false;
  EXPECT_EQ(VEXKM_ERR_IO, readOf(noEnd.bytes()));
}

// ------------------------------------------------------ private keys

TEST_F(KeyRingFile, KeysAreReEncryptedOnlyWhenThePasswordChanges) {
  File f{"ring-pw", 0, {keyAndCert("k"), keyOnly("p"), certOnly("c", true)}, true};
  writeBytes(path("in"), f.bytes());
  VEXKeyRingList list;
  ASSERT_EQ(VEXKM_OK, WebDbRead(path("in").c_str(), "ring-pw", &list));

  ASSERT_EQ(VEXKM_OK, WebDbWrite(path("same").c_str(), "ring-pw", &list));
  EXPECT_EQ(f.bytes(), readBytes(path("same")));

  ASSERT_EQ(VEXKM_OK, WebDbWrite(path("new").c_str(), "other pw", &list));
  VEXKeyRingList back;
  ASSERT_EQ(VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION, WebDbRead(path("new").c_str(), "ring-pw", &back));
  ASSERT_EQ(VEXKM_OK, WebDbRead(path("new").c_str(), "other pw", &back));
  ASSERT_EQ(3u, back.entries.size());
  const auto f8 = VEXKRYUtility::getPasswordAsBuffer("other pw");
  for (size_t i : {0u, 1u}) {
    const VEXBuffer& key = back.entries[i].field(vexkeyring::kPrivateKey);
    EXPECT_NE(*epki, toBytes(key));
    // Still pbeWithMD2AndDES-CBC (1.2.840.113549.1.5.1) with an 8-byte salt.
    const Bytes oid{0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x01, 0x30};
    Bytes k = toBytes(key);
    auto at = std::search(k.begin(), k.end(), oid.begin(), oid.end());
    ASSERT_NE(k.end(), at);
    EXPECT_EQ(0x04, *(at + oid.size() + 1));  // the salt OCTET STRING
    EXPECT_EQ(0x08, *(at + oid.size() + 2));
    EXPECT_EQ(material->pki, toBytes(KMCMS_DecryptPrivateKeyInfoDER(key, f8)));
    EXPECT_EQ(toBytes(key), toBytes(list.entries[i].field(vexkeyring::kPrivateKey)));
  }
  // The list now holds the keys under the new password, and says so.
  EXPECT_EQ(toBytes(f8), toBytes(list.password()));
  EXPECT_EQ(toBytes(back.entries[2].field(5)), material->caCert);
}

TEST_F(KeyRingFile, AFailedReEncryptionLeavesFileAndListAlone) {
  // A key that is not under the list's password cannot be re-encrypted.
  File f{"ring-pw", 0, {keyAndCert("k")}, true};
  f.records[0].fields[4] = encryptKey(material->pki, "not the list's");
  writeBytes(path("in"), f.bytes());
  VEXKeyRingList list;
  ASSERT_EQ(VEXKM_OK, WebDbRead(path("in").c_str(), "ring-pw", &list));
  File old{"x", 0, {crlOnly("old")}, true};
  writeBytes(path("old"), old.bytes());
  auto before = listing(dir.path());
  EXPECT_NE(VEXKM_OK, WebDbWrite(path("old").c_str(), "new pw", &list));
  EXPECT_EQ(old.bytes(), readBytes(path("old")));
  EXPECT_EQ(before, listing(dir.path()));
  EXPECT_EQ(f.records[0].fields[4], toBytes(list.entries[0].field(4)));
  EXPECT_EQ(keyringtest::bytesOf("ring-pw"), toBytes(list.password()));
}

// A record header with only its unused last byte set reads as an entry
// of nothing. Written as it stands it would be 16 zero bytes, the end
// mark, and cut every later entry off the file.
TEST_F(KeyRingFile, AnEntryOfNothingIsNotWrittenAsAnEndMark) {
  File f{"pw", 0, {crlOnly("before"), Record{}, certOnly("after", true)}, true};
  Bytes b = f.bytes();
  const size_t second = 16 + 16 + f.records[0].fields[0].size() + f.records[0].fields[6].size();
  b[second + 15] = 7;
  Bytes trailer = keyringtest::md5(keyringtest::bytesOf("pw"), Bytes(b.begin(), b.end() - 16));
  std::copy(trailer.begin(), trailer.end(), b.end() - 16);
  writeBytes(path("in"), b);
  VEXKeyRingList list;
  ASSERT_EQ(VEXKM_OK, WebDbRead(path("in").c_str(), "pw", &list));
  ASSERT_EQ(3u, list.entries.size());
  ASSERT_EQ(VEXKM_OK, WebDbWrite(path("out").c_str(), "pw", &list));
  VEXKeyRingList back;
  ASSERT_EQ(VEXKM_OK, WebDbRead(path("out").c_str(), "pw", &back));
  ASSERT_EQ(2u, back.entries.size());
  EXPECT_EQ("before", back.entries[0].label());
  EXPECT_EQ("after", back.entries[1].label());
}

TEST_F(KeyRingFile, AWriteThatCannotStartLeavesNothing) {
  VEXKeyRingList list;
  list.entries.emplace_back();
  list.entries.back().setLabel("x");
  EXPECT_EQ(VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION,
            WebDbWrite(path("no/such/dir/k.kyr").c_str(), "pw", &list));
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, WebDbWrite(path("k.kyr").c_str(), "pw", nullptr));
  EXPECT_TRUE(listing(dir.path()).empty());
}

// ---------------------------------------------- a writer killed mid-write

// A child rewrites the file again and again, alternating two key rings of
// different sizes; it is killed at a random moment. What is left under the
// name is always one of the two, complete.
TEST_F(KeyRingFile, WriterKilledAtRandomPointsLeavesOldOrNewFile) {
  const std::string target = path("ring.kyr");
  auto ring = [&](size_t n, const char* prefix) {
    File f{"kill-pw", 0, {}, true};
    for (size_t i = 0; i < n; ++i) f.records.push_back(certOnly(prefix + std::to_string(i), true));
    return f;
  };
  const File a = ring(40, "a"), b = ring(400, "b");
  std::mt19937 rng(20261231);
  for (int trial = 0; trial < 50; ++trial) {
    writeBytes(target, a.bytes());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      VEXKeyRingList la, lb;
      if (WebDbRead(target.c_str(), "kill-pw", &la) != 0) _exit(2);
      writeBytes(target + ".b", b.bytes());
      if (WebDbRead((target + ".b").c_str(), "kill-pw", &lb) != 0) _exit(3);
      for (unsigned i = 0;; ++i) (void)WebDbWrite(target.c_str(), "kill-pw", i % 2 ? &la : &lb);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself: " << status;
    Bytes left = readBytes(target);
    EXPECT_TRUE(left == a.bytes() || left == b.bytes()) << "trial " << trial << ": " << left.size();
    VEXKeyRingList check;
    EXPECT_EQ(VEXKM_OK, WebDbRead(target.c_str(), "kill-pw", &check)) << "trial " << trial;
    // Temp files of a killed writer may stay; they never carry the name.
    for (const std::string& name : listing(dir.path()))
      if (name.rfind("ring.kyr.tmp", 0) == 0) std::filesystem::remove(dir.file(name));
  }
}

}  // namespace
