// The crypto layer's view of a token: its private keys as external keys of
// VEXKRYKey, and the provider implementation that a token's own algorithm
// factory attaches first. That implementation signs with token keys on the
// token (C_Sign; the key bytes never leave it) and verifies with their public
// halves; it serves nothing else, so key generation, digests, random data and
// operations on software keys go on to the providers attached after it.
#pragma once
#include <memory>
#include <string>

#include "vexkryattachinfo.h"
#include "vexkryimpl.h"
#include "vexkrykey.h"
#include "vexslotdatastore.h"

// A private key on a token. It keeps the session it was read through (and so
// the login and the loaded module) for as long as it lives.
class VEXPKCS11TokenKey : public VEXKRYExternalKey {
 public:
  VEXPKCS11TokenKey(std::shared_ptr<const VEXSlotSession> session, std::string modulePath,
                    unsigned long slotId, VEXTokenPrivateKey key, VEXBuffer publicKeyInfo);

  VEXKRYKeyAlgorithm algorithm() const override;
  unsigned keySizeInBits() const override { return bits_; }
  bool isPrivate() const override { return true; }
  VEXBuffer subjectPublicKeyInfo() const override { return publicKeyInfo_; }

  const VEXTokenPrivateKey& tokenKey() const { return key_; }
  const VEXSlotSession& session() const { return *session_; }
  const std::string& modulePath() const { return modulePath_; }
  unsigned long slotId() const { return slotId_; }

 private:
  std::shared_ptr<const VEXSlotSession> session_;
  std::string modulePath_;
  unsigned long slotId_;
  VEXTokenPrivateKey key_;
  VEXBuffer publicKeyInfo_;
  unsigned bits_ = 0;
};

class VEXPKCS11AlgorithmImpl : public VEXKRYAlgorithmImpl {
 public:
  // The descriptor names the token (module and slot) whose keys this serves.
  explicit VEXPKCS11AlgorithmImpl(const VEXKRYAttachInfo::PKCS11& info);

  const char* getName() const override { return name_.c_str(); }
  bool isFIPS() const override { return fips_; }
  // Signing and verification with a key of the token the descriptor names.
  bool serves(Operation op, const VEXKRYKey* key) const override;

  // PKCS#1 v1.5 (RSA keys) or ECDSA (EC keys) with SHA-1 or a SHA-2 digest;
  // any other scheme (RSASSA-PSS, other digests, a scheme of another key
  // algorithm) is refused with VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM.
  VEXBuffer sign(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme,
                 const VEXBuffer& data) const override;
  bool verify(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme, const VEXBuffer& data,
              const VEXBuffer& signature) const override;

  const VEXKRYAttachInfo::PKCS11& attachInfo() const { return info_; }

 private:
  const VEXPKCS11TokenKey& tokenKeyOf(const VEXKRYKey& key) const;

  VEXKRYAttachInfo::PKCS11 info_;
  std::string name_;
  bool fips_;
};
