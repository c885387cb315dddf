// The validation statuses of the validators: OpenSSL's verification reasons
// (X509_V_ERR_*) as validation numbers of the 575xxx group (vexerrors.h).
// The table is documented in vex8cms/doc/validation.md.
#pragma once

namespace VEXValStatus {
// 0 for X509_V_OK; a reason without a row of its own gives
// VEXErr::VALIDATION_GENERAL.
long fromX509Error(int x509Error);
}  // namespace VEXValStatus
