#include "vexdatastoreif.h"

#include <cstring>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexdatastore";
}

VEXDataStore::Iterator::~Iterator() = default;

bool VEXDataStore::Iterator::isKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "VEXDataStore::Iterator") == 0;
}

VEXDataStore::~VEXDataStore() = default;

void VEXDataStore::unsupported(const char* operation) const {
  throw VEXException(kSrc, __LINE__, VEXErr::UNSUPPORTED_OPTION,
                     std::string(getInstanceName()) + " does not support " + operation);
}

bool VEXDataStore::isReadOnly() const { return false; }
bool VEXDataStore::isFIPSMode() const { return false; }

VEXDataStore::Iterator* VEXDataStore::createCrlIterator() const { unsupported("createCrlIterator"); }
VEXDataStore::Iterator* VEXDataStore::createCertIterator() const { unsupported("createCertIterator"); }
VEXDataStore::Iterator* VEXDataStore::createKeyCertIterator() const { unsupported("createKeyCertIterator"); }
VEXDataStore::Iterator* VEXDataStore::createKeyCertReqIterator() const { unsupported("createKeyCertReqIterator"); }
VEXDataStore::Iterator* VEXDataStore::createKeyIterator() const { unsupported("createKeyIterator"); }

VEXCrlItem* VEXDataStore::getNextCrlItem(Iterator&) const { unsupported("getNextCrlItem"); }
VEXCertItem* VEXDataStore::getNextCertItem(Iterator&) const { unsupported("getNextCertItem"); }
VEXKeyCertItem* VEXDataStore::getNextKeyCertItem(Iterator&) const { unsupported("getNextKeyCertItem"); }
VEXKeyCertReqItem* VEXDataStore::getNextKeyCertReqItem(Iterator&) const { unsupported("getNextKeyCertReqItem"); }
VEXKeyItem* VEXDataStore::getNextKeyItem(Iterator&) const { unsupported("getNextKeyItem"); }

VEXCrlItem* VEXDataStore::getItem(CrlUniqueIndex, const VEXBuffer&) const { unsupported("getItem(CrlUniqueIndex)"); }
VEXCertItem* VEXDataStore::getItem(CertUniqueIndex, const VEXBuffer&) const { unsupported("getItem(CertUniqueIndex)"); }
VEXKeyCertItem* VEXDataStore::getItem(KeyCertUniqueIndex, const VEXBuffer&) const {
  unsupported("getItem(KeyCertUniqueIndex)");
}
VEXKeyCertReqItem* VEXDataStore::getItem(KeyCertReqUniqueIndex, const VEXBuffer&) const {
  unsupported("getItem(KeyCertReqUniqueIndex)");
}
VEXKeyItem* VEXDataStore::getItem(KeyUniqueIndex, const VEXBuffer&) const { unsupported("getItem(KeyUniqueIndex)"); }

VEXDataStore::ItemList<VEXCrlItem> VEXDataStore::getItems(CrlMultipleIndex, const VEXBuffer&) const {
  unsupported("getItems(CrlMultipleIndex)");
}
VEXDataStore::ItemList<VEXCertItem> VEXDataStore::getItems(CertMultipleIndex, const VEXBuffer&) const {
  unsupported("getItems(CertMultipleIndex)");
}
VEXDataStore::ItemList<VEXKeyCertItem> VEXDataStore::getItems(KeyCertMultipleIndex, const VEXBuffer&) const {
  unsupported("getItems(KeyCertMultipleIndex)");
}
VEXDataStore::ItemList<VEXKeyCertReqItem> VEXDataStore::getItems(KeyCertReqMultipleIndex, const VEXBuffer&) const {
  unsupported("getItems(KeyCertReqMultipleIndex)");
}
VEXDataStore::ItemList<VEXKeyItem> VEXDataStore::getItems(KeyMultipleIndex, const VEXBuffer&) const {
  unsupported("getItems(KeyMultipleIndex)");
}

