// PKCS#12 files of older tools: MD4 MACs, passwords that OpenSSL 1.0.x
// encoded byte by byte, PBES1 with MD2, MD5 and SHA-1, PBES2 whose PBKDF2
// runs on HMAC-SHA-3, and BER indefinite lengths. Each file is made here,
// by the openssl command or, where no current tool writes the algorithm, by
// the test with OpenSSL's PKCS#12 functions; each must open both as a
// PKCS#12 store and as an import, with the key that belongs to its
// certificate.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "pkcs12_testutil.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkrylegacy.h"
#include "vexp12crypto.h"
#include "vexp12datastoreimpl.h"
#include "vexp12items.h"

namespace {

using p12test::pw;
constexpr const char* kPass = "legacy-Pw1";

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct AlgFree {
  void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
};
using Alg = std::unique_ptr<X509_ALGOR, AlgFree>;

std::string encryptWith(const char* cipherName, const unsigned char* key, const unsigned char* iv, bool rc2,
                        const std::string& plain) {
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(vexp12::libraryContext(), cipherName, nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  EXPECT_TRUE(cipher && ctx);
  EXPECT_EQ(EVP_EncryptInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, nullptr), 1);
  if (rc2) {
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx.get(), 8), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC2_KEY_BITS, 64, nullptr), 1);
  }
  EXPECT_EQ(EVP_EncryptInit_ex2(ctx.get(), nullptr, key, iv, nullptr), 1);
  std::string out(plain.size() + 32, '\0');
  int n = 0, tail = 0;
  EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// A PBE that OpenSSL here cannot apply itself, done by hand: its algorithm
// identifier and the ciphertext of plain.
struct Pbe {
  Alg alg;
  std::string cipherText;
};

Pbe md2Pbe(int nid, const std::string& plain) {
  unsigned char salt[8];
  RAND_bytes(salt, sizeof salt);
  Pbe out;
  out.alg.reset(PKCS5_pbe_set(nid, 2048, salt, sizeof salt));
  VEXBuffer dk = VEXKRY_PBKDF1(VEXKRYPBKDF1Digest::MD2, kPass, std::strlen(kPass), salt, sizeof salt, 2048, 16);
  bool rc2 = nid == NID_pbeWithMD2AndRC2_CBC;
  out.cipherText = encryptWith(rc2 ? "RC2-CBC" : "DES-CBC", dk.data(), dk.data() + 8, rc2, plain);
  return out;
}

Pbe sha3Pbe(int prf, const char* digest, const std::string& plain) {
  unsigned char salt[16], iv[16], key[32];
  RAND_bytes(salt, sizeof salt);
  RAND_bytes(iv, sizeof iv);
  Pbe out;
  out.alg.reset(PKCS5_pbe2_set_iv_ex(EVP_aes_256_cbc(), 2048, salt, sizeof salt, iv, prf, nullptr));
  EVP_MD* md = EVP_MD_fetch(nullptr, digest, nullptr);
  PKCS5_PBKDF2_HMAC(kPass, static_cast<int>(std::strlen(kPass)), salt, sizeof salt, 2048, md, sizeof key, key);
  EVP_MD_free(md);
  out.cipherText = encryptWith("AES-256-CBC", key, iv, false, plain);
  return out;
}

using PbeMaker = Pbe (*)(const std::string&);

