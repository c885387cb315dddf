// Descriptors of the crypto providers a VEXKRYCompositeAlgorithmFactory can be
// given. SOFTWARE, OXA and BSAFE all run on OpenSSL's default provider here
// (the legacy provider is loaded on demand to read old algorithms); they
// differ in name and in FIPS policy. PKCS11 names a token whose layer may
// supply its own implementation of operations on token keys.
#pragma once
#include <memory>
#include <string>

class VEXKRYAlgorithmImpl;

class VEXKRYAttachInfo {
 public:
  enum class Kind { Software, OXA, BSAFE, PKCS11 };

  class SOFTWARE;
  class OXA;
  class BSAFE;
  class PKCS11;

  virtual ~VEXKRYAttachInfo() = default;
  VEXKRYAttachInfo(const VEXKRYAttachInfo&) = default;
  VEXKRYAttachInfo& operator=(const VEXKRYAttachInfo&) = default;

  Kind kind() const { return kind_; }
  // FIPS mode: only FIPS-approved algorithms and key sizes are served.
  bool fipsMode() const { return fipsMode_; }
  // Provider name as the trace shows it ("SOFTWARE", "OXA", ...).
  const char* name() const;

  // PKCS11 only.
  const std::string& modulePath() const { return modulePath_; }
  const std::string& tokenLabel() const { return tokenLabel_; }
  unsigned long slotId() const { return slotId_; }
  const std::shared_ptr<VEXKRYAlgorithmImpl>& tokenImpl() const { return tokenImpl_; }

 protected:
  VEXKRYAttachInfo(Kind kind, bool fips) : kind_(kind), fipsMode_(fips) {}

  Kind kind_;
  bool fipsMode_;
  std::string modulePath_;
  std::string tokenLabel_;
  unsigned long slotId_ = 0;
  std::shared_ptr<VEXKRYAlgorithmImpl> tokenImpl_;
};

// The built-in software provider. The first flag asks for FIPS policy; the
// further arguments (hardware acceleration and tuning switches of the
// original provider) have no effect on OpenSSL and are accepted for the
// callers' sake.
class VEXKRYAttachInfo::SOFTWARE : public VEXKRYAttachInfo {
 public:
  explicit SOFTWARE(bool fips = false, bool = false, bool = false, bool = false, int = 0,
                    int = 0, int = 0)
      : VEXKRYAttachInfo(Kind::Software, fips) {}
};

// The maker's own crypto library. softwareFIPS: FIPS mode was chosen through
// the software provider choice (kept for the trace); fips: FIPS policy.
class VEXKRYAttachInfo::OXA : public VEXKRYAttachInfo {
 public:
  explicit OXA(bool softwareFIPS = false, bool fips = false, bool = false, int = 0,
               const char* = nullptr)
      : VEXKRYAttachInfo(Kind::OXA, fips), softwareFIPS_(softwareFIPS) {}
  bool softwareFIPS() const { return softwareFIPS_; }

 private:
  bool softwareFIPS_;
};

// RSA BSAFE. Never in FIPS mode.
class VEXKRYAttachInfo::BSAFE : public VEXKRYAttachInfo {
 public:
  explicit BSAFE(bool = false) : VEXKRYAttachInfo(Kind::BSAFE, false) {}
};

// A cryptographic token: the module (the vendor's library, by the path the
// caller named) and the slot whose token the operations go to. The token
// store keeps the descriptor it was opened with, and the token's own factory
// is built from it. impl, when given, serves the operations on keys that live
// on the token; everything else goes to the providers attached after it.
class VEXKRYAttachInfo::PKCS11 : public VEXKRYAttachInfo {
 public:
  PKCS11(std::string modulePath, std::string tokenLabel, unsigned long slotId = 0,
         std::shared_ptr<VEXKRYAlgorithmImpl> impl = nullptr, bool fips = false)
      : VEXKRYAttachInfo(Kind::PKCS11, fips) {
    modulePath_ = std::move(modulePath);
    tokenLabel_ = std::move(tokenLabel);
    slotId_ = slotId;
    tokenImpl_ = std::move(impl);
  }
  void setSlotId(unsigned long slotId) { slotId_ = slotId; }
  void setTokenImpl(std::shared_ptr<VEXKRYAlgorithmImpl> impl) { tokenImpl_ = std::move(impl); }
};
