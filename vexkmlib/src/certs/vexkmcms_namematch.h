// Whether two X.500 names are the same name, as chain building and the
// self-signed test need it.
#pragma once
#include "vexasnx509.h"

// Byte-equal DER matches at once; otherwise the two names are compared the
// way RFC 5280 name chaining does (OpenSSL's canonical form: string types,
// letter case and runs of spaces do not matter), so that an issuer written
// as PrintableString still finds a subject written as UTF8String. A name
// that OpenSSL cannot read matches nothing but its own bytes.
bool KMCMS_NamesMatch(const VEXASNx500Name& a, const VEXASNx500Name& b);