// A PFX whose key is a shrouded key bag and whose certificate sits in an
// encrypted safe, both under the PBE that make gives; SHA-256 MAC.
std::string buildPfx(const VEXBuffer& privateKeyInfo, const VEXBuffer& certDer, PbeMaker make) {
  std::string pki(reinterpret_cast<const char*>(privateKeyInfo.data()), privateKeyInfo.length());
  Pbe keyPbe = make(pki);
  X509_SIG* sig = X509_SIG_new();
  X509_ALGOR* sigAlg = nullptr;
  ASN1_OCTET_STRING* sigData = nullptr;
  X509_SIG_getm(sig, &sigAlg, &sigData);
  X509_ALGOR_copy(sigAlg, keyPbe.alg.get());
  ASN1_OCTET_STRING_set(sigData, reinterpret_cast<const unsigned char*>(keyPbe.cipherText.data()),
                        static_cast<int>(keyPbe.cipherText.size()));
  PKCS12_SAFEBAG* keyBag = PKCS12_SAFEBAG_create0_pkcs8(sig);
  const unsigned char* c = certDer.data();
  X509* x = d2i_X509(nullptr, &c, static_cast<long>(certDer.length()));
  PKCS12_SAFEBAG* certBag = PKCS12_SAFEBAG_create_cert(x);
  X509_free(x);
  unsigned char id[4] = {1, 2, 3, 4};
  for (PKCS12_SAFEBAG* bag : {keyBag, certBag}) {
    PKCS12_add_friendlyname_asc(bag, "legacy", -1);
    PKCS12_add_localkeyid(bag, id, sizeof id);
  }
  STACK_OF(PKCS12_SAFEBAG)* keys = sk_PKCS12_SAFEBAG_new_null();
  sk_PKCS12_SAFEBAG_push(keys, keyBag);
  STACK_OF(PKCS12_SAFEBAG)* certs = sk_PKCS12_SAFEBAG_new_null();
  sk_PKCS12_SAFEBAG_push(certs, certBag);
  unsigned char* certBytes = nullptr;
  int certLength = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(certs), &certBytes, ASN1_ITEM_rptr(PKCS12_SAFEBAGS));
  Pbe safePbe = make(std::string(reinterpret_cast<char*>(certBytes), static_cast<size_t>(certLength)));
  OPENSSL_free(certBytes);
  PKCS7* encrypted = PKCS7_new();
  PKCS7_set_type(encrypted, NID_pkcs7_encrypted);
  X509_ALGOR_free(encrypted->d.encrypted->enc_data->algorithm);
  encrypted->d.encrypted->enc_data->algorithm = safePbe.alg.release();
  encrypted->d.encrypted->enc_data->enc_data = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(encrypted->d.encrypted->enc_data->enc_data,
                        reinterpret_cast<const unsigned char*>(safePbe.cipherText.data()),
                        static_cast<int>(safePbe.cipherText.size()));
  STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
  sk_PKCS7_push(safes, encrypted);
  sk_PKCS7_push(safes, PKCS12_pack_p7data(keys));
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  PKCS12_set_mac(p12, kPass, -1, nullptr, 0, 2048, EVP_sha256());
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  PKCS12_free(p12);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(keys, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(certs, PKCS12_SAFEBAG_free);
  return out;
}

// The outer SEQUENCE of DER bytes rewritten with an indefinite length.
std::string indefiniteOuter(const std::string& der) {
  size_t header = 2;
  if (static_cast<unsigned char>(der[1]) & 0x80) header += static_cast<unsigned char>(der[1]) & 0x7F;
  return std::string("\x30\x80", 2) + der.substr(header) + std::string(2, '\0');
}

class LegacyPkcs12 : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = p12test::makeKey();
    pki_ = p12test::pkcs8Of(key_.get());
    cert_ = p12test::makeCert(key_.get(), "legacy");
  }
  // Opens the bytes as a store with the password: one key+certificate item
  // whose key is the certificate's.
  void expectOpens(const std::string& bytes, const std::string& password) {
    VEXString data(bytes);
    VEXP12DataStoreImpl store(data, pw(password), true, false, true);
    ASSERT_EQ(store.contents().shroudedKeys.size() + store.contents().keys.size(), 1u);
    ASSERT_EQ(store.contents().certificates.size(), 1u);
    VEXBuffer key = store.contents().shroudedKeys.empty() ? store.contents().keys[0].privateKeyInfo
                                                          : store.decryptKey(store.contents().shroudedKeys[0]);
    EXPECT_TRUE(vexp12items::keyMatchesCertificate(key, store.contents().certificates[0].certificate));
    std::unique_ptr<VEXDataStore::Iterator> it(store.createKeyCertIterator());
    std::unique_ptr<VEXKeyCertItem> item(store.getNextKeyCertItem(*it));
    ASSERT_TRUE(item);
    // And as an import into a native database under another password.
    p12test::TempDir dir;
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_Init(), 0);
    ASSERT_EQ(VEXKM_CreateNewKeyDb(dir.file("t.kdb").c_str(), "Target-Pw1", 0, &h), 0);
    EXPECT_EQ(VEXKM_ImportKeysFromPFXData(h, reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<uint32_t>(bytes.size()), password.c_str()),
              0);
    // The key moved: it comes out again under a new password.
    unsigned char* out = nullptr;
    uint32_t outLength = 0;
    VEXKM_LabelList one{const_cast<char*>(item->getLabelAsString().c_str()), nullptr};
    ASSERT_EQ(VEXKM_ExportKeysToPFXData(h, &out, &outLength, "Out-Pw1", &one, 0), 0);
    VEXString back(std::string(reinterpret_cast<char*>(out), outLength));
    VEXKM_Free(out);
    VEXP12DataStoreImpl exported(back, pw("Out-Pw1"), true, false, true);
    ASSERT_EQ(exported.contents().shroudedKeys.size(), 1u);
    EXPECT_TRUE(vexp12::isApprovedEncryption(exported.contents().shroudedKeys[0].encryptedPrivateKeyInfo));
    EXPECT_EQ(exported.decryptKey(exported.contents().shroudedKeys[0]), pki_);
    VEXKM_CloseKeyDb(h);
  }
  long openError(const std::string& bytes, const std::string& password) {
    VEXString data(bytes);
    try {
      VEXP12DataStoreImpl store(data, pw(password), true, false, true);
    } catch (const VEXException& e) {
      return e.getError();
    }
    return 0;
  }
  std::string cliFile(const std::vector<std::string>& options, const std::string& password) {
    p12test::writePem(dir_.file("k.pem"), key_.get());
    p12test::writePem(dir_.file("c.pem"), {&cert_});
    std::vector<std::string> args{"openssl", "pkcs12", "-export", "-inkey", dir_.file("k.pem"), "-in",
                                  dir_.file("c.pem"), "-name", "cli", "-passout", "pass:" + password,
                                  "-out", dir_.file("f.p12")};
    args.insert(args.end(), options.begin(), options.end());
    p12test::RunResult r = p12test::run(args);
    EXPECT_EQ(r.status, 0) << r.output;
    return p12test::str(p12test::readFile(dir_.file("f.p12")));
  }

  p12test::TempDir dir_;
  p12test::Pkey key_;
  VEXBuffer pki_;
  VEXBuffer cert_;
};

