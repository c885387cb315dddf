// A validation manager: an ordered set of validators that a certificate must
// all pass. The first validator that refuses it decides the status.
#pragma once
#include <string>
#include <vector>

#include "vexbuffer.h"
#include "vexpriorityset.h"
#include "vexvalidator.h"

// The owning validator container: when it owns (ownership 1) it deletes its
// validators in set order.
class VEXValidatorContainer {
 public:
  explicit VEXValidatorContainer(int ownership = 1) : owns_(ownership == 1) {}
  virtual ~VEXValidatorContainer();
  VEXValidatorContainer(const VEXValidatorContainer&) = delete;
  VEXValidatorContainer& operator=(const VEXValidatorContainer&) = delete;

  // Appends the validator (once); an owning container takes it over even
  // when it already holds it.
  void add(VEXValidator* validator);
  const VEXPrioritySet<VEXValidator*>& validators() const { return set_; }

 private:
  VEXPrioritySet<VEXValidator*> set_;
  bool owns_;
};

class VEXVALManager {
 public:
  // ownership 1: the manager deletes the container (and so its validators).
  VEXVALManager(VEXValidatorContainer* container, int ownership = 1);
  ~VEXVALManager();
  VEXVALManager(const VEXVALManager&) = delete;
  VEXVALManager& operator=(const VEXVALManager&) = delete;

  // 0 when every validator accepts the certificate, else the first refusal.
  // A manager without validators accepts nothing: VEXErr::VALIDATION_GENERAL.
  int validate(const VEXBuffer& certificateDer, const std::vector<VEXBuffer>* chain = nullptr);
  // The error text of the last validator whose text is not empty.
  std::string getErrorText() const;
  const VEXValidatorContainer& container() const { return *container_; }

 private:
  VEXValidatorContainer* container_;
  bool owns_;
};
