// PEM bundles as a read-only data store.
#include "vexpemdatastore.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexp12crypto.h"
#include "vexp12items.h"

namespace {
constexpr const char* kSrc = "./vex8cms/store/vexpemdatastore";

[[noreturn]] void fail(int line, long code, const char* text) {
  vexp12::clearErrors();
  throw VEXException(kSrc, line, code, text);
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct DecoderFree {
  void operator()(OSSL_DECODER_CTX* c) const { OSSL_DECODER_CTX_free(c); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

// One PEM block as OpenSSL read it; the data of key blocks is wiped.
struct Block {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    if (data != nullptr) OPENSSL_clear_free(data, static_cast<size_t>(length));
  }
};

bool isCertificateBlock(const char* name) {
  return std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0;
}

// Every private-key label OpenSSL writes: PKCS#8 clear and encrypted, and
// the traditional per-algorithm forms.
bool isKeyBlock(const char* name) {
  size_t n = std::strlen(name);
  static constexpr const char kSuffix[] = "PRIVATE KEY";
  size_t s = sizeof(kSuffix) - 1;
  return n >= s && std::strcmp(name + n - s, kSuffix) == 0;
}

bool isEncryptedBlock(const Block& b) {
  return std::strcmp(b.name, PEM_STRING_PKCS8) == 0 ||
         (b.header != nullptr && std::strstr(b.header, "ENCRYPTED") != nullptr);
}

// The key of a key block as DER PrivateKeyInfo (sensitive), decoded by
// OpenSSL's decoders from the block's own PEM text, which handle the
// encrypted PKCS#8 form and the traditional headers alike.
VEXBuffer privateKeyInfoOf(const Block& b, const VEXBuffer& password) {
  bool encrypted = isEncryptedBlock(b);
  if (encrypted && password.empty()) fail(__LINE__, VEXErr::DB_INVALID_PASSWORD, "encrypted PEM key, no password");
  std::unique_ptr<BIO, BioFree> text(BIO_new(BIO_s_secmem()));
  if (!text || PEM_write_bio(text.get(), b.name, b.header != nullptr ? b.header : "", b.data, b.length) <= 0)
    fail(__LINE__, VEXErr::APPEND_FAILED, "PEM key block");
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> dctx(OSSL_DECODER_CTX_new_for_pkey(
      &raw, "PEM", nullptr, nullptr, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, vexp12::libraryContext(), nullptr));
  if (!dctx) fail(__LINE__, VEXErr::CRYPTO_GENERAL, "PEM key decoder");
  if (!password.empty() &&
      OSSL_DECODER_CTX_set_passphrase(dctx.get(), password.data(), password.length()) != 1)
    fail(__LINE__, VEXErr::CRYPTO_GENERAL, "PEM key passphrase");
  int ok = OSSL_DECODER_from_bio(dctx.get(), text.get());
  std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
  if (ok != 1 || !key) {
    if (encrypted) fail(__LINE__, VEXErr::DB_INVALID_PASSWORD, "PEM key does not open with the password");
    fail(__LINE__, VEXErr::DB_INVALID_FILE_TYPE, "PEM key block does not decode");
  }
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(EVP_PKEY2PKCS8(key.get()));
  int len = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr) : -1;
  if (len <= 0) fail(__LINE__, VEXErr::DB_INVALID_FILE_TYPE, "PEM key has no PKCS#8 form");
  VEXBuffer pki(static_cast<size_t>(len), true);
  unsigned char* out = pki.data();
  i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &out);
  return pki;
}

// A password of the store's own for a text whose keys came without one.
VEXBuffer randomPassword() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) fail(__LINE__, VEXErr::CRYPTO_RANDOM, "random password");
  static constexpr char kHex[] = "0123456789abcdef";
  VEXBuffer pw(sizeof bytes * 2, true);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    pw[2 * i] = static_cast<uint8_t>(kHex[bytes[i] >> 4]);
    pw[2 * i + 1] = static_cast<uint8_t>(kHex[bytes[i] & 0xF]);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return pw;
}

