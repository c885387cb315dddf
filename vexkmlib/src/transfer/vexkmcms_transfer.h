// Import and export back ends: keys and certificates moved between an open
// key database and other key databases, PKCS#12, PEM, PKCS#7/S/MIME and
// certificate files. Each returns a library code and never throws.
#pragma once
#include <cstdint>

#include "vexbuffer.h"
#include "vexkm.h"
#include "vexkmcms_copy.h"

// ------------------------------------------------------------- imports
// From the key database file sourceFileName (opened read-only, closed
// again): the listed labels (null: all). VEXKM_ERR_NULL_PARAMETER for a null
// name or password, VEXKM_ERR_INVALID_DB_HANDLE, the open's code, the copy's.
int KMCMS_ImportKeys(VEXKM_DB_HANDLE handle, const char* sourceFileName, const char* sourcePassword,
                     const VEXKM_LabelList* labels, const char* newLabel, const vexkm::CopyOptions& options);
// The same with every item of the source.
int KMCMS_ImportKeyDb(VEXKM_DB_HANDLE handle, const char* sourceFileName, const char* sourcePassword);
// PKCS#12 bytes: VEXKM_ERR_INVALID_PKCS12_DATA for bytes that are no PFX.
int KMCMS_ImportKeysFromPFXData(VEXKM_DB_HANDLE handle, const unsigned char* data, uint32_t length,
                                const char* password, const VEXKM_LabelList* labels, const char* newLabel,
                                const vexkm::CopyOptions& options);
// PEM text: VEXKM_ERR_INVALID_PKCS12_DATA for text without a certificate or
// key, or with a block that does not decode.
int KMCMS_ImportKeysFromPemData(VEXKM_DB_HANDLE handle, const VEXBuffer& text, const char* password,
                                const VEXKM_LabelList* labels, const char* newLabel,
                                const vexkm::CopyOptions& options);
// DER PKCS#7: every certificate stored as a CA certificate under its
// subject's RFC 2253 name (roots first, so that a chain's intermediates meet
// their anchor), trusted only when it validates to an anchor the database
// trusts already; a self-signed one is always stored untrusted. A
// certificate the database holds already (under any label) is left as it
// is.
int KMCMS_ImportKeysFromP7Data(VEXKM_DB_HANDLE handle, const unsigned char* der, uint32_t length);

// The reader of an import file, by the suffix of its last path component
// (case-insensitive): ".p7", ".p7b", ".p7c", ".eml", ".smime" PKCS#7 or
// S/MIME; ".pem", ".arm", ".crt", ".cer" PEM when the content holds a PEM
// BEGIN line; anything else PKCS#12.
namespace vexkm {
enum class ImportFileKind { PKCS7, PEM, PKCS12 };
ImportFileKind importFileKind(const char* fileName, const VEXBuffer& content);
}  // namespace vexkm
// Reads the file and imports it by its kind. VEXKM_ERR_NULL_PARAMETER for a
// null name, or a null password for PKCS#12; VEXKM_ERR_FILE_OPEN_NOT_EXIST,
// VEXKM_ERR_FILE_OPEN (unreadable or not a regular file); for PKCS#7 content
// that does not parse VEXKM_ERR_INVALID_PKCS12_DATA.
int KMCMS_ImportKeysFromPFXFile(VEXKM_DB_HANDLE handle, const char* fileName, const char* password,
                                const VEXKM_LabelList* labels, const char* newLabel,
                                const vexkm::CopyOptions& options);

// ------------------------------------------------------------- exports
int KMCMS_ExportKeysToPFXData(VEXKM_DB_HANDLE handle, unsigned char** data, uint32_t* length,
                              const char* password, const VEXKM_LabelList* labels, unsigned char fips);
int KMCMS_ExportKeys(VEXKM_DB_HANDLE handle, int dbType, const char* fileName, const char* password,
                     const VEXKM_LabelList* labels, unsigned char fips);
int KMCMS_ExportCert(VEXKM_DB_HANDLE handle, const char* label, const char* certFileName, unsigned char format);
