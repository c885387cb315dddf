// Shared helpers of the PKCS#12 tests: keys, certificates and requests made
// with OpenSSL, temporary directories, and running the openssl command.
#pragma once
#include "testdir.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vexbuffer.h"

// POSIX leaves this declaration to the program. run passes it on so that the child gets the test's
// own environment.
extern char** environ;

namespace p12test {

// The flag is set here and in pkcs8Of, for passwords and plain private keys, and left out for
// other data.
inline VEXBuffer pw(const std::string& s) { return VEXBuffer(s.data(), s.size(), true); }
inline VEXBuffer bytes(const std::string& s) { return VEXBuffer(s.data(), s.size()); }

using TempDir = vexkmtest::TempDir;

// unique_ptr calls the deleter only for a non-null pointer.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

inline Pkey makeKey(bool rsa = false) {
  // The bit count travels through variadic arguments and is read as a size_t; a plain int would be
  // undefined behaviour. The default P-256 key is much quicker to make than RSA.
  EVP_PKEY* k = rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                    : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (k == nullptr) throw std::runtime_error("keygen");
  return Pkey(k);
}

inline VEXBuffer pkcs8Of(EVP_PKEY* k) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(k);
  // The first call, with a null target, returns the length; the second writes the bytes.
  int n = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
  VEXBuffer out(static_cast<size_t>(n), true);
  // The i2d functions advance the pointer they are given, so a copy is passed and out keeps its
  // start.
  unsigned char* q = out.data();
  i2d_PKCS8_PRIV_KEY_INFO(p8, &q);
  PKCS8_PRIV_KEY_INFO_free(p8);
  return out;
}

// By default this gives PBES2 with AES-256-CBC; a positive NID selects that older PBE instead,
// with no separate cipher. Both use 2048 iterations. No salt is passed, so OpenSSL draws a random
// one and two calls with equal input give different bytes.
inline VEXBuffer epkiOf(EVP_PKEY* k, const std::string& pass, int legacyPbeNid = -1) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(k);
  X509_SIG* sig = legacyPbeNid > 0
                      ? PKCS8_encrypt(legacyPbeNid, nullptr, pass.data(), static_cast<int>(pass.size()),
                                      nullptr, 0, 2048, p8)
                      : PKCS8_encrypt(-1, EVP_aes_256_cbc(), pass.data(), static_cast<int>(pass.size()),
                                      nullptr, 0, 2048, p8);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (sig == nullptr) throw std::runtime_error("PKCS8_encrypt");
  int n = i2d_X509_SIG(sig, nullptr);
  VEXBuffer out(static_cast<size_t>(n));
  unsigned char* q = out.data();
  i2d_X509_SIG(sig, &q);
  X509_SIG_free(sig);
  return out;
}

// Self-signed certificate, valid from now for 86400 * 365 = 31536000 seconds. The caller must free
// it.
inline X509* makeX509(EVP_PKEY* k, const std::string& cn, long serial = 1) {
  X509* x = X509_new();
  // X.509 versions count from zero, so 2 means v3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 365);
  X509_set_pubkey(x, k);
  X509_NAME* name = X509_get_subject_name(x);
  // The first -1 makes OpenSSL measure the text up to its NUL; the second appends the entry after
  // any others.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, name);
  // Signing comes last because the signature covers all the fields set above.
  X509_sign(x, k, EVP_sha256());
  return x;
}

// Leaves ownership of x with the caller.
inline VEXBuffer derOf(X509* x) {
  int n = i2d_X509(x, nullptr);
  VEXBuffer out(static_cast<size_t>(n));
  unsigned char* q = out.data();
  i2d_X509(x, &q);
  return out;
}

inline VEXBuffer makeCert(EVP_PKEY* k, const std::string& cn, long serial = 1) {
  std::unique_ptr<X509, X509Free> x(makeX509(k, cn, serial));
  return derOf(x.get());
}

inline VEXBuffer makeRequest(EVP_PKEY* k, const std::string& cn) {
  X509_REQ* r = X509_REQ_new();
  // Zero is version 1 of a certificate request.
  X509_REQ_set_version(r, 0);
  X509_NAME* name = X509_REQ_get_subject_name(r);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_REQ_set_pubkey(r, k);
  X509_REQ_sign(r, k, EVP_sha256());
  int n = i2d_X509_REQ(r, nullptr);
  VEXBuffer out(static_cast<size_t>(n));
  unsigned char* q = out.data();
  i2d_X509_REQ(r, &q);
  X509_REQ_free(r);
  return out;
}

