// Key-store contents: the conversions from the companion library's store
// items and ASN.1 records into the exported records, the key-record flags
// and labels, default key records and distinguished-name texts.
//
// The conversions throw (companion exceptions, bad_alloc, integer codes) and
// leave catching to the KMCMS_* entry that called them; a record they had
// begun is released with its VEXKM_Free* function before the throw travels
// on, so a failure never leaks a half-built record.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vexasnkeydb.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexdatastoreif.h"
#include "vexdbmanager.h"
#include "vexkm.h"
#include "vexkrytypes.h"
#include "vexstoreitem.h"
#include "vexstring.h"

// ------------------------------------------------ key-record flags, labels
bool KMCMS_GetIsTrusted(const VEXASNKeyDBRecord& record);
int KMCMS_SetIsTrusted(VEXASNKeyDBRecord& record, bool trusted);
// False for a record without an encrypted private key, whatever its flags.
bool KMCMS_GetIsDefault(const VEXASNKeyDBRecord& record);
int KMCMS_SetIsDefault(VEXASNKeyDBRecord& record, bool isDefault);
bool KMCMS_IsEncryptedPrivateKeyInfoPresent(const VEXASNKeyDBRecord& record);

// Text of {data, length} bytes, cut at the first zero byte.
void KMCMS_GetAsString(VEXString& out, const VEXASNCBuffer& value);
void KMCMS_ConvertToasn_UTF8String(const char* label, VEXASNUTF8String& out);
void KMCMS_ConvertToVEXASNLabelString(const char* text, VEXASNLabelString& out);
// New text from the companion allocator; the caller frees it with VEXKM_Free.
char* KMCMS_GetStringFromVEXASNLabelString(const VEXASNLabelString& label);

// --------------------------------------------------------- default keys
// Key records are walked in the container's order.
bool KMCMS_KeyDbGetDefaultKeyRecLabel(const VEXASNKeyRecordContainer& records, VEXString& label);
std::unique_ptr<VEXASNKeyRecord> KMCMS_KeyDbGetDefaultKeyRec(const VEXASNKeyRecordContainer& records);
// Clears the default bit of every record that has it; returns how many.
unsigned KMCMS_KeyDbTurnOffDefault(VEXASNKeyRecordContainer& records);
// The same over an open native key database: its default key as a key
// record (certificate and key), null when none; turning the default off
// rewrites only the records that had it.
std::unique_ptr<VEXASNKeyRecord> KMCMS_KeyDbGetDefaultKeyRec(const VEXDBManager& keyDb);
bool KMCMS_KeyDbGetDefaultKeyRecLabel(const VEXDBManager& keyDb, VEXString& label);
unsigned KMCMS_KeyDbTurnOffDefault(VEXDBManager& keyDb);
// Clears the default flag of every key-and-certificate item of the store
// that has it, writing back only those. A refused update throws
// VEXKM_ERR_DATABASE. Returns how many items were changed.
unsigned KMCMS_KeyDbTurnOffDefault(VEXDataStore& ds);
// Whether the crypto layer takes a key of that algorithm and size (in FIPS
// mode only the approved sizes).
bool IsSupportedKeySize(VEXKRYKeyAlgorithm algorithm, unsigned bits, bool fips);

// ------------------------------------------------------- DN strings
// DN item field codes.
namespace vexkm {
enum DnField : int {
  kDnCommonName = 25,
  kDnCountry = 27,
  kDnLocality = 28,
  kDnState = 29,
  kDnOrganization = 30,
  kDnOrgUnit = 31,
  kDnPostalCode = 32,
  kDnEmail = 33,
  kDnDomainComponent = 34,
  kDnTitle = 40,
  kDnStreet = 41,
};
// Longest total of the nine attribute fields a DN item may carry.
inline constexpr size_t kDnMaxFieldTotal = 923;
}  // namespace vexkm

// True for null, empty, or only spaces (0x20).
bool KMCMS_IsEmptyString(const char* text);
const char* kmcms_dn_attribute_name(int code);
// Appends [separator] name=value to out, the value escaped by RFC 4514;
// nothing for a blank value; a null name throws VEXKM_ERR_DN_TAG_NULL.
void KMCMS_AppendNameString(const char* value, const char* name, std::string& out,
                            bool withSeparator, const char* separator);
