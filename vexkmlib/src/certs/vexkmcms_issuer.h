// The key of a database that signs what the database issues: certificates
// and revocation lists. It is found by label (or the database's default
// key), its certificate must validate and must allow the use, and its
// private key is opened under the database's password.
#pragma once
#include <memory>

#include "vexasnx509.h"
#include "vexdatastoreif.h"
#include "vexkryfactory.h"
#include "vexkrykey.h"
#include "vexstoreitem.h"

class VEXKM_DBEntry;

enum class KMCMS_IssuerUse { Certificates, CRLs };

struct KMCMS_Issuer {
  std::unique_ptr<VEXKeyCertItem> item;
  VEXASNx509Certificate certificate;
  VEXKRYKey privateKey;
};

// The issuer of label; without a label the default key of a native
// database (VEXKM_ERR_INVALID_DB_HANDLE when it has no key-database manager)
// or the first key of any other store. Throws vexkm::CodeError:
// VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL when there is no such key,
// VEXKM_ERR_PARAMETER when its certificate is no CA certificate for the use
// (basic constraints without cA true; a key usage without keyCertSign, or
// without cRLSign for CRLs). A certificate that does not validate raises the
// validation's exception.
void KMCMS_GetIssuer(VEXKM_DBEntry& entry, const VEXDataStore& store, const char* label,
                     KMCMS_IssuerUse use, const VEXKRYCompositeAlgorithmFactory& factory,
                     KMCMS_Issuer& out);

// Bounds validity to the issuer's: notBefore no earlier and notAfter no
// later than the issuer certificate's own.
void KMCMS_ClipValidity(const VEXASNx509Certificate& issuer, VEXASNValidity& validity);
