// The token store: session and login, listing, look-up, insertion and
// removal of token objects.
#include "vexslotdatastore.h"

#include <openssl/x509.h>

#include <cstring>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexpkcs11module.h"
#include "vexpasswordencryptor.h"
#include "vexpkcs11objects.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexslotdatastore";

using vexp11::Attr;
using vexp11::boolAttr;
using vexp11::bytesAttr;
using vexp11::ulongAttr;

const CK_ULONG kClassCert = CKO_CERTIFICATE;
const CK_ULONG kClassPrivate = CKO_PRIVATE_KEY;
const CK_ULONG kClassPublic = CKO_PUBLIC_KEY;
const CK_ULONG kCertX509 = CKC_X_509;
const CK_BBOOL kTrue = CK_TRUE;
const CK_BBOOL kFalse = CK_FALSE;

VEXString toString(const VEXBuffer& b) {
  return VEXString(reinterpret_cast<const char*>(b.data()), b.length());
}

// The DER of an OpenSSL object through its i2d function.
template <class T>
VEXBuffer derOf(int (*i2d)(const T*, unsigned char**), const T* obj) {
  int n = i2d(obj, nullptr);
  if (n <= 0) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "certificate field");
  VEXBuffer out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  i2d(obj, &p);
  return out;
}
}  // namespace

VEXSlotDataStore::VEXSlotDataStore(const VEXBuffer* pin, const VEXSlotManager& slot,
                                   bool readOnly)
    : slot_(slot.clone()), readOnly_(readOnly) {
  shared_ = std::make_shared<VEXSlotSession>(slot_->openSession(!readOnly));
  if (pin != nullptr) session().login(*pin);
}

VEXSlotDataStore::VEXSlotDataStore(const VEXSlotDataStore& o)
    : VEXDataStore(o), slot_(o.slot_->clone()), readOnly_(o.readOnly_), shared_(o.shared_) {
  VEXMutexLock lock(mutex());
  if (o.attach_) attach_ = std::make_unique<VEXKRYAttachInfo::PKCS11>(*o.attach_);
}

VEXSlotDataStore::~VEXSlotDataStore() = default;

VEXSlotDataStore* VEXSlotDataStore::clone() const { return new VEXSlotDataStore(*this); }

bool VEXSlotDataStore::isKindOf(const char* name) const {
  return (name != nullptr && std::strcmp(name, "VEXSlotDataStore") == 0) ||
         VEXDataStore::isKindOf(name);
}

bool VEXSlotDataStore::isLoggedIn() const {
  VEXMutexLock lock(mutex());
  return session().isLoggedIn();
}

void VEXSlotDataStore::loginWithPassword(const VEXBuffer& pin) {
  VEXMutexLock lock(mutex());
  session().login(pin);
}

void VEXSlotDataStore::changePassword(const VEXBuffer& oldPin, const VEXBuffer& newPin) {
  requireWritable(__LINE__);
  VEXMutexLock lock(mutex());
  session().setPIN(oldPin, newPin);
}

void VEXSlotDataStore::setPasswordEncryptor(const VEXPasswordEncryptor& password) {
  VEXFastBuffer pin = password.getPassword();
  loginWithPassword(pin);
}

void VEXSlotDataStore::changePassword(const VEXPasswordEncryptor& oldPassword,
                                      const VEXPasswordEncryptor& newPassword) {
  VEXFastBuffer oldPin = oldPassword.getPassword();
  VEXFastBuffer newPin = newPassword.getPassword();
  changePassword(oldPin, newPin);
}

void VEXSlotDataStore::setAttachInfo(const VEXKRYAttachInfo::PKCS11& info) {
  auto copy = std::make_unique<VEXKRYAttachInfo::PKCS11>(info);
  VEXMutexLock lock(mutex());
  attach_ = std::move(copy);
}

void VEXSlotDataStore::requireWritable(int line) const {
  if (readOnly_)
    throw VEXDBException(kSrc, line, VEXErr::DB_WRITE, "token store opened read-only");
}

VEXTokenCertificate VEXSlotDataStore::readCertificate(unsigned long handle) const {
  VEXTokenCertificate c;
  c.handle = handle;
  c.label = toString(vexp11::getAttribute(session(), handle, CKA_LABEL));
  c.id = vexp11::getAttribute(session(), handle, CKA_ID);
  c.der = vexp11::getAttribute(session(), handle, CKA_VALUE);
  return c;
}

