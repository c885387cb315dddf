// A connection to a directory that holds CA certificates, user certificates
// and revocation lists under the entries of their owners' names (the
// RFC 4523 attributes cACertificate, userCertificate,
// authorityRevocationList and certificateRevocationList, read in their
// ;binary transfer form).
//
// Every read names an entry by the DER of an X.500 name. Failures raise
// VEXDIRException: LDAP_CONNECT (cannot connect, server gone),
// LDAP_INVALID_PASSWORD (bind refused), LDAP_USER_NOT_FOUND (no such
// entry), LDAP_QUERY_ENTRY (any other failure). A manager may be used from
// several threads; reads are serialised on its one connection.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vexbuffer.h"
#include "vexdirconnectinfo.h"

class VEXDIRManager {
 public:
  // Connects and binds as info says; the new manager is the caller's.
  static VEXDIRManager* connectDIR(const VEXDIRConnectInfo& info);

  virtual ~VEXDIRManager();
  // A manager of its own on the same server, connecting at its first read.
  virtual VEXDIRManager* duplicate() const = 0;

  virtual void getCACertificates(const VEXBuffer& name, std::vector<VEXBuffer>& out) = 0;
  virtual void getUserCertificates(const VEXBuffer& name, std::vector<VEXBuffer>& out) = 0;
  virtual void getARLs(const VEXBuffer& name, std::vector<VEXBuffer>& out) = 0;
  virtual void getCRLs(const VEXBuffer& name, std::vector<VEXBuffer>& out) = 0;
  // The values of the attributes an LDAP URL names at its DN, read over
  // this connection (the URL's host is not contacted).
  virtual void getViaURI(const std::string& url, std::vector<VEXBuffer>& out) = 0;
  // One round trip that proves the connection answers (throws when not).
  virtual void checkConnection() = 0;

  // The CRLs of the named issuer and, when forCA, its ARLs, in one read;
  // kept for later calls when the connection allows CRL caching.
  virtual void getRevocationLists(const VEXBuffer& issuerName, bool forCA, std::vector<VEXBuffer>& out) = 0;
  // Requests sent to the server so far (binds, StartTLS and searches).
  virtual uint64_t roundTrips() const = 0;

 protected:
  VEXDIRManager() = default;
};

// The DN text (RFC 4514) of the DER X.500 name; throws VEXException
// INVALID_ARGUMENT for DER that is not a name.
std::string VEXDIR_NameToDN(const VEXBuffer& nameDer);
