/* A C11 program that calls the anti-shaking export through the library's own
   header, linked against the built shared object. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "anti_shaking.h"

enum { kWidth = 40, kHeight = 20 };

int main(void) {
  /* Two flat planes score 0; one-pixel stripes of 0 and 255 score above 0. */
  static uint8_t flatDark[kWidth * kHeight], flatBright[kWidth * kHeight], stripes[kWidth * kHeight];
  memset(flatDark, 16, sizeof flatDark);
  memset(flatBright, 235, sizeof flatBright);
  for (int i = 0; i < kWidth * kHeight; ++i) stripes[i] = i % 2 ? 255 : 0;
  const uint8_t* const planes[3] = {flatDark, flatBright, stripes};

  const int sharpest = antiShaking_selectSharpestFrame(planes, NULL, 3, 0, 0, kWidth, kHeight);
  const int ofNone = antiShaking_selectSharpestFrame(NULL, NULL, 0, 0, 0, kWidth, kHeight);
  if (sharpest != 2 || ofNone != -1) {
    fprintf(stderr, "antiShaking_selectSharpestFrame answered %d and %d, not 2 and -1\n", sharpest,
            ofNone);
    return 1;
  }
  puts("C caller: antiShaking_selectSharpestFrame answered");
  return 0;
}
