// X.509 record classes: member registration, tags, OPTIONAL and DEFAULT.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "vexasnoid.h"
#include "vexasnx509.h"

using namespace VEXASNStatus;

namespace {
// [n] IMPLICIT: the member carries the context tag in place of its own.
void implicitTag(VEXASNObject& o, unsigned n) {
  // Class and number are both needed: number 1 in the universal class is BOOLEAN, while in the
  // context class it is just the member [1] of its record.
  o.set_class(VEXASNClass::CONTEXT);
  o.set_tag(n);
}
}  // namespace

VEXASNAlgorithmID::VEXASNAlgorithmID(VEXASNSecurityType s) : VEXASNSequence(s) {
  // Whether parameters appear depends on the algorithm: RSA identifiers usually carry NULL, while
  // ECDSA signature identifiers leave the field out.
  parameters.set_optional(true);
  // Members are registered in the order of the ASN.1 SEQUENCE, here and in the other records. DER
  // has no field names, so the order is part of the format and must not be changed.
  register_child(&algorithm);
  register_child(&parameters);
}
VEXASNAlgorithmID::~VEXASNAlgorithmID() = default;

VEXASNSubjectPublicKeyInfo::VEXASNSubjectPublicKeyInfo(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&algorithm);
  register_child(&subjectPublicKey);
}
VEXASNSubjectPublicKeyInfo::~VEXASNSubjectPublicKeyInfo() = default;

// ---- names --------------------------------------------------------------------

VEXASNDirectoryString::VEXASNDirectoryString(VEXASNSecurityType s) : VEXASNChoice(s) {
  // The alternatives are told apart by their universal tags, which differ for each string type. A
  // new one must bring a tag not yet used in this list.
  register_child(&teletexString);
  register_child(&printableString);
  register_child(&universalString);
  register_child(&utf8String);
  register_child(&bmpString);
  register_child(&ia5String);
  register_child(&visibleString);
  register_child(&numericString);
}
VEXASNDirectoryString::~VEXASNDirectoryString() = default;

const VEXASNCharString* VEXASNDirectoryString::get_string() const {
  // With nothing selected the cast of a null pointer gives null, so callers have to test the
  // result.
  return dynamic_cast<const VEXASNCharString*>(get_selected());
}

int VEXASNDirectoryString::get_value_UTF8(std::string& out) const {
  const VEXASNCharString* s = get_string();
  if (s == nullptr) return NO_VALUE;
  return s->get_value_UTF8(out);
}

VEXASNAVA::VEXASNAVA(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&type);
  register_child(&value);
}
VEXASNAVA::~VEXASNAVA() = default;

int VEXASNAVA::get_value_UTF8(VEXASNBuffer& out) const {
  // The value is kept as an open type because its syntax depends on the attribute type. It is read
  // as a directory string on demand, and a value of another syntax returns an error here.
  VEXASNDirectoryString ds;
  int rc = value.decode_into(ds);
  if (rc != 0) return rc;
  std::string s;
  rc = ds.get_value_UTF8(s);
  if (rc == 0) out.assign(s.data(), s.size());
  return rc;
}

int VEXASNAVA::get_value_IA5(VEXASNBuffer& out) const {
  VEXASNDirectoryString ds;
  int rc = value.decode_into(ds);
  if (rc != 0) return rc;
  // Takes the selected string itself, because the directory string offers UTF-8 output and the
  // ASCII check sits in the character string class.
  const VEXASNCharString* str = ds.get_string();
  if (str == nullptr) return NO_VALUE;
  return str->get_value_IA5(out);
}

int VEXASNAVA::set_value(const unsigned long* arcs, unsigned count, const char* utf8,
                         VEXASNStringKind kind) {
  if (utf8 == nullptr) return BAD_PARAMETER;
  // The text is converted before type is set, so text that does not fit the string kind leaves the
  // attribute as it was.
  VEXASNCharString str(kind);
  int rc = str.set_value_UTF8(utf8, std::strlen(utf8));
  if (rc != 0) return rc;
  rc = type.set_value(arcs, count);
  if (rc != 0) return rc;
  return value.set_value(str);
}

