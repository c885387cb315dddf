// The PKCS#12 item loader of the read-only view: turns the bags of an opened
// PKCS#12 file into item lists, once. Every certificate is listed once (byte
// for byte duplicates are dropped), each private key goes with at most one
// certificate, and no key is ever lost from the lists: a key that belongs to
// no certificate is a key item.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "vexp12bags.h"
#include "vexp12datastoreimpl.h"
#include "vexsharedptr.h"
#include "vexstoreitem.h"

struct VEXP12ItemLists {
  std::vector<VEXSharedPtr<VEXCertItem>> certItems;           // certificates without a key
  std::vector<VEXSharedPtr<VEXKeyCertItem>> keyCertItems;     // with a plain key bag
  std::vector<VEXSharedPtr<VEXEncKeyCertItem>> encKeyCertItems;  // with a shrouded key bag
  std::vector<VEXSharedPtr<VEXKeyItem>> keyItems;             // keys without a certificate
  std::vector<VEXSharedPtr<VEXKeyCertReqItem>> requestItems;  // stored requests with their key
};

// Fills the lists from the implementation's bags (read, never changed).
// Decryption failures of keys pass out.
void loadP12Items(const VEXP12DataStoreImpl& impl, VEXP12ItemLists& lists);

// True when the bag's certificate DER was seen before in this run; records it
// otherwise.
bool isCertItemExists(const VEXP12CertBag& bag, std::set<std::string>& seen);
// Does the key belong to the certificate? Local key identifiers decide when
// both bags carry one. Otherwise the key must be the certificate's key, and
// when both bags carry a friendly name the names must agree as well.
bool isPrivateComponentOf(const VEXP12CertBag& cert, const VEXP12KeyBag& key);
bool isPrivateComponentOf(const VEXP12DataStoreImpl& impl, const VEXP12CertBag& cert,
                          const VEXP12ShroudedKeyBag& key);
// Is the PrivateKeyInfo the private half of the certificate's public key?
bool isPrivateComponentOf(const VEXBuffer& certificateDer, const VEXBuffer& privateKeyInfo);
// A certificate with its still encrypted key, labelled by the friendly name or
// else by the certificate's subject; null when there is no label at all.
VEXEncKeyCertItem* createEncKeyCertItem(const VEXBuffer& certificateDer, const VEXString& friendlyName,
                                        const VEXP12ShroudedKeyBag& key);
