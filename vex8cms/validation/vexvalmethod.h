// Validation methods: what a validator is to check and with which sources.
// A method names three source sets - trust anchors, certificates to build
// chains from, CRLs - and the algorithm factory; VEXValidator::create turns a
// method into a validator (the method may be destroyed afterwards; the
// sources may not).
//
//   PKIX  path validation as RFC 5280 section 6 has it: revocation of every
//         certificate of the path when CRLs are available, delta CRLs,
//         indirect CRLs and CRL issuers apart from the certificate issuer,
//         distribution points and reasons, and the policy inputs below.
//   X509  the older check: signatures, validity and CA marks along the
//         chain, revocation of the certificate itself only.
#pragma once
#include <memory>

#include "vexpriorityset.h"
#include "vexvaldatasource.h"

class VEXKRYCompositeAlgorithmFactory;

class VEXVALMethod {
 public:
  using SourceSet = VEXPrioritySet<VEXDataSource*>;
  using FactoryPtr = std::shared_ptr<const VEXKRYCompositeAlgorithmFactory>;
  // The method's own names for X.509: inside this class X509 is the method,
  // OpenSSL's certificate type stays ::X509.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
  enum class Kind { PKIX, X509 };
  class PKIX;
  class X509;
#pragma GCC diagnostic pop

  virtual ~VEXVALMethod();
  Kind kind() const { return kind_; }
  const SourceSet& trustSources() const { return trust_; }
  const SourceSet& certSources() const { return certs_; }
  const SourceSet& crlSources() const { return crls_; }
  const FactoryPtr& factory() const { return factory_; }

 protected:
  // Each set may be null (an empty set).
  VEXVALMethod(Kind kind, const SourceSet* trust, const SourceSet* certs, const SourceSet* crls,
               FactoryPtr factory);

 private:
  Kind kind_;
  SourceSet trust_, certs_, crls_;
  FactoryPtr factory_;
};

class VEXVALMethod::PKIX : public VEXVALMethod {
 public:
  PKIX(const SourceSet* trust, const SourceSet* certs, const SourceSet* crls, FactoryPtr factory)
      : VEXVALMethod(Kind::PKIX, trust, certs, crls, std::move(factory)) {}
  // The RFC 5280 6.1.1 policy inputs (all off: any policy is acceptable).
  bool initialExplicitPolicy = false;
  bool initialPolicyMappingInhibit = false;
  bool initialAnyPolicyInhibit = false;
};

class VEXVALMethod::X509 : public VEXVALMethod {
 public:
  X509(const SourceSet* trust, const SourceSet* certs, const SourceSet* crls, FactoryPtr factory)
      : VEXVALMethod(Kind::X509, trust, certs, crls, std::move(factory)) {}
};
