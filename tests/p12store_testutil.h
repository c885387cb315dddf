// Helpers of the PKCS#12 store tests: files made with the openssl command,
// store openers and item walks.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkcs12_testutil.h"
#include "vexdatastoreif.h"
#include "vexexception.h"
#include "vexkmp12store.h"
#include "vexpasswordencryptor.h"
#include "vexutility_datastore.h"

namespace p12store {
using namespace p12test;

inline VEXPasswordEncryptor enc(const std::string& password) { return VEXPasswordEncryptor(pw(password)); }

// A key with its self-signed certificate, as DER and as PEM files.
struct Identity {
  // The key has to stay declared before the certificate: members are initialised in this order,
  // and the certificate is made from key.get().
  Pkey key;
  VEXBuffer cert;
  std::string keyPem, certPem;
  // The PEM files are named after cn, as in "me.key.pem", so two identities with the same cn in
  // one directory would overwrite each other's files.
  Identity(const TempDir& dir, const std::string& cn, long serial = 1, bool rsa = false)
      : key(makeKey(rsa)), cert(makeCert(key.get(), cn, serial)) {
    keyPem = dir.file(cn + ".key.pem");
    certPem = dir.file(cn + ".cert.pem");
    writePem(keyPem, key.get());
    writePem(certPem, {&cert});
  }
  std::string publicKey() const { return publicKeyOf(key.get()); }
};

// openssl pkcs12 -export with the arguments given; the file's path.
inline std::string exportP12(const TempDir& dir, const std::string& name, const std::vector<std::string>& args,
                             const std::string& password = "pw") {
  std::string out = dir.file(name);
  std::vector<std::string> a = {"openssl", "pkcs12", "-export", "-out", out, "-passout", "pass:" + password};
  a.insert(a.end(), args.begin(), args.end());
  RunResult r = run(a);
  // Throws with openssl's output, so that a failed preparation is not taken for a failure of the
  // store.
  if (r.status != 0) throw std::runtime_error("openssl pkcs12 -export failed: " + r.output);
  return out;
}

// Opens a PKCS#12 file through the companion's store utilities.
inline std::unique_ptr<VEXDataStore> openFile(const std::string& path, bool readOnly,
                                              const std::string& password = "pw") {
  // Runs on each open, before the store utilities are asked, because they can only open PKCS#12
  // files whose store type has been registered.
  vexkm::registerP12Stores();
  return std::unique_ptr<VEXDataStore>(
      VEXUtilityDataStore::openDataStore(enc(password), VEXString(path), readOnly, false));
}

// Takes ownership of the raw iterator and of each item it yields; a null item ends the walk. The
// getter is passed as a pointer to member, so one loop serves all four kinds of item.
template <class T, class Next>
std::vector<std::unique_ptr<T>> walk(const VEXDataStore& s, VEXDataStore::Iterator* raw, Next next) {
  std::unique_ptr<VEXDataStore::Iterator> it(raw);
  std::vector<std::unique_ptr<T>> out;
  while (T* item = (s.*next)(*it)) out.emplace_back(item);
  return out;
}
inline std::vector<std::unique_ptr<VEXCertItem>> certs(const VEXDataStore& s) {
  return walk<VEXCertItem>(s, s.createCertIterator(), &VEXDataStore::getNextCertItem);
}
inline std::vector<std::unique_ptr<VEXKeyCertItem>> keyCerts(const VEXDataStore& s) {
  return walk<VEXKeyCertItem>(s, s.createKeyCertIterator(), &VEXDataStore::getNextKeyCertItem);
}
inline std::vector<std::unique_ptr<VEXKeyItem>> keys(const VEXDataStore& s) {
  return walk<VEXKeyItem>(s, s.createKeyIterator(), &VEXDataStore::getNextKeyItem);
}
inline std::vector<std::unique_ptr<VEXKeyCertReqItem>> requests(const VEXDataStore& s) {
  return walk<VEXKeyCertReqItem>(s, s.createKeyCertReqIterator(), &VEXDataStore::getNextKeyCertReqItem);
}

// The buffer holds the label's bytes without a terminating zero.
inline VEXBuffer label(const std::string& s) { return VEXBuffer(s.data(), s.size()); }

// PrivateKeyInfo of an EncryptedPrivateKeyInfo under a password (OpenSSL).
inline std::string publicKeyOfEpki(const VEXBuffer& epki, const std::string& password) {
  // d2i_X509_SIG moves the pointer it is given, so it gets a local copy. An undecodable input or a
  // wrong password gives an empty string, which then differs from any real public key in the
  // caller's comparison.
  const unsigned char* p = epki.data();
  X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(epki.length()));
  if (sig == nullptr) return {};
  PKCS8_PRIV_KEY_INFO* p8 = PKCS8_decrypt(sig, password.data(), static_cast<int>(password.size()));
  X509_SIG_free(sig);
  if (p8 == nullptr) {
    // A failed decryption leaves entries in OpenSSL's error queue for this thread; they are
    // removed so that later calls do not report them.
    ERR_clear_error();
    return {};
  }
  EVP_PKEY* k = EVP_PKCS82PKEY(p8);
  PKCS8_PRIV_KEY_INFO_free(p8);
  std::string s = k != nullptr ? publicKeyOf(k) : std::string();
  EVP_PKEY_free(k);
  return s;
}

// Returns 0 when f throws nothing. Exceptions other than VEXException pass through and fail the
// test.
inline long errorOf(const std::function<void()>& f, std::string* text = nullptr) {
  try {
    f();
  } catch (const VEXException& e) {
    if (text != nullptr) *text = e.getText();
    return e.getError();
  }
  return 0;
}
}  // namespace p12store
