// The ASN.1 DER codec of the companion library: one include for all of it.
//
//  vexasnstatus.h     status numbers 0x04E8xxxx
//  vexasnbuffer.h     VEXASNBuffer (owned bytes), VEXASNCBuffer (read cursor)
//  vexasnobject.h     VEXASNObject: read/write, OPTIONAL/DEFAULT, tags, cache
//  vexasncomposite.h  VEXASNComposite, VEXASNSequence, VEXASNSorted, VEXASNSet, VEXASNChoice
//  vexasnprimitives.h INTEGER, BOOLEAN, NULL, OCTET/BIT STRING, named bits, ANY, OID
//  vexasnstrings.h    UTF8/Printable/IA5/Visible/T61/BMP/Universal/Numeric strings
//  vexasntime.h       UTCTime, GeneralizedTime, VEXASNTime, VEXASNPelorTime
//  vexasntemplates.h  SEQUENCE OF, SET OF, [n] EXPLICIT/IMPLICIT, containers
//  vexasnoid.h        VEXASNOID constants and names
//  vexasnx509.h       names, certificates, CRLs, extensions, general names
//  vexasnpkcs.h       PKCS#10, PKCS#8, attributes, algorithm parameters
//  vexasnpkcs7.h      PKCS#7 messages
//  vexasnkeydb.h      key, key-pair and CRL records, labels, containers
//  vexasnutility.h    VEXASNUtility (DER copy, strings, extensions)
#pragma once
#include "vexasnbuffer.h"
#include "vexasncomposite.h"
#include "vexasnkeydb.h"
#include "vexasnobject.h"
#include "vexasnoid.h"
#include "vexasnpkcs.h"
#include "vexasnpkcs7.h"
#include "vexasnprimitives.h"
#include "vexasnstatus.h"
#include "vexasnstrings.h"
#include "vexasntemplates.h"
#include "vexasntime.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