VEXTokenPrivateKey VEXSlotDataStore::readPrivateKey(unsigned long handle) const {
  VEXTokenPrivateKey k;
  k.handle = handle;
  k.label = toString(vexp11::getAttribute(session(), handle, CKA_LABEL));
  k.id = vexp11::getAttribute(session(), handle, CKA_ID);
  k.keyType = vexp11::getULong(session(), handle, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
  k.canSign = vexp11::getBool(session(), handle, CKA_SIGN, false);
  return k;
}

std::vector<VEXTokenCertificate> VEXSlotDataStore::listCertificates() const {
  VEXMutexLock lock(mutex());
  std::vector<VEXTokenCertificate> out;
  for (CK_OBJECT_HANDLE h :
       vexp11::findObjects(session(), {ulongAttr(CKA_CLASS, kClassCert)}))
    out.push_back(readCertificate(h));
  return out;
}

std::vector<VEXTokenPrivateKey> VEXSlotDataStore::listPrivateKeys() const {
  VEXMutexLock lock(mutex());
  std::vector<VEXTokenPrivateKey> out;
  for (CK_OBJECT_HANDLE h :
       vexp11::findObjects(session(), {ulongAttr(CKA_CLASS, kClassPrivate)}))
    out.push_back(readPrivateKey(h));
  return out;
}

std::vector<VEXTokenKeyPair> VEXSlotDataStore::listKeyPairs() const {
  std::vector<VEXTokenCertificate> certs = listCertificates();
  std::vector<VEXTokenKeyPair> out;
  for (VEXTokenPrivateKey& k : listPrivateKeys()) {
    VEXTokenKeyPair p;
    if (!k.id.empty()) {
      for (const VEXTokenCertificate& c : certs)
        if (c.id == k.id) {
          p.certificate = c;
          break;
        }
    }
    p.key = std::move(k);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<VEXString> VEXSlotDataStore::listLabels() const {
  std::vector<VEXString> out;
  auto add = [&out](const VEXString& l) {
    for (const VEXString& have : out)
      if (have == l) return;
    out.push_back(l);
  };
  for (const VEXTokenCertificate& c : listCertificates()) add(c.label);
  for (const VEXTokenPrivateKey& k : listPrivateKeys()) add(k.label);
  return out;
}

std::optional<VEXTokenCertificate> VEXSlotDataStore::findCertificateByLabel(
    const VEXString& label) const {
  VEXMutexLock lock(mutex());
  auto found = vexp11::findObjects(
      session(), {ulongAttr(CKA_CLASS, kClassCert), bytesAttr(CKA_LABEL, label.data(), label.length())});
  if (found.empty()) return std::nullopt;
  return readCertificate(found.front());
}

std::optional<VEXTokenCertificate> VEXSlotDataStore::findCertificateById(const VEXBuffer& id) const {
  if (id.empty()) return std::nullopt;
  VEXMutexLock lock(mutex());
  auto found = vexp11::findObjects(
      session(), {ulongAttr(CKA_CLASS, kClassCert), bytesAttr(CKA_ID, id.data(), id.length())});
  if (found.empty()) return std::nullopt;
  return readCertificate(found.front());
}

std::optional<VEXTokenPrivateKey> VEXSlotDataStore::findPrivateKeyByLabel(
    const VEXString& label) const {
  VEXMutexLock lock(mutex());
  auto found = vexp11::findObjects(session(), {ulongAttr(CKA_CLASS, kClassPrivate),
                                               bytesAttr(CKA_LABEL, label.data(), label.length())});
  if (found.empty()) return std::nullopt;
  return readPrivateKey(found.front());
}

std::optional<VEXTokenPrivateKey> VEXSlotDataStore::findPrivateKeyById(const VEXBuffer& id) const {
  if (id.empty()) return std::nullopt;
  VEXMutexLock lock(mutex());
  auto found = vexp11::findObjects(
      session(), {ulongAttr(CKA_CLASS, kClassPrivate), bytesAttr(CKA_ID, id.data(), id.length())});
  if (found.empty()) return std::nullopt;
  return readPrivateKey(found.front());
}

unsigned long VEXSlotDataStore::insertCertificate(const VEXString& label, const VEXBuffer& id,
                                                  const VEXBuffer& der) {
  requireWritable(__LINE__);
  if (label.empty())
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "certificate label is empty");
  const unsigned char* p = der.data();
  X509* x = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.length()));
  if (x == nullptr || p != der.data() + der.length()) {
    X509_free(x);
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT,
                       "the data is not one DER X.509 certificate");
  }
  VEXBuffer subject, issuer, serial;
  try {
    subject = derOf<X509_NAME>(i2d_X509_NAME, X509_get_subject_name(x));
    issuer = derOf<X509_NAME>(i2d_X509_NAME, X509_get_issuer_name(x));
    serial = derOf<ASN1_INTEGER>(i2d_ASN1_INTEGER, X509_get0_serialNumber(x));
  } catch (...) {
    X509_free(x);
    throw;
  }
  X509_free(x);

  if (findCertificateByLabel(label))
    throw VEXPKCS11Exception(kSrc, __LINE__, VEXErr::PKCS11_DUPLICATE_LABEL,
                             "a certificate with this label is on the token");
  std::vector<Attr> t = {ulongAttr(CKA_CLASS, kClassCert),
                         ulongAttr(CKA_CERTIFICATE_TYPE, kCertX509),
                         boolAttr(CKA_TOKEN, kTrue),
                         boolAttr(CKA_PRIVATE, kFalse),
                         bytesAttr(CKA_LABEL, label.data(), label.length()),
                         bytesAttr(CKA_SUBJECT, subject.data(), subject.length()),
                         bytesAttr(CKA_ISSUER, issuer.data(), issuer.length()),
                         bytesAttr(CKA_SERIAL_NUMBER, serial.data(), serial.length()),
                         bytesAttr(CKA_VALUE, der.data(), der.length())};
  if (!id.empty()) t.push_back(bytesAttr(CKA_ID, id.data(), id.length()));
  VEXMutexLock lock(mutex());
  return vexp11::createObject(session(), t);
}

