// The records a caller shares with the library keep the interface's layout on
// every build: the build fails otherwise.
#include <cstddef>

#include "brivo_wrapper.h"
#include "velora.h"

static_assert(sizeof(BrivoWrapperStatusImpl) == 12);
static_assert(offsetof(BrivoWrapperStatusImpl, cpuUsed) == 0);
static_assert(offsetof(BrivoWrapperStatusImpl, valid) == 4);
static_assert(offsetof(BrivoWrapperStatusImpl, success) == 8);
static_assert(offsetof(BrivoWrapperStatusImpl, dspAvailable) == 9);

static_assert(sizeof(kavo::VeloraTunableParams) == 12);
static_assert(offsetof(kavo::VeloraTunableParams, brIntensity) == 0);
static_assert(offsetof(kavo::VeloraTunableParams, brColor) == 4);
static_assert(offsetof(kavo::VeloraTunableParams, smoothingIntensity) == 8);

// Five 32-bit words: x, y, width, height, sharpness.
static_assert(sizeof(FrameAlignInfo) == 5 * 4);
static_assert(offsetof(FrameAlignInfo, x) == 0 && offsetof(FrameAlignInfo, y) == 4 &&
              offsetof(FrameAlignInfo, width) == 8 && offsetof(FrameAlignInfo, height) == 12 &&
              offsetof(FrameAlignInfo, sharpness) == 16);
static_assert(sizeof(FrameAlignInfo::sharpness) == 4 && sizeof(FrameAlignInfo::x) == 4);
