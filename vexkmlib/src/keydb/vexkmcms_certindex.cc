#include "vexkmcms_certindex.h"

#include "vexasnutility.h"
#include "vexasnx509.h"

void KMCMS_SetCertItemIndex(VEXCertItem& item) {
  const VEXBuffer& der = item.getCertificateDER();
  if (der.empty()) return;
  VEXASNx509Certificate cert;
  // The store decides about bytes it cannot index.
  if (VEXASNUtility::decode(VEXASNCBuffer(der), cert) != 0) return;
  VEXStoreItemIndex& ix = item.getIndex();
  ix.subject = VEXASNUtility::getDEREncoding(cert.tbsCertificate.subject);
  VEXASNIssuerAndSerialNumber issuerSerial;
  VEXASNUtility::getIssuerAndSerialNumber(cert, issuerSerial);
  ix.issuerSerial = VEXASNUtility::getDEREncoding(issuerSerial);
}
