// The token store: session and login, listing, look-up, insertion and
// removal of token objects.
#include "vexslotdatastore.h"

#include <openssl/x509.h>

#include <cstring>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexpkcs11module.h"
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

// Uses the explicit length, because PKCS#11 strings such as CKA_LABEL are not null-terminated.
VEXString toString(const VEXBuffer& b) {
  return VEXString(reinterpret_cast<const char*>(b.data()), b.length());
}

// The DER of an OpenSSL object through its i2d function.
template <class T>
VEXBuffer derOf(int (*i2d)(const T*, unsigned char**), const T* obj) {
  // With a null output i2d only returns the length. The second call writes the bytes and moves p
  // past them, so p is a separate pointer and out keeps its start.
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
  // The slot manager was cloned, so the store does not depend on the caller's object. The session
  // has to exist before a login; without a PIN none is tried, and loginWithPassword can do it
  // later.
  session_ = slot_->openSession(!readOnly);
  if (pin != nullptr) session_->login(*pin);
}

VEXSlotDataStore::~VEXSlotDataStore() = default;

bool VEXSlotDataStore::isKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "VEXSlotDataStore") == 0;
}

bool VEXSlotDataStore::isLoggedIn() const {
  VEXMutexLock lock(mutex_);
  return session_->isLoggedIn();
}

void VEXSlotDataStore::loginWithPassword(const VEXBuffer& pin) {
  VEXMutexLock lock(mutex_);
  session_->login(pin);
}

void VEXSlotDataStore::changePassword(const VEXBuffer& oldPin, const VEXBuffer& newPin) {
  // Checked first, so a read-only store raises DB_WRITE before either PIN reaches the token.
  requireWritable(__LINE__);
  VEXMutexLock lock(mutex_);
  session_->setPIN(oldPin, newPin);
}

void VEXSlotDataStore::setAttachInfo(const VEXPKCS11AttachInfo& info) {
  auto copy = std::make_unique<VEXPKCS11AttachInfo>(info);
  VEXMutexLock lock(mutex_);
  attach_ = std::move(copy);
}

// Takes the caller's line number so that the exception points at the refused operation rather than
// at this helper.
void VEXSlotDataStore::requireWritable(int line) const {
  if (readOnly_)
    throw VEXDBException(kSrc, line, VEXErr::DB_WRITE, "token store opened read-only");
}

// Reads the attributes one by one through the shared session and takes no lock itself, so callers
// must hold mutex_, as the list and find methods do.
VEXTokenCertificate VEXSlotDataStore::readCertificate(unsigned long handle) {
  VEXTokenCertificate c;
  c.handle = handle;
  c.label = toString(vexp11::getAttribute(*session_, handle, CKA_LABEL));
  c.id = vexp11::getAttribute(*session_, handle, CKA_ID);
  c.der = vexp11::getAttribute(*session_, handle, CKA_VALUE);
  return c;
}

