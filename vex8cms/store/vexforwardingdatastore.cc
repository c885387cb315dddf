#include "vexforwardingdatastore.h"

#include <utility>

// Holds the target's mutex (when there is one) for as long as the temporary
// lives: in `return held()->op(...)` that is until the answer is made.
class VEXForwardingDataStore::Held {
 public:
  Held(VEXDataStore& target, VEXMutex* mutex) : target_(target), mutex_(mutex) {
    if (mutex_ != nullptr) mutex_->lock();
  }
  ~Held() {
    if (mutex_ != nullptr) mutex_->unlock();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  VEXDataStore* operator->() const { return &target_; }

 private:
  VEXDataStore& target_;
  VEXMutex* mutex_;
};

VEXForwardingDataStore::Held VEXForwardingDataStore::held() const { return Held(target(), targetMutex()); }

VEXForwardingDataStore::~VEXForwardingDataStore() = default;

bool VEXForwardingDataStore::isReadOnly() const { return target().isReadOnly(); }
bool VEXForwardingDataStore::isFIPSMode() const { return target().isFIPSMode(); }

VEXDataStore::Iterator* VEXForwardingDataStore::createCrlIterator() const { return held()->createCrlIterator(); }
VEXDataStore::Iterator* VEXForwardingDataStore::createCertIterator() const { return held()->createCertIterator(); }
VEXDataStore::Iterator* VEXForwardingDataStore::createKeyCertIterator() const {
  return held()->createKeyCertIterator();
}
VEXDataStore::Iterator* VEXForwardingDataStore::createKeyCertReqIterator() const {
  return held()->createKeyCertReqIterator();
}
VEXDataStore::Iterator* VEXForwardingDataStore::createKeyIterator() const { return held()->createKeyIterator(); }

VEXCrlItem* VEXForwardingDataStore::getNextCrlItem(Iterator& it) const { return held()->getNextCrlItem(it); }
VEXCertItem* VEXForwardingDataStore::getNextCertItem(Iterator& it) const { return held()->getNextCertItem(it); }
VEXKeyCertItem* VEXForwardingDataStore::getNextKeyCertItem(Iterator& it) const {
  return held()->getNextKeyCertItem(it);
}
VEXKeyCertReqItem* VEXForwardingDataStore::getNextKeyCertReqItem(Iterator& it) const {
  return held()->getNextKeyCertReqItem(it);
}
VEXKeyItem* VEXForwardingDataStore::getNextKeyItem(Iterator& it) const { return held()->getNextKeyItem(it); }

VEXCrlItem* VEXForwardingDataStore::getItem(CrlUniqueIndex i, const VEXBuffer& v) const {
  return held()->getItem(i, v);
}
VEXCertItem* VEXForwardingDataStore::getItem(CertUniqueIndex i, const VEXBuffer& v) const {
  return held()->getItem(i, v);
}
VEXKeyCertItem* VEXForwardingDataStore::getItem(KeyCertUniqueIndex i, const VEXBuffer& v) const {
  return held()->getItem(i, v);
}
VEXKeyCertReqItem* VEXForwardingDataStore::getItem(KeyCertReqUniqueIndex i, const VEXBuffer& v) const {
  return held()->getItem(i, v);
}
VEXKeyItem* VEXForwardingDataStore::getItem(KeyUniqueIndex i, const VEXBuffer& v) const {
  return held()->getItem(i, v);
}

VEXDataStore::ItemList<VEXCrlItem> VEXForwardingDataStore::getItems(CrlMultipleIndex i, const VEXBuffer& v) const {
  return held()->getItems(i, v);
}
VEXDataStore::ItemList<VEXCertItem> VEXForwardingDataStore::getItems(CertMultipleIndex i, const VEXBuffer& v) const {
  return held()->getItems(i, v);
}
VEXDataStore::ItemList<VEXKeyCertItem> VEXForwardingDataStore::getItems(KeyCertMultipleIndex i,
                                                                        const VEXBuffer& v) const {
  return held()->getItems(i, v);
}
VEXDataStore::ItemList<VEXKeyCertReqItem> VEXForwardingDataStore::getItems(KeyCertReqMultipleIndex i,
                                                                           const VEXBuffer& v) const {
  return held()->getItems(i, v);
}
VEXDataStore::ItemList<VEXKeyItem> VEXForwardingDataStore::getItems(KeyMultipleIndex i, const VEXBuffer& v) const {
  return held()->getItems(i, v);
}

VEXCrlItem* VEXForwardingDataStore::getFirstItem(CrlMultipleIndex i, const VEXBuffer& v) const {
  return held()->getFirstItem(i, v);
}
VEXCertItem* VEXForwardingDataStore::getFirstItem(CertMultipleIndex i, const VEXBuffer& v) const {
  return held()->getFirstItem(i, v);
}
VEXKeyCertItem* VEXForwardingDataStore::getFirstItem(KeyCertMultipleIndex i, const VEXBuffer& v) const {
  return held()->getFirstItem(i, v);
}
VEXKeyCertReqItem* VEXForwardingDataStore::getFirstItem(KeyCertReqMultipleIndex i, const VEXBuffer& v) const {
  return held()->getFirstItem(i, v);
}
VEXKeyItem* VEXForwardingDataStore::getFirstItem(KeyMultipleIndex i, const VEXBuffer& v) const {
  return held()->getFirstItem(i, v);
}

bool VEXForwardingDataStore::insertItem(const VEXEncKeyCertItem& item) { return held()->insertItem(item); }
bool VEXForwardingDataStore::insertItem(const VEXCrlItem& item) { return held()->insertItem(item); }
bool VEXForwardingDataStore::insertItem(const VEXCertItem& item) { return held()->insertItem(item); }
bool VEXForwardingDataStore::insertItem(const VEXKeyCertItem& item) { return held()->insertItem(item); }
bool VEXForwardingDataStore::insertItem(const VEXKeyCertReqItem& item) { return held()->insertItem(item); }
bool VEXForwardingDataStore::insertItem(const VEXKeyItem& item) { return held()->insertItem(item); }
bool VEXForwardingDataStore::updateItem(const VEXCrlItem& item) { return held()->updateItem(item); }
bool VEXForwardingDataStore::updateItem(const VEXCertItem& item) { return held()->updateItem(item); }
bool VEXForwardingDataStore::updateItem(const VEXKeyCertItem& item) { return held()->updateItem(item); }
bool VEXForwardingDataStore::updateItem(const VEXKeyCertReqItem& item) { return held()->updateItem(item); }
bool VEXForwardingDataStore::updateItem(const VEXKeyItem& item) { return held()->updateItem(item); }
bool VEXForwardingDataStore::updateItem(const VEXEncKeyCertItem& item) { return held()->updateItem(item); }
bool VEXForwardingDataStore::deleteItem(const VEXCrlItem& item) { return held()->deleteItem(item); }
bool VEXForwardingDataStore::deleteItem(const VEXCertItem& item) { return held()->deleteItem(item); }
bool VEXForwardingDataStore::deleteItem(const VEXKeyCertItem& item) { return held()->deleteItem(item); }
bool VEXForwardingDataStore::deleteItem(const VEXKeyCertReqItem& item) { return held()->deleteItem(item); }
bool VEXForwardingDataStore::deleteItem(const VEXKeyItem& item) { return held()->deleteItem(item); }

unsigned long VEXForwardingDataStore::getChangeCount() const { return held()->getChangeCount(); }
void VEXForwardingDataStore::setPasswordEncryptor(const VEXPasswordEncryptor& password) {
  held()->setPasswordEncryptor(password);
}
void VEXForwardingDataStore::flush() { held()->flush(); }
void VEXForwardingDataStore::changePassword(const VEXPasswordEncryptor& oldPassword,
                                            const VEXPasswordEncryptor& newPassword) {
  held()->changePassword(oldPassword, newPassword);
}
VEXString VEXForwardingDataStore::getStoreName() const { return held()->getStoreName(); }

VEXDataStore::AlgorithmFactoryPtr VEXForwardingDataStore::getAlgorithmFactory() const {
  AlgorithmFactoryPtr f = target().getAlgorithmFactory();
  return f ? f : VEXDataStore::getAlgorithmFactory();
}

void VEXForwardingDataStore::adoptAlgorithmFactory(AlgorithmFactoryPtr factory) {
  target().adoptAlgorithmFactory(std::move(factory));
}
