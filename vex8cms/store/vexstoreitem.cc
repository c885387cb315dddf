/*
 * Answers run-time kind queries for store items by comparing class-name strings: an item accepts
 * its own name and the base's, and a null name matches nothing.
 */
#include "vexstoreitem.h"

#include <cstring>

VEXStoreItem::~VEXStoreItem() = default;

bool VEXStoreItem::isKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "VEXStoreItem") == 0;
}

// #Name makes the compared string from the class name itself.
#define VEX_STORE_ITEM_IS_KIND_OF(Name)                                              \
  bool Name::isKindOf(const char* name) const {                                      \
    return (name != nullptr && std::strcmp(name, #Name) == 0) || VEXStoreItem::isKindOf(name); \
  }

VEX_STORE_ITEM_IS_KIND_OF(VEXCertItem)
VEX_STORE_ITEM_IS_KIND_OF(VEXKeyItem)
VEX_STORE_ITEM_IS_KIND_OF(VEXKeyCertItem)
VEX_STORE_ITEM_IS_KIND_OF(VEXEncKeyCertItem)
VEX_STORE_ITEM_IS_KIND_OF(VEXKeyCertReqItem)
VEX_STORE_ITEM_IS_KIND_OF(VEXCrlItem)