// Puts the attribute into a new RDN of its own at the end of the name. The attribute is first
// built outside the name, so bad arguments are reported before anything has been added.
int VEXASNx500Name::add_attribute(const unsigned long* arcs, unsigned count, const char* utf8,
                                  VEXASNStringKind kind) {
  VEXASNAVA ava;
  int rc = ava.set_value(arcs, count, utf8, kind);
  if (rc != 0) return rc;
  VEXASNRDN* rdn = add_child();
  if (rdn == nullptr) return REGISTRATION_FAILED;
  VEXASNAVA* e = rdn->add_child();
  VEXASNBuffer der;
  // The finished attribute is moved into the tree by writing its DER and reading it back into the
  // new child.
  rc = e != nullptr ? ava.write(der) : REGISTRATION_FAILED;
  if (rc == 0) {
    VEXASNCBuffer c(der);
    rc = e->read(c);
  }
  // Removes the RDN added above, so a failure does not leave an empty or partial one in the name.
  if (rc != 0) remove_child(get_child_count() - 1);
  return rc;
}

int VEXASNx500Name::get_attribute(const unsigned long* arcs, unsigned count,
                                  std::string& utf8) const {
  for (unsigned i = 0; i < get_child_count(); ++i) {
    const VEXASNRDN* rdn = get(i);
    for (unsigned j = 0; j < rdn->get_child_count(); ++j) {
      const VEXASNAVA* ava = rdn->get(j);
      // The first attribute with a matching type decides the result. If its value cannot be
      // converted, that error is returned and later matches are not tried.
      if (!ava->type.is_equal(arcs, count)) continue;
      VEXASNBuffer b;
      int rc = ava->get_value_UTF8(b);
      if (rc == 0) utf8 = b.str();
      return rc;
    }
  }
  return NO_VALUE;
}

namespace {
// Gives the short name used in output, or null for a type outside the table, which
// getRFC2253String then writes as a dotted number. The names are also found in kTypes when case is
// ignored, so the output can be parsed again.
const char* rfc2253Name(const VEXASNObjectID& t) {
  struct N {
    const unsigned long* arcs;
    unsigned n;
    const char* name;
  };
#define VEXASN_N(id, text) {VEXASNOID::VALUE_##id, static_cast<unsigned>(std::size(VEXASNOID::VALUE_##id)), text}
  static const N kNames[] = {
      VEXASN_N(CommonName, "CN"),          VEXASN_N(LocalityName, "L"),
      VEXASN_N(StateOrProvinceName, "ST"), VEXASN_N(OrganizationName, "O"),
      VEXASN_N(OrganizationalUnitName, "OU"), VEXASN_N(CountryName, "C"),
      VEXASN_N(StreetAddress, "STREET"),   VEXASN_N(DomainComponent, "DC"),
      VEXASN_N(UserID, "UID"),             VEXASN_N(EmailAddress, "emailAddress"),
      VEXASN_N(PostalCode, "postalCode"),  VEXASN_N(Title, "title"),
      VEXASN_N(SerialNumberAttr, "serialNumber")};
#undef VEXASN_N
  for (const N& n : kNames)
    if (t.is_equal(n.arcs, n.n)) return n.name;
  return nullptr;
}

void escape2253(const std::string& v, std::string& out) {
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' ||
                   c == ';' || (i == 0 && (c == '#' || c == ' ')) ||
                   (i + 1 == v.size() && c == ' ');
    if (special) out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      // Room for a backslash, two digits and the terminating zero; a line feed is written as \0A.
      char hex[4];
      std::snprintf(hex, sizeof hex, "\\%02X", static_cast<unsigned char>(c));
      out += hex;
      continue;
    }
    out += c;
  }
}
}  // namespace

