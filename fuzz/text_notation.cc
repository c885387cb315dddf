// Arbitrary text through the value notation readers (the first byte picks
// the reader) and through the seven extension text lists: every input must
// end in a value or a companion exception, never in a crash or a leak.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "vexasn.h"
#include "vexasnbuilder.h"
#include "vexasntextrep.h"
#include "vexexception.h"

namespace {
void readers(unsigned which, std::istream& is) {
  VEXString tok;
  switch (which % 12) {
    case 0: { VEXASNValidity v; readValidityText(v, is, tok); break; }
    case 1: { GeneralNameData r; readGeneralNameText(r, is, tok); VEXASNGeneralName n; setGeneralNameFromRecord(n, r); break; }
    case 2: { GeneralNamesData r; readGeneralNamesText(r, is, tok); VEXASNGeneralNames n; fillGeneralNames(n, r); break; }
    case 3: { VEXASNSequenceOf<VEXASNGeneralSubtree> s; readGeneralSubtreeText(s, is, tok); break; }
    case 4: { VEXASNx500Name n; readDirectoryStringText(n, is, tok); break; }
    case 5: { VEXASNRSASSAPssParms p; readPSSParamsText(p, is, tok); break; }
    case 6: { VEXASNDistributionPointName d; readFullNameText(d, is, tok); break; }
    case 7: { VEXASNObjectID o; readObjectIDText(o, is, tok); break; }
    case 8: { readHexText(is, tok); break; }
    case 9: { VEXASNPelorTime t; readTimeText(t, is, tok); break; }
    default: {
      // A sequence of extension groups, as a certificate template holds them.
      ExtensionDERList list;
      nextToken(is, tok);
      for (int i = 0; i < 64 && !tok.empty(); ++i) {
        if (!readExtensionText(list, is, tok) && !readAuthorityKeyIDText(list, is, tok) &&
            !readIssuerAltNameText(list, is, tok))
          break;
      }
      VEXASNx509Extensions exts;
      appendExtensions(exts, list);
      VEXASNUtility::getDEREncoding(exts);
      break;
    }
  }
}

void textLists(const std::string& text) {
  std::string lists[7];
  size_t at = 0;
  for (int i = 0; i < 7 && at <= text.size(); ++i) {
    size_t nl = text.find('\n', at);
    lists[i] = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() + 1 : nl + 1;
  }
  VEXASNx509Extensions exts;
  buildExtensionsFromText(exts, lists[0], lists[1], lists[2], lists[3], lists[4], lists[5], lists[6]);
  std::ostringstream os;
  printExtensions(os, exts);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    if (data[0] == 0xFF) {
      textLists(text);
    } else {
      std::istringstream is(text);
      readers(data[0], is);
    }
  } catch (const VEXException&) {
  }
  return 0;
}
