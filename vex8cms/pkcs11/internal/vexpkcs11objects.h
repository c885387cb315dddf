// Token-object primitives on one session (private to the companion library):
// search by template, attribute reads of any length, creation, destruction
// and signing.
#pragma once
#include <p11-kit/pkcs11.h>

#include <vector>

#include "vexbuffer.h"
#include "vexpkcs11.h"

namespace vexp11 {
// A template entry whose value the caller keeps alive.
struct Attr {
  CK_ATTRIBUTE_TYPE type;
  const void* value;
  CK_ULONG length;
};
inline Attr ulongAttr(CK_ATTRIBUTE_TYPE t, const CK_ULONG& v) { return {t, &v, sizeof v}; }
inline Attr boolAttr(CK_ATTRIBUTE_TYPE t, const CK_BBOOL& v) { return {t, &v, sizeof v}; }
inline Attr bytesAttr(CK_ATTRIBUTE_TYPE t, const void* p, size_t n) { return {t, p, n}; }

std::vector<CK_OBJECT_HANDLE> findObjects(VEXPKCS11Session& s, const std::vector<Attr>& templ);
// The attribute's value; present is set false (and the result empty) when
// the object has no such attribute or does not reveal it.
VEXBuffer getAttribute(VEXPKCS11Session& s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE t,
                       bool* present = nullptr);
CK_ULONG getULong(VEXPKCS11Session& s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE t, CK_ULONG dflt);
bool getBool(VEXPKCS11Session& s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE t, bool dflt);
CK_OBJECT_HANDLE createObject(VEXPKCS11Session& s, const std::vector<Attr>& templ);
void destroyObject(VEXPKCS11Session& s, CK_OBJECT_HANDLE o);
// C_GenerateKeyPair with a mechanism without parameters; returns the
// private key's handle.
CK_OBJECT_HANDLE generateKeyPair(VEXPKCS11Session& s, CK_MECHANISM_TYPE mechanism,
                                 const std::vector<Attr>& publicTemplate,
                                 const std::vector<Attr>& privateTemplate);
// C_SignInit + C_Sign with a mechanism without parameters.
VEXBuffer sign(VEXPKCS11Session& s, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key,
               const void* data, size_t len);
}  // namespace vexp11