std::string VEXASNx500Name::getRFC2253String(bool reverse, int) const {
  std::string out;
  const unsigned n = get_child_count();
  for (unsigned k = 0; k < n; ++k) {
    // The usual text form starts with the last RDN, so k = 0 takes index n - 1. With reverse set
    // the stored order is kept; setRFC2253String gives the flag the same meaning.
    const VEXASNRDN* rdn = get(reverse ? k : n - 1 - k);
    if (k > 0) out += ',';
    for (unsigned j = 0; j < rdn->get_child_count(); ++j) {
      const VEXASNAVA* ava = rdn->get(j);
      if (j > 0) out += '+';
      const char* name = rfc2253Name(ava->type);
      // An unknown type is written as its dotted number, and its value then takes the hex branch
      // below even if it is a readable string.
      out += name != nullptr ? std::string(name) : ava->type.to_string();
      out += '=';
      VEXASNBuffer b;
      if (name != nullptr && ava->get_value_UTF8(b) == 0) {
        escape2253(b.str(), out);
      } else {
        out += '#';
        // The hex form carries the complete DER of the value, so its string type survives the trip
        // through text.
        const VEXASNBuffer& der = ava->value.value();
        char hex[3];
        for (size_t i = 0; i < der.length(); ++i) {
          std::snprintf(hex, sizeof hex, "%02X", der[i]);
          out += hex;
        }
      }
    }
  }
  return out;
}

