// A certificate carrying the extensions of all seven text lists, read back
// by the openssl command line: the extensions must be the ones asked for.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "vexasn.h"
#include "vexasnbuilder.h"

namespace {
namespace fs = std::filesystem;

// Ties a fresh directory to the scope of one test: it goes away with everything in it at the
// closing brace, and also when a fatal assertion returns early.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "text_cert_XXXXXX").string();
    // mkdtemp writes the unique suffix over the six X characters in place, so it needs the
    // writable buffer, and path_ can be set only after the call.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec; the throwing one would end the
    // program if it threw from this destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Output of a command; empty and a failed expectation when it does not exit 0.
std::string run(const std::string& cmd) {
  std::string out;
  // The shell sends stderr into the same pipe, so messages from a failing command end up in out
  // and in the expectation's text.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives a wait status, not an exit code. WEXITSTATUS has a meaning only after WIFEXITED,
  // so a command killed by a signal counts as failed too.
  int st = pclose(p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << cmd << "\n" << out;
  return out;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};

// A self-signed certificate made with OpenSSL, carrying our extensions.
std::string certificateWith(const VEXASNx509Extensions& exts, const fs::path& file) {
  std::unique_ptr<EVP_PKEY, PKeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, X509Free> cert(X509_new());
  EXPECT_TRUE(key && cert);
  // The version field counts from zero: 2 stands for v3, the version that may carry extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  // This pointer belongs to the certificate, so adding an entry edits the subject directly. The
  // issuer is set from it afterwards, because X509_set_issuer_name copies the name as it is at
  // that moment.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("text lists"), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  for (unsigned i = 0; i < exts.size(); ++i) {
    VEXBuffer der = VEXASNUtility::getDEREncoding(*exts.get(i));
    // d2i_X509_EXTENSION moves the pointer past what it read, hence a separate p. OpenSSL sees
    // nothing but the DER bytes of our encoder.
    const unsigned char* p = der.data();
    std::unique_ptr<X509_EXTENSION, ExtFree> ext(d2i_X509_EXTENSION(nullptr, &p, static_cast<long>(der.length())));
    EXPECT_TRUE(ext) << "extension " << i << " does not decode";
    if (ext) {
      // X509_add_ext stores a duplicate, so ext still frees its own object. Position -1 appends,
      // which keeps the order of exts.
      EXPECT_EQ(X509_add_ext(cert.get(), ext.get(), -1), 1);
    }
  }
  // Signing comes after every other change, since the signature covers all the fields set above.
  // The result is the signature's size, or 0 on failure.
  EXPECT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  FILE* f = std::fopen(file.c_str(), "w");
  EXPECT_NE(f, nullptr);
  // EXPECT_NE does not leave the function, and the ASSERT forms cannot be used where a value is
  // returned, so the null case returns by hand.
  if (f == nullptr) return {};
  PEM_write_X509(f, cert.get());
  // Closing flushes the PEM text; the openssl process started next would otherwise find a short or
  // empty file.
  std::fclose(f);
  return run("openssl x509 -text -noout -in " + file.string());
}

// The text of one extension block of "openssl x509 -text": its header line
// and the indented lines after it.
std::string block(const std::string& text, const std::string& header) {
  size_t at = text.find(header);
  if (at == std::string::npos) return {};
  // Extension headers stand after exactly twelve spaces. The line "Policy: X509v3 Any Policy" is
  // deeper and has other text before X509v3, so it does not end its block.
  size_t end = text.find("\n            X509v3 ", at + header.size());
  size_t sig = text.find("\n    Signature Algorithm", at);
  // The last extension has no header after it and ends at the signature heading instead. If
  // neither is found, the block runs to the end of the text.
  if (end == std::string::npos || (sig != std::string::npos && sig < end)) end = sig;
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(TextListsCertificate, OpensslShowsTheSameExtensions) {
  TempDir dir;
  VEXASNx509Extensions exts;
  buildExtensionsFromText(exts, "TRUE", "digitalSignature, keyEncipherment, keyCertSign",
                          "serverAuth, clientAuth, 1.3.6.1.5.5.7.3.9", "any, 2.23.140.1.2.1",
                          "admin@example.com, ops@example.com", "www.example.com, example.com",
                          "192.0.2.10, 2001:db8::5");
  // Seven lists make five extensions, because the mail, DNS and address lists share one subject
  // alternative name.
  ASSERT_EQ(exts.size(), 5u);
  std::string text = certificateWith(exts, dir.path() / "cert.pem");

  std::string bc = block(text, "X509v3 Basic Constraints: critical");
  EXPECT_NE(bc.find("CA:TRUE"), std::string::npos) << text;
  std::string ku = block(text, "X509v3 Key Usage:");
  // An absent block is empty and would pass this check as well; the next expectation catches that
  // case.
  EXPECT_EQ(ku.find("critical"), std::string::npos);
  EXPECT_NE(ku.find("Digital Signature, Key Encipherment, Certificate Sign"), std::string::npos) << text;
  std::string eku = block(text, "X509v3 Extended Key Usage:");
  EXPECT_NE(eku.find("TLS Web Server Authentication, TLS Web Client Authentication, OCSP Signing"),
            std::string::npos)
      << text;
  std::string pol = block(text, "X509v3 Certificate Policies:");
  EXPECT_NE(pol.find("Policy: X509v3 Any Policy"), std::string::npos) << text;
  EXPECT_NE(pol.find("Policy: 2.23.140.1.2.1"), std::string::npos) << text;
  std::string san = block(text, "X509v3 Subject Alternative Name:");
  // The order is part of the check: mail names, then addresses, then DNS names, although the DNS
  // list is passed before the addresses.
  EXPECT_NE(san.find("email:admin@example.com, email:ops@example.com, IP Address:192.0.2.10, "
                     "IP Address:2001:DB8:0:0:0:0:0:5, DNS:www.example.com, DNS:example.com"),
            std::string::npos)
      << text;
}

TEST(TextListsCertificate, Asn1parseReadsTheExtensionList) {
  TempDir dir;
  VEXASNx509Extensions exts;
  buildExtensionsFromText(exts, "false", "cRLSign", "any", "1.2.3.4", "a@b.c", "d.e", "10.0.0.1");
  VEXBuffer der = VEXASNUtility::getDEREncoding(exts);
  fs::path file = dir.path() / "exts.der";
  // The stream is a temporary, destroyed at the end of this statement, so the file is complete
  // before openssl opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(der.data()),
                                              static_cast<std::streamsize>(der.length()));
  std::string out = run("openssl asn1parse -inform DER -in " + file.string());
  for (const char* want : {":X509v3 Basic Constraints", ":X509v3 Key Usage", ":X509v3 Extended Key Usage",
                           ":X509v3 Certificate Policies", ":X509v3 Subject Alternative Name"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  // First and last match being equal means at most one BOOLEAN. asn1parse leaves the extension
  // values as unopened octet strings, so a flag inside them cannot show up here.
  EXPECT_EQ(out.find("BOOLEAN"), out.rfind("BOOLEAN")) << "only basicConstraints is marked critical\n" << out;
}

}  // namespace
