/*
 * Runs a certificate through the container's validators in set order, stopping at the first
 * non-zero status, while two separate ownership flags decide whether the container and its
 * validators are deleted.
 */
#include "vexvalmanager.h"

#include "vexerrors.h"

VEXValidatorContainer::~VEXValidatorContainer() {
  if (owns_)
    for (VEXValidator* v : set_) delete v;
}

void VEXValidatorContainer::add(VEXValidator* validator) {
  // Null is dropped here because the loops over the set call through each pointer unchecked.
  if (validator) set_.add(validator);
}

VEXVALManager::VEXVALManager(VEXValidatorContainer* container, int ownership)
    : container_(container), owns_(ownership == 1) {}

VEXVALManager::~VEXVALManager() {
  // The validators go with it only if the container was itself made with ownership 1.
  if (owns_) delete container_;
}

int VEXVALManager::validate(const VEXBuffer& certificateDer, const std::vector<VEXBuffer>* chain) {
  // Accepting a certificate nobody checked would be the one unsafe answer.
  if (!container_ || container_->validators().empty()) return static_cast<int>(VEXErr::VALIDATION_GENERAL);
  // One decoding of the certificate serves every validator.
  VEXValDecoded decoded;
  for (VEXValidator* v : container_->validators()) {
    int status = v->validate(certificateDer, chain, decoded);
    if (status != 0) return status;
  }
  return 0;
}

std::string VEXVALManager::getErrorText() const {
  std::string text;
  if (container_)
    for (VEXValidator* v : container_->validators()) {
      std::string t = v->getErrorText();
      if (!t.empty()) text = t;
    }
  return text;
}
