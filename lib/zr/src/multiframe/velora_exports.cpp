// The multi-frame entry points.
#include "velora.h"

#include <cstdio>

#include "multiframe/velora_params.h"

int velora_init() {
  zr::veloraParams().init();
  return 1;
}

int velora_configure(float brIntensity, float brColor, float smoothingIntensity) {
  zr::veloraParams().configure(brIntensity, smoothingIntensity);
  std::printf("\t%s: set6: configure velora, brIntensity = %f, brColor = %f, "
              "smoothingIntensity = %f\n",
              __func__, static_cast<double>(brIntensity), static_cast<double>(brColor),
              static_cast<double>(smoothingIntensity));
  return 1;
}
