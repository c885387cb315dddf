// A text dump of extension lists for people. Values come from certificates
// of unknown origin: every byte that is not printable ASCII is shown as
// "\xHH", so a value cannot forge lines or drive a terminal.
#include <ostream>
#include <string>

#include "vexasnbuilder.h"
#include "vexasnwords.h"
#include "vexexception.h"
#include "vexutility_text.h"

namespace {
constexpr const char* kSrc = "testutils/src/vexasnbuilder";

std::vector<uint32_t> arcsOf(const VEXASNObjectID& oid) {
  std::vector<unsigned long> a;
  oid.get_value(a);
  return {a.begin(), a.end()};
}

std::string dotted(const VEXASNObjectID& oid) { return oid.to_string(); }

// The companion's name of an identifier, its dotted form when it has none.
std::string nameOf(const VEXASNObjectID& oid) {
  VEXASNBuffer b;
  if (oid.display_name(b) == 0) return VEXUtility::escapeNonPrintable(b.view());
  return dotted(oid);
}

std::string shown(const std::string& s) { return VEXUtility::escapeNonPrintable(s); }

// RFC 2253 text keeps its own backslash escapes; only other bytes that are
// not printable are escaped.
std::string shownName(const VEXASNx500Name& name) {
  std::string s = name.getRFC2253String(false, 5);
  std::string r;
  for (char c : s) {
    if (c == '\\') r += c;
    else r += VEXUtility::escapeNonPrintable(std::string_view(&c, 1));
  }
  return r;
}

// A string's characters; bytes outside printable ASCII are shown in hex,
// never passed through and never dropped.
std::string stringText(const VEXASNCharString& s) {
  std::string v;
  if (s.get_value_UTF8(v) != 0) v = s.contents().str();
  return shown(v);
}

void dump(std::ostream& os, const VEXBuffer& b, const char* label) {
  VEXUtility::hexdump(os, b.data(), b.length(), label);
}

void decodeOrThrow(const uint8_t* data, size_t len, VEXASNObject& obj, int line) {
  int rc = VEXASNUtility::decode(VEXASNCBuffer(data, len), obj);
  if (rc != 0) throw VEXException(kSrc, line, rc);
}

bool is(const VEXASNObjectID& id, const std::vector<uint32_t>& arcs) { return arcsOf(id) == arcs; }

// One general name as the "label: value" text of its line.
std::string generalNameText(const VEXASNGeneralName& n, bool* badAddress) {
  std::string r;
  switch (n.selected()) {
    case VEXASNGeneralName::OTHER_NAME:
      r = "otherName: " + nameOf(n.otherName.typeId) + " (" + dotted(n.otherName.typeId) + ") " +
          shown(n.otherName.value.inner.value().str());
      break;
    case VEXASNGeneralName::RFC822_NAME: r = "rfc822Name: " + stringText(n.rfc822Name); break;
    case VEXASNGeneralName::DNS_NAME: r = "dNSName: " + stringText(n.dNSName); break;
    case VEXASNGeneralName::URI: r = "uniformResourceID: " + stringText(n.uniformResourceIdentifier); break;
    case VEXASNGeneralName::DIRECTORY_NAME: r = "directoryname: " + shownName(n.directoryName.inner); break;
    case VEXASNGeneralName::EDI_PARTY_NAME:
      r = "ediPartyName: " + stringText(n.ediPartyName.nameAssigner) + " " + stringText(n.ediPartyName.partyName);
      break;
    case VEXASNGeneralName::IP_ADDRESS: {
      VEXBuffer ip;
      n.iPAddress.get_value(ip);
      r = "iPAddress: ";
      if (ip.length() == 4) {
        for (size_t i = 0; i < 4; ++i) r += (i ? "." : "") + std::to_string(ip[i]);
      } else if (ip.length() == 16) {
        static const char* digits = "0123456789abcdef";
        for (size_t g = 0; g < 8; ++g) {
          unsigned v = static_cast<unsigned>(ip[2 * g] << 8 | ip[2 * g + 1]);
          if (g) r += ':';
          std::string h;
          do {
            h.insert(h.begin(), digits[v & 0xF]);
            v >>= 4;
          } while (v != 0);
          r += h;
        }
      } else {
        r += "? " + std::to_string(ip.length());
        if (badAddress != nullptr) *badAddress = true;
      }
      break;
    }
    case VEXASNGeneralName::REGISTERED_ID:
      r = "registeredID: " + nameOf(n.registeredID) + " (" + dotted(n.registeredID) + ") ";
      break;
    default: r = "? " + std::to_string(n.selected()); break;
  }
  return r;
}

void printBasicConstraints(std::ostream& os, const uint8_t* v, size_t n) {
  os << "    basicConstraints" << std::endl;
  VEXASNXBasicConstraints bc;
  decodeOrThrow(v, n, bc, __LINE__);
  bool ca = false;
  bc.cA.get_value(ca);
  os << "        ca = " << (ca ? "true" : "false") << std::endl;
  long pathLen = 0;
  if (bc.pathLenConstraint.is_present() && bc.pathLenConstraint.get_value(pathLen) == 0)
    os << "        pathLen = " << pathLen << std::endl;
}

void printKeyUsage(std::ostream& os, const uint8_t* v, size_t n) {
  os << "    key usage: ";
  VEXASNXKeyUsage ku;
  decodeOrThrow(v, n, ku, __LINE__);
  const auto& words = vexasnwords::keyUsageWords();
  bool first = true;
  for (unsigned bit = 0; bit < words.size(); ++bit) {
    if (!ku.get_bit(bit)) continue;
    os << (first ? "" : ", ") << words[bit];
    first = false;
  }
  os << std::endl;
}

void printExtKeyUsage(std::ostream& os, const uint8_t* v, size_t n) {
  os << "    eku" << std::endl;
  VEXASNXExtendedKeyUsage eku;
  decodeOrThrow(v, n, eku, __LINE__);
  for (unsigned i = 0; i < eku.size(); ++i) {
    const VEXASNObjectID& id = *eku.get(i);
    const vexasnwords::OIDWord* w = vexasnwords::findArcs(vexasnwords::keyPurposeNames(), arcsOf(id));
    os << "        " << (w != nullptr ? std::string(w->word) : nameOf(id)) << std::endl;
  }
}

void printPolicies(std::ostream& os, const uint8_t* v, size_t n) {
  os << "    certificatePolicies" << std::endl;
  VEXASNXCertificatePolicies pols;
  decodeOrThrow(v, n, pols, __LINE__);
  for (unsigned i = 0; i < pols.size(); ++i) {
    const VEXASNObjectID& id = pols.get(i)->policyIdentifier;
    os << "        " << (is(id, vexasnwords::ext::anyPolicy) ? std::string("any") : dotted(id)) << std::endl;
  }
}

void printDistributionPoints(std::ostream& os, const uint8_t* v, size_t n) {
  os << "    CRLDistributionPoints" << std::endl;
  VEXASNXCRLDistributionPoints dps;
  decodeOrThrow(v, n, dps, __LINE__);
  for (unsigned i = 0; i < dps.size(); ++i) {
    const VEXASNDistributionPoint& dp = *dps.get(i);
    if (dp.reasons.is_present()) {
      os << "        reasons:";
      dp.reasons.display(os);
      os << std::endl;
    }
    if (dp.cRLIssuer.is_present()) {
      os << "        cRLIssuer:";
      for (unsigned k = 0; k < dp.cRLIssuer.size(); ++k)
        os << (k ? ", " : "") << generalNameText(*dp.cRLIssuer.get(k), nullptr);
      os << std::endl;
    }
    if (!dp.distributionPoint.is_present()) continue;
    const VEXASNDistributionPointName& name = dp.distributionPoint.inner;
    if (name.selected() == 0) {
      os << "      fullname:" << std::endl;
      for (unsigned k = 0; k < name.fullName.size(); ++k) {
        const VEXASNGeneralName& g = *name.fullName.get(k);
        if (g.selected() == VEXASNGeneralName::DIRECTORY_NAME)
          os << "      directoryname:" << shownName(g.directoryName.inner) << std::endl;
        else if (g.selected() == VEXASNGeneralName::URI)
          os << "      uniformResourceID:" << stringText(g.uniformResourceIdentifier) << std::endl;
        else
          os << "      ?:" << generalNameText(g, nullptr) << std::endl;
      }
    } else if (name.selected() == 1) {
      os << "      RDN:" << std::endl;
    } else {
      os << "      ?:" << std::endl;
    }
  }
}

void printNameConstraints(std::ostream& os, const uint8_t* v, size_t n) {
  os << "    NameConstraints" << std::endl;
  VEXASNXNameConstraints nc;
  decodeOrThrow(v, n, nc, __LINE__);
  os << "      permittedSubtrees:" << std::endl;
  printGeneralSubtree(os, nc.permittedSubtrees);
  os << "      excludedSubtrees:" << std::endl;
  printGeneralSubtree(os, nc.excludedSubtrees);
}

void printInfoAccess(std::ostream& os, const uint8_t* v, size_t n) {
  os << "    AuthorityInfoAccess" << std::endl;
  VEXASNXAuthorityInfoAccess aia;
  decodeOrThrow(v, n, aia, __LINE__);
  for (unsigned i = 0; i < aia.size(); ++i) {
    const VEXASNAccessDescription& ad = *aia.get(i);
    os << "    " << nameOf(ad.accessMethod) << " (" << dotted(ad.accessMethod) << ")" << std::endl;
    os << "      accessLocation:";
    printGeneralName(os, ad.accessLocation);
  }
}

void printAuthorityKeyID(std::ostream& os, const uint8_t* v, size_t n) {
  os << "    AuthorityKeyIdentifier" << std::endl;
  VEXASNXAuthorityKeyID aki;
  decodeOrThrow(v, n, aki, __LINE__);
  VEXBuffer keyId;
  if (aki.keyIdentifier.is_present()) aki.keyIdentifier.get_value(keyId);
  os << "      keyIdentifier:";
  dump(os, keyId, "HEX");
  os << "      authorityIdentifier:";
  if (aki.authorityCertIssuer.is_present() && aki.authorityCertIssuer.size() > 0)
    printGeneralNames(os, aki.authorityCertIssuer);
  else
    os << std::endl;
  os << "      authorityCertSerialNumber:";
  VEXBuffer serial;
  if (aki.authorityCertSerialNumber.is_present() && aki.authorityCertSerialNumber.get_value(serial) == 0)
    dump(os, serial, "HEX");
  else
    os << std::endl;
}

void printSubjectKeyID(std::ostream& os, const uint8_t* v, size_t n) {
  os << "    SubjectKeyIdentifier" << std::endl;
  VEXASNOctetString ski;
  VEXBuffer keyId;
  if (VEXASNUtility::decode(VEXASNCBuffer(v, n), ski) == 0) ski.get_value(keyId);
  else keyId.assign(v, n);
  os << "      keyIdentifier:";
  dump(os, keyId, "HEX");
}

void printAltName(std::ostream& os, const uint8_t* v, size_t n, const char* header) {
  VEXASNGeneralNames names;
  decodeOrThrow(v, n, names, __LINE__);
  os << header << std::endl;
  printGeneralNames(os, names);
}
}  // namespace

