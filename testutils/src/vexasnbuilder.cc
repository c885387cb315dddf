// The extension builder of the seven text lists.
#include "vexasnbuilder.h"

#include <cstring>
#include <sstream>
#include <string>

#include "vexasntextrep.h"
#include "vexasnwords.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexutility_text.h"

namespace {
constexpr const char* kSrc = "testutils/src/vexasnbuilder";

std::vector<unsigned long> toArcs(const std::vector<uint32_t>& a) { return {a.begin(), a.end()}; }

[[noreturn]] void refuse(int line, const char* prefix, const VEXString& list) {
  throw VEXException(kSrc, line, VEXErr::INVALID_ARGUMENT, prefixText(prefix, list).str());
}

void check(int status, int line) {
  if (status != 0) throw VEXException(kSrc, line, status);
}

bool holds(const VEXASNx509Extensions& exts, const std::vector<uint32_t>& id) {
  std::vector<unsigned long> arcs = toArcs(id);
  return exts.find(arcs.data(), static_cast<unsigned>(arcs.size())) != nullptr;
}

// Appends one extension with the value's DER: identifier, value, critical.
void appendExtension(VEXASNx509Extensions& exts, const std::vector<uint32_t>& id,
                     const VEXASNObject& value, bool critical) {
  VEXASNx509Extension* ext = exts.add_child();
  if (ext == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::APPEND_FAILED);
  std::vector<unsigned long> arcs = toArcs(id);
  check(ext->extnID.set_value(arcs.data(), static_cast<unsigned>(arcs.size())), __LINE__);
  VEXASNBuffer der;
  check(value.write(der), __LINE__);
  check(ext->extnValue.set_value(der.data(), der.length()), __LINE__);
  check(ext->critical.set_value(critical), __LINE__);
}

std::vector<VEXString> split(const VEXString& list) { return VEXUtility::tokenize(list, ", ", false); }

// A piece that is no known word, read as an identifier. Anything that is
// not exactly one well-formed identifier is refused with the list's text;
// a word the identifier names do not know passes on as the reader raised it.
std::vector<unsigned long> pieceIdentifier(const VEXString& piece, const char* prefix,
                                           const VEXString& list) {
  std::istringstream is(piece.str());
  VEXBuffer arcBytes;
  VEXString rest;
  try {
    readOIDArcs(arcBytes, is, rest);
  } catch (const VEXException& e) {
    if (e.getError() == VEXErr::INVALID_ARGUMENT) refuse(__LINE__, prefix, list);
    throw;
  }
  if (!rest.empty()) refuse(__LINE__, prefix, list);
  std::vector<uint32_t> arcs(arcBytes.length() / 4);
  for (size_t i = 0; i < arcs.size(); ++i) std::memcpy(&arcs[i], arcBytes.data() + 4 * i, 4);
  if (!VEXUtility::isValidOIDArcs(arcs)) refuse(__LINE__, prefix, list);
  return toArcs(arcs);
}

bool containsArcs(const std::vector<std::vector<unsigned long>>& seen,
                  const std::vector<unsigned long>& arcs) {
  for (const auto& s : seen)
    if (s == arcs) return true;
  return false;
}

void buildBasicConstraints(VEXASNx509Extensions& exts, const VEXString& flag) {
  bool ca;
  if (flag.equalsIgnoreCase("true")) ca = true;
  else if (flag.equalsIgnoreCase("false")) ca = false;
  else refuse(__LINE__, "ca:", flag);
  if (holds(exts, vexasnwords::ext::basicConstraints)) refuse(__LINE__, "ca:", flag);
  VEXASNXBasicConstraints bc;
  check(bc.cA.set_value(ca), __LINE__);
  appendExtension(exts, vexasnwords::ext::basicConstraints, bc, true);
}

void buildKeyUsage(VEXASNx509Extensions& exts, const VEXString& list) {
  std::vector<VEXString> pieces = split(list);
  if (pieces.empty()) refuse(__LINE__, "ku:", list);
  VEXASNXKeyUsage ku;
  for (const VEXString& p : pieces) {
    int bit = vexasnwords::keyUsageBit(p.str());
    if (bit < 0) refuse(__LINE__, "ku:", list);
    check(ku.set_bit(static_cast<unsigned>(bit)), __LINE__);
  }
  if (holds(exts, vexasnwords::ext::keyUsage)) refuse(__LINE__, "ku:", list);
  appendExtension(exts, vexasnwords::ext::keyUsage, ku, false);
}

void buildExtKeyUsage(VEXASNx509Extensions& exts, const VEXString& list) {
  std::vector<VEXString> pieces = split(list);
  if (pieces.empty()) refuse(__LINE__, "eku:", list);
  if (holds(exts, vexasnwords::ext::extKeyUsage)) refuse(__LINE__, "eku:", list);
  VEXASNSequenceOf<VEXASNObjectID> purposes;
  std::vector<std::vector<unsigned long>> seen;
  for (const VEXString& p : pieces) {
    const vexasnwords::OIDWord* w = vexasnwords::findWord(vexasnwords::extendedKeyUsageWords(), p.str());
    std::vector<unsigned long> arcs = w != nullptr ? toArcs(w->arcs) : pieceIdentifier(p, "eku:", list);
    if (containsArcs(seen, arcs)) continue;
    seen.push_back(arcs);
    VEXASNObjectID* e = purposes.add_child();
    if (e == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::APPEND_FAILED);
    check(e->set_value(arcs.data(), static_cast<unsigned>(arcs.size())), __LINE__);
  }
  appendExtension(exts, vexasnwords::ext::extKeyUsage, purposes, false);
}

void buildPolicies(VEXASNx509Extensions& exts, const VEXString& list) {
  std::vector<VEXString> pieces = split(list);
  if (pieces.empty()) refuse(__LINE__, "policy:", list);
  if (holds(exts, vexasnwords::ext::certificatePolicies)) refuse(__LINE__, "policy:", list);
  VEXASNSequenceOf<VEXASNPolicyInformation> policies;
  std::vector<std::vector<unsigned long>> seen;
  for (const VEXString& p : pieces) {
    std::vector<unsigned long> arcs = p.str() == vexasnwords::anyPolicyWord().word
                                          ? toArcs(vexasnwords::anyPolicyWord().arcs)
                                          : pieceIdentifier(p, "policy:", list);
    if (containsArcs(seen, arcs)) continue;
    seen.push_back(arcs);
    VEXASNPolicyInformation* e = policies.add_child();
    if (e == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::APPEND_FAILED);
    check(e->policyIdentifier.set_value(arcs.data(), static_cast<unsigned>(arcs.size())), __LINE__);
  }
  appendExtension(exts, vexasnwords::ext::certificatePolicies, policies, false);
}

// A text piece as the general-name setter takes it: the characters and
// their terminating NUL.
VEXASNCBuffer pieceBuffer(const VEXString& piece) {
  return VEXASNCBuffer(piece.c_str(), piece.length() + 1);
}

void addTextNames(VEXASNSequenceOf<VEXASNGeneralName>& names, const VEXString& list,
                  unsigned alternative, const char* prefix) {
  std::vector<VEXString> pieces = split(list);
  if (pieces.empty()) refuse(__LINE__, prefix, list);
  for (const VEXString& p : pieces) {
    VEXASNGeneralName* n = names.add_child();
    if (n == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::APPEND_FAILED);
    try {
      setGeneralNameValue(*n, pieceBuffer(p), alternative, VEXGN_KIND_C);
    } catch (const VEXASNException&) {
      // Only IA5 text is a valid e-mail address or DNS name.
      refuse(__LINE__, prefix, list);
    }
  }
}

void buildSubjectAltName(VEXASNx509Extensions& exts, const VEXString& emails, const VEXString& dns,
                         const VEXString& ips) {
  if (emails.empty() && dns.empty() && ips.empty()) return;
  if (holds(exts, vexasnwords::ext::subjectAltName)) {
    if (!emails.empty()) refuse(__LINE__, "san_emailaddr:", emails);
    if (!ips.empty()) refuse(__LINE__, "san_ipaddr:", ips);
    refuse(__LINE__, "san_dnsaddr:", dns);
  }
  VEXASNSequenceOf<VEXASNGeneralName> names;
  if (!emails.empty()) addTextNames(names, emails, VEXASNGeneralName::RFC822_NAME, "san_emailaddr:");
  if (!ips.empty()) {
    std::vector<VEXString> pieces = split(ips);
    if (pieces.empty()) refuse(__LINE__, "san_ipaddr:", ips);
    for (const VEXString& p : pieces) {
      VEXBuffer octets;
      if (VEXUtility::parseIpAddress(octets, p) != 0 || octets.empty())
        refuse(__LINE__, "san_ipaddr:", ips);
      VEXASNGeneralName* n = names.add_child();
      if (n == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::APPEND_FAILED);
      setGeneralNameValue(*n, VEXASNCBuffer(octets), VEXASNGeneralName::IP_ADDRESS, VEXGN_KIND_C);
    }
  }
  if (!dns.empty()) addTextNames(names, dns, VEXASNGeneralName::DNS_NAME, "san_dnsaddr:");
  if (names.get_child_count() == 0) return;
  appendExtension(exts, vexasnwords::ext::subjectAltName, names, false);
}
}  // namespace

VEXString prefixText(const char* prefix, const VEXString& text) {
  VEXString r(prefix != nullptr ? prefix : "");
  r += text;
  return r;
}

void buildExtensionsFromText(VEXASNx509Extensions& exts, const VEXString& caFlag,
                             const VEXString& keyUsage, const VEXString& extKeyUsage,
                             const VEXString& policies, const VEXString& emailAddrs,
                             const VEXString& dnsNames, const VEXString& ipAddrs) {
  if (!caFlag.empty()) buildBasicConstraints(exts, caFlag);
  if (!keyUsage.empty()) buildKeyUsage(exts, keyUsage);
  if (!extKeyUsage.empty()) buildExtKeyUsage(exts, extKeyUsage);
  if (!policies.empty()) buildPolicies(exts, policies);
  buildSubjectAltName(exts, emailAddrs, dnsNames, ipAddrs);
}
