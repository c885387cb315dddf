// The directory manager on OpenLDAP's libldap.
#pragma once
#include <ldap.h>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "vexdirmanager.h"
#include "vexldaplib.h"

class VEXLDAPManager : public VEXDIRManager {
 public:
  explicit VEXLDAPManager(const VEXDIRConnectInfo::LDAP& info);
  ~VEXLDAPManager() override;
  VEXLDAPManager(const VEXLDAPManager&) = delete;
  VEXLDAPManager& operator=(const VEXLDAPManager&) = delete;

  // Connects now (connectDIR), so that a bad server or password is seen at
  // once.
  void connectNow();

  VEXDIRManager* duplicate() const override;
  void getCACertificates(const VEXBuffer& name, std::vector<VEXBuffer>& out) override;
  void getUserCertificates(const VEXBuffer& name, std::vector<VEXBuffer>& out) override;
  void getARLs(const VEXBuffer& name, std::vector<VEXBuffer>& out) override;
  void getCRLs(const VEXBuffer& name, std::vector<VEXBuffer>& out) override;
  void getViaURI(const std::string& url, std::vector<VEXBuffer>& out) override;
  void checkConnection() override;
  void getRevocationLists(const VEXBuffer& issuerName, bool forCA, std::vector<VEXBuffer>& out) override;
  uint64_t roundTrips() const override { return trips_.load(); }

 private:
  struct LdapFree {
    void operator()(::LDAP* ld) const { vexldap::api().unbind_ext_s(ld, nullptr, nullptr); }
  };
  struct Cached {
    std::vector<VEXBuffer> lists;
    time_t until;
  };
  // Values of the attributes (base names, without options) at dn; the
  // connection is made, or made again once after the server dropped it.
  void read(const std::string& dn, const std::vector<std::string>& attributes, std::vector<VEXBuffer>& out);
  void readLocked(const std::string& dn, const std::vector<std::string>& attributes, std::vector<VEXBuffer>& out);
  void connectLocked();

  std::unique_ptr<VEXDIRConnectInfo::LDAP> info_;
  std::mutex mutex_;  // guards ld_ and cache_
  std::unique_ptr<::LDAP, LdapFree> ld_;
  std::map<std::string, Cached> cache_;
  std::atomic<uint64_t> trips_{0};
};
