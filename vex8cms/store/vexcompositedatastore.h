// A store made of several child stores, searched in order. The first child is
// the one written to; a secondary key database is attached to a primary one
// by putting a copy of its store behind the primary's.
//
// Walks give the items of every child in child order; look-ups answer with
// the first child that holds the item (lists: every child's, in order);
// inserts, updates, deletes and the password and commit operations go to the
// first child (they are forwarded to it as the target). A child without CRLs
// of its own (VEXErr::DB_TABLE_NOT_FOUND when asked for a CRL iterator) is
// left out of CRL walks; only when no child has any is
// VEXErr::DB_TABLE_NOT_FOUND passed on.
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

#include "vexforwardingdatastore.h"

class VEXCompositeDataStore : public VEXForwardingDataStore {
 public:
  // ownsChildren: the composite deletes its children when it ends.
  explicit VEXCompositeDataStore(bool ownsChildren = true);
  // Two children in this order. Null children are not added. If the
  // constructor throws, the caller still owns both.
  VEXCompositeDataStore(VEXDataStore* first, VEXDataStore* second, bool ownsChildren);
  ~VEXCompositeDataStore() override;
  // Children are owned: a copy is made only by clone().
  VEXCompositeDataStore(const VEXCompositeDataStore&) = delete;
  VEXCompositeDataStore& operator=(const VEXCompositeDataStore&) = delete;

  // A deep copy: every child cloned, the copy owning them.
  VEXDataStore* clone() const override;
  // Writes go to the first child, so the composite is read-only exactly when
  // that child is (or when it has no child at all).
  bool isReadOnly() const override;
  bool isFIPSMode() const override;
  bool isKindOf(const char* name) const override;
  const char* getInstanceName() const override { return "VEXCompositeDataStore"; }

  Iterator* createCrlIterator() const override;
  Iterator* createCertIterator() const override;
  Iterator* createKeyCertIterator() const override;
  Iterator* createKeyCertReqIterator() const override;
  Iterator* createKeyIterator() const override;
  VEXCrlItem* getNextCrlItem(Iterator& it) const override;
  VEXCertItem* getNextCertItem(Iterator& it) const override;
  VEXKeyCertItem* getNextKeyCertItem(Iterator& it) const override;
  VEXKeyCertReqItem* getNextKeyCertReqItem(Iterator& it) const override;
  VEXKeyItem* getNextKeyItem(Iterator& it) const override;

  VEXCrlItem* getItem(CrlUniqueIndex index, const VEXBuffer& value) const override;
  VEXCertItem* getItem(CertUniqueIndex index, const VEXBuffer& value) const override;
  VEXKeyCertItem* getItem(KeyCertUniqueIndex index, const VEXBuffer& value) const override;
  VEXKeyCertReqItem* getItem(KeyCertReqUniqueIndex index, const VEXBuffer& value) const override;
  VEXKeyItem* getItem(KeyUniqueIndex index, const VEXBuffer& value) const override;
  ItemList<VEXCrlItem> getItems(CrlMultipleIndex index, const VEXBuffer& value) const override;
  ItemList<VEXCertItem> getItems(CertMultipleIndex index, const VEXBuffer& value) const override;
  ItemList<VEXKeyCertItem> getItems(KeyCertMultipleIndex index, const VEXBuffer& value) const override;
  ItemList<VEXKeyCertReqItem> getItems(KeyCertReqMultipleIndex index, const VEXBuffer& value) const override;
  ItemList<VEXKeyItem> getItems(KeyMultipleIndex index, const VEXBuffer& value) const override;
  VEXCrlItem* getFirstItem(CrlMultipleIndex index, const VEXBuffer& value) const override;
  VEXCertItem* getFirstItem(CertMultipleIndex index, const VEXBuffer& value) const override;
  VEXKeyCertItem* getFirstItem(KeyCertMultipleIndex index, const VEXBuffer& value) const override;
  VEXKeyCertReqItem* getFirstItem(KeyCertReqMultipleIndex index, const VEXBuffer& value) const override;
  VEXKeyItem* getFirstItem(KeyMultipleIndex index, const VEXBuffer& value) const override;

  // Asked of the first child, with the answer of an empty store when there
  // is none.
  unsigned long getChangeCount() const override;
  void flush() override;
  VEXString getStoreName() const override;
  // The composite's factory is its own; its children keep theirs.
  AlgorithmFactoryPtr getAlgorithmFactory() const override { return VEXDataStore::getAlgorithmFactory(); }
  void adoptAlgorithmFactory(AlgorithmFactoryPtr factory) override {
    VEXDataStore::adoptAlgorithmFactory(std::move(factory));
  }

  // Appends a child (null is ignored). On an allocation failure the child is
  // deleted when the composite owns its children, so nothing leaks.
  void add_child(VEXDataStore* child);
  // Room for n children, so that appending up to n never allocates.
  void reserve(size_t n) { children_.reserve(n); }
  size_t child_count() const { return children_.size(); }
  // The child at index, or null when index is out of range.
  VEXDataStore* get_child(size_t index) const;
  // Takes child out of the list without deleting it; the caller owns it
  // afterwards. False when it is not a child.
  bool remove_dont_delete(VEXDataStore* child);
  bool ownsChildren() const { return owns_; }

 private:
  class ChildIterator;
  template <class Make>
  Iterator* makeIterator(Make make, bool skipWithoutCrls) const;
  ChildIterator& iteratorOf(Iterator& it) const;
  template <class Item>
  Item* nextOfChildren(Iterator& it, Item* (VEXDataStore::*next)(Iterator&) const) const;
  template <class Ask>
  auto firstAnswer(Ask ask) const -> decltype(ask(std::declval<const VEXDataStore&>()));
  template <class Item, class Ask>
  ItemList<Item> allAnswers(Ask ask) const;
  // The first child, where writes go; 571002 when there is none.
  VEXDataStore& target() const override;

  std::vector<VEXDataStore*> children_;
  bool owns_;
};