void VEXSlotDataStore::deleteObject(unsigned long handle) {
  requireWritable(__LINE__);
  VEXMutexLock lock(mutex());
  vexp11::destroyObject(session(), handle);
}

size_t VEXSlotDataStore::deleteByLabel(const VEXString& label) {
  requireWritable(__LINE__);
  VEXMutexLock lock(mutex());
  std::vector<CK_OBJECT_HANDLE> all;
  for (const CK_ULONG* cls : {&kClassCert, &kClassPrivate, &kClassPublic}) {
    auto found = vexp11::findObjects(
        session(), {ulongAttr(CKA_CLASS, *cls), bytesAttr(CKA_LABEL, label.data(), label.length())});
    all.insert(all.end(), found.begin(), found.end());
  }
  for (CK_OBJECT_HANDLE h : all) vexp11::destroyObject(session(), h);
  return all.size();
}

VEXTokenPrivateKey VEXSlotDataStore::getPrivateKey(unsigned long handle) const {
  // Only a handle the token lists as one of its private keys is used: a stale
  // or foreign handle must not reach the module's attribute calls.
  VEXMutexLock lock(mutex());
  for (CK_OBJECT_HANDLE h :
       vexp11::findObjects(session(), {ulongAttr(CKA_CLASS, kClassPrivate)}))
    if (h == handle) return readPrivateKey(h);
  vexp11::raise(VEXErr::PKCS11_OBJECT_NOT_FOUND, __LINE__, "no private key by that handle");
}

VEXSlotDataStore::Contents VEXSlotDataStore::contents() const {
  Contents out;
  std::vector<VEXTokenCertificate> certs = listCertificates();
  std::vector<bool> paired(certs.size(), false);
  for (VEXTokenPrivateKey& k : listPrivateKeys()) {
    size_t match = certs.size();
    if (!k.id.empty())
      for (size_t i = 0; i < certs.size(); ++i)
        if (certs[i].id == k.id) {
          match = i;
          break;
        }
    if (match == certs.size()) {
      out.loneKeys.push_back(std::move(k));
      continue;
    }
    paired[match] = true;
    VEXTokenKeyPair p;
    p.key = std::move(k);
    p.certificate = certs[match];
    out.pairs.push_back(std::move(p));
  }
  for (size_t i = 0; i < certs.size(); ++i)
    if (!paired[i]) out.loneCertificates.push_back(std::move(certs[i]));
  return out;
}

void VEXSlotDataStore::destroyKeyObjects(const VEXTokenPrivateKey& key) {
  requireWritable(__LINE__);
  VEXMutexLock lock(mutex());
  std::vector<CK_OBJECT_HANDLE> publicKeys;
  if (!key.id.empty())
    publicKeys = vexp11::findObjects(
        session(), {ulongAttr(CKA_CLASS, kClassPublic), bytesAttr(CKA_ID, key.id.data(), key.id.length())});
  vexp11::destroyObject(session(), key.handle);
  for (CK_OBJECT_HANDLE h : publicKeys) vexp11::destroyObject(session(), h);
}
