// The companion library's key store interface: what every store behind an
// open key database answers. The one definition lives in vexdatastoreif.h.
#pragma once
#include "vexdatastoreif.h"
