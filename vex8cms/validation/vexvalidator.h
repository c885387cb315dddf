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
  // Why the last validation on this validator failed (empty after a success).
  virtual std::string getErrorText() const = 0;
  virtual VEXVALMethod::Kind kind() const = 0;
};