// Needs mutex_ held, like readCertificate. It asks for attributes that describe the key, not for
// the key value.
VEXTokenPrivateKey VEXSlotDataStore::readPrivateKey(unsigned long handle) {
  VEXTokenPrivateKey k;
  k.handle = handle;
  k.label = toString(vexp11::getAttribute(*session_, handle, CKA_LABEL));
  k.id = vexp11::getAttribute(*session_, handle, CKA_ID);
  k.keyType = vexp11::getULong(*session_, handle, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
  k.canSign = vexp11::getBool(*session_, handle, CKA_SIGN, false);
  return k;
}

std::vector<VEXTokenCertificate> VEXSlotDataStore::listCertificates() {
  VEXMutexLock lock(mutex_);
  std::vector<VEXTokenCertificate> out;
  for (CK_OBJECT_HANDLE h :
       vexp11::findObjects(*session_, {ulongAttr(CKA_CLASS, kClassCert)}))
    out.push_back(readCertificate(h));
  return out;
}

std::vector<VEXTokenPrivateKey> VEXSlotDataStore::listPrivateKeys() {
  VEXMutexLock lock(mutex_);
  std::vector<VEXTokenPrivateKey> out;
  for (CK_OBJECT_HANDLE h :
       vexp11::findObjects(*session_, {ulongAttr(CKA_CLASS, kClassPrivate)}))
    out.push_back(readPrivateKey(h));
  return out;
}

// Gives one entry per private key, joined to the first certificate with the same CKA_ID. With
// certificates A (id 01) and B (id 02) and keys of id 02 and 03, the first key comes with B and
// the second with a default certificate. No lock is taken here, because both list methods take
// mutex_ themselves.
std::vector<VEXTokenKeyPair> VEXSlotDataStore::listKeyPairs() {
  std::vector<VEXTokenCertificate> certs = listCertificates();
  std::vector<VEXTokenKeyPair> out;
  for (VEXTokenPrivateKey& k : listPrivateKeys()) {
    VEXTokenKeyPair p;
    // Without this test a key that lacks an id would be paired with the first certificate that
    // lacks one too.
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

// Keeps the first occurrence, certificates before keys: certificate labels a, b and key labels b,
// c give a, b, c.
std::vector<VEXString> VEXSlotDataStore::listLabels() {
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
    const VEXString& label) {
  VEXMutexLock lock(mutex_);
  auto found = vexp11::findObjects(
      *session_, {ulongAttr(CKA_CLASS, kClassCert), bytesAttr(CKA_LABEL, label.data(), label.length())});
  if (found.empty()) return std::nullopt;
  return readCertificate(found.front());
}

std::optional<VEXTokenCertificate> VEXSlotDataStore::findCertificateById(const VEXBuffer& id) {
  // An empty CKA_ID in the search template would match objects whose id is empty, so an empty id
  // is answered without asking the token.
  if (id.empty()) return std::nullopt;
  VEXMutexLock lock(mutex_);
  auto found = vexp11::findObjects(
      *session_, {ulongAttr(CKA_CLASS, kClassCert), bytesAttr(CKA_ID, id.data(), id.length())});
  if (found.empty()) return std::nullopt;
  return readCertificate(found.front());
}

std::optional<VEXTokenPrivateKey> VEXSlotDataStore::findPrivateKeyByLabel(
    const VEXString& label) {
  VEXMutexLock lock(mutex_);
  auto found = vexp11::findObjects(*session_, {ulongAttr(CKA_CLASS, kClassPrivate),
                                               bytesAttr(CKA_LABEL, label.data(), label.length())});
  // Labels need not be unique among keys; with several matches the first handle found is used.
  if (found.empty()) return std::nullopt;
  return readPrivateKey(found.front());
}

std::optional<VEXTokenPrivateKey> VEXSlotDataStore::findPrivateKeyById(const VEXBuffer& id) {
  if (id.empty()) return std::nullopt;
  VEXMutexLock lock(mutex_);
  auto found = vexp11::findObjects(
      *session_, {ulongAttr(CKA_CLASS, kClassPrivate), bytesAttr(CKA_ID, id.data(), id.length())});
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
  // d2i_X509 moves p past what it parsed, so p must stop exactly at the end of der. An 800-byte
  // certificate followed by one more byte leaves p at 800 of 801 and is refused. X509_free accepts
  // the null of a failed parse.
  if (x == nullptr || p != der.data() + der.length()) {
    X509_free(x);
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT,
                       "the data is not one DER X.509 certificate");
  }
  VEXBuffer subject, issuer, serial;
  try {
    // The names and the serial number belong to x, so they are encoded into separate buffers
    // before x is freed.
    subject = derOf<X509_NAME>(i2d_X509_NAME, X509_get_subject_name(x));
    issuer = derOf<X509_NAME>(i2d_X509_NAME, X509_get_issuer_name(x));
    // The serial is kept as a DER INTEGER, tag and length included: serial 5 becomes 02 01 05.
    serial = derOf<ASN1_INTEGER>(i2d_ASN1_INTEGER, X509_get0_serialNumber(x));
  } catch (...) {
    X509_free(x);
    throw;
  }
  X509_free(x);

  // The search covers certificates alone, so a private key with the same label does not block the
  // insertion.
  if (findCertificateByLabel(label))
    throw VEXPKCS11Exception(kSrc, __LINE__, VEXErr::PKCS11_DUPLICATE_LABEL,
                             "a certificate with this label is on the token");
  // CKA_TOKEN true makes the object outlive the session, and CKA_PRIVATE false lets it be read
  // without a login.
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
  VEXMutexLock lock(mutex_);
  return vexp11::createObject(*session_, t);
}

void VEXSlotDataStore::deleteObject(unsigned long handle) {
  requireWritable(__LINE__);
  VEXMutexLock lock(mutex_);
  vexp11::destroyObject(*session_, handle);
}

size_t VEXSlotDataStore::deleteByLabel(const VEXString& label) {
  requireWritable(__LINE__);
  VEXMutexLock lock(mutex_);
  // All handles are collected before the first deletion, so a failing search leaves the token
  // unchanged. A label carried by one certificate, one private key and one public key returns 3;
  // no match returns 0.
  std::vector<CK_OBJECT_HANDLE> all;
  for (const CK_ULONG* cls : {&kClassCert, &kClassPrivate, &kClassPublic}) {
    auto found = vexp11::findObjects(
        *session_, {ulongAttr(CKA_CLASS, *cls), bytesAttr(CKA_LABEL, label.data(), label.length())});
    all.insert(all.end(), found.begin(), found.end());
  }
  for (CK_OBJECT_HANDLE h : all) vexp11::destroyObject(*session_, h);
  return all.size();
}
