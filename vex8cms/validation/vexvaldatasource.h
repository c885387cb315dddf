// Data sources of the validators: where trust anchors, the certificates that
// chains are built from, and CRLs come from. A source hands out DER copies;
// the validator decides what each set means (anchors come only from the
// trust-anchor set it is given, whatever a source holds).
//
//   VEXMemoryDataSource  certificates and CRLs given at construction
//   VEXTrustPoints       a store's trusted certificates (certificate and
//                        key+certificate items); no CRLs
//   VEXP12DataSource     every certificate of a store, trusted or not, and
//                        every CRL it keeps
//   VEXDBTrustPoints,    the same two over an open native key database
//   VEXDBDataSource      (through its data store)
//
// Store-backed sources read the store each time they are asked, and do not
// own it: the store must outlive the source.
//
// A source that answers by name (a directory) is not read into a validator's
// snapshot: the validator asks it at every validation for the CRLs of each
// issuer on the path, so what it answers is as current as the source.
#pragma once
#include <memory>
#include <vector>

#include "vexbuffer.h"

class VEXDataStore;
class VEXDBManager;
class VEXASNCertificateContainer;
class VEXASNCRLContainer;

class VEXDataSource {
 public:
  virtual ~VEXDataSource();
  // Appends the DER of every certificate of the source.
  virtual void getCertificates(std::vector<VEXBuffer>& out) const = 0;
  // Appends the DER of every CRL of the source.
  virtual void getCrls(std::vector<VEXBuffer>& out) const = 0;
  virtual const char* getInstanceName() const = 0;

  // A new source of the same kind over the same data, owned by the caller;
  // sources that cannot be copied throw VEXException UNSUPPORTED_OPTION.
  virtual VEXDataSource* duplicate() const;
  // True for a source that validators ask by name at each validation
  // (getCrlsFor) instead of reading it once (getCrls).
  virtual bool answersByName() const { return false; }
  // Appends the CRLs the source holds for certificates issued by issuerName
  // (DER of the X.500 name); forCA: the certificate checked is a CA's, so
  // authority revocation lists apply too. Throws VEXException when the
  // source cannot answer (which is never the same as "no CRL").
  virtual void getCrlsFor(const VEXBuffer& issuerName, bool forCA, std::vector<VEXBuffer>& out) const;
};

class VEXMemoryDataSource : public VEXDataSource {
 public:
  VEXMemoryDataSource() = default;
  VEXMemoryDataSource(std::vector<VEXBuffer> certificates, std::vector<VEXBuffer> crls)
      : certs_(std::move(certificates)), crls_(std::move(crls)) {}
  // Takes ownership of both containers (either may be null); their elements
  // are kept as DER.
  VEXMemoryDataSource(VEXASNCertificateContainer* certificates, VEXASNCRLContainer* crls);

  void addCertificate(const VEXBuffer& der) { certs_.push_back(der); }
  void addCrl(const VEXBuffer& der) { crls_.push_back(der); }
  void getCertificates(std::vector<VEXBuffer>& out) const override;
  void getCrls(std::vector<VEXBuffer>& out) const override;
  const char* getInstanceName() const override { return "VEXMemoryDataSource"; }

 private:
  std::vector<VEXBuffer> certs_;
  std::vector<VEXBuffer> crls_;
};

class VEXTrustPoints : public VEXDataSource {
 public:
  explicit VEXTrustPoints(const VEXDataStore& store) : store_(store) {}
  void getCertificates(std::vector<VEXBuffer>& out) const override;
  void getCrls(std::vector<VEXBuffer>&) const override {}
  const char* getInstanceName() const override { return "VEXTrustPoints"; }

 private:
  const VEXDataStore& store_;
};

class VEXP12DataSource : public VEXDataSource {
 public:
  explicit VEXP12DataSource(const VEXDataStore& store) : store_(store) {}
  void getCertificates(std::vector<VEXBuffer>& out) const override;
  // A store without a CRL table (a PKCS#12 file) has no CRLs to give.
  void getCrls(std::vector<VEXBuffer>& out) const override;
  const char* getInstanceName() const override { return "VEXP12DataSource"; }

 private:
  const VEXDataStore& store_;
};

// Over a native key database manager: a data store of its own on the shared
// database, opened without the password (certificates and CRLs are not
// encrypted; private keys are never read here).
class VEXDBTrustPoints : public VEXDataSource {
 public:
  explicit VEXDBTrustPoints(const VEXDBManager& manager);
  ~VEXDBTrustPoints() override;
  void getCertificates(std::vector<VEXBuffer>& out) const override;
  void getCrls(std::vector<VEXBuffer>&) const override {}
  const char* getInstanceName() const override { return "VEXDBTrustPoints"; }

 private:
  std::unique_ptr<VEXDataStore> store_;
};

class VEXDBDataSource : public VEXDataSource {
 public:
  explicit VEXDBDataSource(const VEXDBManager& manager);
  ~VEXDBDataSource() override;
  void getCertificates(std::vector<VEXBuffer>& out) const override;
  void getCrls(std::vector<VEXBuffer>& out) const override;
  const char* getInstanceName() const override { return "VEXDBDataSource"; }

 private:
  std::unique_ptr<VEXDataStore> store_;
};

// Store walks shared by the sources (and by whoever builds sources from a
// store): certificates of certificate and key+certificate items, all or only
// the trusted ones; CRLs of CRL items.
namespace VEXValStoreWalk {
void certificates(const VEXDataStore& store, bool trustedOnly, std::vector<VEXBuffer>& out);
void crls(const VEXDataStore& store, std::vector<VEXBuffer>& out);
}  // namespace VEXValStoreWalk
