/*
 * Copies the caller's source sets by value; their elements are plain pointers, so the data sources
 * themselves stay shared.
 */
#include "vexvalmethod.h"

VEXVALMethod::VEXVALMethod(Kind kind, const SourceSet* trust, const SourceSet* certs,
                           const SourceSet* crls, FactoryPtr factory)
    : kind_(kind), factory_(std::move(factory)) {
  if (trust) trust_ = *trust;
  if (certs) certs_ = *certs;
  if (crls) crls_ = *crls;
}

VEXVALMethod::~VEXVALMethod() = default;
