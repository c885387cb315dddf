// Exported functions of chain validation, chain validators and LDAP
// connection records.
#include "vexkm.h"
#include "vexkmcms_chain.h"
#include "vexkmcms_ldap.h"
#include "vexkmtrace.h"

namespace {
// Checks certificate chains in two ways and manages the objects the second way needs. A chain can
// be validated in one call from a byte buffer and a database handle, or through a validator
// handle: create the validator, attach LDAP connection records if wanted, collect certificate
// items in a list, validate the list and free the validator. The KMCMS functions do the work; this
// layer adds trace lines around them.
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_ValidateCertChain(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* chain,
                                         int32_t length, unsigned char* validity) {
  VEXKM_TRACE_FUNCTION("VEXKM_ValidateCertChain");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  int rc = KMCMS_ValidateCertChain(keyDbHandle, chain, length, validity);
  // validity is read only after a zero return, as a failed call may not have set it. The unbraced
  // if/else also needs VEXKM_TRACE_INFO to remain a single statement.
  if (rc != 0) VEXKM_TRACE_INFO("return", rc);
  else VEXKM_TRACE_INFO("validity", *validity);
  return rc;
}

VEXKM_EXPORT int VEXKM_CreateCertChainValidator(VEXKM_DB_HANDLE kdbHandle, int32_t validatorFlags,
                                                VEXKM_CERTVAL_HANDLE* certValHandle) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateCertChainValidator");
  VEXKM_TRACE_INFO("kdbHandle", kdbHandle);
  int rc = KMCMS_CreateCertChainValidator(kdbHandle, validatorFlags, certValHandle);
  VEXKM_TRACE_INFO("return", rc);
  // The null test covers this trace line only; the pointer itself has already gone to the inner
  // function as given.
  if (certValHandle != nullptr) VEXKM_TRACE_INFO("certVALHandle", *certValHandle);
  return rc;
}

VEXKM_EXPORT void VEXKM_FreeCertChainValidator(VEXKM_CERTVAL_HANDLE* certValHandle) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeCertChainValidator");
  KMCMS_FreeCertChainValidator(certValHandle);
}

// Takes the address of the head pointer rather than the head, which lets the call change where the
// list starts.
VEXKM_EXPORT int VEXKM_AppendCertItem(VEXKM_CertItemList** listHead, VEXKM_CertItem* certItem) {
  VEXKM_TRACE_FUNCTION("VEXKM_AppendCertItem");
  return KMCMS_AppendCertItem(listHead, certItem);
}

VEXKM_EXPORT int VEXKM_ValidateCertChainList(VEXKM_CERTVAL_HANDLE certValHandle, VEXKM_CertItemList* list,
                                             unsigned char* validity) {
  VEXKM_TRACE_FUNCTION("VEXKM_ValidateCertChainList");
  VEXKM_TRACE_INFO("certValHandle", certValHandle);
  return KMCMS_ValidateCertChainList(certValHandle, list, validity);
}

VEXKM_EXPORT int VEXKM_CreateLDAPConnInfo(const char* server, int32_t port, const char* bindName,
                                          const char* password, int32_t ldapVersion,
                                          VEXKM_LDAPConnInfo** ldapConnInfoHandle, int32_t* connectFailed) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateLDAPConnectionInfo");
  // Goes through the exported Ex form with a null extra argument, so one call leaves two function
  // traces. Both traced names spell out "ConnectionInfo", unlike the function names; search a
  // trace for that spelling.
  return VEXKM_CreateLDAPConnInfoEx(server, port, bindName, password, nullptr, ldapVersion, ldapConnInfoHandle,
                                    connectFailed);
}

// Only the function name is traced here, none of the connection data such as the bind name or the
// password.
VEXKM_EXPORT int VEXKM_CreateLDAPConnInfoEx(const char* server, int32_t port, const char* bindName,
                                            const char* password, const char* extra, int32_t ldapVersion,
                                            VEXKM_LDAPConnInfo** ldapConnInfoHandle, int32_t* connectFailed) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateLDAPConnectionInfoEx");
  return KMCMS_CreateLDAPConnInfoEx(server, port, bindName, password, extra, ldapVersion, ldapConnInfoHandle,
                                    connectFailed);
}

VEXKM_EXPORT int VEXKM_InsertLDAPConnInfo(VEXKM_CERTVAL_HANDLE certValHandle,
                                          VEXKM_LDAPConnInfo* ldapConnInfoHandle) {
  VEXKM_TRACE_FUNCTION("VEXKM_InsertLDAPConnectionInfo");
  VEXKM_TRACE_INFO("certValHandle", certValHandle);
  VEXKM_TRACE_INFO("ldapConnInfoHandle", reinterpret_cast<uintptr_t>(ldapConnInfoHandle));
  return KMCMS_InsertLDAPConnInfo(certValHandle, ldapConnInfoHandle);
}

VEXKM_EXPORT void VEXKM_FreeLDAPConnInfo(VEXKM_LDAPConnInfo** ldapConnInfoHandle) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeLDAPConnInfo");
  // Traced before the free, which gets the address of the caller's pointer and so is able to
  // change it.
  if (ldapConnInfoHandle != nullptr) VEXKM_TRACE_INFO("handle", reinterpret_cast<uintptr_t>(*ldapConnInfoHandle));
  KMCMS_FreeLDAPConnInfo(ldapConnInfoHandle);
}

}  // extern "C"
