/*
 * Converts store items to the flat records of the key database and back. Toward a record, base
 * copies the fields that all kinds share, then each toRecord overload adds its DER parts:
 * certificate, request or CRL in body, encrypted private key in epki. Back from a record, each
 * builder constructs its item and fill sets label, flags, id and indexes.
 */
#include "vexdbitemrecord.h"

namespace vexdbitem {
namespace {
VEXDBRecord base(const VEXStoreItem& item, VEXDBItemKind kind) {
  VEXDBRecord r;
  r.id = item.getRecordId();
  r.kind = kind;
  r.label = item.getLabelAsString().str();
  r.flags = item.getFlags();
  const VEXStoreItemIndex& ix = item.getIndex();
  r.publicKey = ix.publicKey;
  r.issuerSerial = ix.issuerSerial;
  r.subject = ix.subject;
  r.tbs = ix.tbs;
  return r;
}

// Overwrites all four index fields, empty ones included, so the record decides them whatever the
// item's constructor put there. Returns the pointer it was given.
template <class T>
T* fill(T* item, const VEXDBRecord& r) {
  item->setLabel(VEXString(r.label));
  item->setFlags(r.flags);
  item->setRecordId(r.id);
  VEXStoreItemIndex& ix = item->getIndex();
  ix.publicKey = r.publicKey;
  ix.issuerSerial = r.issuerSerial;
  ix.subject = r.subject;
  ix.tbs = r.tbs;
  return item;
}

// A key+certificate item's public key and the indexes may come with either
// part; the item's own index wins.
void takeMissing(VEXDBRecord& r, const VEXStoreItemIndex& part) {
  if (r.publicKey.empty()) r.publicKey = part.publicKey;
  if (r.issuerSerial.empty()) r.issuerSerial = part.issuerSerial;
  if (r.subject.empty()) r.subject = part.subject;
  if (r.tbs.empty()) r.tbs = part.tbs;
}
}  // namespace

VEXDBRecord toRecord(const VEXCrlItem& item) {
  VEXDBRecord r = base(item, VEXDBItemKind::CRL);
  r.body = item.getCrlDER();
  return r;
}

VEXDBRecord toRecord(const VEXCertItem& item) {
  VEXDBRecord r = base(item, VEXDBItemKind::CERT);
  r.body = item.getCertificateDER();
  return r;
}

VEXDBRecord toRecord(const VEXKeyCertItem& item) {
  VEXDBRecord r = base(item, VEXDBItemKind::KEYCERT);
  r.body = item.getCertItem().getCertificateDER();
  r.epki = item.getKeyItem().getEncryptedPrivateKeyInfoDER();
  // The order matters: where the item has no subject but both parts do, the first call takes the
  // certificate's and the second finds the field filled.
  takeMissing(r, item.getCertItem().getIndex());
  takeMissing(r, item.getKeyItem().getIndex());
  return r;
}

VEXDBRecord toRecord(const VEXEncKeyCertItem& item) {
  VEXDBRecord r = base(item, VEXDBItemKind::KEYCERT);
  r.body = item.getCertItem().getCertificateDER();
  r.epki = item.getEncKeyInfoDER();
  takeMissing(r, item.getCertItem().getIndex());
  return r;
}

VEXDBRecord toRecord(const VEXKeyCertReqItem& item) {
  VEXDBRecord r = base(item, VEXDBItemKind::KEYCERTREQ);
  r.body = item.getCertificationRequestDER();
  r.epki = item.getKeyItem().getEncryptedPrivateKeyInfoDER();
  takeMissing(r, item.getKeyItem().getIndex());
  return r;
}

VEXDBRecord toRecord(const VEXKeyItem& item) {
  VEXDBRecord r = base(item, VEXDBItemKind::KEY);
  r.epki = item.getEncryptedPrivateKeyInfoDER();
  return r;
}

VEXCrlItem* toCrlItem(const VEXDBRecord& r) {
  std::unique_ptr<VEXCrlItem> item(new VEXCrlItem(r.body, VEXString(r.label)));
  return fill(item.release(), r);
}

VEXCertItem* toCertItem(const VEXDBRecord& r) {
  std::unique_ptr<VEXCertItem> item(new VEXCertItem(r.body, VEXString(r.label), r.flags));
  return fill(item.release(), r);
}

VEXKeyItem* toKeyItem(const VEXDBRecord& r) {
  std::unique_ptr<VEXKeyItem> item(new VEXKeyItem(r.epki, VEXString(r.label), r.flags));
  return fill(item.release(), r);
}

VEXKeyCertItem* toKeyCertItem(const VEXDBRecord& r) {
  std::unique_ptr<VEXCertItem> cert(toCertItem(r));
  std::unique_ptr<VEXKeyItem> key(toKeyItem(r));
  // The key part keeps only the public key index; these three stay with the certificate part, and
  // fill gives the outer item all four.
  key->getIndex().issuerSerial.clear();
  key->getIndex().subject.clear();
  key->getIndex().tbs.clear();
  std::unique_ptr<VEXKeyCertItem> item(new VEXKeyCertItem(*key, *cert));
  return fill(item.release(), r);
}

VEXKeyCertReqItem* toKeyCertReqItem(const VEXDBRecord& r) {
  std::unique_ptr<VEXKeyItem> key(toKeyItem(r));
  // Only tbs is dropped here. Unlike in toKeyCertItem, the key keeps issuerSerial and subject,
  // which toRecord falls back on when the item's own are empty.
  key->getIndex().tbs.clear();
  std::unique_ptr<VEXKeyCertReqItem> item(new VEXKeyCertReqItem(r.body, *key, VEXString(r.label)));
  return fill(item.release(), r);
}
}  // namespace vexdbitem
