/*
 * Gathers certificates and CRLs as DER for validation, from lists in memory or by walking a data
 * store. The store-backed sources share the two walks and differ in the trusted-only flag they
 * pass and in whether they borrow a store or own one built on a database manager. Results are
 * appended to the caller's vector, so several sources can fill the same one, and duplicates are
 * not removed.
 */
#include "vexvaldatasource.h"

#include "vexasnkeydb.h"
#include "vexasnutility.h"
#include "vexdatastoreif.h"
#include "vexdbdatastore.h"
#include "vexdbmanager.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexpasswordencryptor.h"

VEXDataSource::~VEXDataSource() = default;

// getInstanceName() is virtual, so the error text names the concrete source that cannot be copied.
VEXDataSource* VEXDataSource::duplicate() const {
  throw VEXException(__FILE__, __LINE__, VEXErr::UNSUPPORTED_OPTION, getInstanceName());
}

// A source whose answersByName() is true must override this, because the empty default reads as
// "no CRL" for the issuer.
void VEXDataSource::getCrlsFor(const VEXBuffer&, bool, std::vector<VEXBuffer>&) const {}

namespace {

template <class Item>
using NextFn = Item* (VEXDataStore::*)(VEXDataStore::Iterator&) const;

// Walks one item kind; a null iterator or item ends the walk.
template <class Item, class Fn>
void walk(const VEXDataStore& store, VEXDataStore::Iterator* raw, NextFn<Item> next, Fn&& take) {
  // The walk owns the iterator from here and frees each item once take returns, so take must copy
  // whatever it keeps.
  std::unique_ptr<VEXDataStore::Iterator> it(raw);
  if (!it) return;
  for (;;) {
    std::unique_ptr<Item> item((store.*next)(*it));
    if (!item) return;
    take(*item);
  }
}

}  // namespace

namespace VEXValStoreWalk {

void certificates(const VEXDataStore& store, bool trustedOnly, std::vector<VEXBuffer>& out) {
  walk<VEXCertItem>(store, store.createCertIterator(), &VEXDataStore::getNextCertItem,
                    [&](const VEXCertItem& c) {
                      if (!trustedOnly || c.isTrusted()) out.push_back(c.getCertificateDER());
                    });
  walk<VEXKeyCertItem>(store, store.createKeyCertIterator(), &VEXDataStore::getNextKeyCertItem,
                       [&](const VEXKeyCertItem& kc) {
                         // The flag tested is the item's own, not its certificate part's; setting
                         // one after construction leaves the other unchanged.
                         if (!trustedOnly || kc.isTrusted())
                           out.push_back(kc.getCertItem().getCertificateDER());
                       });
}

void crls(const VEXDataStore& store, std::vector<VEXBuffer>& out) {
  // Declared outside the try so that only creating the iterator is forgiven; an error during the
  // walk itself reaches the caller.
  VEXDataStore::Iterator* it = nullptr;
  try {
    it = store.createCrlIterator();
  } catch (const VEXException& e) {
    // A store that keeps no CRL table (PKCS#12) simply has no CRLs.
    if (e.getError() == VEXErr::DB_TABLE_NOT_FOUND || e.getError() == VEXErr::UNSUPPORTED_OPTION) return;
    // Other errors go on, so a store that failed is not taken for one without CRLs.
    throw;
  }
  walk<VEXCrlItem>(store, it, &VEXDataStore::getNextCrlItem,
                   [&](const VEXCrlItem& c) { out.push_back(c.getCrlDER()); });
}

}  // namespace VEXValStoreWalk

VEXMemoryDataSource::VEXMemoryDataSource(VEXASNCertificateContainer* certificates,
                                         VEXASNCRLContainer* crls) {
  // Both containers are owned before any encoding starts, so an exception in either loop frees
  // both.
  std::unique_ptr<VEXASNCertificateContainer> c(certificates);
  std::unique_ptr<VEXASNCRLContainer> l(crls);
  if (c)
    for (size_t i = 0; i < c->size(); ++i) certs_.push_back(VEXASNUtility::getDEREncoding(*c->get(i)));
  if (l)
    for (size_t i = 0; i < l->size(); ++i) crls_.push_back(VEXASNUtility::getDEREncoding(*l->get(i)));
}

void VEXMemoryDataSource::getCertificates(std::vector<VEXBuffer>& out) const {
  out.insert(out.end(), certs_.begin(), certs_.end());
}

void VEXMemoryDataSource::getCrls(std::vector<VEXBuffer>& out) const {
  out.insert(out.end(), crls_.begin(), crls_.end());
}

void VEXTrustPoints::getCertificates(std::vector<VEXBuffer>& out) const {
  VEXValStoreWalk::certificates(store_, true, out);
}

void VEXP12DataSource::getCertificates(std::vector<VEXBuffer>& out) const {
  VEXValStoreWalk::certificates(store_, false, out);
}

void VEXP12DataSource::getCrls(std::vector<VEXBuffer>& out) const { VEXValStoreWalk::crls(store_, out); }

namespace {
std::unique_ptr<VEXDataStore> storeOn(const VEXDBManager& manager) {
  return std::make_unique<VEXDBDataStore>(manager, VEXPasswordEncryptor(), false);
}
}  // namespace

VEXDBTrustPoints::VEXDBTrustPoints(const VEXDBManager& manager) : store_(storeOn(manager)) {}
// Defined here because the header only forward-declares VEXDataStore, and unique_ptr needs the
// complete type to delete it.
VEXDBTrustPoints::~VEXDBTrustPoints() = default;
void VEXDBTrustPoints::getCertificates(std::vector<VEXBuffer>& out) const {
  VEXValStoreWalk::certificates(*store_, true, out);
}

VEXDBDataSource::VEXDBDataSource(const VEXDBManager& manager) : store_(storeOn(manager)) {}
VEXDBDataSource::~VEXDBDataSource() = default;
void VEXDBDataSource::getCertificates(std::vector<VEXBuffer>& out) const {
  VEXValStoreWalk::certificates(*store_, false, out);
}
void VEXDBDataSource::getCrls(std::vector<VEXBuffer>& out) const { VEXValStoreWalk::crls(*store_, out); }