void kmcms_append_name_comma(const char* value, const char* name, std::string& out,
                             bool withSeparator);
void kmcms_append_name_by_code(const char* value, int code, std::string& out, bool withSeparator);
// Splits a comma-separated multi-value text (backslash escapes) into list.
void KMCMS_GetOUArray(std::vector<std::string>& list, const char* text);
int KMCMS_ConvertDNStringTo2253String(std::string& out, const char* dnText);
int KMCMS_ConvertDNItemTo2253String(const VEXKM_DNItem* dnItem, std::string& out);

// -------------------------------------------------------- DN items
VEXKM_DNItem* KMCMS_GetDNFromAsnName(const VEXASNx500Name& name);
// Every value of one attribute type, joined by ", " across RDNs and " + "
// inside one; with firstOnly the first PrintableString value only.
void KMCMS_GetDNString(std::string& result, const VEXASNx500Name& name, const unsigned long* arcs,
                       unsigned arcCount, bool firstOnly);
void KMCMS_GetAsString(std::string& out, const VEXASNDirectoryString& value, bool firstOnly);
void KMCMS_AppendString(char** text, const char* addition);

// --------------------------------------------------- certificate items
int KMCMS_ExtractCertItem(const unsigned char* derData, uint32_t derLen, VEXKM_CertItem** certItem);
VEXKM_CertItem* KMCMS_GetCertItemFromAsnCert(const VEXASNx509Certificate& certificate);
VEXKM_CertItem* KMCMS_GetCertItemFromKeyRec(const VEXASNKeyDBRecord& keyRecord);
VEXKM_CertExtensions* KMCMS_GetCertExtensionsFromAsnExtensions(const VEXASNx509Extensions& extensions);
VEXKM_CertExtItemList* KMCMS_BuildCertExtListFromAsnExtensions(const VEXASNx509Extensions& extensions);
VEXKM_CertExtItem* KMCMS_GetCertExtItemFromAsnExtension(const VEXASNx509Extension& extension);
char* KMCMS_GetOIDString(const VEXASNObjectID& objectId);
char* KMCMS_GetOIDNameString(const VEXASNObjectID& objectId);
// Public-key size in bits of a SubjectPublicKeyInfo DER; 0 when the crypto
// layer cannot read the key (a certificate is still shown then).
uint32_t KMCMS_GetKeySizeInBits(const VEXBuffer& subjectPublicKeyInfoDer);

// ---------------------------------------------------------- key items
VEXKM_KeyItem* KMCMS_GetKeyItemFromKeyCertItem(const VEXKeyCertItem& item);
VEXKM_KeyItem* KMCMS_GetKeyItemFromEncKeyCertItem(const VEXEncKeyCertItem& item);
VEXKM_KeyItem* KMCMS_GetKeyItemFromCertItem(const VEXCertItem& item);
VEXKM_KeyItem* KMCMS_GetKeyItemFromKeyItem(const VEXKeyItem& item);
VEXKM_KeyItem* KMCMS_GetKeyItem(const VEXCrlItem& item);
VEXKM_KeyItem* KMCMS_GetKeyItemFromKeyRec(const VEXASNKeyDBRecord& record);
VEXKM_ReqKeyItem* KMCMS_GetReqKeyItemFromKeyCertReqItem(const VEXKeyCertReqItem& item);
VEXKM_ReqKeyItem* KMCMS_GetReqKeyItemFromKeyPairRec(const VEXASNKeyPairRecord& record);
VEXKM_EPKIItem* KMCMS_GetEPKIItemFromAsnEPKI(const VEXASNEncryptedPrivateKeyInfo& epki);
VEXKM_PrivKeyInfoItem* KMCMS_GetPrivKeyInfoItemFromAsnPrivKeyInfo(const VEXASNPrivateKeyInfo& pki);
VEXKM_CertReqInfoItem* KMCMS_GetCertReqInfoItemFromAsnCertReqInfo(
    const VEXASNCertificationRequestInfo& info);
VEXKM_CertReqItem* KMCMS_GetCertReqItemFromAsnCertReq(const VEXASNCertificationRequest& request);
