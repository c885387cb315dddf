// Key, key-pair and CRL records as the native engine stores them, and back.
#include <memory>

#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keyrecords.h"
#include "vexkmcms_records.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"
#include "vexp12items.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_keyrecords";

std::string labelOf(const VEXASNLabelString& label) { return VEXASNUtility::getAsString(label).str(); }

// The callers pass their own __LINE__, so the exception names the check that failed and not this
// helper. Because it never returns, they can dereference the checked pointer on the following
// lines without an else branch.
[[noreturn]] void malformed(int line, const char* what) {
  throw VEXException(kSrc, line, VEXErr::INVALID_ARGUMENT, what);
}

// Copies the four computed look-up values only; label, body, kind, flags and the encrypted key
// remain the caller's to fill.
void takeIndex(VEXDBRecord& r, const VEXStoreItemIndex& ix) {
  r.publicKey = ix.publicKey;
  r.issuerSerial = ix.issuerSerial;
  r.subject = ix.subject;
  r.tbs = ix.tbs;
}

VEXBuffer sha1(const VEXBuffer& data) {
  // The factory can come back null, so it is tested before the dereference in the digest call.
  auto factory = KMCMS_GetAlgorithmFactory();
  if (!factory) throw VEXException(kSrc, __LINE__, VEXErr::NOT_INITIALIZED, "no algorithm factory");
  return VEXKRYUtility::digestData(VEXKRYDigest::SHA1, data, *factory);
}

template <class T>
void decode(const VEXBuffer& der, T& out) {
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), out);
}
}  // namespace

VEXDBRecord KMCMS_DBRecordFromKeyRecord(const VEXASNKeyRecord& record) {
  const VEXASNx509Certificate* cert = record.getCertificate();
  if (cert == nullptr) malformed(__LINE__, "key record without certificate");
  VEXDBRecord r;
  r.label = labelOf(record.label);
  r.body = VEXASNUtility::getDEREncoding(*cert);
  // The index is computed from the encoded body, so r.body has to be filled first; look-up values
  // and stored certificate then come from the same bytes.
  takeIndex(r, vexp12items::certificateIndex(r.body));
  if (KMCMS_IsEncryptedPrivateKeyInfoPresent(record)) {
    r.kind = VEXDBItemKind::KEYCERT;
    // Only this branch fills r.epki. The kind tells the way back whether there is a key to decode,
    // so the two must be set together.
    VEXASNUtility::getDEREncoding(*record.getEncryptedPrivateKeyInfo(), r.epki);
  } else {
    r.kind = VEXDBItemKind::CERT;
  }
  if (KMCMS_GetIsTrusted(record)) r.flags |= kVEXDBFlagTrusted;
  if (KMCMS_GetIsDefault(record)) r.flags |= kVEXDBFlagDefault;
  return r;
}

VEXDBRecord KMCMS_DBRecordFromKeyPairRecord(const VEXASNKeyPairRecord& record) {
  const VEXASNKeyPair* pair = record.getKeyPair();
  if (pair == nullptr) malformed(__LINE__, "key-pair record without key pair");
  VEXDBRecord r;
  r.kind = VEXDBItemKind::KEYCERTREQ;
  r.label = labelOf(record.label);
  r.body = VEXASNUtility::getDEREncoding(pair->certificationRequest);
  VEXASNUtility::getDEREncoding(pair->privateKey, r.epki);
  // The index comes from the request, as there is no certificate yet. No flags are set here:
  // trusted and default are read from key records only.
  takeIndex(r, vexp12items::requestIndex(r.body));
  return r;
}

VEXDBRecord KMCMS_DBRecordFromCRLRecord(const VEXASNCRLRecord& record) {
  VEXDBRecord r;
  r.kind = VEXDBItemKind::CRL;
  r.label = labelOf(record.label);
  r.body = VEXASNUtility::getDEREncoding(record.crl);
  r.subject = VEXASNUtility::getDEREncoding(record.crl.tbsCertList.issuer);
  // The digest covers the to-be-signed part without the outer signature, so two CRLs that differ
  // only in their signature get the same value. The public key and issuer-serial indexes stay
  // unset, since a CRL has neither.
  r.tbs = sha1(VEXASNUtility::getDEREncoding(record.crl.tbsCertList));
  return r;
}

