// Imports and exports through the exported functions, against the openssl
// command line both ways: PKCS#12 files that openssl pkcs12 -export writes
// (current and -legacy, with chains), PEM bundles with clear, encrypted and
// traditional keys, PKCS#7 from crl2pkcs7 and S/MIME from smime -sign go
// in; what comes out is read back by openssl pkcs12 (without -legacy) and
// openssl x509. Bad input gives its code and leaves the database as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "keylabels.h"
#include "testdir.h"
#include "vexkm.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Also written out as pass:imp0rt-Pw in the script that makes the artefacts, so the two must
// change together. The tests put it unquoted into shell commands, so it must stay free of
// characters the shell treats specially.
constexpr const char* kPw = "imp0rt-Pw";

// A file that cannot be opened gives an empty vector and no failure, so a missing file shows up
// only when the bytes are compared with something that is not empty.
Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Replaces what the file held. The stream writes by the string's size, so NUL bytes in PKCS#12
// data survive, and it closes on return, so the next command or import sees the whole file.
void writeBytes(const std::string& path, const std::string& b) {
  std::ofstream out(path, std::ios::binary);
  out << b;
}

// Runs a shell command in dir; its exit status, and its output (both
// streams) in out when given.
int run(const std::string& dir, const std::string& cmd, std::string* out = nullptr) {
  // The capture sits in dir itself under a dotted name: each run overwrites the last one's output,
  // and a plain ls does not list it, which the search for leftover temporary files relies on.
  std::string capture = dir + "/.out";
  // The parentheses make the redirection cover the whole of cmd, so a pipeline or an && chain is
  // captured from its first command to its last. The quotes allow spaces in dir, but not a single
  // quote.
  std::string full = "cd '" + dir + "' && (" + cmd + ") >'" + capture + "' 2>&1";
  int rc = std::system(full.c_str());
  if (out != nullptr) {
    Bytes b = readBytes(capture);
    out->assign(b.begin(), b.end());
  }
  // A shell that did not exit normally gives -1, which no exit status (0 to 255) can equal, so it
  // is never taken for success.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The artefacts openssl makes once for every test: a root, an intermediate
// and two leaves (EC and RSA), their chain, PKCS#12 files, PEM bundles,
// PKCS#7 and S/MIME.
class Artefacts {
 public:
  // Writes the script into the directory and runs it there with sh, so the names in it are
  // relative to that directory. The members are plain files afterwards, reached through file().
  Artefacts() {
    const std::string& d = dir_.path();
    // The order matters: the root signs the intermediate and the intermediate signs the leaf, so
    // each key and certificate must exist before the next step, and set -e stops at the first
    // command that fails. The chain file holds the intermediate first, then the root; dup.p12
    // takes its order from it. The bundles put the certificate before the key in two cases and
    // after it in the other two. The last loop writes the DER forms that the tests compare byte
    // for byte.
    const char* script =
        "set -e\n"
        "cat > ext.cnf <<'E'\n[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n"
        "[leaf]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=emailProtection\nE\n"
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out root.key\n"
        "openssl req -new -x509 -key root.key -subj '/CN=Import Root/O=Vex Test' -days 30 -out root.crt "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign\n"
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out int.key\n"
        "openssl req -new -key int.key -subj '/CN=Import Intermediate/O=Vex Test' -out int.csr\n"
        "openssl x509 -req -in int.csr -CA root.crt -CAkey root.key -set_serial 2 -days 30 "
        "-extfile ext.cnf -extensions ca -out int.crt\n"
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key\n"
        "openssl req -new -key leaf.key -subj '/CN=Import Leaf/O=Vex Test' -out leaf.csr\n"
        "openssl x509 -req -in leaf.csr -CA int.crt -CAkey int.key -set_serial 3 -days 30 "
        "-extfile ext.cnf -extensions leaf -out leaf.crt\n"
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key\n"
        "openssl req -new -x509 -key rsa.key -subj '/CN=Import RSA/O=Vex Test' -days 30 -out rsa.crt\n"
        "cat int.crt root.crt > chain.pem\n"
        "openssl pkcs12 -export -inkey leaf.key -in leaf.crt -certfile chain.pem -name leaf "
        "-passout pass:imp0rt-Pw -out current.p12\n"
        "openssl pkcs12 -export -legacy -inkey leaf.key -in leaf.crt -certfile chain.pem -name leaf "
        "-passout pass:imp0rt-Pw -out legacy.p12\n"
        "openssl pkcs12 -export -nokeys -in chain.pem -caname dup -caname dup "
        "-passout pass:imp0rt-Pw -out dup.p12\n"
        "openssl pkcs8 -topk8 -in leaf.key -v2 aes-256-cbc -passout pass:imp0rt-Pw -out leaf.enc.key\n"
        "cat leaf.crt leaf.enc.key int.crt > bundle-encrypted.pem\n"
        "openssl pkcs8 -topk8 -nocrypt -in leaf.key -out leaf.clear.key\n"
        "cat leaf.clear.key leaf.crt > bundle-clear.pem\n"
        "openssl rsa -in rsa.key -traditional -aes256 -passout pass:imp0rt-Pw -out rsa.trad.key\n"
        "cat rsa.crt rsa.trad.key > bundle-traditional.pem\n"
        "openssl rsa -in rsa.key -traditional -out rsa.tradclear.key\n"
        "cat rsa.tradclear.key rsa.crt > bundle-traditional-clear.arm\n"
        "openssl crl2pkcs7 -nocrl -certfile leaf.crt -certfile int.crt -certfile root.crt -out chain.p7b\n"
        "openssl crl2pkcs7 -nocrl -certfile leaf.crt -certfile rsa.crt -certfile int.crt -outform DER -out mixed.p7c\n"
        "echo 'hello' > msg.txt\n"
        "openssl smime -sign -in msg.txt -signer leaf.crt -inkey leaf.key -certfile chain.pem -out msg.eml\n"
        "for c in root int leaf rsa; do openssl x509 -in $c.crt -outform DER -out $c.der; done\n";
    writeBytes(d + "/make.sh", script);
    std::string out;
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // script is recorded with its output and construction carries on.
    if (run(d, "sh make.sh", &out) != 0) ADD_FAILURE() << "openssl artefacts: " << out;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }

 private:
  vexkmtest::TempDir dir_;
};

// One set for the whole suite, since making keys and certificates is slow. It is null outside the
// suite's set-up and tear-down. The tests only read from it and write their own files to dir_, so
// no test depends on another.
Artefacts* artefacts = nullptr;

// Each test gets a directory and an open database of its own, while the openssl artefacts are
// shared. The helpers turn database contents back into files or bytes that openssl or a plain
// comparison can judge.
class ImportExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The library is initialised before a handle is opened. If this fails the function returns
    // here and the artefacts are not made.
    ASSERT_EQ(VEXKM_Init(), 0);
    artefacts = new Artefacts();
  }
  static void TearDownTestSuite() {
    delete artefacts;
    // Cleared so that no pointer to the deleted object is left, and a repeated run of the suite
    // starts from null again.
    artefacts = nullptr;
  }
  // The name target.kdb and the password kPw are relied on later: the database import test closes
  // this file and opens it again as its source.
  void SetUp() override { ASSERT_EQ(VEXKM_CreateNewKeyDb(dir_.file("target.kdb").c_str(), kPw, 0, &db_), 0); }
  void TearDown() override {
    // A test that closes the database itself sets db_ to 0, which keeps the handle from being
    // closed a second time here.
    if (db_ != 0) VEXKM_CloseKeyDb(db_);
  }

  // A path among the shared artefacts, as against dir_.file(), which names a file of the running
  // test. It dereferences the shared pointer, so it works only while the suite is set up.
  static std::string art(const std::string& name) { return artefacts->file(name); }
  bool hasLabel(VEXKM_DB_HANDLE h, const std::string& label) const {
    // The whole label has to match, so "leaf" is not found in a database that holds only "leaf
    // again".
    for (const std::string& l : vexkmtest::keyLabels(h))
      if (l == label) return true;
    return false;
  }
  // The DER of the certificate stored under label, by VEXKM_ExportCert.
  Bytes certOf(VEXKM_DB_HANDLE h, const std::string& label) {
    std::string out = dir_.file("cert.out");
    // EXPECT rather than ASSERT, because the function returns a value. After a failed export there
    // is normally no file to read, so the result is empty and the caller's comparison with real
    // DER fails too.
    EXPECT_EQ(VEXKM_ExportCert(h, label.c_str(), out.c_str(), 0), 0) << label;
    Bytes der = readBytes(out);
    // The same file name serves every call. Removing it keeps a later failed export from handing
    // back the certificate of an earlier one.
    std::remove(out.c_str());
    return der;
  }
  // The labelled items as PKCS#12 bytes written to a file.
  std::string exportToFile(VEXKM_DB_HANDLE h, VEXKM_LabelList* labels, const std::string& name) {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    // The labels go in as a linked list of nodes that the caller keeps on its stack, ended by a
    // null next pointer.
    EXPECT_EQ(VEXKM_ExportKeysToPFXData(h, &data, &length, kPw, labels, 0), 0);
    std::string path = dir_.file(name);
    // Built from pointer and length, because PKCS#12 is binary and a string taken up to the first
    // NUL would be cut short.
    writeBytes(path, std::string(reinterpret_cast<char*>(data), length));
    // The library allocated the buffer, so it goes back through VEXKM_Free, and only after its
    // bytes are in the file.
    VEXKM_Free(data);
    return path;
  }
  // openssl's word that the key in the PKCS#12 file is the one its
  // certificate carries: the public halves compared.
  void expectKeyMatchesCert(const std::string& p12, const std::string& certPem) {
    // k.pem, k.pub and c.pub are written in the test's own directory and replaced by each call, so
    // the helper can be used several times in one test.
    const std::string& d = dir_.path();
    std::string out;
    // With -nocerts and -nodes only the private key comes out, unencrypted, so the next command
    // needs no password. The ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_EQ(run(d, "openssl pkcs12 -in '" + p12 + "' -passin pass:" + kPw + " -nodes -nocerts -out k.pem", &out), 0)
        << out;
    // Both commands write the public key in the same PEM form, so cmp is enough to compare them.
    // The && chain makes a failure of any step fail the whole check.
    ASSERT_EQ(run(d, "openssl pkey -in k.pem -pubout -out k.pub && openssl x509 -in '" + certPem +
                         "' -pubkey -noout > c.pub && cmp k.pub c.pub", &out), 0)
        << out;
  }

  vexkmtest::TempDir dir_;
  // 0 stands for no open database, which TearDown tests for.
  VEXKM_DB_HANDLE db_ = 0;
};

