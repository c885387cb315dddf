// Whether a certificate names itself as issuer, and whether it is
// self-signed, for code that sorts many stored certificates (the anchors of
// a validation manager) or tests one.
#pragma once
#include "vexbuffer.h"

// Subject and issuer are the same name, as OpenSSL's X509_NAME_cmp judges
// it. DER that does not decode: false.
bool KMCMS_IsSelfIssued(const VEXBuffer& certificateDer);
// Self-issued and its own key verifies its signature (X509_self_signed).
// DER that does not decode: false.
bool KMCMS_IsSelfSigned(const VEXBuffer& certificateDer);
