/*
 * Forwards every look-up, by name or by URI, to the one directory manager the object owns, and
 * keeps no results of its own.
 */
#include "ldapdatasrc.h"

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/ldapdatasrc";
}  // namespace

LDAPDataSource::LDAPDataSource(VEXDIRManager* dirMgr) : dirMgr_(dirMgr) {
  VEXKM_TRACE_FUNCTION("LDAPDataSource::ctor");
  // Tested once here, so the look-ups below can dereference dirMgr_ without a check.
  if (!dirMgr_) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "dirMgrPtr is NULL");
}

// The duplicate belongs to this copy alone, so either object may end first;
// RUVVALManager::insertLDAPInfo keeps such a copy beside its validators.
LDAPDataSource::LDAPDataSource(const LDAPDataSource& other) : VEXDataSource(), dirMgr_(other.dirMgr_->duplicate()) {
  VEXKM_TRACE_FUNCTION("LDAPDataSource::ctor");
}

LDAPDataSource::~LDAPDataSource() { VEXKM_TRACE_FUNCTION("LDAPDataSource::dtor"); }

void LDAPDataSource::getCACertificates(const VEXBuffer& name, std::vector<VEXBuffer>& out) const {
  dirMgr_->getCACertificates(name, out);
}
void LDAPDataSource::getUserCertificates(const VEXBuffer& name, std::vector<VEXBuffer>& out) const {
  dirMgr_->getUserCertificates(name, out);
}
void LDAPDataSource::getARLs(const VEXBuffer& name, std::vector<VEXBuffer>& out) const { dirMgr_->getARLs(name, out); }
void LDAPDataSource::getCRLs(const VEXBuffer& name, std::vector<VEXBuffer>& out) const { dirMgr_->getCRLs(name, out); }
void LDAPDataSource::getViaURI(const std::string& url, std::vector<VEXBuffer>& out) const {
  dirMgr_->getViaURI(url, out);
}
// forCA is passed on as it is: the directory manager picks the lists, not a choice here between
// getARLs and getCRLs.
void LDAPDataSource::getCrlsFor(const VEXBuffer& issuerName, bool forCA, std::vector<VEXBuffer>& out) const {
  dirMgr_->getRevocationLists(issuerName, forCA, out);
}
