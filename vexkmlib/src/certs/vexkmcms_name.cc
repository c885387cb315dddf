// The name is read by the companion's RFC 2253 readers, which write every
// value as UTF8String (C as PrintableString, DC and e-mail as IA5String).
// RFC 5280 asks for PrintableString wherever the characters allow it, so a
// second pass writes each value again with the narrowest type that holds it.
#include "vexkmcms_name.h"

#include <string>

#include "vexasnoid.h"
#include "vexasnutility.h"
#include "vexkmcms_contents.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/certs/vexkmcms_name";

bool allPrintable(const VEXASNBuffer& text) {
  for (size_t i = 0; i < text.length(); ++i)
    if (!VEXASNCharString::in_code_set(VEXASNStringKind::PRINTABLE,
                                       static_cast<unsigned char>(text.data()[i])))
      return false;
  return true;
}

// The string type RFC 5280 gives a value of that attribute type.
VEXASNStringKind kindFor(const VEXASNObjectID& type, const VEXASNBuffer& text) {
  if (type.is_equal(VEXASNOID::VALUE_CountryName)) return VEXASNStringKind::PRINTABLE;
  if (type.is_equal(VEXASNOID::VALUE_EmailAddress) ||
      type.is_equal(VEXASNOID::VALUE_DomainComponent))
    return VEXASNStringKind::IA5;
  return allPrintable(text) ? VEXASNStringKind::PRINTABLE : VEXASNStringKind::UTF8;
}

// Sets ava (type and value) to the given type and the text written with the
// string type of kindFor. checked: the text was found to be valid UTF-8 as
// a whole, so the checked setter is used.
int set_value_b6404(VEXASNAVA& ava, const VEXASNObjectID& type, const VEXASNBuffer& text,
                    bool checked) {
  VEXASNCharString value(kindFor(type, text));
  VEXASNCBuffer in(text.data(), text.length());
  int rc = checked ? value.set_value_UTF8_checked(in)
                   : value.set_value_UTF8(reinterpret_cast<const char*>(text.data()),
                                          text.length());
  if (rc != 0) return rc;
  try {
    VEXASNUtility::copy(type, ava.type);
  } catch (const VEXException& e) {
    return static_cast<int>(e.getError());
  }
  return ava.value.set_value(value);
}
}  // namespace

int set_ava_value_type(VEXASNAVA& ava, bool useUTF8, bool utf8Checked) {
  VEXASNBuffer text;
  int rc = useUTF8 ? ava.get_value_UTF8(text) : ava.get_value_IA5(text);
  if (rc != 0) return rc;
  VEXASNAVA fresh;
  rc = set_value_b6404(fresh, ava.type, text, utf8Checked);
  if (rc != 0) return rc;
  // Through the DER, as every copy between records: the assertion becomes an
  // independent value.
  try {
    VEXBuffer der = VEXASNUtility::getDEREncoding(fresh);
    VEXASNUtility::setDEREncoding(der, ava);
  } catch (const VEXException& e) {
    return static_cast<int>(e.getError());
  }
  return 0;
}

int fix_rdn(VEXASNRDN& rdn, bool useUTF8, bool utf8Checked) {
  for (unsigned i = 0; i < rdn.get_child_count(); ++i) {
    // A value that cannot be re-encoded keeps the reader's form.
    (void)set_ava_value_type(*rdn.get(i), useUTF8, utf8Checked);
  }
  return 0;
}

int fixName(VEXASNx500Name& name, bool useUTF8, bool utf8Checked) {
  for (unsigned i = 0; i < name.get_child_count(); ++i) fix_rdn(*name.get(i), useUTF8, utf8Checked);
  return 0;
}

void KMCMS_BuildName(const VEXKM_DNItem* dnItem, VEXASNx500Name& name) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildName");
  std::string text;
  int rc = KMCMS_ConvertDNItemTo2253String(dnItem, text);
  if (rc != 0) throw rc;
  VEXASNCBuffer bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  bool useUTF8 = false;
  bool utf8Checked = false;
  VEXASNUTF8String plain;
  if (plain.set_value_C(bytes) == 0) {
    VEXASNUtility::setRFC2253CName(name, text.c_str(), false);
  } else {
    useUTF8 = true;
    VEXASNUtility::setRFC2253Name(name, bytes, 5, false);
    VEXASNUTF8String checked;
    utf8Checked = checked.set_value_UTF8_checked(bytes) == 0;
  }
  fixName(name, useUTF8, utf8Checked);
}
