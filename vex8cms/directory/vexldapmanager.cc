/*
 * Reads certificates and revocation lists from an LDAP server over one libldap connection, calling
 * the library through the table from vexldap::api(). The getters turn a DER name into a DN and go
 * through read, which takes mutex_ and calls readLocked; that connects when ld_ is empty and
 * searches the single entry. getRevocationLists holds the mutex itself from cache lookup to cache
 * update, so it must call readLocked: mutex_ is not recursive, and read would lock it twice. The
 * functions ending in Locked expect the caller to hold mutex_.
 */
#include "vexldapmanager.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "vexerrors.h"
#include "vexexception.h"

namespace {
constexpr const char* kSrc = "./vex8cms/directory/vexldapmanager";

// libldap's results as the directory statuses callers map to codes.
long statusOf(int rc) {
  switch (rc) {
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR:
    case LDAP_TIMEOUT:
    case LDAP_UNAVAILABLE:
    case LDAP_BUSY:
      return VEXErr::LDAP_CONNECT;
    case LDAP_INVALID_CREDENTIALS:
    case LDAP_INAPPROPRIATE_AUTH:
      return VEXErr::LDAP_INVALID_PASSWORD;
    case LDAP_NO_SUCH_OBJECT:
      return VEXErr::LDAP_USER_NOT_FOUND;
    default:
      return VEXErr::LDAP_QUERY_ENTRY;
  }
}

// The caller passes its own line, so the exception points at the failing call and not at this
// helper. It is meant for failed results: LDAP_SUCCESS would fall into the default of statusOf.
[[noreturn]] void fail(int line, int rc, const std::string& what) {
  const vexldap::Api& lib = vexldap::api();
  throw VEXDIRException(kSrc, line, statusOf(rc), what + ": " + lib.err2string(rc));
}

// Narrower than the LDAP_CONNECT group in statusOf: after a timeout or a busy answer the
// connection is kept and the read is not repeated.
bool lostConnection(int rc) { return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR; }

// The attribute description's name without its options (";binary").
bool sameAttribute(const char* description, const std::string& name) {
  // For "cACertificate;binary" n is 13, the length of "cACertificate". Comparing lengths first
  // keeps a name that is merely a prefix of another from matching; case is ignored, as LDAP
  // attribute names require.
  size_t n = std::strcspn(description, ";");
  return n == name.size() && strncasecmp(description, name.c_str(), n) == 0;
}

// Seconds until the CRL's nextUpdate; -1 when it has none, is past, or the
// CRL does not decode (such lists are never kept).
long secondsToNextUpdate(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.length()));
  if (crl == nullptr) return -1;
  long out = -1;
  const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
  int days = 0, secs = 0;
  // A null start time means now. Days and seconds carry the same sign, so a time to come has days
  // above 0, or 0 days and seconds above 0; 1 day and 3600 seconds give 90000.
  if (next != nullptr && ASN1_TIME_diff(&days, &secs, nullptr, next) == 1 && (days > 0 || (days == 0 && secs > 0)))
    out = static_cast<long>(days) * 86400 + secs;
  X509_CRL_free(crl);
  return out;
}

const std::string kCACert = "cACertificate";
const std::string kUserCert = "userCertificate";
const std::string kARL = "authorityRevocationList";
const std::string kCRL = "certificateRevocationList";
}  // namespace

// Keeps its own copy of the description, because later reconnects need it after the caller's may
// be gone. The cast holds since LDAP::duplicate creates an LDAP.
VEXLDAPManager::VEXLDAPManager(const VEXDIRConnectInfo::LDAP& info)
    : info_(static_cast<VEXDIRConnectInfo::LDAP*>(info.duplicate())) {}

VEXLDAPManager::~VEXLDAPManager() = default;

// Neither the connection nor the cached lists are carried over.
VEXDIRManager* VEXLDAPManager::duplicate() const { return new VEXLDAPManager(*info_); }

void VEXLDAPManager::connectNow() {
  std::lock_guard<std::mutex> g(mutex_);
  connectLocked();
}

