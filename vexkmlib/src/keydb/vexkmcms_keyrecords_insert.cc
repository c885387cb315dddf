// Validation and insertion of key, key-pair and CRL records into an open
// native key database (see vexkmcms_keyrecords.h).
//
// A container goes in as one transaction of the engine, so a record that is
// refused halfway (its certificate does not validate, its label is taken)
// leaves nothing of the container behind. Each record is inserted once: a
// record that already went in as an issuer of an earlier one is not offered
// again.
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "vexasnutility.h"
#include "vexdbengine.h"
#include "vexdbmanager.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keyrecords.h"
#include "vexkmcms_privkey.h"
#include "vexkmcms_storekey.h"
#include "vexkmcms_validate.h"
#include "vexkmdb.h"
#include "vexkmdropvalmgr.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkrykey.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_keyrecords";

VEXDBEngine& engineOf(VEXKM_DBEntry& entry) {
  VEXDBManager* keyDb = entry.keyDb();
  if (keyDb == nullptr) throw vexkm::CodeError(VEXKM_ERR_INVALID_DB_HANDLE);
  return keyDb->getEngine();
}

// The native database of a handle; every container operation starts here.
int openEntry(VEXKM_DB_HANDLE handle, VEXSharedPtr<VEXKM_DBEntry>& entry) {
  int rc = DBList_getOpenDBEntry(handle, entry);
  if (rc != 0) return rc;
  return entry->keyDb() != nullptr ? 0 : VEXKM_ERR_INVALID_DB_HANDLE;
}

using vexkm::DropValMgrOnExit;

// True when the database holds the certificate (with or without its key).
bool holdsCertificate(const VEXDBEngine& engine, const VEXBuffer& issuerSerial) {
  if (issuerSerial.empty()) return false;
  return engine.findFirst(VEXDBItemKind::KEYCERT, VEXDBIndex::ISSUER_SERIAL, issuerSerial) != nullptr ||
         engine.findFirst(VEXDBItemKind::CERT, VEXDBIndex::ISSUER_SERIAL, issuerSerial) != nullptr;
}

// One record of a container, ready to be stored.
struct Pending {
  VEXDBRecord row;
  VEXBuffer subject;  // of its certificate
  VEXBuffer issuer;
  bool flaggedDefault = false;
};

std::vector<Pending> prepare(const VEXASNKeyRecordContainer& container) {
  std::vector<Pending> out;
  out.reserve(container.size());
  for (size_t i = 0; i < container.size(); ++i) {
    const VEXASNKeyRecord* record = container.get(i);
    if (record == nullptr) throw vexkm::CodeError(VEXKM_ERR_NULL_PARAMETER);
    Pending p;
    p.row = KMCMS_DBRecordFromKeyRecord(*record);
    p.flaggedDefault = p.row.isDefault();
    p.row.flags &= ~kVEXDBFlagDefault;
    const VEXASNx509Certificate& cert = *record->getCertificate();
    p.subject = VEXASNUtility::getDEREncoding(cert.tbsCertificate.subject);
    p.issuer = VEXASNUtility::getDEREncoding(cert.tbsCertificate.issuer);
    out.push_back(std::move(p));
  }
  return out;
}

// The issuers of record i found in the container, from its direct issuer
// towards the root; a self-issued certificate ends the chain, and so does
// an issuer the container does not hold. Each record appears at most once,
// so a loop of names ends too.
std::vector<size_t> issuerChain(const std::vector<Pending>& records, size_t i) {
  std::vector<size_t> chain;
  std::vector<bool> seen(records.size(), false);
  seen[i] = true;
  size_t at = i;
  while (records[at].issuer != records[at].subject) {
    std::optional<size_t> next;
    for (size_t j = 0; j < records.size() && !next; ++j)
      if (!seen[j] && records[j].subject == records[at].issuer) next = j;
    if (!next) break;
    seen[*next] = true;
    chain.push_back(*next);
    at = *next;
  }
  return chain;
}

