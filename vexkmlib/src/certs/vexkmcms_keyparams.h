// Domain parameters for new DSA and Diffie-Hellman keys kept in the key
// database itself, so that every key a database makes shares the group its
// administrator chose (peers of a DH exchange must use the same p and g).
// They are extension blobs (vexkmcms_blob.h) under fixed labels.
#pragma once
#include <memory>

#include "vexasnobject.h"
#include "vexasnpkcs.h"
#include "vexdatastoreif.h"
#include "vexstring.h"

inline constexpr const char* kDefaultDsaParamsLabel = "defaultDsaParams";
inline constexpr const char* kDefaultDhParamsLabel = "defaultDhParams";

// Read the blob of that label (DSA-parameter or DH-parameter kind) and
// decode it into params: Dss-Parms (p, q, g) or PKCS#3 DHParameter (p, g;
// an optional privateValueLength is read and dropped). 0, or
// getExtensionBlob's code (VEXKM_ERR_KEY_GET_BY_LABEL: none stored); a blob
// that does not decode throws the decoder's exception.
int KMCMS_GetDefaultDsaParams(const VEXDataStore& store, const VEXString& label,
                              VEXASNDssParms& params);
int KMCMS_GetDefaultDhParams(const VEXDataStore& store, const VEXString& label,
                             VEXASNDHParms& params);

// The parameters a new key of signature code code takes from the store:
// the DSA codes (10, 11, 12) those under "defaultDsaParams", the
// Diffie-Hellman code (25) those under "defaultDhParams". Null for every
// other code and when nothing readable is stored; key generation then makes
// its own (new DSA parameters, the RFC 7919 group of the key size).
std::unique_ptr<VEXASNObject> KMCMS_StoredKeyParameters(const VEXDataStore& store, unsigned code);
