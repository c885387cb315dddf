// VEXASNUtility: DER copy, string, integer and extension helpers.
#include <sstream>

#include "vexasnoid.h"
#include "vexasnutility.h"
#include "vexexception.h"

using namespace VEXASNStatus;

namespace {
constexpr const char* kSrc = "vex8cms/src/vexasn_utility";
}

// Turns a status code into an exception; zero passes through. Helpers below call it with a fixed
// error after a null test, and the throw is what keeps the null pointer from being used on the
// next line.
void VEXASNUtility::check(int status, const char* file, int line) {
  if (status != 0) throw VEXASNException(file, line, status, VEXASNStatus::text(status));
}

int VEXASNUtility::encode(const VEXASNObject& obj, VEXASNBuffer& out) {
  // The mark is set before any bytes are written, so the buffer is already sensitive when the
  // secret contents arrive.
  if (obj.is_secure()) out.setSensitive(true);
  if (!obj.is_present()) return VALUE_MISSING;
  return obj.write_tlv(out);
}

int VEXASNUtility::decode(const VEXASNCBuffer& der, VEXASNObject& obj) {
  // read() advances the cursor it is given and der is const, so decoding works on a cursor of its
  // own. What remains in it afterwards shows whether the whole input was used.
  VEXASNCBuffer c(der.data(), der.length());
  // Zero bytes empty an OPTIONAL member (the trailing members of records).
  if (der.length() == 0) return obj.is_optional() ? obj.read(c) : TRUNCATED;
  int rc = obj.read(c);
  if (rc != 0) return rc;
  // One object must fill the input exactly. By this point obj already holds the decoded value, so
  // callers must go by the status.
  if (c.remaining() != 0) return TRAILING_DATA;
  if (!obj.is_present()) return BAD_TAG;  // an optional object took nothing
  return OK;
}

VEXBuffer VEXASNUtility::getDEREncoding(const VEXASNObject& obj) {
  VEXBuffer out;
  getDEREncoding(obj, out);
  return out;
}

void VEXASNUtility::getDEREncoding(const VEXASNObject& obj, VEXBuffer& out) {
  VEXASNBuffer b;
  check(encode(obj, b), kSrc, __LINE__);
  // The mark has to be carried over by hand, before the bytes are assigned, because the encoding
  // was made in a different buffer.
  if (b.isSensitive()) out.setSensitive(true);
  out.assign(b.data(), b.length());
}

void VEXASNUtility::setDEREncoding(const VEXASNCBuffer& der, VEXASNObject& obj) {
  check(decode(der, obj), kSrc, __LINE__);
}

// Copies by encoding src and decoding the result into dst, so the two types may differ as long as
// dst accepts the encoding. An absent src throws VALUE_MISSING instead of emptying dst.
void VEXASNUtility::copy(const VEXASNObject& src, VEXASNObject& dst) {
  // Either side being secure is enough to make the intermediate buffer secure.
  VEXASNBuffer b(src.is_secure() || dst.is_secure());
  check(encode(src, b), kSrc, __LINE__);
  check(decode(VEXASNCBuffer(b), dst), kSrc, __LINE__);
}

void VEXASNUtility::setUTF8String(VEXASNUTF8String& s, const char* text) {
  if (text == nullptr) check(BAD_PARAMETER, kSrc, __LINE__);
  check(s.set_value_UTF8(text, std::strlen(text)), kSrc, __LINE__);
}

// Tries the types with a text form in turn and falls back to display() for the others. out is
// assigned after the status check, so a throw leaves it unchanged.
void VEXASNUtility::getAsString(const VEXASNObject& obj, VEXString& out) {
  std::string s;
  int rc;
  if (const auto* cs = dynamic_cast<const VEXASNCharString*>(&obj)) {
    rc = cs->get_value_UTF8(s);
  } else if (const auto* ls = dynamic_cast<const VEXASNLabelString*>(&obj)) {
    rc = ls->get_value(s);
  } else if (const auto* ch = dynamic_cast<const VEXASNChoice*>(&obj)) {
    const VEXASNObject* sel = ch->get_selected();
    if (sel == nullptr) check(NOT_SELECTED, kSrc, __LINE__);
    // The selected member may be of any type, so it goes through the whole chain again; a
    // directory string ends up in the character string branch.
    getAsString(*sel, out);
    return;
  } else if (const auto* any = dynamic_cast<const VEXASNAny*>(&obj)) {
    // An open value carries no static type, so it is read as a directory string. A value that is
    // not one of its string types makes the call throw.
    VEXASNDirectoryString ds;
    rc = any->decode_into(ds);
    if (rc == 0) rc = ds.get_value_UTF8(s);
  } else if (const auto* oid = dynamic_cast<const VEXASNObjectID*>(&obj)) {
    if (!oid->is_present()) check(NO_VALUE, kSrc, __LINE__);
    s = oid->to_string();
    rc = OK;
  } else {
    std::ostringstream os;
    obj.display(os);
    s = os.str();
    rc = OK;
  }
  check(rc, kSrc, __LINE__);
  out = VEXString(std::move(s));
}