TEST_F(ImportExport, OpensslPkcs12CurrentAndLegacyImportWithTheirChains) {
  for (const char* file : {"current.p12", "legacy.p12"}) {
    SCOPED_TRACE(file);
    VEXKM_DB_HANDLE h = 0;
    std::string name = dir_.file(std::string(file) + ".kdb");
    // A database for each file: both files hold the same certificates under the same names, and in
    // a shared one the second import could pass on what the first had left.
    ASSERT_EQ(VEXKM_CreateNewKeyDb(name.c_str(), kPw, 0, &h), 0);
    ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(h, art(file).c_str(), kPw), 0);
    EXPECT_TRUE(hasLabel(h, "leaf"));
    // The chain certificates were exported without names, so they are stored under their subjects,
    // written last part first: /CN=Import Intermediate/O=Vex Test becomes "O=Vex Test,CN=Import
    // Intermediate". The leaf keeps the name that -name gave it.
    EXPECT_TRUE(hasLabel(h, "O=Vex Test,CN=Import Intermediate"));
    EXPECT_TRUE(hasLabel(h, "O=Vex Test,CN=Import Root"));
    EXPECT_EQ(certOf(h, "leaf"), readBytes(art("leaf.der")));
    EXPECT_EQ(certOf(h, "O=Vex Test,CN=Import Root"), readBytes(art("root.der")));
    // The list node takes a non-const char pointer, hence the cast of the literal. The null next
    // pointer makes it a list of one.
    VEXKM_LabelList one{const_cast<char*>("leaf"), nullptr};
    // The DER comparison above covers the certificate only. Exporting the item and comparing
    // public keys shows that the private key came in with it and is the right one.
    expectKeyMatchesCert(exportToFile(h, &one, "back.p12"), art("leaf.crt"));
    VEXKM_CloseKeyDb(h);
  }
}

