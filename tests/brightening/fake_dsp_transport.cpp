// The DSP side's stand-in from the DSP client's tests, linked here too so that
// the engine's DSP path runs end to end in this binary.
#include "../dsp/fake_dsp.cpp"
