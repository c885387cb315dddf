// Token-object primitives on one session.
#include "vexpkcs11objects.h"

#include <cstring>

#include "vexerrors.h"
#include "vexpkcs11module.h"

namespace vexp11 {
namespace {
// No test for an empty reference is needed, since the session's constructor refuses one.
CK_FUNCTION_LIST* fnOf(VEXPKCS11Session& s) { return s.module().get()->fn(); }

template <class F>
F need(F f, const char* name) {
  if (f == nullptr)
    raise(VEXErr::PKCS11_FUNCTION_MISSING, __LINE__, std::string("module has no ") + name);
  return f;
}

// Copies pointers, not values: the data behind each Attr must stay alive until the PKCS#11 call is
// over. The const_cast is there because CK_ATTRIBUTE has no const pointer; the calls that use
// these templates only read the values.
std::vector<CK_ATTRIBUTE> toTemplate(const std::vector<Attr>& t) {
  std::vector<CK_ATTRIBUTE> out;
  out.reserve(t.size());
  for (const Attr& a : t)
    out.push_back(CK_ATTRIBUTE{a.type, const_cast<void*>(a.value), a.length});
  return out;
}

// Ends an object search on every way out, so that a failure between
// C_FindObjectsInit and C_FindObjectsFinal does not leave the session busy.
class FindScope {
 public:
  FindScope(CK_FUNCTION_LIST* fn, CK_SESSION_HANDLE h) : fn_(fn), h_(h) {}
  ~FindScope() {
    // The result is ignored, because a destructor that throws while another exception is on its
    // way would end the process.
    if (fn_->C_FindObjectsFinal != nullptr) fn_->C_FindObjectsFinal(h_);
  }

