// LDAP connection records: a directory connection wrapped as a validator
// data source, handed to chain validators by VEXKM_InsertLDAPConnInfo.
#pragma once
#include <cstdint>
#include <memory>

#include "ldapdatasrc.h"
#include "vexkm.h"

// The record behind VEXKM_LDAPConnInfo*: the connection attempt's status
// (0, or the directory status) and the data source, null when none was
// made (the connection failed).
struct VEXKM_LDAPConnInfo {
  long status = 0;
  std::unique_ptr<LDAPDataSource> source;
};

// Fills the record: connects as described and makes the data source. Throws
// nothing; a failure is the record's status. ldapVersion 20 selects LDAPv2,
// anything else LDAPv3; extra holds the connection options.
void CreateLDAPConnInfo(VEXKM_LDAPConnInfo& record, const char* server, const char* bindName, const char* password,
                        const char* extra, int32_t port, int32_t ldapVersion);

int KMCMS_CreateLDAPConnInfoEx(const char* server, int32_t port, const char* bindName, const char* password,
                               const char* extra, int32_t ldapVersion, VEXKM_LDAPConnInfo** handle,
                               int32_t* connectFailed);
int KMCMS_InsertLDAPConnInfo(VEXKM_CERTVAL_HANDLE certValHandle, VEXKM_LDAPConnInfo* record);
void KMCMS_FreeLDAPConnInfo(VEXKM_LDAPConnInfo** handle);
