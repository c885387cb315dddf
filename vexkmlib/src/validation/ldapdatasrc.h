// A validator data source over a directory: it answers by name at each
// validation, so what the directory holds now is what is checked (or, with
// CRL caching on the connection, what it held within the cache's time).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "vexdirmanager.h"
#include "vexvaldatasource.h"

class LDAPDataSource : public VEXDataSource {
 public:
  // Takes dirMgr; a null one raises VEXException INVALID_ARGUMENT.
  explicit LDAPDataSource(VEXDIRManager* dirMgr);
  // A copy owns a directory manager of its own (dirMgr->duplicate()).
  LDAPDataSource(const LDAPDataSource& other);
  LDAPDataSource& operator=(const LDAPDataSource&) = delete;
  ~LDAPDataSource() override;

  VEXDataSource* duplicate() const override { return new LDAPDataSource(*this); }
  void getCACertificates(const VEXBuffer& name, std::vector<VEXBuffer>& out) const;
  void getUserCertificates(const VEXBuffer& name, std::vector<VEXBuffer>& out) const;
  void getARLs(const VEXBuffer& name, std::vector<VEXBuffer>& out) const;
  void getCRLs(const VEXBuffer& name, std::vector<VEXBuffer>& out) const;
  void getViaURI(const std::string& url, std::vector<VEXBuffer>& out) const;
  std::string getClassName() const { return {}; }
  bool isKindOf(const std::string& name) const { return name == "LDAPDataSource"; }
  const char* getInstanceName() const override { return "LDAPDataSource"; }

  // Nothing for a validator's snapshot: the directory is asked by name.
  void getCertificates(std::vector<VEXBuffer>&) const override {}
  void getCrls(std::vector<VEXBuffer>&) const override {}
  bool answersByName() const override { return true; }
  void getCrlsFor(const VEXBuffer& issuerName, bool forCA, std::vector<VEXBuffer>& out) const override;

  VEXDIRManager& directory() const { return *dirMgr_; }

 private:
  std::unique_ptr<VEXDIRManager> dirMgr_;
};