TEST_F(ImportExport, ALabelTheFileRepeatsNamesItsFirstCertificateOnce) {
  // dup.p12 holds the intermediate, then the root, both named "dup": each
  // name is looked up as the first item under it, which is there already
  // the second time.
  std::string out;
  // Checks the input before the import is judged: without two bags of the same name the test would
  // prove nothing. grep succeeds on a single match as well, so the count itself is compared on the
  // next line.
  ASSERT_EQ(run(dir_.path(), "openssl pkcs12 -in '" + art("dup.p12") + "' -passin pass:" + kPw +
                                 " -nokeys -info 2>&1 | grep -c 'friendlyName: dup'",
                &out),
            0);
  ASSERT_EQ(out, "2\n");
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(db_, art("dup.p12").c_str(), kPw), 0);
  std::vector<std::string> labels = vexkmtest::keyLabels(db_);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "dup"), 1);
  // The intermediate comes first in chain.pem, from which dup.p12 was made, so its DER is what
  // must be under the name.
  EXPECT_EQ(certOf(db_, "dup"), readBytes(art("int.der")));
}

TEST_F(ImportExport, ExportIsReadByOpensslWithoutLegacyAndRoundTripsLabelsAndDer) {
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(db_, art("current.p12").c_str(), kPw), 0);
  VEXKM_LabelList root{const_cast<char*>("O=Vex Test,CN=Import Root"), nullptr};
  // The leaf's node points to the root's, so the export carries two items. The intermediate is
  // left out on purpose, and the count after the import below depends on that.
  VEXKM_LabelList labels{const_cast<char*>("leaf"), &root};
  std::string p12 = exportToFile(db_, &labels, "out.p12");
  std::string info;
  // openssl prints the -info details on its error stream; they reach info because run() captures
  // both streams.
  ASSERT_EQ(run(dir_.path(), "openssl pkcs12 -info -noout -in '" + p12 + "' -passin pass:" + kPw, &info), 0) << info;
  EXPECT_NE(info.find("MAC: sha256"), std::string::npos) << info;
  EXPECT_NE(info.find("PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << info;
  // RC2 and 3DES are the ciphers of older PKCS#12 files, RC2 being one that openssl 3 reads only
  // with -legacy. Neither may appear in what the library writes.
  EXPECT_EQ(info.find("RC2"), std::string::npos) << info;
  EXPECT_EQ(info.find("3DES"), std::string::npos) << info;
  expectKeyMatchesCert(p12, art("leaf.crt"));
  // Java's keytool reads it as well, where Java is installed.
  if (run(dir_.path(), "command -v keytool") == 0) {
    std::string listing;
    // Uses the bare name out.p12, which works because run() changes into the directory that
    // exportToFile wrote to.
    ASSERT_EQ(run(dir_.path(), "keytool -list -storetype PKCS12 -keystore out.p12 -storepass " + std::string(kPw),
                  &listing), 0)
        << listing;
    // keytool prints an entry as its alias, a comma and a date, so the comma shows that the alias
    // is exactly "leaf" up to its end.
    EXPECT_NE(listing.find("leaf, "), std::string::npos) << listing;
    EXPECT_NE(listing.find("PrivateKeyEntry"), std::string::npos) << listing;
  }

  VEXKM_DB_HANDLE back = 0;
  // A password other than kPw, so that this database and the PKCS#12 file do not share one and the
  // key cannot simply stay under the old password.
  ASSERT_EQ(VEXKM_CreateNewKeyDb(dir_.file("back.kdb").c_str(), "other-Pw1", 0, &back), 0);
  // A new database may already hold labels, so the import is measured by the difference and not by
  // the total.
  std::vector<std::string> before = vexkmtest::keyLabels(back);
  Bytes pfx = readBytes(p12);
  ASSERT_EQ(VEXKM_ImportKeysFromPFXData(back, pfx.data(), static_cast<uint32_t>(pfx.size()), kPw), 0);
  std::vector<std::string> after = vexkmtest::keyLabels(back);
  // Two more than before: the leaf with its key counts as one label and the root as the other.
  EXPECT_EQ(after.size(), before.size() + 2);
  EXPECT_EQ(certOf(back, "leaf"), certOf(db_, "leaf"));
  EXPECT_EQ(certOf(back, "O=Vex Test,CN=Import Root"), readBytes(art("root.der")));
  // The key moved under the second database's password and out again.
  VEXKM_LabelList leafOnly{const_cast<char*>("leaf"), nullptr};
  expectKeyMatchesCert(exportToFile(back, &leafOnly, "again.p12"), art("leaf.crt"));
  VEXKM_CloseKeyDb(back);
}

// NSS reads our PKCS#12 output too: pk12util lists the key bag and the
// certificates under their friendly names. It needs a database of its own
// to list into, made empty here.
TEST_F(ImportExport, ExportIsListedByNssPk12util) {
  // Both tools are needed, certutil to make the database and pk12util to read the file, so the
  // test is skipped when either is missing.
  if (run(dir_.path(), "command -v pk12util && command -v certutil") != 0)
    GTEST_SKIP() << "pk12util (libnss3-tools) is not installed";
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(db_, art("current.p12").c_str(), kPw), 0);
  VEXKM_LabelList root{const_cast<char*>("O=Vex Test,CN=Import Root"), nullptr};
  VEXKM_LabelList labels{const_cast<char*>("leaf"), &root};
  std::string p12 = exportToFile(db_, &labels, "nss.p12");
  std::string out;
  // --empty-password keeps certutil from asking for one, which would stall a test with nobody at
  // the terminal.
  ASSERT_EQ(run(dir_.path(), "mkdir -p nssdb && certutil -N -d sql:nssdb --empty-password", &out), 0) << out;
  // -W gives the password of the PKCS#12 file; the NSS database has none.
  ASSERT_EQ(run(dir_.path(), "pk12util -l '" + p12 + "' -d sql:nssdb -W " + std::string(kPw), &out), 0) << out;
  EXPECT_NE(out.find("Friendly Name: leaf"), std::string::npos) << out;
  EXPECT_NE(out.find("Key(shrouded)"), std::string::npos) << out;
  EXPECT_NE(out.find("CN=Import Root"), std::string::npos) << out;
  EXPECT_NE(out.find("AES-256-CBC"), std::string::npos) << out;
  // A wrong password is refused by NSS as well: the MAC really covers it.
  EXPECT_NE(run(dir_.path(), "pk12util -l '" + p12 + "' -d sql:nssdb -W wrong-Pw", &out), 0) << out;
}

