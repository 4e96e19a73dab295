// The image-utility entry points.
#include "zr_common.h"

#include "common/version.h"

const char* zrcommon_getVersion() { return zr::kVersionText; }