VEXString VEXASNUtility::getAsString(const VEXASNObject& obj) {
  VEXString s;
  getAsString(obj, s);
  return s;
}

void VEXASNUtility::setASNInteger(VEXASNInteger& i, const VEXBuffer& magnitude) {
  check(i.set_value_unsigned(magnitude.data(), magnitude.length()), kSrc, __LINE__);
}

void VEXASNUtility::setASNOctetString(VEXASNOctetString& o, const VEXBuffer& bytes) {
  check(o.set_value(bytes.data(), bytes.length()), kSrc, __LINE__);
}

// Returns the list's own entry and not a copy, or null when the identifier is not there.
VEXASNx509Extension* VEXASNUtility::getExtension(const VEXASNx509Extensions& list,
                                                 const unsigned long* arcs, unsigned count) {
  return list.find(arcs, count);
}

void VEXASNUtility::setExtension(VEXASNx509Extensions& list, const unsigned long* arcs,
                                 unsigned count, const VEXASNObject& value, bool critical) {
  VEXASNBuffer der;
  // Encoded before the list is touched, so a value that cannot be encoded throws with the list
  // unchanged.
  check(encode(value, der), kSrc, __LINE__);
  VEXASNx509Extension* e = list.find(arcs, count);
  bool added = false;
  if (e == nullptr) {
    e = list.add_child();
    if (e == nullptr) check(REGISTRATION_FAILED, kSrc, __LINE__);
    added = true;
  }
  // An existing entry is overwritten in place, which keeps one entry per identifier and the
  // position in the list.
  int rc = e->extnID.set_value(arcs, count);
  if (rc == 0) rc = e->extnValue.set_value(der.data(), der.length());
  if (rc == 0) {
    if (critical) rc = e->critical.set_value(true);
    else e->critical.empty();  // DEFAULT FALSE: left out
  }
  // A half-filled new entry must not stay in the list. It is the last child because it was just
  // added; an entry that existed before is not removed.
  if (rc != 0 && added) list.remove_child(list.get_child_count() - 1);
  check(rc, kSrc, __LINE__);
}

// Entries of src win: a match in target is replaced as a whole, including its critical flag, and
// the others are added at the end.
void VEXASNUtility::mergeExtensions(const VEXASNx509Extensions& src,
                                    VEXASNx509Extensions& target) {
  for (unsigned i = 0; i < src.get_child_count(); ++i) {
    const VEXASNx509Extension* se = src.get(i);
    std::vector<unsigned long> arcs;
    check(se->extnID.get_value(arcs), kSrc, __LINE__);
    VEXASNx509Extension* te = target.find(arcs.data(), static_cast<unsigned>(arcs.size()));
    if (te == nullptr) {
      te = target.add_child();
      if (te == nullptr) check(REGISTRATION_FAILED, kSrc, __LINE__);
    }
    copy(*se, *te);
  }
}

void VEXASNUtility::extensionsFromAttributes(const VEXASNAttributes& attrs,
                                             VEXASNx509Extensions& out) {
  // Emptied before the search, so a missing extension request yields an empty list and no error.
  out.empty();
  const VEXASNAttribute* a = attrs.find(VEXASNOID::VALUE_PKCS9_ExtensionRequest,
                                        std::size(VEXASNOID::VALUE_PKCS9_ExtensionRequest));
  if (a == nullptr) return;
  VEXASNx509ExtensionReq req;
  check(a->values.decode_into(req), kSrc, __LINE__);
  // Merging one list after another means that a later extension replaces an earlier one with the
  // same identifier.
  for (unsigned i = 0; i < req.get_child_count(); ++i) mergeExtensions(*req.get(i), out);
}

void VEXASNUtility::getIssuerAndSerialNumber(const VEXASNx509Certificate& cert,
                                             VEXASNIssuerAndSerialNumber& out) {
  copy(cert.tbsCertificate.issuer, out.issuer);
  copy(cert.tbsCertificate.serialNumber, out.serialNumber);
}

// The type argument is handed on, but VEXASNx500Name::getRFC2253String does not use it.
std::string VEXASNUtility::getRFC2253String(const VEXASNx500Name& name, bool reverse, int type) {
  return name.getRFC2253String(reverse, type);
}

void VEXASNUtility::setRFC2253Name(VEXASNx500Name& name, const VEXASNCBuffer& text, int,
                                   bool reverse) {
  check(name.setRFC2253String(reinterpret_cast<const char*>(text.data()), text.length(), reverse),
        kSrc, __LINE__);
}

void VEXASNUtility::setRFC2253CName(VEXASNx500Name& name, const char* text, bool reverse) {
  if (text == nullptr) check(BAD_PARAMETER, kSrc, __LINE__);
  check(name.setRFC2253String(text, std::strlen(text), reverse), kSrc, __LINE__);
}
