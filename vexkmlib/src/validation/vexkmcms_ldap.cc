/*
 * Opens directory connections, wraps each as a data source in a heap record, and hands that source
 * to the manager behind a chain-validator handle. A record is created first, may then be inserted,
 * and is freed by its own call. Connection failures travel as a status in the record, which the
 * creating call turns into either a record without a source or an exception.
 */
#include "vexkmcms_ldap.h"

#include <string>

#include "ruvvalmanager.h"
#include "vexdirconnectinfo.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";
}  // namespace

void CreateLDAPConnInfo(VEXKM_LDAPConnInfo& record, const char* server, const char* bindName, const char* password,
                        const char* extra, int32_t port, int32_t ldapVersion) {
  // Clearing both fields first lets a record be filled again without keeping an earlier status or
  // source.
  record.status = 0;
  record.source.reset();
  try {
    VEXBuffer secret = VEXKRYUtility::getPasswordAsBuffer(password);
    std::string options = extra != nullptr ? extra : "";
    bool useTLS = false;
    int timeout = 0, cacheSeconds = 0;
    VEXDIRConnectInfo::LDAP::parseOptions(options, useTLS, timeout, cacheSeconds);
    VEXDIRConnectInfo::LDAP info(server, port, timeout, cacheSeconds, useTLS, bindName != nullptr ? bindName : "",
                                 secret, options, nullptr,
                                 ldapVersion == 20 ? VEXDIRConnectInfo::LDAP::VERSION2
                                                   : VEXDIRConnectInfo::LDAP::VERSION3,
                                 0);
    std::unique_ptr<VEXDIRManager> manager(VEXDIRManager::connectDIR(info));
    record.source = std::make_unique<LDAPDataSource>(manager.release());
    // The source is already in the record when the connection is tested. If the test throws, the
    // record holds both a source and a non-zero status, which is why KMCMS_CreateLDAPConnInfoEx
    // resets the source afterwards.
    record.source->directory().checkConnection();
  } catch (VEXException& e) {
    KMCMS_DumpException(e);
    record.status = e.getError();
  } catch (const std::bad_alloc&) {
    record.status = VEXErr::APPEND_FAILED;
  }
}

// An unreachable server counts as success with connectFailed set to 1: the call returns 0 and a
// record the caller must free. Any other failure also sets connectFailed, but leaves the handle
// null and raises the status.
int KMCMS_CreateLDAPConnInfoEx(const char* server, int32_t port, const char* bindName, const char* password,
                               const char* extra, int32_t ldapVersion, VEXKM_LDAPConnInfo** handle,
                               int32_t* connectFailed) {
  VEXKM_TRACE_FUNCTION("KMCMS_CreateLDAPConnInfoEx()");
  if (server == nullptr || handle == nullptr || connectFailed == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *handle = nullptr;
  *connectFailed = 0;
  return vexkm::guard([&] {
    // Owned here until the release below, so the throw for other directory errors frees the
    // record.
    auto record = std::make_unique<VEXKM_LDAPConnInfo>();
    CreateLDAPConnInfo(*record, server, bindName, password, extra, port, ldapVersion);
    if (record->status != 0) {
      *connectFailed = 1;
      // A server that cannot be reached still gives a record (without a
      // source, so it can never stand in a validator); anything else is
      // the caller's to mend.
      if (record->status != VEXErr::LDAP_CONNECT) throw VEXDIRException(kSrc, __LINE__, record->status, "LDAP");
      record->source.reset();
    }
    *handle = record.release();
    VEXKM_TRACE_INFO("ldapConnInfoHandle", reinterpret_cast<uintptr_t>(*handle));
    return 0;
  });
}

int KMCMS_InsertLDAPConnInfo(VEXKM_CERTVAL_HANDLE certValHandle, VEXKM_LDAPConnInfo* record) {
  VEXKM_TRACE_FUNCTION("KMCMS_InsertLDAPConnInfo()");
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntryByCertValHandle(certValHandle);
    if (certValHandle == 0 || entry.get() == nullptr) return VEXKM_ERR_NULL_PARAMETER;
    std::shared_ptr<RUVVALManager> manager = entry->valMgrRef();
    // A record left without a source by a failed connection is refused here, before its source is
    // dereferenced.
    if (manager == nullptr || record == nullptr || record->source == nullptr) return VEXKM_ERR_NULL_PARAMETER;
    manager->insertLDAPInfo(*record->source);
    return 0;
  });
}

void KMCMS_FreeLDAPConnInfo(VEXKM_LDAPConnInfo** handle) {
  VEXKM_TRACE_FUNCTION("KMCMS_FreeLDAPConnInfo()");
  if (handle == nullptr || *handle == nullptr) return;
  // The record owns its source through a unique_ptr, so this delete destroys the source too.
  delete *handle;
  *handle = nullptr;
}