// DER SubjectPublicKeyInfo of a certificate and of a PrivateKeyInfo.
inline std::string publicKeyOfCert(const VEXBuffer& cert) {
  // d2i moves the pointer past what it read, so it gets a local copy.
  const unsigned char* p = cert.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.length()));
  // An empty result means the bytes did not parse, so compare it with the key of a known good
  // input.
  if (x == nullptr) return {};
  // With a null pointer i2d allocates the buffer itself, which is why OPENSSL_free follows.
  unsigned char* out = nullptr;
  int n = i2d_PUBKEY(X509_get0_pubkey(x), &out);
  std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  X509_free(x);
  return s;
}

inline std::string publicKeyOfPkcs8(const VEXBuffer& pki) {
  const unsigned char* p = pki.data();
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pki.length()));
  if (p8 == nullptr) return {};
  EVP_PKEY* k = EVP_PKCS82PKEY(p8);
  // The EVP_PKEY is an object of its own, so p8 can be released before the result is tested.
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (k == nullptr) return {};
  unsigned char* out = nullptr;
  int n = i2d_PUBKEY(k, &out);
  std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  EVP_PKEY_free(k);
  return s;
}

// Same DER form as publicKeyOfCert and publicKeyOfPkcs8, so the three results can be compared as
// strings.
inline std::string publicKeyOf(EVP_PKEY* k) {
  unsigned char* out = nullptr;
  int n = i2d_PUBKEY(k, &out);
  std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return s;
}

inline void writePem(const std::string& path, EVP_PKEY* k) {
  FILE* f = std::fopen(path.c_str(), "w");
  // Without a cipher the key is written unencrypted, and a command that reads it needs no input
  // password.
  PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// The certificates appear in the file in the order of the vector.
inline void writePem(const std::string& path, const std::vector<const VEXBuffer*>& certs) {
  FILE* f = std::fopen(path.c_str(), "w");
  for (const VEXBuffer* c : certs) {
    const unsigned char* p = c->data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(c->length()));
    PEM_write_X509(f, x);
    X509_free(x);
  }
  std::fclose(f);
}

inline void writeFile(const std::string& path, const VEXBuffer& b) {
  // The stream is a temporary, so it is flushed and closed at the end of the statement. An
  // existing file is truncated first.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.length()));
}

// A missing file gives an empty buffer, the same as an empty file.
inline VEXBuffer readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return VEXBuffer(s.data(), s.size());
}

struct RunResult {
  // Stays -1 if the program could not be started, and is also -1 if a signal ended it.
  int status = -1;
  std::string output;  // standard output and standard error
};

// Runs a program (looked up in PATH) and collects what it prints.
inline RunResult run(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both output streams go into the one pipe, so messages keep the order in which they were
  // written.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  // A program that reads standard input gets end of file at once and cannot hang the test.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the spawn; the list must end with a
  // null pointer.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawnp returns the error number itself and does not report through errno.
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  RunResult r;
  if (rc != 0) {
    ::close(fds[0]);
    return r;
  }
  // The pipe is drained before waitpid, since a child with more output than the pipe holds would
  // block forever while the parent waited. End of file arrives because the parent has closed its
  // own write end.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// DER of every certificate in PEM text.
inline std::vector<std::string> certsInPem(const std::string& pem) {
  std::vector<std::string> out;
  // The BIO reads pem in place without copying, so pem must live until BIO_free.
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x;
  // Text between the PEM blocks is skipped, so the printed output of openssl can be passed in as
  // it is.
  while ((x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) != nullptr) {
    unsigned char* d = nullptr;
    int n = i2d_X509(x, &d);
    out.emplace_back(reinterpret_cast<char*>(d), static_cast<size_t>(n));
    OPENSSL_free(d);
    X509_free(x);
  }
  // The loop ends with a failed read, which leaves an error in OpenSSL's queue; clearing it keeps
  // it from being taken for a later failure.
  ERR_clear_error();
  BIO_free(b);
  return out;
}

// Public key of the (unencrypted) private key in PEM text.
inline std::string publicKeyOfPemKey(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  ERR_clear_error();
  if (k == nullptr) return {};
  std::string s = publicKeyOf(k);
  EVP_PKEY_free(k);
  return s;
}

// Uses the stored length, so zero bytes within DER data are kept.
inline std::string str(const VEXBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.length());
}

}  // namespace p12test