std::unique_ptr<VEXASNKeyRecord> KMCMS_KeyRecordFromDBRecord(const VEXDBRecord& row) {
  // The kind is tested before anything is decoded: null means another kind of row, while a body
  // that does not decode raises an exception instead.
  if (row.kind != VEXDBItemKind::CERT && row.kind != VEXDBItemKind::KEYCERT) return nullptr;
  VEXASNx509Certificate cert;
  decode(row.body, cert);
  VEXASNLabelString label;
  KMCMS_ConvertToVEXASNLabelString(row.label.c_str(), label);
  auto record = std::make_unique<VEXASNKeyRecord>();
  if (row.kind == VEXDBItemKind::KEYCERT) {
    VEXASNEncryptedPrivateKeyInfo epki;
    decode(row.epki, epki);
    KMCMS_BuildKeyRecord_KeyPair(cert, epki, label, *record, row.isTrusted(), row.isDefault());
  } else {
    // The last argument is the default flag, fixed at 0 here: a row without a private key comes
    // back as not default even if its flags say otherwise, while its trusted flag is kept.
    KMCMS_BuildKeyRecord_Cert(cert, label, *record, row.isTrusted(), 0);
  }
  return record;
}

std::unique_ptr<VEXASNKeyPairRecord> KMCMS_KeyPairRecordFromDBRecord(const VEXDBRecord& row) {
  if (row.kind != VEXDBItemKind::KEYCERTREQ) return nullptr;
  VEXASNCertificationRequest request;
  decode(row.body, request);
  VEXASNEncryptedPrivateKeyInfo epki;
  decode(row.epki, epki);
  VEXASNLabelString label;
  KMCMS_ConvertToVEXASNLabelString(row.label.c_str(), label);
  auto record = std::make_unique<VEXASNKeyPairRecord>();
  KMCMS_BuildKeyPairRecord(request, epki, label, *record);
  return record;
}

std::unique_ptr<VEXASNCRLRecord> KMCMS_CRLRecordFromDBRecord(const VEXDBRecord& row) {
  if (row.kind != VEXDBItemKind::CRL) return nullptr;
  VEXASNCertificateList crl;
  decode(row.body, crl);
  VEXASNLabelString label;
  KMCMS_ConvertToVEXASNLabelString(row.label.c_str(), label);
  auto record = std::make_unique<VEXASNCRLRecord>();
  KMCMS_BuildCRLRecord(crl, label, *record);
  return record;
}

void KMCMS_CopyObject(const VEXASNObject& source, VEXASNObject& target) {
  VEXKM_TRACE_FUNCTION("KMCMS_CopyObject()");
  // Both parameters have the base type, so the compiler does not check that they match; target
  // must be of a type that can decode the DER of source. The temporary encoding lives until the
  // end of this statement, which covers the decoding.
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(VEXASNUtility::getDEREncoding(source)), target);
}

namespace {
int64_t secondsOf(const VEXASNPelorTime& t) {
  int64_t v = 0;
  VEXASNUtility::check(t.get_value(v), kSrc, __LINE__);
  return v;
}
}  // namespace

bool KMCMS_Within(const VEXASNValidity& period) {
  VEXKM_TRACE_FUNCTION("KMCMS_Within()");
  VEXASNPelorTime now;
  VEXASNUtility::check(now.set_now(), kSrc, __LINE__);
  // The clock is read once, so both bounds are compared with the same instant. With a period of
  // 100 to 200, t = 200 is inside and t = 201 is outside.
  const int64_t t = secondsOf(now);
  return secondsOf(period.notBefore) <= t && t <= secondsOf(period.notAfter);
}

bool KMCMS_Within(const VEXASNValidity& inner, const VEXASNValidity& outer) {
  VEXKM_TRACE_FUNCTION("KMCMS_Within()");
  // The clock plays no part, so an expired period can still be covered. With outer 100 to 200,
  // inner 100 to 150 gives true and inner 150 to 201 gives false. Both parameters have the same
  // type, so swapped arguments would compile and reverse the question.
  return secondsOf(outer.notBefore) <= secondsOf(inner.notBefore) &&
         secondsOf(outer.notAfter) >= secondsOf(inner.notAfter);
}
