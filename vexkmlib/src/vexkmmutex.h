// The numbered mutex table: ten process-wide locks named by the numbers 1 to
// 10, handed out in order of first use and never reused. The exported
// functions are declared in vexkm.h; this header only names the table size.
#pragma once
#include "vexkm.h"
#include "vexkmglobals.h"