std::vector<VEXBuffer> certificatesOf(const VEXASNKeyRecordContainer& container) {
  std::vector<VEXBuffer> out;
  for (size_t i = 0; i < container.size(); ++i) {
    const VEXASNKeyRecord* r = container.get(i);
    if (r != nullptr && r->getCertificate() != nullptr)
      out.push_back(VEXASNUtility::getDEREncoding(*r->getCertificate()));
  }
  return out;
}

void insertRow(VEXKM_DBEntry& entry, VEXDBRecord row) {
  engineOf(entry).insert(row);
  // The next validation must see this certificate among the stored ones.
  if (row.kind != VEXDBItemKind::KEYCERTREQ) entry.dropValMgr();
}
}  // namespace

void KMCMS_ValidateKeyRecord(VEXKM_DBEntry& entry, const VEXASNKeyRecord& record,
                             const VEXASNKeyRecordContainer& container) {
  VEXKM_TRACE_FUNCTION("KMCMS_ValidateKeyRecord()");
  const VEXASNx509Certificate* cert = record.getCertificate();
  if (cert == nullptr) throw vexkm::CodeError(VEXKM_ERR_VALIDATION);
  const std::vector<VEXBuffer> chain = certificatesOf(container);
  KMCMS_ValidateCert(entry, VEXASNUtility::getDEREncoding(*cert), chain.empty() ? nullptr : &chain);
}

void KMCMS_ValidateKeyPairRecord(const VEXASNKeyPairRecord& record, const VEXBuffer& password) {
  VEXKM_TRACE_FUNCTION("KMCMS_ValidateKeyPairRecord()");
  const VEXASNKeyPair* pair = record.getKeyPair();
  if (pair == nullptr) throw vexkm::CodeError(VEXKM_ERR_VALIDATION_KEY_PAIR);
  auto factory = KMCMS_GetAlgorithmFactory();
  if (!factory) throw vexkm::CodeError(VEXKM_ERR_NOT_INITIALIZED);
  const VEXASNCertificationRequest& request = pair->certificationRequest;
  const VEXKRYKey publicKey = VEXKRYKey::fromSubjectPublicKeyInfo(
      VEXASNUtility::getDEREncoding(request.certificationRequestInfo.subjectPKInfo), *factory);
  VEXBuffer signature;
  size_t bits = 0;
  VEXASNUtility::check(request.signature.get_value(signature, bits), kSrc, __LINE__);
  // The request proves that whoever made it held the private half of its key.
  if (!VEXKRYUtility::verifyData(publicKey, VEXASNUtility::getDEREncoding(request.signatureAlgorithm),
                                 VEXASNUtility::getDEREncoding(request.certificationRequestInfo), signature,
                                 *factory))
    throw vexkm::CodeError(VEXKM_ERR_VALIDATION_KEY_PAIR);
  // ... and the stored key must be that private half.
  const VEXBuffer clear =
      KMCMS_DecryptPrivateKeyInfoDER(VEXASNUtility::getDEREncoding(pair->privateKey), password);
  const VEXKRYKey privateKey = VEXKRYKey::fromPrivateKeyInfo(clear, *factory);
  if (!KMCMS_SameKeyPair(privateKey, publicKey))
    throw vexkm::CodeError(VEXKM_ERR_VALIDATION_KEY_PAIR);
}

void KMCMS_InsertKeyPairRecord(VEXKM_DBEntry& entry, const VEXASNKeyPairRecord& record, bool validate,
                               const VEXBuffer& password) {
  VEXKM_TRACE_FUNCTION("KMCMS_InsertKeyPairRecord()");
  if (validate) KMCMS_ValidateKeyPairRecord(record, password);
  insertRow(entry, KMCMS_DBRecordFromKeyPairRecord(record));
}

void KMCMS_InsertKeyRecord(VEXKM_DBEntry& entry, const VEXASNKeyRecord& record, bool validate) {
  VEXKM_TRACE_FUNCTION("KMCMS_InsertKeyRecord()");
  if (validate) KMCMS_ValidateKeyRecord(entry, record, VEXASNKeyRecordContainer());
  DropValMgrOnExit drop{entry};
  insertRow(entry, KMCMS_DBRecordFromKeyRecord(record));
}

