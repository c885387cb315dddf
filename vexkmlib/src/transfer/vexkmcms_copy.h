// Copying named items from one data store into another: the one road by
// which every import and export of keys and certificates moves items.
#pragma once
#include "vexdatastoreif.h"
#include "vexkm.h"

namespace vexkm {
// The option bytes of the copy.
struct CopyOptions {
  // Before anything is copied, every label the copy would give is looked up
  // in the target; one in use there ends the copy with
  // VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL and nothing copied.
  bool checkLabelsFirst = false;
};
}  // namespace vexkm

// Copies the items named by labels (null: every certificate, key+certificate,
// request and key item of the source, in that order; CRLs are not copied)
// from source into target, one label at a time, in list order. Returns a
// library code.
//
// - Keys are decrypted with the source's password and encrypted under the
//   target's (KMCMS_StorePassword); a key+certificate or request item whose
//   private key is not the one its certificate or request carries gives
//   VEXKM_ERR_VALIDATION_KEY_PAIR and nothing of that label is copied.
// - The first copied item takes newLabel when it is given and not empty;
//   the others keep their labels.
// - Trust is copied; the default flag is not (the target keeps its own
//   default key).
// - A certificate that the target already holds under the same label (the
//   same DER) counts as copied: a database's default CAs meet themselves
//   when one database is copied into another.
// - A label that names nothing copyable gives VEXKM_ERR_KEY_GET_BY_LABEL;
//   a label in use in the target VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL.
// Every failure ends the copy; items copied before it stay in the target.
// A PKCS#12 target is written once for the whole batch: its auto-commit is
// off during the copy and restored on every path, and what was copied
// before a failure is written then (a failure of that write is the result
// when the copy itself succeeded). A native target takes the batch as one
// transaction; when that fails, the copy runs again item by item and keeps
// what comes before the failing label.
int KMCMS_ImportKeysDS(VEXDataStore& target, const VEXDataStore& source, const VEXKM_LabelList* labels,
                       const char* newLabel, const vexkm::CopyOptions& options,
                       const VEXDataStore::AlgorithmFactoryPtr& factory);