namespace {
template <class T>
T* firstOf(VEXDataStore::ItemList<T> list) {
  return list.empty() ? nullptr : list.front().release();
}
}  // namespace

// The first-item look-ups answer from the item lists unless a store knows a
// quicker way.
VEXCrlItem* VEXDataStore::getFirstItem(CrlMultipleIndex i, const VEXBuffer& v) const { return firstOf(getItems(i, v)); }
VEXCertItem* VEXDataStore::getFirstItem(CertMultipleIndex i, const VEXBuffer& v) const { return firstOf(getItems(i, v)); }
VEXKeyCertItem* VEXDataStore::getFirstItem(KeyCertMultipleIndex i, const VEXBuffer& v) const {
  return firstOf(getItems(i, v));
}
VEXKeyCertReqItem* VEXDataStore::getFirstItem(KeyCertReqMultipleIndex i, const VEXBuffer& v) const {
  return firstOf(getItems(i, v));
}
VEXKeyItem* VEXDataStore::getFirstItem(KeyMultipleIndex i, const VEXBuffer& v) const { return firstOf(getItems(i, v)); }

bool VEXDataStore::insertItem(const VEXEncKeyCertItem&) { unsupported("insertItem(VEXEncKeyCertItem)"); }
bool VEXDataStore::insertItem(const VEXCrlItem&) { unsupported("insertItem(VEXCrlItem)"); }
bool VEXDataStore::insertItem(const VEXCertItem&) { unsupported("insertItem(VEXCertItem)"); }
bool VEXDataStore::insertItem(const VEXKeyCertItem&) { unsupported("insertItem(VEXKeyCertItem)"); }
bool VEXDataStore::insertItem(const VEXKeyCertReqItem&) { unsupported("insertItem(VEXKeyCertReqItem)"); }
bool VEXDataStore::insertItem(const VEXKeyItem&) { unsupported("insertItem(VEXKeyItem)"); }
bool VEXDataStore::updateItem(const VEXCrlItem&) { unsupported("updateItem(VEXCrlItem)"); }
bool VEXDataStore::updateItem(const VEXCertItem&) { unsupported("updateItem(VEXCertItem)"); }
bool VEXDataStore::updateItem(const VEXKeyCertItem&) { unsupported("updateItem(VEXKeyCertItem)"); }
bool VEXDataStore::updateItem(const VEXKeyCertReqItem&) { unsupported("updateItem(VEXKeyCertReqItem)"); }
bool VEXDataStore::updateItem(const VEXKeyItem&) { unsupported("updateItem(VEXKeyItem)"); }
bool VEXDataStore::updateItem(const VEXEncKeyCertItem&) { unsupported("updateItem(VEXEncKeyCertItem)"); }
bool VEXDataStore::deleteItem(const VEXCrlItem&) { unsupported("deleteItem(VEXCrlItem)"); }
bool VEXDataStore::deleteItem(const VEXCertItem&) { unsupported("deleteItem(VEXCertItem)"); }
bool VEXDataStore::deleteItem(const VEXKeyCertItem&) { unsupported("deleteItem(VEXKeyCertItem)"); }
bool VEXDataStore::deleteItem(const VEXKeyCertReqItem&) { unsupported("deleteItem(VEXKeyCertReqItem)"); }
bool VEXDataStore::deleteItem(const VEXKeyItem&) { unsupported("deleteItem(VEXKeyItem)"); }

unsigned long VEXDataStore::getChangeCount() const { return 0; }
void VEXDataStore::setPasswordEncryptor(const VEXPasswordEncryptor&) { unsupported("setPasswordEncryptor"); }
void VEXDataStore::flush() {}
void VEXDataStore::changePassword(const VEXPasswordEncryptor&, const VEXPasswordEncryptor&) {
  unsupported("changePassword");
}
VEXString VEXDataStore::getStoreName() const { return VEXString(); }

bool VEXDataStore::isKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "VEXDataStore") == 0;
}
const char* VEXDataStore::getInstanceName() const { return "VEXDataStore"; }