int KMCMS_InsertKeyRecords(VEXKM_DB_HANDLE handle, const VEXASNKeyRecordContainer& container,
                           unsigned char validate, int /*unused*/, unsigned char preferNewDefault) {
  VEXKM_TRACE_FUNCTION("KMCMS_InsertKeyRecords()");
  VEXSharedPtr<VEXKM_DBEntry> entry;
  int rc = openEntry(handle, entry);
  if (rc != 0) return rc;
  if (container.size() == 0) return 0;
  return vexkm::guard([&] {
    std::vector<Pending> records = prepare(container);
    VEXDBManager& keyDb = *entry->keyDb();
    // Only a record with a private key and the default flag can become the
    // default; the first of them in the container is the candidate.
    std::optional<size_t> candidate;
    for (size_t i = 0; i < records.size() && !candidate; ++i)
      if (records[i].flaggedDefault) candidate = i;
    if (candidate) {
      const bool hadDefault = KMCMS_KeyDbGetDefaultKeyRec(keyDb) != nullptr;
      // Storing a record with the default flag takes the flag from every
      // other record in the same transaction; without it the old default
      // stays.
      if (!hadDefault || preferNewDefault != 0) records[*candidate].row.flags |= kVEXDBFlagDefault;
    }
    DropValMgrOnExit drop{*entry};
    VEXDBEngine::Transaction tx(keyDb.getEngine(), true);
    std::vector<bool> inserted(records.size(), false);
    for (size_t i = records.size(); i-- > 0;) {
      if (validate != 0) {
        KMCMS_ValidateKeyRecord(*entry, *container.get(i), container);
        for (size_t j : issuerChain(records, i)) {
          if (inserted[j] || holdsCertificate(keyDb.getEngine(), records[j].row.issuerSerial)) continue;
          insertRow(*entry, records[j].row);
          inserted[j] = true;
        }
      }
      if (inserted[i]) continue;
      insertRow(*entry, records[i].row);
      inserted[i] = true;
    }
    tx.commit();
    return 0;
  });
}

int KMCMS_InsertKeyPairRecords(VEXKM_DB_HANDLE handle, const VEXASNKeyPairRecordContainer& container,
                               const VEXBuffer* password) {
  VEXKM_TRACE_FUNCTION("KMCMS_InsertKeyPairRecords()");
  VEXSharedPtr<VEXKM_DBEntry> entry;
  int rc = openEntry(handle, entry);
  if (rc != 0) return rc;
  return vexkm::guard([&] {
    VEXDBEngine::Transaction tx(engineOf(*entry), true);
    for (size_t i = 0; i < container.size(); ++i) {
      const VEXASNKeyPairRecord* record = container.get(i);
      if (record == nullptr) throw vexkm::CodeError(VEXKM_ERR_NULL_PARAMETER);
      KMCMS_InsertKeyPairRecord(*entry, *record, password != nullptr,
                                password != nullptr ? *password : VEXBuffer());
    }
    tx.commit();
    return 0;
  });
}

int KMCMS_InsertCRLRecords(VEXKM_DB_HANDLE handle, const VEXASNCRLRecordContainer& container) {
  VEXKM_TRACE_FUNCTION("KMCMS_InsertCRLRecords()");
  VEXSharedPtr<VEXKM_DBEntry> entry;
  int rc = openEntry(handle, entry);
  if (rc != 0) return rc;
  return vexkm::guard([&] {
    DropValMgrOnExit drop{*entry};
    VEXDBEngine::Transaction tx(engineOf(*entry), true);
    for (size_t i = 0; i < container.size(); ++i) {
      const VEXASNCRLRecord* record = container.get(i);
      if (record == nullptr) throw vexkm::CodeError(VEXKM_ERR_NULL_PARAMETER);
      insertRow(*entry, KMCMS_DBRecordFromCRLRecord(*record));
    }
    tx.commit();
    return 0;
  });
}
