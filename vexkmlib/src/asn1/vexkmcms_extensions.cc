#include "vexkmcms_extensions.h"

#include "vexasn.h"
#include "vexasnbuilder.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexstring.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// A certificate must not carry one extension twice.
void refuseDuplicates(const VEXASNx509Extensions& exts) {
  for (unsigned i = 0; i < exts.size(); ++i)
    for (unsigned j = i + 1; j < exts.size(); ++j)
      if (exts.get(i)->extnID.is_equal(exts.get(j)->extnID))
        throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT,
                           "extension given twice: " + exts.get(j)->extnID.to_string());
}
}  // namespace

void KMCMS_BuildExtensions(VEXASNx509Extensions& exts, const VEXKM_ExtensionRecord* record) {
  if (record == nullptr) return;
  if (record->extensionsDer != nullptr && record->extensionsDerLength != 0) {
    VEXASNCBuffer in(record->extensionsDer, record->extensionsDerLength);
    int rc = exts.read(in);
    // The blob is one extension list and nothing else.
    if (rc == 0 && in.remaining() != 0) rc = VEXASNStatus::TRAILING_DATA;
    if (rc != 0) throw VEXASNException(kSrc, __LINE__, rc);
    refuseDuplicates(exts);
  }
  buildExtensionsFromText(exts, VEXString(record->caFlag), VEXString(record->keyUsageList),
                          VEXString(record->extKeyUsageList), VEXString(record->policyList),
                          VEXString(record->emailList), VEXString(record->dnsList),
                          VEXString(record->ipList));
}
