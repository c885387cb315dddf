// A certificate validator made from a validation method. It answers a status
// for one certificate: 0 when valid, else a validation number of the 575xxx
// group (vexerrors.h; the map from OpenSSL's reasons is in vexvalstatus.h).
//
// The validator reads its sources once, at its first validation, and keeps
// the decoded anchors, certificates and CRLs for every later one: a
// validator is a snapshot, rebuilt by whoever sees the sources change.
// validate may run on several threads at once.
#pragma once
#include <string>
#include <vector>

#include "vexbuffer.h"
#include "vexvalmethod.h"

typedef struct x509_st X509;
typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;

// The certificate of one validation as OpenSSL decoded it, handed from
// validator to validator: decoding the public key goes through OpenSSL's
// provider decoders and costs about as much as a verification, so a manager
// decodes once per validation, not once per validator. Owned by whoever runs
// the validation; a validator that decodes in another library context
// decodes for itself.
struct VEXValDecoded {
  VEXValDecoded() = default;
  ~VEXValDecoded();
  VEXValDecoded(const VEXValDecoded&) = delete;
  VEXValDecoded& operator=(const VEXValDecoded&) = delete;
  OSSL_LIB_CTX* context = nullptr;
  X509* certificate = nullptr;  // one reference, freed with the holder
};

class VEXValidator {
 public:
  // A new validator owned by the caller.
  static VEXValidator* create(const VEXVALMethod& method);

  virtual ~VEXValidator();
  // certificateDer: the certificate to validate. chain: further
  // certificates (DER) to build the path from, or null; they are never
  // trust anchors. A certificate that cannot be decoded gives
  // VEXErr::VALIDATION_ASN.
  virtual int validate(const VEXBuffer& certificateDer, const std::vector<VEXBuffer>* chain) = 0;
  // The same, taking the decoded certificate from decoded when it was made
  // in this validator's library context and leaving its own decoding there
  // when decoded is empty. The default decodes for itself.
  virtual int validate(const VEXBuffer& certificateDer, const std::vector<VEXBuffer>* chain,
                       VEXValDecoded& decoded);
  // Why the last validation on this validator failed (empty after a success).
  virtual std::string getErrorText() const = 0;
  virtual VEXVALMethod::Kind kind() const = 0;
};