TEST_F(ImportExport, PemBundlesImportEachKeyWithItsCertificate) {
  // One bundle, the label its key item must get and the certificate the key must match. PEM
  // carries no friendly name here, so the label is the certificate's subject.
  struct Case {
    const char* file;
    const char* label;
    const char* certPem;
  };
  // The four rows cover an encrypted and a clear PKCS#8 key, then an encrypted and a clear
  // traditional RSA key. The last also has the suffix .arm, which must be read as PEM like .pem.
  for (const Case& c : {Case{"bundle-encrypted.pem", "O=Vex Test,CN=Import Leaf", "leaf.crt"},
                        Case{"bundle-clear.pem", "O=Vex Test,CN=Import Leaf", "leaf.crt"},
                        Case{"bundle-traditional.pem", "O=Vex Test,CN=Import RSA", "rsa.crt"},
                        Case{"bundle-traditional-clear.arm", "O=Vex Test,CN=Import RSA", "rsa.crt"}}) {
    SCOPED_TRACE(c.file);
    VEXKM_DB_HANDLE h = 0;
    // A fresh database for each bundle, since the first two rows expect the same label, and so do
    // the last two.
    ASSERT_EQ(VEXKM_CreateNewKeyDb(dir_.file(std::string(c.file) + ".kdb").c_str(), kPw, 0, &h), 0);
    // The password is passed for the clear bundles too, where it must do no harm.
    ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(h, art(c.file).c_str(), kPw), 0);
    ASSERT_TRUE(hasLabel(h, c.label));
    VEXKM_LabelList one{const_cast<char*>(c.label), nullptr};
    // Compares with the certificate openssl made, which shows that the key was paired with its own
    // certificate whichever of them came first in the bundle.
    expectKeyMatchesCert(exportToFile(h, &one, "pem.p12"), art(c.certPem));
    VEXKM_CloseKeyDb(h);
  }
  // The encrypted bundle's intermediate comes along as a certificate.
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(db_, art("bundle-encrypted.pem").c_str(), kPw), 0);
  EXPECT_EQ(certOf(db_, "O=Vex Test,CN=Import Intermediate"), readBytes(art("int.der")));
}

