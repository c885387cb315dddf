// Re-encryption of the private keys of key records and key-pair records
// under a new password (see vexkmcms_keyrecords.h). The copies are made in
// a scratch container and handed over only when every key went through, so
// a wrong old password changes nothing anywhere.
#include <cstring>
#include <memory>
#include <new>

#include "vexasnutility.h"
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_keyrecords.h"
#include "vexkmcms_privkey.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_keyrecords";

void requirePasswords(const char* oldPassword, const char* newPassword) {
  if (oldPassword == nullptr || newPassword == nullptr || newPassword[0] == '\0')
    throw vexkm::CodeError(VEXKM_ERR_NULL_PARAMETER);
}

// Replaces the record's encrypted private key by the same key under the new
// password.
void reEncrypt(VEXASNEncryptedPrivateKeyInfo& epki, const VEXBuffer& oldPassword,
               const VEXBuffer& newPassword) {
  VEXBuffer renewed = KMCMS_ReEncryptPrivateKey(VEXASNUtility::getDEREncoding(epki), oldPassword, newPassword);
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(renewed), epki);
}

template <class Record, class Container>
void update(Container& result, const Container& records, const char* oldPassword, const char* newPassword,
            bool evenWhenEqual) {
  requirePasswords(oldPassword, newPassword);
  const bool renew = evenWhenEqual || std::strcmp(oldPassword, newPassword) != 0;
  // Sensitive buffers: wiped when they go.
  const VEXBuffer oldPw = VEXKRYUtility::getPasswordAsBuffer(oldPassword);
  const VEXBuffer newPw = VEXKRYUtility::getPasswordAsBuffer(newPassword);
  Container staged;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record* record = records.get(i);
    if (record == nullptr) throw vexkm::CodeError(VEXKM_ERR_NULL_PARAMETER);
    auto copy = std::make_unique<Record>();
    KMCMS_CopyObject(*record, *copy);
    if (renew && KMCMS_IsEncryptedPrivateKeyInfoPresent(*copy))
      reEncrypt(*copy->getEncryptedPrivateKeyInfo(), oldPw, newPw);
    if (!staged.push_back(copy.get())) throw std::bad_alloc();
    copy.release();
  }
  // Moved over without copying.
  while (staged.size() != 0) {
    std::unique_ptr<VEXASNObject> moved(staged.release(0));
    result.push_back(static_cast<Record*>(moved.get()));
    moved.release();
  }
}
}  // namespace

VEXBuffer KMCMS_ReEncryptPrivateKey(const VEXBuffer& encryptedPrivateKeyInfo, const VEXBuffer& oldPassword,
                                    const VEXBuffer& newPassword) {
  VEXKM_TRACE_FUNCTION("KMCMS_ReEncryptPrivateKey()");
  if (newPassword.empty()) throw vexkm::CodeError(VEXKM_ERR_NULL_PARAMETER);
  // The clear key lives only in this sensitive buffer.
  const VEXBuffer clear = KMCMS_DecryptPrivateKeyInfoDER(encryptedPrivateKeyInfo, oldPassword);
  // Keystore kind 7 (a native database in FIPS form): the current scheme,
  // 79, which every database kind gets.
  return KMCMS_EncryptPrivateKeyInfoDER(clear, newPassword, VEXKM_DBTYPE_DEFAULT_FIPS);
}

void KMCMS_UpdateKeysWithPasswd(VEXASNKeyRecordContainer& result, const VEXASNKeyRecordContainer& records,
                                const char* oldPassword, const char* newPassword, bool evenWhenEqual) {
  VEXKM_TRACE_FUNCTION("KMCMS_UpdateKeysWithPasswd()");
  update<VEXASNKeyRecord>(result, records, oldPassword, newPassword, evenWhenEqual);
}

void KMCMS_UpdateKeypairsWithPasswd(VEXASNKeyPairRecordContainer& result,
                                    const VEXASNKeyPairRecordContainer& records, const char* oldPassword,
                                    const char* newPassword, bool evenWhenEqual) {
  VEXKM_TRACE_FUNCTION("KMCMS_UpdateKeypairsWithPasswd()");
  update<VEXASNKeyPairRecord>(result, records, oldPassword, newPassword, evenWhenEqual);
}
