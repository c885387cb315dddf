// The companion library's key store interface: what every store behind an
// open key database answers. Stores identify themselves by name at run time
// (isKindOf, getInstanceName); callers decide what a store is from those.
#pragma once
#include <cstring>

class VEXDataStore {
 public:
  VEXDataStore() = default;
  virtual ~VEXDataStore() = default;

  // A new store of the same kind over the same contents, owned by the caller.
  virtual VEXDataStore* clone() const = 0;
  virtual bool isReadOnly() const { return false; }
  virtual bool isKindOf(const char* name) const {
    return name != nullptr && std::strcmp(name, "VEXDataStore") == 0;
  }
  virtual const char* getInstanceName() const { return "VEXDataStore"; }

 protected:
  // Stores are copied only as themselves (a clone copying its own kind).
  VEXDataStore(const VEXDataStore&) = default;
  VEXDataStore& operator=(const VEXDataStore&) = default;
};