TEST_F(ImportExport, Pkcs7AndSmimeCertificatesImportUnderTheirSubjects) {
  // In msg.eml the leaf is the signer's certificate and the other two were added with -certfile,
  // so both files carry the same three certificates.
  for (const char* file : {"chain.p7b", "msg.eml"}) {
    SCOPED_TRACE(file);
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_CreateNewKeyDb(dir_.file(std::string(file) + ".kdb").c_str(), kPw, 0, &h), 0);
    // These files have nothing to decrypt, so a null password is accepted. The same null with a
    // PKCS#12 file gives VEXKM_ERR_NULL_PARAMETER, as the bad input test checks.
    ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(h, art(file).c_str(), nullptr), 0);
    EXPECT_EQ(certOf(h, "O=Vex Test,CN=Import Leaf"), readBytes(art("leaf.der")));
    EXPECT_EQ(certOf(h, "O=Vex Test,CN=Import Intermediate"), readBytes(art("int.der")));
    EXPECT_EQ(certOf(h, "O=Vex Test,CN=Import Root"), readBytes(art("root.der")));
    // Importing the same message again changes nothing and is no error.
    std::vector<std::string> once = vexkmtest::keyLabels(h);
    EXPECT_EQ(VEXKM_ImportKeysFromPFXFile(h, art(file).c_str(), nullptr), 0);
    EXPECT_EQ(vexkmtest::keyLabels(h), once);
    VEXKM_CloseKeyDb(h);
  }
}

TEST_F(ImportExport, Pkcs7WithACertificateOfNoChainEndsAndStoresEveryOne) {
  // The file holds the leaf, a self-signed RSA certificate that is no part of the leaf's chain,
  // and the intermediate, but not the root. An import that waits for each certificate's issuer to
  // turn up would never finish or would drop some of them.
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(db_, art("mixed.p7c").c_str(), nullptr), 0);
  EXPECT_EQ(certOf(db_, "O=Vex Test,CN=Import Leaf"), readBytes(art("leaf.der")));
  EXPECT_EQ(certOf(db_, "O=Vex Test,CN=Import Intermediate"), readBytes(art("int.der")));
  EXPECT_EQ(certOf(db_, "O=Vex Test,CN=Import RSA"), readBytes(art("rsa.der")));
}

TEST_F(ImportExport, MessageCertificatesAreTrustedOnlyThroughAnAnchorTheDatabaseTrusts) {
  // Needed as the output argument only; the checks go by the return code.
  unsigned char validity = 0;
  // A message's own root is no anchor: nothing of it validates.
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(db_, art("msg.eml").c_str(), nullptr), 0);
  EXPECT_NE(VEXKM_ValidateCert(db_, "O=Vex Test,CN=Import Root", &validity), 0);
  EXPECT_NE(VEXKM_ValidateCert(db_, "O=Vex Test,CN=Import Leaf", &validity), 0);
  // With the root trusted beforehand (under a name of its own) the chain
  // validates, and the root is not stored twice.
  VEXKM_DB_HANDLE h = 0;
  // A second database, because db_ already holds this root from the message, stored without being
  // an anchor.
  ASSERT_EQ(VEXKM_CreateNewKeyDb(dir_.file("anchored.kdb").c_str(), kPw, 0, &h), 0);
  Bytes root = readBytes(art("root.der"));
  ASSERT_EQ(VEXKM_StoreCACert(h, root.data(), static_cast<uint32_t>(root.size()), "my root"), 0);
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(h, art("chain.p7b").c_str(), nullptr), 0);
  // The import recognises the root by its certificate and not by its label: it is there as "my
  // root", so no second copy appears under its subject.
  EXPECT_FALSE(hasLabel(h, "O=Vex Test,CN=Import Root"));
  EXPECT_EQ(VEXKM_ValidateCert(h, "O=Vex Test,CN=Import Intermediate", &validity), 0);
  VEXKM_CloseKeyDb(h);
}