namespace {
// Maps a name accepted in text to its object identifier and to the string type in which the value
// is stored. Several names may share one identifier, as E, EMAIL and EMAILADDRESS do.
struct TypeName {
  const char* name;
  const unsigned long* arcs;
  unsigned n;
  VEXASNStringKind kind;
};
#define VEXASN_T(text, id, kind) \
  {text, VEXASNOID::VALUE_##id, static_cast<unsigned>(std::size(VEXASNOID::VALUE_##id)), VEXASNStringKind::kind}
const TypeName kTypes[] = {
    VEXASN_T("CN", CommonName, UTF8),          VEXASN_T("C", CountryName, PRINTABLE),
    VEXASN_T("L", LocalityName, UTF8),         VEXASN_T("ST", StateOrProvinceName, UTF8),
    VEXASN_T("O", OrganizationName, UTF8),     VEXASN_T("OU", OrganizationalUnitName, UTF8),
    VEXASN_T("STREET", StreetAddress, UTF8),   VEXASN_T("DC", DomainComponent, IA5),
    VEXASN_T("UID", UserID, UTF8),             VEXASN_T("EMAILADDRESS", EmailAddress, IA5),
    VEXASN_T("E", EmailAddress, IA5),          VEXASN_T("EMAIL", EmailAddress, IA5),
    VEXASN_T("POSTALCODE", PostalCode, UTF8),
    VEXASN_T("T", Title, UTF8),                VEXASN_T("TITLE", Title, UTF8),
    VEXASN_T("SERIALNUMBER", SerialNumberAttr, PRINTABLE)};
#undef VEXASN_T

// Returns -1 for anything but a hex digit, so parseValue uses it both as a test and as a
// conversion.
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One attribute value: escapes resolved; *hexDer set for the #hex form.
bool parseValue(const char*& p, const char* end, std::string& out, bool& hexDer) {
  // p is advanced past the value and on success stands at the end or at a separator, which the
  // caller inspects to see whether an RDN or the whole name is finished.
  out.clear();
  hexDer = false;
  while (p < end && *p == ' ') ++p;
  if (p < end && *p == '#') {
    hexDer = true;
    ++p;
    // Takes digits in pairs. An odd digit is left at p, where it is not a separator, so "#040"
    // fails at the return below.
    while (p + 1 < end && hexVal(p[0]) >= 0 && hexVal(p[1]) >= 0) {
      out += static_cast<char>(hexVal(p[0]) * 16 + hexVal(p[1]));
      p += 2;
    }
    while (p < end && *p == ' ') ++p;
    return !out.empty() && (p == end || *p == ',' || *p == '+' || *p == ';');
  }
  if (p < end && *p == '"') {
    ++p;
    while (p < end && *p != '"') {
      // Steps over the backslash so that the next character is taken literally; an escaped quote
      // therefore does not end the value.
      if (*p == '\\' && p + 1 < end) ++p;
      out += *p++;
    }
    // Reaching the end here means that the closing quote is missing.
    if (p == end) return false;
    ++p;
    while (p < end && *p == ' ') ++p;
    return p == end || *p == ',' || *p == '+' || *p == ';';
  }
  size_t keep = 0;  // length up to the last escaped or non-blank character
  while (p < end && *p != ',' && *p != '+' && *p != ';') {
    if (*p == '\\') {
      if (p + 1 >= end) return false;
      // Two hex digits after the backslash stand for one byte, so "\C3\A9" yields the UTF-8 bytes
      // of U+00E9. Otherwise the single following character is taken as it is.
      if (p + 2 < end && hexVal(p[1]) >= 0 && hexVal(p[2]) >= 0) {
        out += static_cast<char>(hexVal(p[1]) * 16 + hexVal(p[2]));
        p += 3;
      } else {
        out += p[1];
        p += 2;
      }
      keep = out.size();
      continue;
    }
    if (*p == '"' || *p == '<' || *p == '>') return false;  // must be escaped (RFC 4514)
    out += *p++;
    if (out.back() != ' ') keep = out.size();
  }
  out.resize(keep);
  return true;
}
}  // namespace

int VEXASNx500Name::setRFC2253String(const char* text, size_t len, bool reverse) {
  // The old name is dropped before parsing, and fail() empties it again, so after an error the
  // name is empty and not half filled.
  empty();
  if (text == nullptr) return BAD_PARAMETER;
  const char* p = text;
  const char* end = text + len;
  // RDNs are parsed into objects of their own first, because their final order is known after the
  // last one. Holding them by pointer lets the vector grow and be reversed without moving the
  // objects themselves.
  std::vector<std::unique_ptr<VEXASNRDN>> rdns;
  auto fail = [this]() {
    empty();
    return BAD_VALUE;
  };
  while (p < end && *p == ' ') ++p;
  if (p == end) return OK;  // the empty name
  auto rdn = std::make_unique<VEXASNRDN>();
  for (;;) {
    while (p < end && *p == ' ') ++p;
    const char* t = p;
    while (p < end && *p != '=') ++p;
    // A missing '=' or an empty type is an error. This also catches a trailing separator: after
    // "CN=a," the loop starts again with nothing left to read.
    if (p == end || p == t) return fail();
    std::string type(t, p);
    while (!type.empty() && type.back() == ' ') type.pop_back();
    ++p;
    VEXASNAVA* ava = rdn->add_child();
    if (ava == nullptr) return fail();
    const TypeName* known = nullptr;
    for (const TypeName& k : kTypes)
      if (strcasecmp(k.name, type.c_str()) == 0) known = &k;
    int rc;
    if (known != nullptr) {
      rc = ava->type.set_value(known->arcs, known->n);
    } else {
      if (type.size() > 4 && strncasecmp(type.c_str(), "OID.", 4) == 0) type.erase(0, 4);
      rc = ava->type.set_value(type.c_str());
    }
    if (rc != 0) return fail();
    // The string kind follows the type itself, however it was written.
    if (known == nullptr)
      for (const TypeName& k : kTypes)
        if (ava->type.is_equal(k.arcs, k.n)) {
          known = &k;
          break;
        }
    std::string value;
    bool hexDer;
    if (!parseValue(p, end, value, hexDer)) return fail();
    if (hexDer) {
      // The bytes from the #hex form are handed over as the value's encoding and do not pass
      // through a string type.
      rc = ava->value.set_value(value.data(), value.size());
    } else {
      VEXASNStringKind kind = known != nullptr ? known->kind : VEXASNStringKind::UTF8;
      VEXASNCharString str(kind);
      rc = str.set_value_UTF8(value);
      // Text outside the preferred set is stored as UTF8String instead. In "SERIALNUMBER=12*3" the
      // '*' is not a PrintableString character, so the fallback applies; malformed UTF-8 fails in
      // both.
      if (rc != 0 && kind != VEXASNStringKind::UTF8) {
        VEXASNUTF8String u;
        rc = u.set_value_UTF8(value);
        if (rc == 0) rc = ava->value.set_value(u);
      } else if (rc == 0) {
        rc = ava->value.set_value(str);
      }
    }
    if (rc != 0) return fail();
    if (p == end || *p == ',' || *p == ';') {
      // A comma or semicolon closes the RDN. After '+' the same rdn object is kept and the next
      // pass adds another attribute to it.
      rdns.push_back(std::move(rdn));
      if (p == end) break;
      ++p;
      rdn = std::make_unique<VEXASNRDN>();
    } else {
      ++p;  // '+': another value of the same RDN
    }
  }
  // RFC 2253 text names the last RDN first.
  if (!reverse) std::reverse(rdns.begin(), rdns.end());
  // Builds the real children by writing each parsed RDN and reading it back, now in the stored
  // order.
  for (auto& r : rdns) {
    VEXASNRDN* dst = add_child();
    if (dst == nullptr) return fail();
    VEXASNBuffer der;
    int rc = r->write(der);
    VEXASNCBuffer c(der);
    if (rc == 0) rc = dst->read(c);
    if (rc != 0) return fail();
  }
  return OK;
}

// ---- certificate ----------------------------------------------------------------

VEXASNValidity::VEXASNValidity(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&notBefore);
  register_child(&notAfter);
}
VEXASNValidity::~VEXASNValidity() = default;

