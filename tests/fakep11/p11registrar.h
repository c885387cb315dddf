// A registrar for token tests that keeps opened stores in a map, and can be
// told to refuse a registration or to fail the factory step.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmpkcs11.h"
#include "vexkmpkcs11guard.h"

namespace p11test {

class MapRegistrar : public KMPKCS11_TokenRegistrar {
 public:
  int addResult = 0;
  bool failFactory = false;
  std::map<VEXKM_DB_HANDLE, std::unique_ptr<VEXSlotDataStore>> stores;

  int add(std::unique_ptr<VEXSlotDataStore>& store, VEXKM_DB_HANDLE* handle) override {
    if (addResult != 0) return addResult;
    VEXKM_DB_HANDLE h = next_++;
    stores[h] = std::move(store);
    *handle = h;
    return 0;
  }
  void remove(VEXKM_DB_HANDLE handle) override { stores.erase(handle); }
  void attachFactory(VEXSlotDataStore& store, const VEXKRYAttachInfo::PKCS11& info) override {
    if (failFactory)
      throw VEXException(__FILE__, __LINE__, VEXErr::INVALID_ARGUMENT, "no factory");
    KMPKCS11_TokenRegistrar::attachFactory(store, info);
  }
  VEXSlotDataStore* at(VEXKM_DB_HANDLE h) {
    auto it = stores.find(h);
    return it == stores.end() ? nullptr : it->second.get();
  }

 private:
  VEXKM_DB_HANDLE next_ = 1000;
};

// Collects the call-trace lines of the token layer while it lives.
class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    kmpkcs11::setLogObserver(&collect);
  }
  ~LogCapture() { kmpkcs11::setLogObserver(nullptr); }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  bool has(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  bool anyContains(const std::string& text) const {
    for (const std::string& l : lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  // Lines may come from several threads at once.
  static void collect(const char* line) {
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    lines().push_back(line);
  }
};

inline std::vector<std::string> labelsOf(const VEXKM_LabelList* l) {
  std::vector<std::string> out;
  for (; l != nullptr; l = l->next) out.push_back(l->label);
  return out;
}

}  // namespace p11test
