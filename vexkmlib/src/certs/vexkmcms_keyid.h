// Key identifiers of issued certificates: the subject key identifier
// computed from a public key, and the authority key identifier that names
// the issuer's (RFC 5280 sections 4.2.1.1 and 4.2.1.2). All throw for the
// caller's KMCMS_* frame.
#pragma once
#include "vexasnx509.h"
#include "vexkryfactory.h"

// The subjectKeyIdentifier value of the list into keyId; VEXException
// VEXErr::SHARED_POINTER ("SKID not found") when the list has none.
void getSkid(const VEXASNx509Extensions& extensions, VEXASNOctetString& keyId);
// Adds the subject key identifier of the public key (SHA-1 of its bits),
// not critical; an identifier already in the list stays unless replace.
void setSkid(const VEXASNSubjectPublicKeyInfo& publicKeyInfo, VEXASNx509Extensions& extensions,
             bool replace, const VEXKRYCompositeAlgorithmFactory& factory);
// Sets the keyIdentifier of the list's authorityKeyIdentifier (added, not
// critical, when there is none; the other fields of one already there stay).
void setAkid(const VEXASNOctetString& keyId, VEXASNx509Extensions& extensions);
// The same with the issuer certificate's subject key identifier; an issuer
// without one adds nothing (and is no error).
void setAkid(const VEXASNx509Certificate& issuer, VEXASNx509Extensions& extensions);
