// How an engine result becomes the caller's status record.
#pragma once

#include <cstdint>

#include "brivo_wrapper.h"

namespace zr {

// Sets all four fields for the results -3 .. 1; other results leave the record as it is.
void setRecordFromResult(BrivoWrapperStatusImpl& record, int32_t result);

}  // namespace zr
