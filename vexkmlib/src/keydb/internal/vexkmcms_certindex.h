// The name index values of a certificate item, taken from its DER: the
// subject name DER and the issuer name with the serial number as an
// IssuerAndSerialNumber SEQUENCE. Chains find their issuers by these.
#pragma once
#include "vexstoreitem.h"

// Fills the item's subject and issuerSerial index values from its
// certificate; leaves them as they are when the DER is not a certificate.
void KMCMS_SetCertItemIndex(VEXCertItem& item);
