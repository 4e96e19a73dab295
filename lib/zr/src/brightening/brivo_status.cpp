// The status record's constructor and accessors: plain loads and stores, out of
// line because callers' headers may declare them so.
#include "brivo_wrapper.h"

BrivoWrapperStatusImpl::BrivoWrapperStatusImpl() = default;

uint32_t BrivoWrapperStatusImpl::getCpuUsed() { return cpuUsed; }
uint32_t BrivoWrapperStatusImpl::getValid() { return valid; }
uint8_t BrivoWrapperStatusImpl::getSuccess() { return success; }
uint8_t BrivoWrapperStatusImpl::getDspAvailable() { return dspAvailable; }
void BrivoWrapperStatusImpl::setCpuUsed(uint32_t v) { cpuUsed = v; }
void BrivoWrapperStatusImpl::setValid(uint32_t v) { valid = v; }
void BrivoWrapperStatusImpl::setSuccess(uint8_t v) { success = v; }
void BrivoWrapperStatusImpl::setDspAvailable(uint8_t v) { dspAvailable = v; }
