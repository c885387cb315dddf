// Key-ring entries to database records and back (see vexkmkyrconvert.h).
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vexasnutility.h"
#include "vexdbengine.h"
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keyrecords.h"
#include "vexkmcms_privkey.h"
#include "vexkmcms_records.h"
#include "vexkmcms_sigalg.h"
#include "vexkmguard.h"
#include "vexkmkyrconvert.h"
#include "vexkmtrace.h"
#include "vexkmwebdb.h"
#include "vexkrykey.h"
#include "vexp12items.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmwebdb";

using vexkeyring::Field;

// Refusals raised by the code below leave as a CodeError exception carrying this code. Because the
// function never returns, callers can use a value right after testing it, as
// WebDbEntriesFromRecords does with pair.
[[noreturn]] void refuse(int code) { throw vexkm::CodeError(code); }

// Decodes the DER bytes of one entry field; the type of out decides which ASN.1 structure they are
// read as.
template <class T>
void decodeField(const VEXKeyRingEntry& e, size_t field, T& out) {
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(e.field(field)), out);
}

// Field 4 must at least look like an EncryptedPrivateKeyInfo; a clear key
// in a key ring is a damaged entry, never something to store.
void decodeKey(const VEXKeyRingEntry& e, VEXASNEncryptedPrivateKeyInfo& out) {
  if (!vexdb_isEncryptedPrivateKeyInfo(e.field(vexkeyring::kPrivateKey))) refuse(VEXKM_ERR_PARAMETER);
  decodeField(e, vexkeyring::kPrivateKey, out);
}

// Used as *labelOf(...) inside a call, the label lives until that call has finished and is then
// freed.
std::unique_ptr<VEXASNLabelString> labelOf(const std::string& text) {
  auto label = std::make_unique<VEXASNLabelString>();
  KMCMS_ConvertToVEXASNLabelString(text.c_str(), *label);
  return label;
}

// The signature code of SHA-256 for the key's algorithm; none for a key
// that cannot sign (Diffie-Hellman, post-quantum kinds this library does not
// make, keys restricted to RSASSA-PSS).
unsigned sha256CodeOf(const VEXKRYKey& key) {
  // 0 doubles as "no code", which rebuildRequest turns into VEXKM_ERR_SIGNATURE_ALGORITHM before
  // anything is signed.
  switch (key.getAlgorithm()) {
    case VEXKRYKeyAlgorithm::RSA: return 4;
    case VEXKRYKeyAlgorithm::DSA: return 12;
    case VEXKRYKeyAlgorithm::EC: return 22;
    default: return 0;
  }
}

// The request a key-only entry stands for: its subject and public key, no
// attributes, signed anew with its private key under SHA-256 (the request
// itself is not kept in a key ring; an MD5-signed request would be refused
// by any CA today).
void rebuildRequest(const VEXKeyRingEntry& e, const VEXBuffer& password, VEXASNCertificationRequest& request) {
  auto factory = KMCMS_GetAlgorithmFactory();
  if (!factory) refuse(VEXKM_ERR_NOT_INITIALIZED);
  VEXASNx500Name subject;
  decodeField(e, vexkeyring::kSubject, subject);
  VEXASNSubjectPublicKeyInfo spki;
  decodeField(e, vexkeyring::kPublicKey, spki);
  VEXASNCertificationRequestInfo info;
  KMCMS_BuildCertificationRequestInfo(subject, spki, VEXBuffer(), info);
  // The decrypted key serves twice: to learn its algorithm, and to sign.
  const VEXBuffer clear = KMCMS_DecryptPrivateKeyInfoDER(e.field(vexkeyring::kPrivateKey), password);
  const VEXKRYKey key = VEXKRYKey::fromPrivateKeyInfo(clear, *factory);
  const unsigned code = sha256CodeOf(key);
  if (code == 0) refuse(VEXKM_ERR_SIGNATURE_ALGORITHM);
  const VEXBuffer algDer = KMCMS_SignatureAlgorithmDER(code, &key);
  // The signature covers the DER of info, so info must be complete here; a change to it afterwards
  // would make the signature wrong.
  const VEXBuffer signature = KMCMS_SignDataDER(clear, VEXASNUtility::getDEREncoding(info), algDer);
  VEXASNAlgorithmID alg;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(algDer), alg);
  VEXASNBitString bits;
  // The length of a bit string is given in bits: a signature of 256 bytes is set as 2048 bits.
  VEXASNUtility::check(bits.set_value(signature.data(), signature.length() * 8), kSrc, __LINE__);
  KMCMS_BuildCertificationRequest(info, alg, bits, request);
}

// Labels of the further certificates: the subject's text, made unique among
// every label of the key ring.
std::string chainLabel(const VEXBuffer& cert, std::set<std::string>& taken) {
  std::string base = vexp12items::subjectText(cert);
  if (base.empty()) base = "certificate";
  std::string label = base;
  // Numbering starts at 2 and goes on until a free label is found. With "CN=A" and "CN=A (2)"
  // taken, the next certificate of that subject becomes "CN=A (3)". Inserting the result in taken
  // keeps later calls from choosing it again.
  for (int n = 2; taken.count(label) != 0; ++n) label = base + " (" + std::to_string(n) + ")";
  taken.insert(label);
  return label;
}

