// Key-record flags (bit 0 trusted, bit 1 default) and labels between text
// and the ASN.1 label types. Other bits of the flag word are kept as they
// are when one bit changes.
#include <cstring>
#include <new>

#include "vexasnstatus.h"
#include "vexkmcms_contents.h"
#include "vexkmtrace.h"
#include "vexmemory.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// Reads the flag word; an absent word counts as 0 (a record built without
// flags has neither bit).
int readFlags(const VEXASNKeyDBRecord& record, long& flags) {
  flags = 0;
  if (!record.flags.is_present()) return 0;
  return record.flags.get_value(flags);
}

int setBit(VEXASNKeyDBRecord& record, long bit, bool on) {
  long flags = 0;
  int rc = readFlags(record, flags);
  if (rc != 0) return rc;
  flags = on ? (flags | bit) : (flags & ~bit);
  return record.flags.set_value(flags);
}
}  // namespace

bool KMCMS_IsEncryptedPrivateKeyInfoPresent(const VEXASNKeyDBRecord& record) {
  VEXKM_TRACE_FUNCTION("KMCMS_IsEncryptedPrivateKeyInfoPresent()");
  return record.getEncryptedPrivateKeyInfo() != nullptr;
}

bool KMCMS_GetIsTrusted(const VEXASNKeyDBRecord& record) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetIsTrusted()");
  long flags = 0;
  VEXASNUtility::check(readFlags(record, flags), kSrc, __LINE__);
  return (flags & VEXASNKeyRecordFlags::TRUSTED) != 0;
}

int KMCMS_SetIsTrusted(VEXASNKeyDBRecord& record, bool trusted) {
  VEXKM_TRACE_FUNCTION("KMCMS_SetIsTrusted()");
  return setBit(record, VEXASNKeyRecordFlags::TRUSTED, trusted);
}

bool KMCMS_GetIsDefault(const VEXASNKeyDBRecord& record) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetIsDefault()");
  // Only a record that holds a private key can be the default key.
  if (!KMCMS_IsEncryptedPrivateKeyInfoPresent(record)) return false;
  long flags = 0;
  VEXASNUtility::check(readFlags(record, flags), kSrc, __LINE__);
  return (flags & VEXASNKeyRecordFlags::DEFAULT_KEY) != 0;
}

int KMCMS_SetIsDefault(VEXASNKeyDBRecord& record, bool isDefault) {
  VEXKM_TRACE_FUNCTION("KMCMS_SetIsDefault()");
  return setBit(record, VEXASNKeyRecordFlags::DEFAULT_KEY, isDefault);
}

void KMCMS_GetAsString(VEXString& out, const VEXASNCBuffer& value) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetAsString()");
  // The bytes are not NUL-terminated and may hold a zero byte: the text
  // ends at the first one.
  const char* p = reinterpret_cast<const char*>(value.data());
  size_t n = p != nullptr ? strnlen(p, value.length()) : 0;
  out = VEXString(std::string(p != nullptr ? p : "", n));
}

void KMCMS_ConvertToasn_UTF8String(const char* label, VEXASNUTF8String& out) {
  VEXKM_TRACE_FUNCTION("KMCMS_ConvertToasn_UTF8String()");
  VEXASNUtility::setUTF8String(out, label);
}

void KMCMS_ConvertToVEXASNLabelString(const char* text, VEXASNLabelString& out) {
  VEXKM_TRACE_FUNCTION("KMCMS_ConvertToVEXASNLabelString()");
  if (text == nullptr) VEXASNUtility::check(VEXASNStatus::BAD_PARAMETER, kSrc, __LINE__);
  VEXASNUtility::check(out.visible.set_value_UTF8(text, std::strlen(text)), kSrc, __LINE__);
  VEXASNUtility::check(out.select(1), kSrc, __LINE__);
}

char* KMCMS_GetStringFromVEXASNLabelString(const VEXASNLabelString& label) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetStringFromVEXASNLabelString()");
  VEXString text = VEXASNUtility::getAsString(label);
  char* copy = vex_strdup(text.c_str(), nullptr);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}
