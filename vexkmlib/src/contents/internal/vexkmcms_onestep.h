// Several writes to a data store that take effect together or not at all,
// so that a failure midway never leaves an item deleted or a default
// cleared without the write that was to replace it.
#pragma once
#include <functional>

class VEXDataStore;

// Runs writes against the store as one change: a native key database in one
// SQLite transaction, a PKCS#12 database as one new version of its file (or
// string). writes gets the store to write to (for a PKCS#12 database its
// implementation, already under the store's lock). When writes or the final
// commit throws, the store is left as it was and the exception passes on.
// Other stores (tokens, composites) get the writes one by one as they come;
// callers order them so that the first failure leaves nothing half done.
void KMCMS_WriteInOneStep(VEXDataStore& store, const std::function<void(VEXDataStore& target)>& writes);