void VEXLDAPManager::connectLocked() {
  const vexldap::Api& lib = vexldap::api();
  // The old connection goes first and ld_ is set again only after a successful bind. So a non-null
  // ld_ is a bound connection, and a failure at any step leaves it null for the next call to
  // reconnect.
  ld_.reset();
  ::LDAP* raw = nullptr;
  std::string url = info_->url();
  int rc = lib.initialize(&raw, url.c_str());
  if (rc != LDAP_SUCCESS) {
    if (raw != nullptr) lib.unbind_ext_s(raw, nullptr, nullptr);
    throw VEXDIRException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "LDAP URL " + url);
  }
  std::unique_ptr<::LDAP, LdapFree> ld(raw);
  int version = info_->version() == VEXDIRConnectInfo::LDAP::VERSION2 ? LDAP_VERSION2 : LDAP_VERSION3;
  struct timeval tv {};
  tv.tv_sec = info_->timeoutSeconds();
  // Set before StartTLS and bind, because libldap opens the connection at the first operation and
  // the timeouts must already cover it. With referrals off, libldap does not follow the server to
  // other hosts.
  if (lib.set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS ||
      lib.set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &tv) != LDAP_OPT_SUCCESS ||
      lib.set_option(ld.get(), LDAP_OPT_TIMEOUT, &tv) != LDAP_OPT_SUCCESS ||
      lib.set_option(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS)
    throw VEXDIRException(kSrc, __LINE__, VEXErr::LDAP_QUERY_ENTRY, "LDAP options");
  if (info_->useTLS() && url.rfind("ldaps://", 0) != 0) {
    // Counted before the call, so failed requests are included; the other increments do the same.
    ++trips_;
    rc = lib.start_tls_s(ld.get(), nullptr, nullptr);
    // A server that refuses TLS is one we cannot talk to safely.
    if (rc != LDAP_SUCCESS)
      throw VEXDIRException(kSrc, __LINE__, VEXErr::LDAP_CONNECT,
                            std::string("StartTLS: ") + lib.err2string(rc));
  }
  // The password is handed to libldap in place; it is never copied into a
  // text or traced.
  struct berval cred {};
  // The cast is needed because berval has a non-const pointer; the bytes stay owned by info_.
  cred.bv_val = const_cast<char*>(reinterpret_cast<const char*>(info_->password().data()));
  cred.bv_len = info_->password().length();
  const std::string& who = info_->bindName();
  ++trips_;
  rc = lib.sasl_bind_s(ld.get(), who.empty() ? nullptr : who.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr,
                       nullptr, nullptr);
  if (rc != LDAP_SUCCESS) fail(__LINE__, rc, "bind to " + url);
  ld_ = std::move(ld);
}

void VEXLDAPManager::read(const std::string& dn, const std::vector<std::string>& attributes,
                          std::vector<VEXBuffer>& out) {
  std::lock_guard<std::mutex> g(mutex_);
  readLocked(dn, attributes, out);
}

