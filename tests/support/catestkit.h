// A small certificate authority for the tests of the exported CA functions:
// keys, certificates and requests made with the openssl command line in a
// private directory, their DER read back, and an open native key database
// whose password encrypts the keys put into it.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testdir.h"
#include "vexkm.h"

namespace catest {

using Bytes = std::vector<unsigned char>;

inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes bytesOf(const unsigned char* p, uint32_t n) { return p == nullptr ? Bytes() : Bytes(p, p + n); }

constexpr const char* kPassword = "Ca-test-pw1";

class Kit {
 public:
  const vexkmtest::TempDir& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_.file(name); }

  // Runs a shell command in the directory; its exit status. Output is kept
  // in "last.out" for failure messages.
  int run(const std::string& cmd) const {
    std::string full = "cd '" + dir_.path() + "' && (" + cmd + ") >last.out 2>&1";
    int rc = std::system(full.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string lastOutput() const {
    std::ifstream in(path("last.out"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void must(const std::string& cmd) const { ASSERT_EQ(run(cmd), 0) << cmd << "\n" << lastOutput(); }

  // A key of the kind ("rsa", "ec", "pss") in name.key (PEM) and its
  // unencrypted PKCS#8 DER in name.p8.
  void key(const std::string& name, const std::string& kind) const {
    std::string opts = kind == "ec"    ? "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"
                       : kind == "pss" ? "-algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048"
                                       : "-algorithm RSA -pkeyopt rsa_keygen_bits:2048";
    must("openssl genpkey " + opts + " -out " + name + ".key");
    must("openssl pkcs8 -topk8 -nocrypt -in " + name + ".key -outform DER -out " + name + ".p8");
  }
  // A self-signed certificate name.pem / name.der over name.key; ext are
  // openssl -addext arguments.
  void selfSigned(const std::string& name, const std::string& subject, const std::string& ext,
                  const std::string& days = "3650") const {
    must("openssl req -x509 -new -key " + name + ".key -subj '" + subject + "' -days " + days + " " + ext +
         " -out " + name + ".pem");
    must("openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der");
  }
  // A CA certificate: basic constraints cA true, keyCertSign and cRLSign,
  // a subject key identifier.
  void caCert(const std::string& name, const std::string& subject, const std::string& days = "3650") const {
    selfSigned(name, subject,
               "-addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign "
               "-addext subjectKeyIdentifier=hash",
               days);
  }
  // A PKCS#10 request name.csr (PEM) / name.req (DER) over name.key.
  void request(const std::string& name, const std::string& subject, const std::string& ext = "") const {
    must("openssl req -new -key " + name + ".key -subj '" + subject + "' " + ext + " -out " + name + ".csr");
    must("openssl req -in " + name + ".csr -outform DER -out " + name + ".req");
  }
  Bytes der(const std::string& file) const { return readBytes(path(file)); }

  // The PKCS#8 key of name encrypted under the database's password.
  Bytes epki(const std::string& name) const {
    Bytes p8 = der(name + ".p8");
    VEXKM_EPKIItem* item = nullptr;
    EXPECT_EQ(VEXKM_GetEPKIItemFromPrivateKey(p8.data(), static_cast<uint32_t>(p8.size()), kPassword, &item), 0);
    Bytes out = item == nullptr ? Bytes() : bytesOf(item->der, item->derLength);
    VEXKM_FreeEPKIItem(item);
    return out;
  }

 private:
  vexkmtest::TempDir dir_;
};

// The library ready, a kit and a new native database "key.kdb" open on it.
class CaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VEXKM_Init(), 0);
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kit.path("key.kdb").c_str(), kPassword, 0, VEXKM_DBTYPE_NATIVE, 0, 0, &db), 0);
  }
  void TearDown() override {
    if (db != 0) VEXKM_CloseKeyDb(db);
  }
  // Stores name.der with its key as a trusted key under label.
  int insertKey(const std::string& label, const std::string& name, unsigned char isDefault = 0) {
    Bytes cert = kit.der(name + ".der");
    Bytes key = kit.epki(name);
    return VEXKM_InsertKey(db, label.c_str(), static_cast<uint32_t>(cert.size()), cert.data(),
                           static_cast<uint32_t>(key.size()), key.data(), 1, isDefault);
  }
  // A CA "ca" of the kind stored as the default key under "ca".
  void makeStoredCa(const std::string& kind = "rsa", const std::string& name = "ca") {
    kit.key(name, kind);
    kit.caCert(name, "/CN=Test CA " + name + "/O=Test");
    ASSERT_EQ(insertKey(name, name, 1), 0);
  }
  catest::Kit kit;
  VEXKM_DB_HANDLE db = 0;
};

}  // namespace catest
