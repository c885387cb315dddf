// General names and distinguished names from text, and the extension
// descriptors of the value notation.
#include <cstring>
#include <string>

#include "vexasnbuilder.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexutility_text.h"

namespace {
constexpr const char* kSrc = "testutils/src/vexasnbuilder";

void checkASN(int status, int line) {
  if (status != 0) throw VEXASNException(kSrc, line, status);
}

// The value's characters before its first NUL.
std::string cText(const VEXASNCBuffer& v) {
  const char* p = reinterpret_cast<const char*>(v.data());
  size_t n = 0;
  while (n < v.length() && p[n] != '\0') ++n;
  return std::string(p, n);
}

// Converts string bytes of one code set to UTF-8 through a string object of
// that kind, so that the target setter checks its own code set.
template <class S>
std::string viaKind(const VEXASNCBuffer& v, int line) {
  S tmp;
  checkASN(tmp.set_value(v.data(), v.length()), line);
  std::string utf8;
  checkASN(tmp.get_value_UTF8(utf8), line);
  return utf8;
}

// Sets a string member from a value of the given kind. Returns false for a
// kind that is none of the five.
bool setStringByKind(VEXASNCharString& s, const VEXASNCBuffer& v, int kind, int line) {
  switch (kind) {
    case VEXGN_KIND_C: checkASN(s.set_value_C(VEXASNCBuffer(std::string_view(cText(v)))), line); return true;
    case VEXGN_KIND_IA5: checkASN(s.set_value_IA5(v, true), line); return true;
    case VEXGN_KIND_BMP: checkASN(s.set_value_UTF8(viaKind<VEXASNBMPString>(v, line)), line); return true;
    case VEXGN_KIND_UNIVERSAL:
      checkASN(s.set_value_UTF8(viaKind<VEXASNUniversalString>(v, line)), line);
      return true;
    case VEXGN_KIND_UTF8: checkASN(s.set_value_UTF8_checked(v), line); return true;
    default: return false;
  }
}

VEXASNCharString* textMember(VEXASNGeneralName& name, unsigned alternative) {
  switch (alternative) {
    case VEXASNGeneralName::RFC822_NAME: return &name.rfc822Name;
    case VEXASNGeneralName::DNS_NAME: return &name.dNSName;
    case VEXASNGeneralName::URI: return &name.uniformResourceIdentifier;
    default: return nullptr;
  }
}

void setRegisteredID(VEXASNObjectID& id, const VEXASNCBuffer& v, int line) {
  std::vector<unsigned long> arcs(v.length() / 4);
  for (size_t i = 0; i < arcs.size(); ++i) {
    uint32_t a;
    std::memcpy(&a, v.data() + 4 * i, 4);
    arcs[i] = a;
  }
  checkASN(id.set_value(arcs.data(), static_cast<unsigned>(arcs.size())), line);
}

bool isPrintableText(const std::string& s) {
  for (char c : s) {
    if (!VEXASNCharString::in_code_set(VEXASNStringKind::PRINTABLE, static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

bool typeArcs(const std::string& type, bool mailAlias, std::vector<unsigned long>& arcs) {
  VEXString t(type);
  const char* name = type.c_str();
  if (t.equalsIgnoreCase("E") || t.equalsIgnoreCase("EMAIL") || (mailAlias && t.equalsIgnoreCase("MAIL")))
    name = "emailAddress";
  else if (t.equalsIgnoreCase("POSTALCODE"))
    name = "PC";
  if (!VEXASNOID::arcs_of(name, arcs)) return false;
  return arcs.size() >= 2;
}
}  // namespace

void setRFC2253NameText(VEXASNx500Name& name, std::string_view text, bool mailAlias) {
  std::vector<VEXRDNText> rdns;
  if (!VEXUtility::parseRFC2253Name(text, rdns))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "name");
  name.empty();
  // The text writes the last RDN first.
  for (auto r = rdns.rbegin(); r != rdns.rend(); ++r) {
    VEXASNRDN* rdn = name.add_child();
    if (rdn == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::APPEND_FAILED);
    for (const VEXNameAttributeText& a : *r) {
      std::vector<unsigned long> arcs;
      if (!typeArcs(a.type, mailAlias, arcs))
        throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "name");
      VEXASNAVA* ava = rdn->add_child();
      if (ava == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::APPEND_FAILED);
      checkASN(ava->type.set_value(arcs.data(), static_cast<unsigned>(arcs.size())), __LINE__);
      if (a.hexValue) {
        checkASN(ava->value.set_value(a.value.data(), a.value.size()), __LINE__);
        continue;
      }
      // A NUL inside a name value would let the name read differently to
      // different readers.
      if (a.value.find('\0') != std::string::npos)
        throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "name");
      VEXASNStringKind kind = VEXASNStringKind::UTF8;
      if (ava->type.is_equal(VEXASNOID::VALUE_EmailAddress) ||
          ava->type.is_equal(VEXASNOID::VALUE_DomainComponent))
        kind = VEXASNStringKind::IA5;
      else if (isPrintableText(a.value))
        kind = VEXASNStringKind::PRINTABLE;
      VEXASNCharString str(kind);
      checkASN(str.set_value_UTF8(a.value), __LINE__);
      checkASN(ava->value.set_value(str), __LINE__);
    }
  }
}

void setGeneralNameValue(VEXASNGeneralName& name, const VEXASNCBuffer& value, unsigned alternative,
                         int kind) {
  if (alternative == VEXASNGeneralName::OTHER_NAME || alternative == VEXASNGeneralName::EDI_PARTY_NAME ||
      alternative > VEXASNGeneralName::REGISTERED_ID)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "name");
  checkASN(name.select(alternative), __LINE__);
  switch (alternative) {
    case VEXASNGeneralName::DIRECTORY_NAME:
      setRFC2253NameText(name.directoryName.inner, cText(value));
      return;
    case VEXASNGeneralName::IP_ADDRESS:
      checkASN(name.iPAddress.set_value(value), __LINE__);
      return;
    case VEXASNGeneralName::REGISTERED_ID:
      setRegisteredID(name.registeredID, value, __LINE__);
      return;
    default:
      break;
  }
  if (!setStringByKind(*textMember(name, alternative), value, kind, __LINE__))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "name");
}