// Takes ownership of o. If push_back throws, owned still holds the object and frees it; after
// success the container has it, so owned must let go.
void append(VEXASNObjectContainer& c, VEXASNObject* o) {
  std::unique_ptr<VEXASNObject> owned(o);
  c.push_back(o);
  owned.release();
}

// Fills out in separate walks over the list: certificates with or without keys, then their further
// certificates, then key-only entries, then CRLs. An entry of these kinds without a label is
// refused. A throw midway leaves the records already appended in out.
void convert(const VEXKeyRingList& list, KMCMS_KeyRingRecords& out) {
  std::set<std::string> labels;
  // All entry labels are gathered before any label is made up, so a chain certificate can't take
  // the label of an entry that comes later in the list.
  for (const VEXKeyRingEntry& e : list.entries)
    if (e.hasLabel()) labels.insert(e.label());
  std::vector<VEXBuffer> chain;  // further certificates, first appearance order
  std::vector<VEXBuffer> own;    // the entries' own certificates
  for (const VEXKeyRingEntry& e : list.entries) {
    if (!e.isKeyCertEntry() && !e.isCertEntry()) continue;
    if (!e.hasLabel()) refuse(VEXKM_ERR_PARAMETER);
    std::vector<VEXBuffer> certs;
    // The first certificate of the field is the entry's own and the rest are its chain. A field
    // that can't be split, or that holds no certificate, refuses the whole conversion.
    if (vexkeyring::splitCertificates(e.field(vexkeyring::kCertificates), certs) != vexkeyring::Status::OK ||
        certs.empty())
      refuse(VEXKM_ERR_WEBDB_DATA_BAD_FORMAT);
    VEXASNx509Certificate cert;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(certs[0]), cert);
    auto record = std::make_unique<VEXASNKeyRecord>();
    if (e.isKeyCertEntry()) {
      VEXASNEncryptedPrivateKeyInfo epki;
      decodeKey(e, epki);
      KMCMS_BuildKeyRecord_KeyPair(cert, epki, *labelOf(e.label()), *record, e.isTrusted(), 0);
    } else {
      KMCMS_BuildKeyRecord_Cert(cert, *labelOf(e.label()), *record, e.isTrusted(), 0);
    }
    append(out.keys, record.release());
    own.push_back(certs[0]);
    chain.insert(chain.end(), certs.begin() + 1, certs.end());
  }
  // Marks the border in out.keys: records before this index come from entries, records added after
  // it from further certificates.
  out.entryKeys = out.keys.size();
  std::vector<VEXBuffer> kept;
  for (const VEXBuffer& der : chain) {
    bool seen = false;
    // Duplicates are found by comparing whole DER encodings. This waits until own is complete, so
    // a chain certificate is dropped even when the entry that owns it comes later. Two entries
    // carrying the same CA certificate give one record for it.
    for (const VEXBuffer& o : own) seen = seen || o == der;
    for (const VEXBuffer& k : kept) seen = seen || k == der;
    if (seen) continue;
    kept.push_back(der);
    VEXASNx509Certificate cert;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), cert);
    auto record = std::make_unique<VEXASNKeyRecord>();
    // Further certificates get 0 where entries pass their own trust setting, since the key ring
    // holds no flag for them.
    KMCMS_BuildKeyRecord_Cert(cert, *labelOf(chainLabel(der, labels)), *record, 0, 0);
    append(out.keys, record.release());
  }
  for (const VEXKeyRingEntry& e : list.entries) {
    if (!e.isKeyEntry()) continue;
    if (!e.hasLabel()) refuse(VEXKM_ERR_PARAMETER);
    VEXASNEncryptedPrivateKeyInfo epki;
    // The form of the encrypted key is checked before rebuildRequest tries to decrypt the same
    // field.
    decodeKey(e, epki);
    VEXASNCertificationRequest request;
    rebuildRequest(e, list.password(), request);
    auto record = std::make_unique<VEXASNKeyPairRecord>();
    KMCMS_BuildKeyPairRecord(request, epki, *labelOf(e.label()), *record);
    append(out.pairs, record.release());
  }
  for (const VEXKeyRingEntry& e : list.entries) {
    if (!e.isCRLEntry()) continue;
    if (!e.hasLabel()) refuse(VEXKM_ERR_PARAMETER);
    VEXASNCertificateList crl;
    decodeField(e, vexkeyring::kCrl, crl);
    auto record = std::make_unique<VEXASNCRLRecord>();
    KMCMS_BuildCRLRecord(crl, *labelOf(e.label()), *record);
    append(out.crls, record.release());
  }
}

// Stores the object's DER encoding in a field, the reverse of decodeField.
void setDER(VEXKeyRingEntry& e, size_t field, const VEXASNObject& o) {
  e.setField(field, VEXASNUtility::getDEREncoding(o));
}

void setLabel(VEXKeyRingEntry& e, const VEXASNLabelString& label) {
  e.setLabel(VEXASNUtility::getAsString(label).c_str());
}

