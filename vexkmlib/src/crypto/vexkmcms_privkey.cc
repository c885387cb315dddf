/*
 * Encrypts, decrypts and signs with private keys in DER form by passing each request to
 * VEXKRYUtility together with the current algorithm factory. Every entry fetches the factory
 * through one helper that throws when there is none, and the encrypting entries differ only in the
 * scheme constant they pass.
 */
#include "vexkmcms_privkey.h"

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_crypto.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// Returns the counted reference itself, so a caller's local f keeps the factory alive until its
// operation ends, even if another provider is chosen meanwhile.
std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> factoryOrThrow() {
  auto f = KMCMS_GetAlgorithmFactory();
  if (!f) throw VEXException("vexkmlib/src/vexkmcms", __LINE__, VEXErr::NOT_INITIALIZED,
                             "no algorithm factory");
  return f;
}
}  // namespace

VEXBuffer KMCMS_EncryptPrivateKeyInfoDER(const VEXBuffer& privateKeyInfo,
                                         const VEXBuffer& password, int /*databaseKind*/) {
  // The ASN.1 wrapper traces under this same name, so a call through it enters the name twice.
  VEXKM_TRACE_FUNCTION("KMCMS_GetEncryptedPrivateKeyInfo");
  auto f = factoryOrThrow();
  return VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::CURRENT, privateKeyInfo, password, *f);
}

VEXBuffer KMCMS_EncryptPrivateKeyInfoDeprecatedDER(const VEXBuffer& privateKeyInfo,
                                                   const VEXBuffer& password) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetEncryptedPrivateKeyInfoDeprecated");
  auto f = factoryOrThrow();
  return VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::OLDER, privateKeyInfo, password, *f);
}

VEXBuffer KMCMS_EncryptPrivateKeyInfoWithPBE_DESCBC_MD2DER(const VEXBuffer& privateKeyInfo,
                                                           const VEXBuffer& password) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetEncryptedPrivateKeyInfoWithPBE_DESCBC_MD2");
  auto f = factoryOrThrow();
  return VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::MD2_DES, privateKeyInfo, password, *f);
}

VEXBuffer KMCMS_DecryptPrivateKeyInfoDER(const VEXBuffer& encryptedPrivateKeyInfo,
                                         const VEXBuffer& password) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetPrivateKeyInfo");
  auto f = factoryOrThrow();
  return VEXKRYUtility::getPrivateKeyInfo(encryptedPrivateKeyInfo, password, *f);
}

VEXBuffer KMCMS_SignDataDER(const VEXBuffer& privateKeyInfo, const VEXBuffer& data,
                            const VEXBuffer& signatureAlgorithm) {
  VEXKM_TRACE_FUNCTION("KMCMS_SignData");
  auto f = factoryOrThrow();
  // The utility takes the algorithm before the data, the reverse of this function's parameters.
  // Both are VEXBuffer, so the compiler would not notice a swap.
  return VEXKRYUtility::signData(privateKeyInfo, signatureAlgorithm, data, *f);
}