TEST_F(ImportExport, BadInputGivesItsCodeAndLeavesTheDatabaseAsItWas) {
  // Each file has a suffix that sends it to a different reader: PKCS#12, PKCS#7 or PEM. The PKCS#7
  // and PEM ones have proper BEGIN and END lines around a body that is no such object.
  writeBytes(dir_.file("garbage.p12"), "this is no PKCS#12 file at all");
  writeBytes(dir_.file("garbage.p7b"), "-----BEGIN PKCS7-----\nAAAA\n-----END PKCS7-----\n");
  writeBytes(dir_.file("garbage.pem"), "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  // Its PEM lines name a CRL, so the file offers neither a certificate nor a key to import.
  writeBytes(dir_.file("nothing.pem"), "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n");
  // A directory exists but cannot be read as a file, which must give another code than a missing
  // file does.
  ASSERT_EQ(mkdir(dir_.file("adir.p12").c_str(), 0700), 0);
  // Taken once for all the rows. They share one database, so a row that leaves something behind
  // fails its own comparison and those after it.
  std::vector<std::string> before = vexkmtest::keyLabels(db_);
  struct Case {
    std::string file;
    const char* password;
    int code;
  };
  // A wrong password must be told apart from damaged data for current, legacy and encrypted PEM
  // input alike. The last row is a good file with a null password.
  for (const Case& c : {Case{art("current.p12"), "wrong-Pw", VEXKM_ERR_DATABASE_INVALID_PASSWORD},
                        Case{art("legacy.p12"), "wrong-Pw", VEXKM_ERR_DATABASE_INVALID_PASSWORD},
                        Case{art("bundle-encrypted.pem"), "wrong-Pw", VEXKM_ERR_DATABASE_INVALID_PASSWORD},
                        Case{dir_.file("missing.p12"), kPw, VEXKM_ERR_FILE_OPEN_NOT_EXIST},
                        Case{dir_.file("adir.p12"), kPw, VEXKM_ERR_FILE_OPEN},
                        Case{dir_.file("garbage.p12"), kPw, VEXKM_ERR_INVALID_PKCS12_DATA},
                        Case{dir_.file("garbage.p7b"), nullptr, VEXKM_ERR_INVALID_PKCS12_DATA},
                        Case{dir_.file("garbage.pem"), kPw, VEXKM_ERR_INVALID_PKCS12_DATA},
                        Case{dir_.file("nothing.pem"), kPw, VEXKM_ERR_INVALID_PKCS12_DATA},
                        Case{art("current.p12"), nullptr, VEXKM_ERR_NULL_PARAMETER}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(VEXKM_ImportKeysFromPFXFile(db_, c.file.c_str(), c.password), c.code);
    EXPECT_EQ(vexkmtest::keyLabels(db_), before);
  }
  Bytes junk{0x30, 0x03, 0x02, 0x01, 0x03};
  EXPECT_EQ(VEXKM_ImportKeysFromPFXData(db_, junk.data(), static_cast<uint32_t>(junk.size()), kPw),
            VEXKM_ERR_INVALID_PKCS12_DATA);
  EXPECT_EQ(VEXKM_ImportKeysFromPFXFile(db_, nullptr, kPw), VEXKM_ERR_NULL_PARAMETER);
  // A handle number that was not handed out. The file and password are good, so the handle alone
  // causes the refusal.
  EXPECT_EQ(VEXKM_ImportKeysFromPFXFile(db_ + 1000, art("current.p12").c_str(), kPw), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(vexkmtest::keyLabels(db_), before);
}

TEST_F(ImportExport, FileKindComesFromTheNameSuffixAloneWhateverItsCase) {
  // PKCS#12 content under names that hold a PKCS#7 or PEM suffix elsewhere
  // in the path is read as PKCS#12.
  ASSERT_EQ(mkdir(dir_.file("in.p7b").c_str(), 0700), 0);
  // The path holds .p7b in a directory name and .pem in the middle of the file name; only the
  // final .p12 may count.
  std::string nested = dir_.file("in.p7b/keys.pem.p12");
  ASSERT_EQ(std::system(("cp '" + art("current.p12") + "' '" + nested + "'").c_str()), 0);
  EXPECT_EQ(VEXKM_ImportKeysFromPFXFile(db_, nested.c_str(), kPw), 0);
  EXPECT_TRUE(hasLabel(db_, "leaf"));
  // Upper-case suffixes count.
  std::string upper = dir_.file("CHAIN.P7B");
  ASSERT_EQ(std::system(("cp '" + art("chain.p7b") + "' '" + upper + "'").c_str()), 0);
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDb(dir_.file("upper.kdb").c_str(), kPw, 0, &h), 0);
  // Passes with a null password, which only works if the upper-case suffix was recognised as
  // PKCS#7; read as PKCS#12 it would be refused.
  EXPECT_EQ(VEXKM_ImportKeysFromPFXFile(h, upper.c_str(), nullptr), 0);
  EXPECT_TRUE(hasLabel(h, "O=Vex Test,CN=Import Root"));
  VEXKM_CloseKeyDb(h);
  // A .crt that holds DER is no PEM file: it is read as PKCS#12 and refused.
  std::string der = dir_.file("leaf.crt");
  ASSERT_EQ(std::system(("cp '" + art("leaf.der") + "' '" + der + "'").c_str()), 0);
  EXPECT_EQ(VEXKM_ImportKeysFromPFXFile(db_, der.c_str(), kPw), VEXKM_ERR_INVALID_PKCS12_DATA);
}

TEST_F(ImportExport, ExportCertWritesDerAndPemForCertificatesAndKeyItemsAtomically) {
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(db_, art("current.p12").c_str(), kPw), 0);
  const std::string& d = dir_.path();
  // "leaf" is a key item and the root a plain certificate, so both ways of holding a certificate
  // are exported.
  for (const char* label : {"leaf", "O=Vex Test,CN=Import Root"}) {
    SCOPED_TRACE(label);
    std::string derFile = dir_.file("x.der"), pemFile = dir_.file("x.pem");
    ASSERT_EQ(VEXKM_ExportCert(db_, label, derFile.c_str(), 0), 0);
    // The last argument picks the form, 0 for DER and 1 for PEM. On the second pass both files
    // exist already and are replaced.
    ASSERT_EQ(VEXKM_ExportCert(db_, label, pemFile.c_str(), 1), 0);
    std::string out;
    // Turning the PEM file back into DER and comparing shows that the two forms hold the same
    // certificate, and that openssl accepts both.
    EXPECT_EQ(run(d, "openssl x509 -inform DER -in x.der -noout && openssl x509 -inform PEM -in x.pem -outform DER "
                     "-out y.der && cmp x.der y.der", &out), 0)
        << out;
    struct stat st {};
    ASSERT_EQ(stat(derFile.c_str(), &st), 0);
    // A certificate is public, so others may read the file. Compare 0600 for the exported PKCS#12
    // file, which holds a private key.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  // A failed export leaves no file, and an old file untouched.
  std::string absent = dir_.file("absent.der");
  EXPECT_EQ(VEXKM_ExportCert(db_, "no such label", absent.c_str(), 0), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_NE(access(absent.c_str(), F_OK), 0);
  writeBytes(dir_.file("old.der"), "old");
  EXPECT_EQ(VEXKM_ExportCert(db_, "no such label", dir_.file("old.der").c_str(), 0), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_EQ(readBytes(dir_.file("old.der")), Bytes({'o', 'l', 'd'}));
  // The parent directory does not exist here, and on the next line the target is itself a
  // directory. Both must give the write error, although the label is good.
  EXPECT_EQ(VEXKM_ExportCert(db_, "leaf", dir_.file("no/dir/x.der").c_str(), 0), VEXKM_ERR_FILE_OPEN_TO_WRITE);
  EXPECT_EQ(VEXKM_ExportCert(db_, "leaf", d.c_str(), 0), VEXKM_ERR_FILE_OPEN_TO_WRITE);
  // grep -c exits with 1 when nothing matches, so 1 is the wanted result here: no name in the
  // directory contains tmp.
  EXPECT_EQ(run(d, "ls | grep -c tmp"), 1) << "no temporary file is left";
}

TEST_F(ImportExport, ExportRefusesNullAndEmptyPasswords) {
  // Any non-null value will do, and it is never dereferenced. It makes the null check below show
  // that the call cleared the pointer, where a pointer that began as null would prove nothing.
  unsigned char* data = reinterpret_cast<unsigned char*>(this);
  uint32_t length = 7;
  EXPECT_EQ(VEXKM_ExportKeysToPFXData(db_, &data, &length, nullptr, nullptr, 0), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ExportKeysToPFXData(db_, &data, &length, "", nullptr, 0), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(VEXKM_ExportKeysToPFXData(db_, nullptr, &length, kPw, nullptr, 0), VEXKM_ERR_NULL_PARAMETER);
  // 1 asks for a PKCS#12 file. The refusal must come before the file is created, as the access
  // check at the end shows.
  EXPECT_EQ(VEXKM_ExportKeys(db_, 1, dir_.file("x.p12").c_str(), nullptr, nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ExportKeys(db_, 1, dir_.file("x.p12").c_str(), "", nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_NE(access(dir_.file("x.p12").c_str(), F_OK), 0);
}

TEST_F(ImportExport, ExportKeysCreatesAFileOpensslReadsOrAddsToAnExistingOne) {
  // No artefact has this name. The .pem suffix sends it to the PEM reader, so this checks that a
  // missing file gets the same code there as it does for .p12.
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(db_, art("rsa.p12.pem").c_str(), kPw), VEXKM_ERR_FILE_OPEN_NOT_EXIST);
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(db_, art("current.p12").c_str(), kPw), 0);
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(db_, art("bundle-traditional.pem").c_str(), kPw), 0);
  std::string p12 = dir_.file("export.p12");
  VEXKM_LabelList leaf{const_cast<char*>("leaf"), nullptr};
  ASSERT_EQ(VEXKM_ExportKeys(db_, 1, p12.c_str(), kPw, &leaf), 0);
  struct stat st {};
  ASSERT_EQ(stat(p12.c_str(), &st), 0);
  // Only the owner may read or write the file, because it holds a private key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  expectKeyMatchesCert(p12, art("leaf.crt"));
  // Adding to it.
  VEXKM_LabelList rsa{const_cast<char*>("O=Vex Test,CN=Import RSA"), nullptr};
  // The file exists now, so the same call opens it with the same password and adds the RSA item
  // instead of starting anew.
  ASSERT_EQ(VEXKM_ExportKeys(db_, 1, p12.c_str(), kPw, &rsa), 0);
  std::string out;
  // -nokeys leaves the certificates only. Key bags carry a friendlyName as well and would spoil
  // the count of two.
  ASSERT_EQ(run(dir_.path(), "openssl pkcs12 -in export.p12 -passin pass:" + std::string(kPw) +
                                 " -nokeys | grep -c 'friendlyName'", &out), 0);
  EXPECT_EQ(out, "2\n");
  // A failed export to a new file leaves none.
  VEXKM_LabelList missing{const_cast<char*>("no such label"), nullptr};
  EXPECT_EQ(VEXKM_ExportKeys(db_, 1, dir_.file("failed.p12").c_str(), kPw, &missing), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_NE(access(dir_.file("failed.p12").c_str(), F_OK), 0);
  // 0 asks for a key database instead of PKCS#12; a failure must leave no file behind there
  // either.
  EXPECT_EQ(VEXKM_ExportKeys(db_, 0, dir_.file("failed.kdb").c_str(), kPw, &missing), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_NE(access(dir_.file("failed.kdb").c_str(), F_OK), 0);
}

TEST_F(ImportExport, DatabaseImportsCopyRenameAndCheckLabels) {
  ASSERT_EQ(VEXKM_ImportKeysFromPFXFile(db_, art("current.p12").c_str(), kPw), 0);
  std::string source = dir_.file("target.kdb");
  // Closed so that the file can be opened again as the source of the imports. db_ becomes 0 so
  // that TearDown leaves it alone.
  VEXKM_CloseKeyDb(db_);
  db_ = 0;
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDb(dir_.file("copy.kdb").c_str(), "copy-Pw1", 0, &h), 0);
  // The whole database: its default CAs meet the target's own and count as
  // copied.
  ASSERT_EQ(VEXKM_ImportKeyDb(h, source.c_str(), kPw), 0);
  EXPECT_TRUE(hasLabel(h, "leaf"));
  // The same key and certificate again under another label is refused.
  EXPECT_EQ(VEXKM_ImportKeysEx2(h, source.c_str(), kPw, "leaf", "leaf again"), VEXKM_ERR_DATABASE_DUPLICATE_KEY_UNSIGNED_CERTIFICATE);
  // One label under a new name.
  VEXKM_DB_HANDLE renamed = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDb(dir_.file("renamed.kdb").c_str(), kPw, 0, &renamed), 0);
  // The same call succeeds here because the database has no such certificate yet, so the refusal
  // above came from the duplicate and not from the renaming.
  ASSERT_EQ(VEXKM_ImportKeysEx2(renamed, source.c_str(), kPw, "leaf", "leaf again"), 0);
  EXPECT_EQ(certOf(renamed, "leaf again"), readBytes(art("leaf.der")));
  EXPECT_FALSE(hasLabel(renamed, "leaf"));
  VEXKM_CloseKeyDb(renamed);
  // A label in use: with the check nothing of the list is copied.
  std::vector<std::string> before = vexkmtest::keyLabels(h);
  VEXKM_DB_HANDLE fresh = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDb(dir_.file("fresh.kdb").c_str(), kPw, 0, &fresh), 0);
  VEXKM_LabelList leaf{const_cast<char*>("leaf"), nullptr};
  ASSERT_EQ(VEXKM_ImportKeys2(fresh, source.c_str(), kPw, &leaf), 0);
  VEXKM_LabelList second{const_cast<char*>("leaf"), nullptr};
  // The order is the point: the intermediate is new to the database and comes first, the leaf is
  // already there and comes second. A copy without a check beforehand therefore gets one item in
  // before it fails.
  VEXKM_LabelList first{const_cast<char*>("O=Vex Test,CN=Import Intermediate"), &second};
  std::vector<std::string> freshBefore = vexkmtest::keyLabels(fresh);
  EXPECT_EQ(VEXKM_ImportKeysChkLabel(fresh, source.c_str(), kPw, &first, 1), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  // Equal labels show that the clash on the second item was found before the first was copied.
  EXPECT_EQ(vexkmtest::keyLabels(fresh), freshBefore);
  // Without the check the first is copied before the second fails.
  EXPECT_EQ(VEXKM_ImportKeysChkLabel(fresh, source.c_str(), kPw, &first, 0), VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
  EXPECT_TRUE(hasLabel(fresh, "O=Vex Test,CN=Import Intermediate"));
  // A null list stands for no particular labels; the wrong password is refused before that
  // matters.
  EXPECT_EQ(VEXKM_ImportKeys2(fresh, source.c_str(), "wrong-Pw", nullptr), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(VEXKM_ImportKeys2(fresh, nullptr, kPw, nullptr), VEXKM_ERR_NULL_PARAMETER);
  VEXKM_CloseKeyDb(fresh);
  VEXKM_CloseKeyDb(h);
}

}  // namespace