VEXASNVersion::VEXASNVersion(VEXASNSecurityType s) : VEXASNExplicit<VEXASNInteger, 2, 0>(s) {
  // Version 1 is the DEFAULT, encoded as the integer 0, and DER leaves out a field that equals its
  // default.
  VEXASNInteger v1;
  v1.set_value(0L);
  inner.set_default_value(v1);
}

int VEXASNVersion::get_value(VEXASNx509VersionType& v) const {
  // A certificate without the field is a version 1 certificate, so absence is a valid answer and
  // not an error.
  if (!inner.is_present()) {
    v = VEXASN_X509_V1;
    return OK;
  }
  long l;
  int rc = inner.get_value(l);
  if (rc != 0) return rc;
  // The encoded number is one less than the version name: 0 to 2 stand for v1 to v3.
  if (l < 0 || l > 2) return BAD_VALUE;
  v = static_cast<VEXASNx509VersionType>(l);
  return OK;
}

int VEXASNVersion::set_value(VEXASNx509VersionType v) {
  if (v < VEXASN_X509_V1 || v > VEXASN_X509_V3) return BAD_PARAMETER;
  return inner.set_value(static_cast<long>(v));
}

VEXASNx509Extension::VEXASNx509Extension(VEXASNSecurityType s) : VEXASNSequence(s) {
  // DER omits a critical flag that is FALSE, so the default has to be known before an extension is
  // read or written.
  VEXASNBoolean no;
  no.set_value(false);
  critical.set_default_value(no);
  register_child(&extnID);
  register_child(&critical);
  register_child(&extnValue);
}
VEXASNx509Extension::~VEXASNx509Extension() = default;

bool VEXASNx509Extension::is_critical() const {
  // Starting from false covers the omitted flag, which means not critical.
  bool c = false;
  if (critical.is_present()) critical.get_value(c);
  return c;
}

// Returns the first entry with this identifier, or null. The pointer leads to the list's own
// entry, and VEXASNUtility changes extensions through it.
VEXASNx509Extension* VEXASNx509Extensions::find(const unsigned long* arcs, unsigned count) const {
  for (unsigned i = 0; i < get_child_count(); ++i)
    if (get(i)->extnID.is_equal(arcs, count)) return get(i);
  return nullptr;
}

