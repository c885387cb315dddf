// The edit frame of VEXP12DataStoreImpl, shared by its engine and its
// data-store face: apply an edit, commit it (unless commits are deferred), and
// undo it when either step fails, so that the store and its file or string
// always agree.
#pragma once
#include <utility>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexp12datastoreimpl.h"

template <class Edit>
auto VEXP12DataStoreImpl::edit(Edit&& e) -> decltype(e()) {
  if (readOnly_)
    // The same refusal a read-only native database or token gives.
    throw VEXDBException("./vex8cms/src/vexp12datastoreimpl", __LINE__, VEXErr::DB_WRITE, "PKCS#12 store is read-only");
  VEXP12Image before = image_;
  const bool wasDirty = dirty_;
  try {
    auto result = e();
    dirty_ = true;
    if (!deferred_) commitCurrentVersion();
    return result;
  } catch (...) {
    image_ = std::move(before);
    dirty_ = wasDirty;
    throw;
  }
}

