#include "vexkmcms_keyparams.h"

#include "vexasnutility.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmcms_blob.h"
#include "vexkmcms_keyrecords.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/certs/vexkmcms_keyparams";

constexpr unsigned kDiffieHellmanCode = 25;

bool isDsaCode(unsigned code) { return code == 10 || code == 11 || code == 12; }

int readParams(const VEXDataStore& store, const VEXString& label, KMCMS_BlobId id,
               VEXASNObject& params) {
  VEXBuffer blob;
  const int rc = getExtensionBlob(store, label, id, blob);
  if (rc != 0) return rc;
  VEXASNUtility::setDEREncoding(blob, params);
  return 0;
}

// PKCS#3 DHParameter: p, g and an optional privateValueLength, which the
// two-integer form does not take. The length is a hint to key generation
// only; OpenSSL chooses its own, so it is read and then left behind.
class StoredDHParameter : public VEXASNDHParms {
 public:
  StoredDHParameter() {
    privateValueLength.set_optional();
    register_child(&privateValueLength);
  }
  VEXASNInteger privateValueLength;
};

template <class Params>
std::unique_ptr<VEXASNObject> stored(const VEXDataStore& store, const char* label,
                                     int (*read)(const VEXDataStore&, const VEXString&, Params&)) {
  auto params = std::make_unique<Params>();
  try {
    if (read(store, VEXString(label), *params) == 0) return params;
  } catch (const VEXException& e) {
    // Unreadable stored parameters are passed over as none, as the missing
    // ones are: the key is still made, with parameters of its own.
    if (vexkm::traceOn(vexkm::kLevelInfo)) [[unlikely]]
      KMTrace_InfoText(kSrc, __LINE__, std::string(label) + " unreadable: " + e.what());
  }
  return nullptr;
}
}  // namespace

int KMCMS_GetDefaultDsaParams(const VEXDataStore& store, const VEXString& label,
                              VEXASNDssParms& params) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetDefaultDsaParams");
  return readParams(store, label, KMCMS_DSAParametersBlobId(), params);
}

int KMCMS_GetDefaultDhParams(const VEXDataStore& store, const VEXString& label,
                             VEXASNDHParms& params) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetDefaultDhParams");
  StoredDHParameter stored;
  const int rc = readParams(store, label, KMCMS_DHParametersBlobId(), stored);
  if (rc != 0) return rc;
  KMCMS_CopyObject(stored.p, params.p);
  KMCMS_CopyObject(stored.g, params.g);
  return 0;
}

std::unique_ptr<VEXASNObject> KMCMS_StoredKeyParameters(const VEXDataStore& store, unsigned code) {
  if (isDsaCode(code))
    return stored<VEXASNDssParms>(store, kDefaultDsaParamsLabel, &KMCMS_GetDefaultDsaParams);
  if (code == kDiffieHellmanCode)
    return stored<VEXASNDHParms>(store, kDefaultDhParamsLabel, &KMCMS_GetDefaultDhParams);
  return nullptr;
}