VEXASNTBSCertificate::VEXASNTBSCertificate(VEXASNSecurityType s) : VEXASNSequence(s) {
  // The two unique identifiers are BIT STRINGs in X.509, so their own tags would be the same. The
  // context numbers show which one is present when the other is left out.
  implicitTag(issuerUniqueID, 1);
  issuerUniqueID.set_optional(true);
  implicitTag(subjectUniqueID, 2);
  subjectUniqueID.set_optional(true);
  // Extensions exist from version 3 on, so older certificates must be readable without them.
  extensions.set_optional(true);
  register_child(&version);
  register_child(&serialNumber);
  register_child(&signature);
  register_child(&issuer);
  register_child(&validity);
  register_child(&subject);
  register_child(&subjectPublicKeyInfo);
  register_child(&issuerUniqueID);
  register_child(&subjectUniqueID);
  register_child(&extensions);
}
VEXASNTBSCertificate::~VEXASNTBSCertificate() = default;

VEXASNx509Certificate::VEXASNx509Certificate(VEXASNSecurityType s) : VEXASNSequence(s) {
  // The signature covers the encoding of tbsCertificate, and signatureAlgorithm says how it was
  // made. The certificate list below has the same three-part form.
  register_child(&tbsCertificate);
  register_child(&signatureAlgorithm);
  register_child(&signature);
}
VEXASNx509Certificate::~VEXASNx509Certificate() = default;

// ---- CRL ----------------------------------------------------------------------

VEXASNRevokedCertificate::VEXASNRevokedCertificate(VEXASNSecurityType s) : VEXASNSequence(s) {
  // Entry extensions came with version 2 of the CRL format, so an entry may end after its date.
  crlEntryExtensions.set_optional(true);
  register_child(&userCertificate);
  register_child(&revocationDate);
  register_child(&crlEntryExtensions);
}
VEXASNRevokedCertificate::~VEXASNRevokedCertificate() = default;

VEXASNTBSCertList::VEXASNTBSCertList(VEXASNSecurityType s) : VEXASNSequence(s) {
  // Unlike in a certificate the version has no default here: an absent field means version 1, and
  // version 2 is written out.
  version.set_optional(true);
  nextUpdate.set_optional(true);
  revokedCertificates.set_optional(true);
  // Limits the open value to a SEQUENCE. The list is optional and, when it is absent, the next
  // element is the context-tagged crlExtensions, which must be left for its own member.
  revokedCertificates.set_accepted_tag(VEXASNClass::UNIVERSAL, VEXASNTag::SEQUENCE);
  crlExtensions.set_optional(true);
  register_child(&version);
  register_child(&signature);
  register_child(&issuer);
  register_child(&thisUpdate);
  register_child(&nextUpdate);
  register_child(&revokedCertificates);
  register_child(&crlExtensions);
}
VEXASNTBSCertList::~VEXASNTBSCertList() = default;

VEXASNCertificateList::VEXASNCertificateList(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&tbsCertList);
  register_child(&signatureAlgorithm);
  register_child(&signature);
}
VEXASNCertificateList::~VEXASNCertificateList() = default;

// The revoked entries stay undecoded in the CRL until they are asked for here. A CRL that revokes
// nothing leaves the field out, so that case empties the caller's list and is not an error.
int VEXASNCertificateList::get_revoked(VEXASNRevokedCertificates& list) const {
  if (!tbsCertList.revokedCertificates.is_present()) return list.empty();
  return tbsCertList.revokedCertificates.decode_into(list);
}

// ---- general names --------------------------------------------------------------

VEXASNOtherName::VEXASNOtherName(VEXASNSecurityType s) : VEXASNSequence(s) {
  register_child(&typeId);
  register_child(&value);
}
VEXASNOtherName::~VEXASNOtherName() = default;

