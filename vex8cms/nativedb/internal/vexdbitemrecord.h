// Store items to and from the native engine's records.
#pragma once
#include <memory>

#include "vexdbrecord.h"
#include "vexstoreitem.h"

namespace vexdbitem {
VEXDBRecord toRecord(const VEXCrlItem& item);
VEXDBRecord toRecord(const VEXCertItem& item);
VEXDBRecord toRecord(const VEXKeyCertItem& item);
VEXDBRecord toRecord(const VEXEncKeyCertItem& item);
VEXDBRecord toRecord(const VEXKeyCertReqItem& item);
VEXDBRecord toRecord(const VEXKeyItem& item);

// The data store frees the record as soon as a conversion returns, so an item must not refer into
// it. It passes the raw pointers on to its caller or puts them in an ItemList.
VEXCrlItem* toCrlItem(const VEXDBRecord& r);
VEXCertItem* toCertItem(const VEXDBRecord& r);
VEXKeyCertItem* toKeyCertItem(const VEXDBRecord& r);
VEXKeyCertReqItem* toKeyCertReqItem(const VEXDBRecord& r);
VEXKeyItem* toKeyItem(const VEXDBRecord& r);
}  // namespace vexdbitem
