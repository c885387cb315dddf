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
  // A new validator of method (owned by the caller) whose snapshot is this
  // one's with one more certificate to build chains from, sharing the
  // decoded anchors, certificates and CRLs instead of reading and decoding
  // method's sources again: method must name this validator's sources with
  // that certificate added to the chain sources and nothing else changed.
  // Issuers are looked for among the chain certificates in order, so the
  // place of the certificate matters only beside another one of the same
  // subject name: null when a chain certificate has that subject, when
  // certificateDer does not decode, when method's kind or library context
  // differs, or when the validator asks sources by name at each validation.
  // The default is null (never sure).
  virtual VEXValidator* extendedBy(const VEXVALMethod& method, const VEXBuffer& certificateDer);
  // Why the last validation on this validator failed (empty after a success).
  virtual std::string getErrorText() const = 0;
  virtual VEXVALMethod::Kind kind() const = 0;
};