TEST_F(LegacyPkcs12, FilesOfTheOpensslCommandWithOldAlgorithmsOpen) {
  struct Case {
    std::vector<std::string> options;
  };
  for (const Case& c : {Case{{"-legacy", "-macalg", "md4"}}, Case{{"-legacy", "-macalg", "md5"}},
                        Case{{"-legacy", "-keypbe", "PBE-MD5-DES", "-certpbe", "PBE-MD5-DES"}},
                        Case{{"-legacy", "-keypbe", "PBE-SHA1-DES", "-certpbe", "PBE-SHA1-RC2-40", "-macalg", "sha1"}}}) {
    SCOPED_TRACE(c.options[1] + " " + c.options[2]);
    std::string file = cliFile(c.options, kPass);
    expectOpens(file, kPass);
    EXPECT_EQ(openError(file, "wrong-Pw1"), VEXErr::DB_INVALID_PASSWORD);
  }
}

TEST_F(LegacyPkcs12, Openssl10PasswordEncodingIsTriedAfterTheStandardOne) {
  const std::string utf8 = "p\xc3\xa4ss";  // "päss"
  // What OpenSSL 1.0.x made of that password: every byte one BMP character,
  // which is the UTF-8 text of those Latin-1 characters.
  const std::string asWritten = "p\xc3\x83\xc2\xa4ss";
  std::string file = cliFile({}, asWritten);
  expectOpens(file, utf8);
  EXPECT_EQ(openError(file, "p\xc3\xa5ss"), VEXErr::DB_INVALID_PASSWORD);
  // A file under the standard encoding still opens with it.
  expectOpens(cliFile({}, utf8), utf8);
}

TEST_F(LegacyPkcs12, PbesThatOpensslCannotApplyOpenByHand) {
  struct Case {
    const char* name;
    PbeMaker make;
  };
  for (const Case& c :
       {Case{"pbeWithMD2AndDES-CBC", [](const std::string& p) { return md2Pbe(NID_pbeWithMD2AndDES_CBC, p); }},
        Case{"pbeWithMD2AndRC2-CBC", [](const std::string& p) { return md2Pbe(NID_pbeWithMD2AndRC2_CBC, p); }},
        Case{"PBES2 hmacWithSHA3-256", [](const std::string& p) { return sha3Pbe(NID_hmac_sha3_256, "SHA3-256", p); }},
        Case{"PBES2 hmacWithSHA3-512", [](const std::string& p) { return sha3Pbe(NID_hmac_sha3_512, "SHA3-512", p); }}}) {
    SCOPED_TRACE(c.name);
    std::string file = buildPfx(pki_, cert_, c.make);
    expectOpens(file, kPass);
    // The MAC is SHA-256 here, so a wrong password is found before the PBE.
    EXPECT_EQ(openError(file, "wrong-Pw1"), VEXErr::DB_INVALID_PASSWORD);
  }
}

TEST_F(LegacyPkcs12, BerIndefiniteLengthsOfAPfxAreRead) {
  std::string file = indefiniteOuter(cliFile({}, kPass));
  expectOpens(file, kPass);
  // Truncated: the end-of-contents octets are missing.
  EXPECT_EQ(openError(file.substr(0, file.size() - 2), kPass), VEXErr::DB_INVALID_FILE_TYPE);
}

}  // namespace