void setGeneralNameFromRecord(VEXASNGeneralName& name, const GeneralNameData& rec) {
  if (rec.choice < 0 || rec.choice > VEXASNGeneralName::REGISTERED_ID)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT);
  const auto alt = static_cast<unsigned>(rec.choice);
  checkASN(name.select(alt), __LINE__);
  const VEXASNCBuffer value(rec.value);
  switch (alt) {
    case VEXASNGeneralName::DIRECTORY_NAME:
      // Text given as string bytes of a wide kind is read in that kind.
      if (rec.kind == VEXGN_KIND_BMP)
        setRFC2253NameText(name.directoryName.inner, viaKind<VEXASNBMPString>(value, __LINE__));
      else if (rec.kind == VEXGN_KIND_UNIVERSAL)
        setRFC2253NameText(name.directoryName.inner, viaKind<VEXASNUniversalString>(value, __LINE__));
      else if (rec.kind == VEXGN_KIND_UTF8)
        setRFC2253NameText(name.directoryName.inner, viaKind<VEXASNUTF8String>(value, __LINE__));
      else
        setRFC2253NameText(name.directoryName.inner, cText(value));
      return;
    case VEXASNGeneralName::IP_ADDRESS:
      checkASN(name.iPAddress.set_value(value), __LINE__);
      return;
    case VEXASNGeneralName::REGISTERED_ID:
      setRegisteredID(name.registeredID, value, __LINE__);
      return;
    case VEXASNGeneralName::OTHER_NAME: {
      VEXASNUtility::setDEREncoding(VEXASNCBuffer(rec.otherNameOID), name.otherName.typeId);
      // The value is a [0] EXPLICIT string of the record's kind.
      VEXASNIA5String ia5;
      VEXASNUTF8String utf8;
      VEXASNBMPString bmp;
      VEXASNUniversalString univ;
      VEXASNCharString* inner = nullptr;
      switch (rec.kind) {
        case VEXGN_KIND_C:
        case VEXGN_KIND_IA5: inner = &ia5; break;
        case VEXGN_KIND_UTF8: inner = &utf8; break;
        case VEXGN_KIND_BMP: inner = &bmp; break;
        case VEXGN_KIND_UNIVERSAL: inner = &univ; break;
        default: throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT);
      }
      if (rec.kind == VEXGN_KIND_BMP || rec.kind == VEXGN_KIND_UNIVERSAL)
        checkASN(inner->set_value(value), __LINE__);
      else
        setStringByKind(*inner, value, rec.kind, __LINE__);
      checkASN(name.otherName.value.inner.set_value(static_cast<const VEXASNObject&>(*inner)), __LINE__);
      return;
    }
    case VEXASNGeneralName::RFC822_NAME:
    case VEXASNGeneralName::DNS_NAME:
    case VEXASNGeneralName::URI:
      if (!setStringByKind(*textMember(name, alt), value, rec.kind, __LINE__))
        throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT);
      return;
    default:
      throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT);
  }
}

void fillGeneralNames(VEXASNSequenceOf<VEXASNGeneralName>& names, const GeneralNamesData& recs) {
  for (const GeneralNameData& r : recs.names) {
    VEXASNGeneralName* n = names.add_child();
    if (n == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::APPEND_FAILED);
    setGeneralNameFromRecord(*n, r);
  }
}

void addExtension(ExtensionDERList& list, const VEXASNObjectID& oid, const VEXASNObject& value,
                  bool critical) {
  ExtensionDER d;
  d.critical = critical;
  d.oid = VEXASNUtility::getDEREncoding(oid);
  d.value = VEXASNUtility::getDEREncoding(value);
  list.push_back(std::move(d));
}

void addExtensionFromArcs(ExtensionDERList& list, const unsigned long* arcs, unsigned count,
                          const VEXASNObject& value, bool critical) {
  VEXASNObjectID oid;
  checkASN(oid.set_value(arcs, count), __LINE__);
  addExtension(list, oid, value, critical);
}

void appendExtensions(VEXASNx509Extensions& exts, const ExtensionDERList& list) {
  for (const ExtensionDER& d : list) {
    // A certificate must not carry one extension twice.
    VEXASNObjectID id;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(d.oid), id);
    for (unsigned i = 0; i < exts.size(); ++i)
      if (exts.get(i)->extnID.is_equal(id))
        throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "extension given twice: " + id.to_string());
    VEXASNx509Extension* e = exts.add_child();
    if (e == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::APPEND_FAILED);
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(d.oid), e->extnID);
    checkASN(e->extnValue.set_value(d.value.data(), d.value.length()), __LINE__);
    checkASN(e->critical.set_value(d.critical), __LINE__);
  }
}
