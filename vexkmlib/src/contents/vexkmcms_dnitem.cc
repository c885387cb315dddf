// DN items from X.500 names: one text per attribute type, the whole name as
// RFC 2253 text, and its DER.
#include <cstring>

#include "vexasnoid.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_fill.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

using DNHolder = vexkm::RecordHolder<VEXKM_DNItem, VEXKM_FreeDNItem>;

// The arc count N is deduced from the array, so it cannot disagree with the arcs passed. An
// attribute that is absent or has only an empty value leaves the field untouched.
template <size_t N>
void takeAttribute(char*& field, const VEXASNx500Name& name, const unsigned long (&arcs)[N]) {
  std::string text;
  KMCMS_GetDNString(text, name, arcs, static_cast<unsigned>(N), false);
  if (!text.empty()) vexkm::setRecordText(field, text);
}
}  // namespace

void KMCMS_GetAsString(std::string& out, const VEXASNDirectoryString& value, bool firstOnly) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetAsString()");
  // Cleared first, so the early returns below give an empty text and never a leftover one.
  out.clear();
  const VEXASNCharString* s = value.get_string();
  if (s == nullptr) return;
  const VEXASNStringKind kind = s->kind();
  if (firstOnly) {
    // Any other kind leaves the text empty, which KMCMS_GetDNString takes as a sign to keep
    // looking.
    if (kind == VEXASNStringKind::PRINTABLE) VEXASNUtility::check(s->get_value_UTF8(out), kSrc, __LINE__);
    return;
  }
  switch (kind) {
    case VEXASNStringKind::UTF8:
    case VEXASNStringKind::PRINTABLE:
    case VEXASNStringKind::T61:
    case VEXASNStringKind::IA5:
      VEXASNUtility::check(s->get_value_UTF8(out), kSrc, __LINE__);
      return;
    default: {
      // Other string kinds are shown as the hex of their DER, so the field
      // still identifies the value exactly.
      VEXBuffer der = VEXASNUtility::getDEREncoding(*s);
      // The DER includes tag and length: a BMPString "A" is the bytes 1E 02 00 41, so values of
      // different kinds stay distinct.
      out = vexkm::hexText(der.data(), der.length());
      return;
    }
  }
}

void KMCMS_GetDNString(std::string& result, const VEXASNx500Name& name, const unsigned long* arcs,
                       unsigned arcCount, bool firstOnly) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetDNString()");
  result.clear();
  // Tells the first value from later ones, which lastRdn cannot do because 0 is also a real index.
  // With OU=A in RDN 0 and OU=B+OU=C in RDN 2 the result is "A, B + C".
  bool any = false;
  unsigned lastRdn = 0;
  for (unsigned i = 0; i < name.size(); ++i) {
    const VEXASNRDN* rdn = name.get(i);
    for (unsigned j = 0; j < rdn->size(); ++j) {
      const VEXASNAVA* ava = rdn->get(j);
      if (!ava->type.is_equal(arcs, arcCount)) continue;
      VEXASNDirectoryString ds;
      // Only values of the requested type are decoded, so an undecodable value of another type
      // does not disturb this lookup.
      VEXASNUtility::check(ava->value.decode_into(ds), kSrc, __LINE__);
      std::string text;
      KMCMS_GetAsString(text, ds, firstOnly);
      if (firstOnly) {
        if (!text.empty()) {
          result = text;
          return;
        }
        continue;
      }
      // Values are joined as they are; a value holding ", " or " + " cannot
      // be told from two values here (the RFC 2253 text can).
      if (any) result += lastRdn == i ? " + " : ", ";
      result += text;
      // Set even for an empty text, so a following value still gets its separator.
      any = true;
      lastRdn = i;
    }
  }
}

// Puts the addition on a new line after the existing text, or starts the text with it. The text
// must be null or come from the vex_ allocator, since it may be reallocated here.
void KMCMS_AppendString(char** text, const char* addition) {
  VEXKM_TRACE_FUNCTION("KMCMS_AppendString()");
  if (text == nullptr || addition == nullptr) return;
  if (*text == nullptr) {
    *text = vex_strdup(addition, nullptr);
    if (*text == nullptr) throw std::bad_alloc();
    return;
  }
  size_t a = std::strlen(*text), b = std::strlen(addition);
  // Room for the old text, a newline, the addition and the terminator: "ab" plus "cde" needs
  // 2+1+3+1 = 7 bytes.
  auto* grown = static_cast<char*>(vex_realloc(*text, a + 1 + b + 1, nullptr));
  if (grown == nullptr) throw std::bad_alloc();
  grown[a] = '\n';
  // Copying b + 1 bytes brings the addition's terminator along.
  std::memcpy(grown + a + 1, addition, b + 1);
  *text = grown;
}

VEXKM_DNItem* KMCMS_GetDNFromAsnName(const VEXASNx500Name& name) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetDNFromAsnName()");
  DNHolder item;
  // The DER covers the whole name, so attributes without a field of their own, such as a title,
  // are still kept.
  vexkm::setRecordDer(item->der, item->derLength, name);
  takeAttribute(item->commonName, name, VEXASNOID::VALUE_CommonName);
  takeAttribute(item->countryName, name, VEXASNOID::VALUE_CountryName);
  takeAttribute(item->localityName, name, VEXASNOID::VALUE_LocalityName);
  takeAttribute(item->stateName, name, VEXASNOID::VALUE_StateOrProvinceName);
  takeAttribute(item->postalCode, name, VEXASNOID::VALUE_PostalCode);
  takeAttribute(item->emailAddress, name, VEXASNOID::VALUE_EmailAddress);
  takeAttribute(item->domainComponent, name, VEXASNOID::VALUE_DomainComponent);
  takeAttribute(item->orgName, name, VEXASNOID::VALUE_OrganizationName);
  takeAttribute(item->orgUnitName, name, VEXASNOID::VALUE_OrganizationalUnitName);
  vexkm::setRecordText(item->dnString, VEXASNUtility::getRFC2253String(name, false, 5));
  // Ownership passes to the caller only here; until then the holder frees the item if a step
  // throws.
  return item.release();
}