// The key as a key ring keeps it: pbeWithMD2AndDES-CBC under its password.
void setKey(VEXKeyRingEntry& e, const VEXASNEncryptedPrivateKeyInfo& epki, const VEXBuffer& dbPassword,
            const VEXBuffer& keyRingPassword) {
  // Tested first, so that no private key is decrypted when there is no password to encrypt it
  // again.
  if (keyRingPassword.empty()) refuse(VEXKM_ERR_NULL_PARAMETER);
  // The key changes passwords here: it is opened with the database's and closed again with the key
  // ring's.
  const VEXBuffer clear = KMCMS_DecryptPrivateKeyInfoDER(VEXASNUtility::getDEREncoding(epki), dbPassword);
  e.setField(vexkeyring::kPrivateKey, KMCMS_GetEncryptedPrivateKeyInfoWithPBE_DESCBC_MD2(clear, keyRingPassword));
}
}  // namespace

// An expiry of 0 or one still ahead is kept; one that has passed, or equals now, becomes now plus
// the grace period. With now = 1000, 0 stays 0 and 1500 stays 1500, but 1000 becomes 1000 +
// kKeyRingExpiryGrace.
int32_t KMCMS_RenewedExpiry(int64_t expiry, int64_t now) {
  if (expiry == 0 || expiry > now) return static_cast<int32_t>(expiry);
  return static_cast<int32_t>(now + kKeyRingExpiryGrace);
}

// The expiry is copied before the conversion starts, so it is set even when the conversion fails.
// A caller must not take the contents of out as complete unless the result is 0.
int KMCMS_KeyRingListToRecords(const VEXKeyRingList& list, KMCMS_KeyRingRecords& out) {
  out.expiry = list.expiry;
  return vexkm::guard([&] {
    convert(list, out);
    return 0;
  });
}

// When reading fails, its code is returned and out is left untouched.
int WebDbToRecords(const char* path, const char* password, KMCMS_KeyRingRecords& out) {
  VEXKM_TRACE_FUNCTION("WebDbToRecords()");
  VEXKeyRingList list;  // its password and keys are wiped when it goes
  int rc = WebDbRead(path, password, &list);
  if (rc != 0) return rc;
  return KMCMS_KeyRingListToRecords(list, out);
}

// Builds the entries in a fixed order: key pairs, then key records, then CRLs, each group from its
// last record to its first. Refusals are thrown to the caller, as there is no guard here.
std::vector<VEXKeyRingEntry> WebDbEntriesFromRecords(const VEXASNKeyRecordContainer& keys,
                                                     const VEXASNKeyPairRecordContainer& pairs,
                                                     const VEXASNCRLRecordContainer& crls,
                                                     const VEXBuffer& dbPassword,
                                                     const VEXBuffer& keyRingPassword) {
  VEXKM_TRACE_FUNCTION("WebDbListFromRecords()");
  std::vector<VEXKeyRingEntry> out;
  // The test lowers i before the body uses it, so three records are visited as 2, 1, 0 and an
  // empty container is skipped without the unsigned index wrapping.
  for (size_t i = pairs.size(); i-- > 0;) {
    const VEXASNKeyPair* pair = pairs.get(i)->getKeyPair();
    if (pair == nullptr) refuse(VEXKM_ERR_PARAMETER);
    VEXKeyRingEntry e;
    setLabel(e, pairs.get(i)->label);
    setKey(e, pair->privateKey, dbPassword, keyRingPassword);
    // Only the subject and public key of the request are kept; rebuildRequest makes a new request
    // from them on the way back.
    setDER(e, vexkeyring::kSubject, pair->certificationRequest.certificationRequestInfo.subject);
    setDER(e, vexkeyring::kPublicKey, pair->certificationRequest.certificationRequestInfo.subjectPKInfo);
    out.push_back(std::move(e));
  }
  for (size_t i = keys.size(); i-- > 0;) {
    const VEXASNKeyRecord& r = *keys.get(i);
    const VEXASNx509Certificate* cert = r.getCertificate();
    if (cert == nullptr) refuse(VEXKM_ERR_PARAMETER);
    VEXKeyRingEntry e;
    setLabel(e, r.label);
    setDER(e, vexkeyring::kSubject, cert->tbsCertificate.subject);
    setDER(e, vexkeyring::kPublicKey, cert->tbsCertificate.subjectPublicKeyInfo);
    setDER(e, vexkeyring::kCertificates, *cert);
    // A record without a private key becomes a plain certificate entry, so a key ring password is
    // needed only if some record has a key.
    if (KMCMS_IsEncryptedPrivateKeyInfoPresent(r)) setKey(e, *r.getEncryptedPrivateKeyInfo(), dbPassword, keyRingPassword);
    e.setFlags(KMCMS_GetIsTrusted(r) ? vexkeyring::kFlagTrusted : 0);
    out.push_back(std::move(e));
  }
  for (size_t i = crls.size(); i-- > 0;) {
    VEXKeyRingEntry e;
    setLabel(e, crls.get(i)->label);
    setDER(e, vexkeyring::kCrl, crls.get(i)->crl);
    out.push_back(std::move(e));
  }
  return out;
}