// Labels given so far; a repeated one gets " (2)", " (3)" ...
class LabelSet {
 public:
  VEXString unique(const std::string& base) {
    std::string label = base;
    for (int n = 2; !seen_.insert(label).second; ++n) label = base + " (" + std::to_string(n) + ")";
    return VEXString(label);
  }

 private:
  std::set<std::string> seen_;
};
}  // namespace

class VEXPemDataStore::ListIterator : public VEXDataStore::Iterator {
 public:
  ListIterator(const VEXPemDataStore* store, int kind) : store_(store), kind_(kind) {}
  bool isKindOf(const char* name) const override {
    return std::strcmp(name, "VEXPemDataStore::ListIterator") == 0 || Iterator::isKindOf(name);
  }
  const char* getInstanceName() const override { return "VEXPemDataStore::ListIterator"; }
  const VEXPemDataStore* store_;
  int kind_;
  size_t next_ = 0;
};

namespace {
enum Kind { kCerts, kKeyCerts, kKeys, kNone };
}

VEXPemDataStore::VEXPemDataStore(const VEXBuffer& pemText, const VEXBuffer& password)
    : password_(password.empty() ? randomPassword() : VEXBuffer(password.data(), password.length(), true)) {
  if (pemText.length() > static_cast<size_t>(INT_MAX)) fail(__LINE__, VEXErr::DB_INVALID_FILE_TYPE, "PEM text too long");
  std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.length())));
  if (!in) fail(__LINE__, VEXErr::APPEND_FAILED, "PEM reader");
  std::vector<VEXBuffer> certs;
  std::vector<VEXBuffer> keys;  // PrivateKeyInfo, sensitive
  vexp12::clearErrors();
  for (;;) {
    Block b;
    if (PEM_read_bio(in.get(), &b.name, &b.header, &b.data, &b.length) != 1) {
      unsigned long e = ERR_peek_last_error();
      if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) break;
      fail(__LINE__, VEXErr::DB_INVALID_FILE_TYPE, "damaged PEM block");
    }
    if (isCertificateBlock(b.name)) {
      VEXBuffer der(b.data, static_cast<size_t>(b.length));
      if (!vexp12::isCertificate(der)) fail(__LINE__, VEXErr::DB_INVALID_FILE_TYPE, "PEM certificate does not decode");
      certs.push_back(std::move(der));
    } else if (isKeyBlock(b.name)) {
      keys.push_back(privateKeyInfoOf(b, password));
    }
  }
  vexp12::clearErrors();
  if (certs.empty() && keys.empty()) fail(__LINE__, VEXErr::DB_INVALID_FILE_TYPE, "no certificate or key in the PEM text");

  LabelSet labels;
  std::vector<bool> certUsed(certs.size(), false);
  vexp12::Password pw(password_);
  size_t bareKeys = 0;
  for (const VEXBuffer& pki : keys) {
    VEXBuffer epki = vexp12::encryptPrivateKeyInfo(pki, pw);
    VEXBuffer keyIndex = vexp12items::publicKeyIndexOfPrivateKeyInfo(pki);
    size_t match = certs.size();
    for (size_t c = 0; c < certs.size() && match == certs.size(); ++c)
      if (!certUsed[c] && vexp12items::keyMatchesCertificate(pki, certs[c])) match = c;
    if (match == certs.size()) {
      VEXString label = labels.unique("PEM key " + std::to_string(++bareKeys));
      keys_.push_back(std::make_shared<VEXKeyItem>(vexp12items::makeKeyItem(epki, keyIndex, label, 0)));
      continue;
    }
    certUsed[match] = true;
    VEXString label = labels.unique(vexp12items::subjectText(certs[match]));
    VEXCertItem cert = vexp12items::makeCertItem(certs[match], label, 0);
    VEXKeyItem key = vexp12items::makeKeyItem(epki, keyIndex, label, 0);
    keyCerts_.push_back(std::make_shared<VEXKeyCertItem>(key, cert));
  }
  for (size_t c = 0; c < certs.size(); ++c) {
    if (certUsed[c]) continue;
    VEXString label = labels.unique(vexp12items::subjectText(certs[c]));
    certs_.push_back(std::make_shared<VEXCertItem>(vexp12items::makeCertItem(certs[c], label, 0)));
  }
}