int printGeneralName(std::ostream& os, const VEXASNGeneralName& name) {
  bool bad = false;
  os << generalNameText(name, &bad) << std::endl;
  return bad ? -1 : 0;
}

int printGeneralNames(std::ostream& os, const VEXASNSequenceOf<VEXASNGeneralName>& names) {
  for (unsigned i = 0; i < names.size(); ++i) {
    printGeneralName(os, *names.get(i));
    os << std::endl;
  }
  return 0;
}

int printGeneralSubtree(std::ostream& os, const VEXASNSequenceOf<VEXASNGeneralSubtree>& subtrees) {
  for (unsigned i = 0; i < subtrees.size(); ++i) {
    const VEXASNGeneralSubtree& st = *subtrees.get(i);
    os << "base:";
    printGeneralName(os, st.base);
    VEXBuffer b;
    // A minimum equal to its default (0) is not encoded and not shown.
    if (st.minimum.is_present() && !st.minimum.is_default_value() && st.minimum.get_value(b) == 0) dump(os, b, "minimum:");
    b.clear();
    if (st.maximum.is_present() && st.maximum.get_value(b) == 0) dump(os, b, "maximum:");
  }
  return 0;
}

void printExtensions(std::ostream& os, const VEXASNx509Extensions& exts) {
  namespace x = vexasnwords::ext;
  for (unsigned i = 0; i < exts.size(); ++i) {
    const VEXASNx509Extension& e = *exts.get(i);
    const bool critical = e.is_critical();
    const uint8_t* v = nullptr;
    size_t n = 0;
    if (e.extnValue.get_value(v, n) != 0) {
      v = nullptr;
      n = 0;
    }
    const VEXASNObjectID& id = e.extnID;
    if (is(id, x::basicConstraints)) printBasicConstraints(os, v, n);
    else if (is(id, x::keyUsage)) printKeyUsage(os, v, n);
    else if (is(id, x::extKeyUsage)) printExtKeyUsage(os, v, n);
    else if (is(id, x::certificatePolicies)) printPolicies(os, v, n);
    else if (is(id, x::crlDistributionPoints)) printDistributionPoints(os, v, n);
    else if (is(id, x::nameConstraints)) printNameConstraints(os, v, n);
    else if (is(id, x::authorityInfoAccess)) printInfoAccess(os, v, n);
    else if (is(id, x::authorityKeyIdentifier)) printAuthorityKeyID(os, v, n);
    else if (is(id, x::subjectKeyIdentifier)) printSubjectKeyID(os, v, n);
    else if (is(id, x::subjectAltName)) printAltName(os, v, n, "    subjectAlternativeName");
    else if (is(id, x::issuerAltName)) printAltName(os, v, n, "    issuerAlternativeName");
    else {
      os << "    " << nameOf(id) << " (" << dotted(id) << ")" << std::endl;
      os << "        ";
      VEXUtility::hexdump(os, v, n, "?");
    }
    if (critical) os << "        critical" << std::endl;
  }
}
