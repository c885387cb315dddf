// Key-record and key-pair-record look-ups of a native database by label:
// the stored row rebuilt as the record the key-ring and record code reads.
#include "vexdbrecord.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_fill.h"
#include "vexkmcms_lookups.h"
#include "vexkmcms_records.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

std::unique_ptr<VEXDBRecord> row(const VEXDBManager& db, VEXDBItemKind kind, const char* label) {
  if (label == nullptr) throw vexkm::CodeError(VEXKM_ERR_NULL_PARAMETER);
  return db.getEngine().findFirst(kind, VEXDBIndex::LABEL, vexkm::labelValue(label));
}
}  // namespace

std::unique_ptr<VEXASNKeyRecord> KMCMS_GetKeyByLabel(const VEXDBManager& keyDb, const char* label) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyByLabel()");
  VEXASNLabelString name;
  if (label == nullptr) throw vexkm::CodeError(VEXKM_ERR_NULL_PARAMETER);
  KMCMS_ConvertToVEXASNLabelString(label, name);
  auto record = std::make_unique<VEXASNKeyRecord>();
  if (auto r = row(keyDb, VEXDBItemKind::KEYCERT, label)) {
    auto cert = vexkm::decodeDer<VEXASNx509Certificate>(r->body);
    auto epki = vexkm::decodeDer<VEXASNEncryptedPrivateKeyInfo>(r->epki);
    KMCMS_BuildKeyRecord_KeyPair(*cert, *epki, name, *record, r->isTrusted(), r->isDefault());
    return record;
  }
  if (auto r = row(keyDb, VEXDBItemKind::CERT, label)) {
    auto cert = vexkm::decodeDer<VEXASNx509Certificate>(r->body);
    KMCMS_BuildKeyRecord_Cert(*cert, name, *record, r->isTrusted(), r->isDefault());
    return record;
  }
  return nullptr;
}

std::unique_ptr<VEXASNKeyPairRecord> KMCMS_GetKeyPairByLabel(const VEXDBManager& reqDb, const char* label) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyPairByLabel()");
  auto r = row(reqDb, VEXDBItemKind::KEYCERTREQ, label);
  if (!r) return nullptr;
  VEXASNLabelString name;
  KMCMS_ConvertToVEXASNLabelString(label, name);
  auto request = vexkm::decodeDer<VEXASNCertificationRequest>(r->body);
  auto epki = vexkm::decodeDer<VEXASNEncryptedPrivateKeyInfo>(r->epki);
  auto record = std::make_unique<VEXASNKeyPairRecord>();
  KMCMS_BuildKeyPairRecord(*request, *epki, name, *record);
  return record;
}