void VEXLDAPManager::readLocked(const std::string& dn, const std::vector<std::string>& attributes,
                                std::vector<VEXBuffer>& out) {
  const vexldap::Api& lib = vexldap::api();
  std::vector<std::string> wanted;
  for (const std::string& a : attributes) wanted.push_back(a + ";binary");
  // These pointers lead into the strings of wanted, so wanted must be complete before they are
  // taken and must stay unchanged until the search is over.
  std::vector<char*> attrs;
  for (std::string& a : wanted) attrs.push_back(a.data());
  attrs.push_back(nullptr);
  struct timeval tv {};
  tv.tv_sec = info_->timeoutSeconds();
  LDAPMessage* res = nullptr;
  int rc = LDAP_SERVER_DOWN;
  // One fresh connection after the server dropped the old one (a restart);
  // a server that is still gone fails the read.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // An exception from connecting leaves the loop at once; only a search that lost its connection
    // is tried again. If an existing connection has dropped, a successful retry without StartTLS
    // adds three trips: failed search, bind, search.
    if (!ld_) connectLocked();
    ++trips_;
    rc = lib.search_ext_s(ld_.get(), dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attrs.data(), 0, nullptr,
                          nullptr, &tv, 0, &res);
    if (!lostConnection(rc)) break;
    if (res != nullptr) lib.msgfree(res);
    res = nullptr;
    // After a second loss ld_ is null, but rc is then an error and fail throws before the entries
    // are walked.
    ld_.reset();
  }
  // Frees the result on the throwing path too; for a null res the deleter is not called.
  std::unique_ptr<LDAPMessage, int (*)(LDAPMessage*)> owned(res, lib.msgfree);
  if (rc != LDAP_SUCCESS) fail(__LINE__, rc, "search " + dn);
  for (LDAPMessage* e = lib.first_entry(ld_.get(), res); e != nullptr; e = lib.next_entry(ld_.get(), e)) {
    BerElement* ber = nullptr;
    for (char* a = lib.first_attribute(ld_.get(), e, &ber); a != nullptr;
         a = lib.next_attribute(ld_.get(), e, ber)) {
      bool take = std::any_of(attributes.begin(), attributes.end(),
                              [&](const std::string& name) { return sameAttribute(a, name); });
      if (take) {
        // The length-counted form is needed because DER may contain zero bytes. An entry without
        // the attribute adds nothing to out and is not an error.
        struct berval** values = lib.get_values_len(ld_.get(), e, a);
        for (int i = 0; values != nullptr && values[i] != nullptr; ++i)
          out.emplace_back(values[i]->bv_val, values[i]->bv_len);
        lib.value_free_len(values);
      }
      lib.memfree(a);
    }
    // The 0 leaves the buffer alone, as it belongs to the search result.
    if (ber != nullptr) lib.ber_free(ber, 0);
  }
}

void VEXLDAPManager::getCACertificates(const VEXBuffer& name, std::vector<VEXBuffer>& out) {
  read(VEXDIR_NameToDN(name), {kCACert}, out);
}
void VEXLDAPManager::getUserCertificates(const VEXBuffer& name, std::vector<VEXBuffer>& out) {
  read(VEXDIR_NameToDN(name), {kUserCert}, out);
}
void VEXLDAPManager::getARLs(const VEXBuffer& name, std::vector<VEXBuffer>& out) {
  read(VEXDIR_NameToDN(name), {kARL}, out);
}
void VEXLDAPManager::getCRLs(const VEXBuffer& name, std::vector<VEXBuffer>& out) {
  read(VEXDIR_NameToDN(name), {kCRL}, out);
}

void VEXLDAPManager::getViaURI(const std::string& url, std::vector<VEXBuffer>& out) {
  const vexldap::Api& lib = vexldap::api();
  LDAPURLDesc* desc = nullptr;
  if (lib.url_parse(url.c_str(), &desc) != LDAP_URL_SUCCESS || desc == nullptr)
    throw VEXDIRException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "LDAP URL " + url);
  std::unique_ptr<LDAPURLDesc, void (*)(LDAPURLDesc*)> owned(desc, lib.free_urldesc);
  std::vector<std::string> attributes;
  // Options are cut off because readLocked adds ";binary" itself;
  // "certificateRevocationList;binary" would otherwise carry it twice. Only the DN and attributes
  // of the URL are used, not its scope or filter.
  for (char** a = desc->lud_attrs; a != nullptr && *a != nullptr; ++a) {
    std::string name(*a);
    attributes.push_back(name.substr(0, name.find(';')));
  }
  // An empty list would make the server return all user attributes, none of which readLocked would
  // take.
  if (attributes.empty()) throw VEXDIRException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "LDAP URL without attributes");
  read(desc->lud_dn != nullptr ? desc->lud_dn : "", attributes, out);
}