VEXPemDataStore::~VEXPemDataStore() = default;

VEXDataStore::Iterator* VEXPemDataStore::createCrlIterator() const {
  throw VEXException(kSrc, __LINE__, VEXErr::DB_TABLE_NOT_FOUND, "a PEM store holds no CRLs");
}
VEXDataStore::Iterator* VEXPemDataStore::createCertIterator() const { return new ListIterator(this, kCerts); }
VEXDataStore::Iterator* VEXPemDataStore::createKeyCertIterator() const { return new ListIterator(this, kKeyCerts); }
VEXDataStore::Iterator* VEXPemDataStore::createKeyCertReqIterator() const { return new ListIterator(this, kNone); }
VEXDataStore::Iterator* VEXPemDataStore::createKeyIterator() const { return new ListIterator(this, kKeys); }

template <class Item>
Item* VEXPemDataStore::next(Iterator& it, int kind, const std::vector<std::shared_ptr<const Item>>& items) const {
  auto* own = dynamic_cast<ListIterator*>(&it);
  if (own == nullptr || own->store_ != this || own->kind_ != kind)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "iterator of another kind or store");
  if (own->next_ >= items.size()) return nullptr;
  return items[own->next_++]->clone();
}

VEXCertItem* VEXPemDataStore::getNextCertItem(Iterator& it) const { return next(it, kCerts, certs_); }
VEXKeyCertItem* VEXPemDataStore::getNextKeyCertItem(Iterator& it) const { return next(it, kKeyCerts, keyCerts_); }
VEXKeyItem* VEXPemDataStore::getNextKeyItem(Iterator& it) const { return next(it, kKeys, keys_); }
VEXKeyCertReqItem* VEXPemDataStore::getNextKeyCertReqItem(Iterator& it) const {
  std::vector<std::shared_ptr<const VEXKeyCertReqItem>> none;
  return next(it, kNone, none);
}

template <class Item>
Item* VEXPemDataStore::byLabel(const std::vector<std::shared_ptr<const Item>>& items, const VEXBuffer& label) {
  for (const auto& item : items)
    if (item->getLabelAsString().str() == label.view()) return item->clone();
  return nullptr;
}

VEXCrlItem* VEXPemDataStore::getItem(CrlUniqueIndex, const VEXBuffer&) const { return nullptr; }
VEXCertItem* VEXPemDataStore::getItem(CertUniqueIndex index, const VEXBuffer& value) const {
  return index == CERT_INDEX_LABEL ? byLabel(certs_, value) : nullptr;
}
VEXKeyCertItem* VEXPemDataStore::getItem(KeyCertUniqueIndex index, const VEXBuffer& value) const {
  return index == KEYCERT_INDEX_LABEL ? byLabel(keyCerts_, value) : nullptr;
}
VEXKeyCertReqItem* VEXPemDataStore::getItem(KeyCertReqUniqueIndex, const VEXBuffer&) const { return nullptr; }
VEXKeyItem* VEXPemDataStore::getItem(KeyUniqueIndex index, const VEXBuffer& value) const {
  return index == KEY_INDEX_LABEL ? byLabel(keys_, value) : nullptr;
}

bool VEXPemDataStore::isKindOf(const char* name) const {
  return name != nullptr && (std::strcmp(name, "VEXPemDataStore") == 0 || VEXDataStore::isKindOf(name));
}