VEXASNEDIPartyName::VEXASNEDIPartyName(VEXASNSecurityType s) : VEXASNSequence(s) {
  // nameAssigner may be missing, so the context numbers 0 and 1 are what tells it from partyName.
  implicitTag(nameAssigner, 0);
  nameAssigner.set_optional(true);
  implicitTag(partyName, 1);
  register_child(&nameAssigner);
  register_child(&partyName);
}
VEXASNEDIPartyName::~VEXASNEDIPartyName() = default;

VEXASNGeneralName::VEXASNGeneralName(VEXASNSecurityType s) : VEXASNChoice(s) {
  // Several alternatives share a base type: rfc822Name, dNSName and uniformResourceIdentifier are
  // IA5 strings in X.509, and the context number alone separates them. directoryName gets no tag
  // here, because a Name is itself a CHOICE and ASN.1 does not allow IMPLICIT tags on a CHOICE.
  implicitTag(otherName, 0);
  implicitTag(rfc822Name, 1);
  implicitTag(dNSName, 2);
  implicitTag(ediPartyName, 5);
  implicitTag(uniformResourceIdentifier, 6);
  implicitTag(iPAddress, 7);
  implicitTag(registeredID, 8);
  register_child(&otherName);
  register_child(&rfc822Name);
  register_child(&dNSName);
  register_child(&directoryName);
  register_child(&ediPartyName);
  register_child(&uniformResourceIdentifier);
  register_child(&iPAddress);
  register_child(&registeredID);
  // Registered after the typed alternatives; read() below falls back to it for an EDIPartyName
  // that its typed member cannot take.
  register_child(&raw);
}
VEXASNGeneralName::~VEXASNGeneralName() = default;

// Handles context tag 5 itself and leaves other input, including empty input, to the base class.
int VEXASNGeneralName::read(VEXASNCBuffer& in) {
  if (in.remaining() == 0) return VEXASNChoice::read(in);
  VEXASNHeader h;
  int rc = parse_header(in, h);
  if (rc != 0) return rc;
  if (h.cls != VEXASNClass::CONTEXT || h.tag != 5) return VEXASNChoice::read(in);
  // EDIPartyName: the single-string form when it fits, else kept raw.
  invalidate_encoding();
  // A second cursor is used for the attempt, so a failed read leaves in at the start of the
  // element for raw. On success in is moved forward to where trial stopped.
  VEXASNCBuffer trial(in);
  if (ediPartyName.read(trial) == 0) {
    selected_ = EDI_PARTY_NAME;
    in = trial;
  } else {
    // Clears what the failed attempt may have left in the typed member before raw takes the whole
    // element.
    ediPartyName.empty();
    rc = raw.read(in);
    if (rc != 0) return rc;
    selected_ = RAW;
  }
  // The base class read is bypassed on this path, so the state has to be set here, and the parent
  // is told that its content has changed.
  value_valid_ = true;
  encoding_valid_ = true;
  if (parent_ != nullptr) parent_->check_valid(false);
  return OK;
}

// ---- extension values ---------------------------------------------------------

VEXASNXAuthorityKeyID::VEXASNXAuthorityKeyID(VEXASNSecurityType s) : VEXASNSequence(s) {
  implicitTag(keyIdentifier, 0);
  // The three fields are optional and found by number, so a key identifier alone, the most common
  // form, can be read.
  keyIdentifier.set_optional(true);
  implicitTag(authorityCertIssuer, 1);
  authorityCertIssuer.set_optional(true);
  implicitTag(authorityCertSerialNumber, 2);
  authorityCertSerialNumber.set_optional(true);
  register_child(&keyIdentifier);
  register_child(&authorityCertIssuer);
  register_child(&authorityCertSerialNumber);
}
VEXASNXAuthorityKeyID::~VEXASNXAuthorityKeyID() = default;