void VEXLDAPManager::checkConnection() {
  const vexldap::Api& lib = vexldap::api();
  std::lock_guard<std::mutex> g(mutex_);
  if (!ld_) connectLocked();
  // The root DSE answers every client; "1.1" asks for no attributes.
  char noAttributes[] = "1.1";
  char* attrs[] = {noAttributes, nullptr};
  struct timeval tv {};
  tv.tv_sec = info_->timeoutSeconds();
  LDAPMessage* res = nullptr;
  ++trips_;
  int rc = lib.search_ext_s(ld_.get(), "", LDAP_SCOPE_BASE, "(objectClass=*)", attrs, 0, nullptr, nullptr,
                            &tv, 0, &res);
  if (res != nullptr) lib.msgfree(res);
  if (rc != LDAP_SUCCESS) {
    // There is no second attempt here, since the caller wants to know of the loss; dropping the
    // connection lets the next call make a new one.
    if (lostConnection(rc)) ld_.reset();
    fail(__LINE__, rc, "root DSE");
  }
}

void VEXLDAPManager::getRevocationLists(const VEXBuffer& issuerName, bool forCA, std::vector<VEXBuffer>& out) {
  std::string dn = VEXDIR_NameToDN(issuerName);
  // The prefix separates the two kinds of answer for one name: a list cached without ARLs must not
  // serve a call with forCA.
  std::string key = (forCA ? "A:" : "C:") + dn;
  std::lock_guard<std::mutex> g(mutex_);
  // Taken before the read, so the time the server needs counts against the time the lists are
  // kept.
  time_t now = std::time(nullptr);
  if (info_->crlCacheSeconds() > 0) {
    auto it = cache_.find(key);
    if (it != cache_.end() && now < it->second.until) {
      out.insert(out.end(), it->second.lists.begin(), it->second.lists.end());
      return;
    }
    if (it != cache_.end()) cache_.erase(it);
  }
  // Collected apart from out, which may already hold the caller's elements; those must not enter
  // the cache.
  std::vector<VEXBuffer> lists;
  std::vector<std::string> attributes = {kCRL};
  if (forCA) attributes.push_back(kARL);
  readLocked(dn, attributes, lists);
  // An empty answer is not cached, so the next call asks the server again.
  if (info_->crlCacheSeconds() > 0 && !lists.empty()) {
    // Kept no longer than the caller allows and than the earliest
    // nextUpdate among them: past it a newer list is due.
    long keep = info_->crlCacheSeconds();
    // With 3600 seconds allowed and lists due in 7200 and 600 seconds, keep becomes 600. A single
    // -1 makes keep negative, and then none of the lists is cached.
    for (const VEXBuffer& l : lists) keep = std::min(keep, secondsToNextUpdate(l));
    if (keep > 0) cache_[key] = Cached{lists, now + keep};
  }
  out.insert(out.end(), lists.begin(), lists.end());
}

// The RFC 2253 form starts with the last RDN: a name encoded as C=US, O=Example, CN=A becomes
// "CN=A,O=Example,C=US".
std::string VEXDIR_NameToDN(const VEXBuffer& nameDer) {
  const unsigned char* p = nameDer.data();
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(nameDer.length()));
  if (name == nullptr) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "X.500 name");
  std::string out;
  BIO* bio = BIO_new(BIO_s_mem());
  // RFC 2253 order and escaping, values as UTF-8 (LDAP DNs are UTF-8).
  unsigned long flags = (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT;
  if (bio != nullptr && X509_NAME_print_ex(bio, name, 0, flags) >= 0) {
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    if (n > 0) out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  X509_NAME_free(name);
  return out;
}

VEXDIRManager::~VEXDIRManager() = default;

VEXDIRManager* VEXDIRManager::connectDIR(const VEXDIRConnectInfo& info) {
  const auto* ldap = dynamic_cast<const VEXDIRConnectInfo::LDAP*>(&info);
  if (ldap == nullptr) throw VEXDIRException(kSrc, __LINE__, VEXErr::UNSUPPORTED_OPTION, "directory protocol");
  // The unique_ptr deletes the manager if connecting throws. Connecting here reports a bad address
  // or password at once, whereas a manager from duplicate shows it at its first read.
  auto manager = std::make_unique<VEXLDAPManager>(*ldap);
  manager->connectNow();
  return manager.release();
}