 private:
  CK_FUNCTION_LIST* fn_;
  CK_SESSION_HANDLE h_;
};
}  // namespace

// Returns the handles of the objects that match every attribute of the template; an empty template
// matches all objects the session can see. The search is over when this returns, so the caller can
// start another on the same session.
std::vector<CK_OBJECT_HANDLE> findObjects(VEXPKCS11Session& s, const std::vector<Attr>& templ) {
  CK_FUNCTION_LIST* fn = fnOf(s);
  std::vector<CK_ATTRIBUTE> t = toTemplate(templ);
  VEXP11_CHECK(need(fn->C_FindObjectsInit, "C_FindObjectsInit")(
                   s.handle(), t.empty() ? nullptr : t.data(), t.size()),
               "C_FindObjectsInit");
  // Created only after C_FindObjectsInit succeeded, as there is no search to end before that.
  FindScope scope(fn, s.handle());
  auto find = need(fn->C_FindObjects, "C_FindObjects");
  std::vector<CK_OBJECT_HANDLE> out;
  CK_OBJECT_HANDLE batch[64];
  for (;;) {
    CK_ULONG got = 0;
    VEXP11_CHECK(find(s.handle(), batch, 64, &got), "C_FindObjects");
    // Must come before the insert, which would otherwise read past the end of the batch.
    if (got > 64) raise(VEXErr::PKCS11_GENERAL, __LINE__, "C_FindObjects: count out of range");
    out.insert(out.end(), batch, batch + got);
    // Only an empty batch ends the search, a short one does not: 100 matches arrive as 64, 36 and
    // 0.
    if (got == 0) break;
  }
  return out;
}

// Asks for the length first and then for the value. An attribute that the object lacks or will not
// reveal gives an empty buffer with *present false, which tells it from an attribute whose value
// is empty; other errors are raised.
VEXBuffer getAttribute(VEXPKCS11Session& s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE t,
                       bool* present) {
  CK_FUNCTION_LIST* fn = fnOf(s);
  auto get = need(fn->C_GetAttributeValue, "C_GetAttributeValue");
  if (present != nullptr) *present = false;
  CK_ATTRIBUTE a{t, nullptr, 0};
  CK_RV rv = get(s.handle(), o, &a, 1);
  if (rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE) return VEXBuffer();
  VEXP11_CHECK(rv, "C_GetAttributeValue");
  // Some modules report success with this marker in place of a length. It is the largest CK_ULONG,
  // so it must not reach the allocation below.
  if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return VEXBuffer();
  VEXBuffer out(a.ulValueLen);
  a.pValue = out.data();
  VEXP11_CHECK(get(s.handle(), o, &a, 1), "C_GetAttributeValue");
  if (a.ulValueLen > out.length())
    raise(VEXErr::PKCS11_ATTRIBUTE, __LINE__, "C_GetAttributeValue: length out of range");
  // The second call may report fewer bytes than the first, and the unused tail is cut off.
  out.resize(a.ulValueLen);
  if (present != nullptr) *present = true;
  return out;
}

// A value of the wrong size counts as absent and gives the default. CK_ULONG is in the host's own
// size and byte order, so the bytes are copied without conversion.
CK_ULONG getULong(VEXPKCS11Session& s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE t, CK_ULONG dflt) {
  bool present = false;
  VEXBuffer b = getAttribute(s, o, t, &present);
  if (!present || b.length() != sizeof(CK_ULONG)) return dflt;
  CK_ULONG v;
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}

bool getBool(VEXPKCS11Session& s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE t, bool dflt) {
  bool present = false;
  VEXBuffer b = getAttribute(s, o, t, &present);
  if (!present || b.length() != sizeof(CK_BBOOL)) return dflt;
  // Any byte other than zero counts as true, not only CK_TRUE.
  return b[0] != CK_FALSE;
}

// Whether the object is stored on the token or vanishes with the session is decided by CKA_TOKEN
// in the template.
CK_OBJECT_HANDLE createObject(VEXPKCS11Session& s, const std::vector<Attr>& templ) {
  CK_FUNCTION_LIST* fn = fnOf(s);
  std::vector<CK_ATTRIBUTE> t = toTemplate(templ);
  CK_OBJECT_HANDLE h = CK_INVALID_HANDLE;
  VEXP11_CHECK(need(fn->C_CreateObject, "C_CreateObject")(s.handle(), t.data(), t.size(), &h),
               "C_CreateObject");
  return h;
}

void destroyObject(VEXPKCS11Session& s, CK_OBJECT_HANDLE o) {
  CK_FUNCTION_LIST* fn = fnOf(s);
  VEXP11_CHECK(need(fn->C_DestroyObject, "C_DestroyObject")(s.handle(), o), "C_DestroyObject");
}

// The mechanism is passed without a parameter, so the key size or curve has to be in the public
// template. Only the private key's handle is returned.
CK_OBJECT_HANDLE generateKeyPair(VEXPKCS11Session& s, CK_MECHANISM_TYPE mechanism,
                                 const std::vector<Attr>& publicTemplate,
                                 const std::vector<Attr>& privateTemplate) {
  CK_FUNCTION_LIST* fn = fnOf(s);
  CK_MECHANISM m{mechanism, nullptr, 0};
  std::vector<CK_ATTRIBUTE> pub = toTemplate(publicTemplate);
  std::vector<CK_ATTRIBUTE> priv = toTemplate(privateTemplate);
  CK_OBJECT_HANDLE hPub = CK_INVALID_HANDLE, hPriv = CK_INVALID_HANDLE;
  VEXP11_CHECK(need(fn->C_GenerateKeyPair, "C_GenerateKeyPair")(
                   s.handle(), &m, pub.data(), pub.size(), priv.data(), priv.size(), &hPub, &hPriv),
               "C_GenerateKeyPair");
  return hPriv;
}

// Signs in one step with a mechanism that takes no parameter. The data goes to the token
// unchanged, so the caller must supply it in the form the mechanism expects.
VEXBuffer sign(VEXPKCS11Session& s, CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key,
               const void* data, size_t len) {
  CK_FUNCTION_LIST* fn = fnOf(s);
  CK_MECHANISM m{mechanism, nullptr, 0};
  VEXP11_CHECK(need(fn->C_SignInit, "C_SignInit")(s.handle(), &m, key), "C_SignInit");
  auto doSign = need(fn->C_Sign, "C_Sign");
  // Ask for the length first; a failure there ends the operation (PKCS#11
  // ends a sign operation on every return other than success or the length
  // query).
  CK_ULONG sigLen = 0;
  auto* in = const_cast<CK_BYTE*>(static_cast<const CK_BYTE*>(data));
  VEXP11_CHECK(doSign(s.handle(), in, len, nullptr, &sigLen), "C_Sign");
  // For a 2048-bit RSA key this is 256 bytes. The length may be an upper bound, so the buffer is
  // cut to the real size after the second call.
  VEXBuffer sig(sigLen);
  VEXP11_CHECK(doSign(s.handle(), in, len, sig.data(), &sigLen), "C_Sign");
  if (sigLen > sig.length()) raise(VEXErr::PKCS11_GENERAL, __LINE__, "C_Sign: length out of range");
  sig.resize(sigLen);
  return sig;
}
}  // namespace vexp11