VEXASNXBasicConstraints::VEXASNXBasicConstraints(VEXASNSecurityType s) : VEXASNSequence(s) {
  VEXASNBoolean no;
  no.set_value(false);
  // An end-entity certificate may thus carry an empty SEQUENCE, 30 00, which means that cA is
  // FALSE.
  cA.set_default_value(no);
  // No path length means no limit, which differs from 0; test for presence before using the
  // number.
  pathLenConstraint.set_optional(true);
  register_child(&cA);
  register_child(&pathLenConstraint);
}
VEXASNXBasicConstraints::~VEXASNXBasicConstraints() = default;

VEXASNGeneralSubtree::VEXASNGeneralSubtree(VEXASNSecurityType s) : VEXASNSequence(s) {
  implicitTag(minimum, 0);
  VEXASNInteger zero;
  zero.set_value(0L);
  // The default carries the same [0] tag as the member, so both have the encoding 80 01 00 for
  // zero and not 02 01 00.
  implicitTag(zero, 0);
  minimum.set_default_value(zero);
  implicitTag(maximum, 1);
  // An absent maximum means that the subtree has no upper bound, so it has no default value.
  maximum.set_optional(true);
  register_child(&base);
  register_child(&minimum);
  register_child(&maximum);
}
VEXASNGeneralSubtree::~VEXASNGeneralSubtree() = default;

VEXASNXNameConstraints::VEXASNXNameConstraints(VEXASNSecurityType s) : VEXASNSequence(s) {
  // Both lists have the same type, so the number alone separates permitted from excluded names.
  // Swapping 0 and 1 would still encode without an error but reverse the meaning.
  implicitTag(permittedSubtrees, 0);
  permittedSubtrees.set_optional(true);
  implicitTag(excludedSubtrees, 1);
  excludedSubtrees.set_optional(true);
  register_child(&permittedSubtrees);
  register_child(&excludedSubtrees);
}
VEXASNXNameConstraints::~VEXASNXNameConstraints() = default;

VEXASNDistributionPointName::VEXASNDistributionPointName(VEXASNSecurityType s) : VEXASNChoice(s) {
  // The full name is a list of general names, while the other form is a single RDN to be added to
  // the name of the CRL issuer.
  implicitTag(fullName, 0);
  implicitTag(nameRelativeToCRLIssuer, 1);
  register_child(&fullName);
  register_child(&nameRelativeToCRLIssuer);
}
VEXASNDistributionPointName::~VEXASNDistributionPointName() = default;

VEXASNDistributionPoint::VEXASNDistributionPoint(VEXASNSecurityType s) : VEXASNSequence(s) {
  // Any of the three fields may be missing. Tags are set here for reasons and cRLIssuer alone,
  // since the distribution point name is a CHOICE and cannot be tagged implicitly.
  distributionPoint.set_optional(true);
  implicitTag(reasons, 1);
  reasons.set_optional(true);
  implicitTag(cRLIssuer, 2);
  cRLIssuer.set_optional(true);
  register_child(&distributionPoint);
  register_child(&reasons);
  register_child(&cRLIssuer);
}
VEXASNDistributionPoint::~VEXASNDistributionPoint() = default;

VEXASNAccessDescription::VEXASNAccessDescription(VEXASNSecurityType s) : VEXASNSequence(s) {
  // accessMethod says what is found at accessLocation, for example an OCSP responder or the
  // issuer's certificate.
  register_child(&accessMethod);
  register_child(&accessLocation);
}
VEXASNAccessDescription::~VEXASNAccessDescription() = default;

VEXASNPolicyInformation::VEXASNPolicyInformation(VEXASNSecurityType s) : VEXASNSequence(s) {
  policyQualifiers.set_optional(true);
  // The qualifiers are kept as an open value, limited to a SEQUENCE, since their syntax depends on
  // the identifier inside each one.
  policyQualifiers.set_accepted_tag(VEXASNClass::UNIVERSAL, VEXASNTag::SEQUENCE);
  register_child(&policyIdentifier);
  register_child(&policyQualifiers);
}
VEXASNPolicyInformation::~VEXASNPolicyInformation() = default;
