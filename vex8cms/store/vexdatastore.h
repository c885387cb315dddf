// The companion library's key store interface (see vexdatastoreif.h).
#pragma once
#include "vexdatastoreif.h"
