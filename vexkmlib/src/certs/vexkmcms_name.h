// X.500 names built from DN items: the subject of new requests and
// certificates and the issuer of self-issued ones.
#pragma once
#include "vexasnx509.h"
#include "vexkm.h"

// Fills name (replacing what it held) from the DN item's RFC 2253 text and
// then re-encodes every value with the string type RFC 5280 asks for:
// PrintableString when the characters allow it (always for C), IA5String for
// e-mail addresses and domain components, UTF8String otherwise. A DN item
// code (for instance VEXKM_ERR_INVALID_DN_INPUT for an all-blank item) is thrown as
// an int; the companion's exceptions for text it cannot read propagate.
void KMCMS_BuildName(const VEXKM_DNItem* dnItem, VEXASNx500Name& name);

// The re-encoding pass over every RDN of name. useUTF8 says the values are
// read back as UTF-8 (else as ASCII); utf8Checked that the whole text passed
// the checked UTF-8 setter. A value that cannot be re-encoded keeps the form
// the reader gave it. Returns 0.
int fixName(VEXASNx500Name& name, bool useUTF8, bool utf8Checked);
int fix_rdn(VEXASNRDN& rdn, bool useUTF8, bool utf8Checked);
// Re-encodes one value; 0 or the companion's code (the value is unchanged
// then).
int set_ava_value_type(VEXASNAVA& ava, bool useUTF8, bool utf8Checked);
