// A developer's text dump of a DN item record.
#pragma once
#include <ostream>

#include "vexkm.h"

// The DN string (when set) on a line, then its bytes as a hex dump titled
// "dnStr:"; "CN=" and the common name, "C=" and the country, each on a line
// of its own when set. Other fields are not written.
std::ostream& operator<<(std::ostream& os, const VEXKM_DNItem& item);
