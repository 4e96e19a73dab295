// The multi-frame entry points.
#include "velora.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "alignment/frame_alignment.h"
#include "alignment/sharpness.h"
#include "common/plain_name.h"
#include "common/plane_wrap.h"
#include "multiframe/burst_stages.h"
#include "multiframe/velora_params.h"

namespace {

// Compares the whole byte spans, first to last byte, as half-open ranges. Planes that merely touch
// do not overlap, while planes interleaved within one stride count as overlapping even if they
// share no pixel, which costs at most a needless copy.
bool overlaps(const cv::Mat& a, const cv::Mat& b) {
  return !a.empty() && !b.empty() && a.datastart < b.dataend && b.datastart < a.dataend;
}

}  // namespace

// May be called repeatedly: the store fills its block and prints the listings on the first call
// only.
BRIVO_ALSO_PLAIN_NAME(int, velora_init, ()) {
  zr::veloraParams().init();
  return 1;
}

BRIVO_ALSO_PLAIN_NAME(int, velora_configure,
                      (float brIntensity, float brColor, float smoothingIntensity)) {
  // Takes effect from the next velora_process on, as a burst in progress works on its own copy of
  // the settings.
  zr::veloraParams().configure(brIntensity, smoothingIntensity);
  std::printf("\t%s: set6: configure velora, brIntensity = %f, brColor = %f, "
              "smoothingIntensity = %f\n",
              __func__, static_cast<double>(brIntensity), static_cast<double>(brColor),
              static_cast<double>(smoothingIntensity));
  return 1;
}

// Aligns one frame to the reference and writes the warped planes to the output buffers. The return
// value is 1 whatever happens; the outcome is reported through info, which may be null and
// otherwise needs room for five ints: the rectangle in 0 to 3 and the bits of a float sharpness
// score in 4. velora_process takes these records back as infos.
BRIVO_ALSO_PLAIN_NAME(int, velora_alignFrame,
                      (const uint8_t* refY, const uint8_t* /*refVU*/, uint32_t refStrideY,
                       uint32_t /*refStrideVU*/, const uint8_t* curY, const uint8_t* curVU,
                       uint32_t curStrideY, uint32_t curStrideVU, uint32_t width, uint32_t height,
                       uint8_t* outY, uint8_t* outVU, uint32_t outStrideY, uint32_t outStrideVU,
                       int* info)) {
  using zr::wrapPlane;
  const cv::Mat reference = wrapPlane(height, width, CV_8UC1, refY, refStrideY);
  cv::Mat current = wrapPlane(height, width, CV_8UC1, curY, curStrideY);
  cv::Mat currentVU = wrapPlane(height / 2, width / 2, CV_8UC2, curVU, curStrideVU);
  cv::Mat alignedY = wrapPlane(height, width, CV_8UC1, outY, outStrideY);
  cv::Mat alignedVU = wrapPlane(height / 2, width / 2, CV_8UC2, outVU, outStrideVU);
  // The warp would read pixels it has already written: align in place from a copy.
  if (overlaps(current, alignedY) || overlaps(current, alignedVU) ||
      overlaps(currentVU, alignedY) || overlaps(currentVU, alignedVU)) {
    // Both planes are copied even if only one overlaps, since either output may lie over either
    // input.
    current = current.clone();
    currentVU = currentVU.clone();
  }

  // Scored before the warp: the frame's own content.
  const double score = zr::computeSharpness(current, zr::kSharpnessBand, zr::kSharpnessStep);
  int rect[4] = {0, 0, 0, 0};
  const int aligned =
      zr::alignFrameToReference(reference, current, currentVU, alignedY, alignedVU, rect);
  if (info != nullptr) {
    std::memcpy(info, rect, sizeof rect);
    // Zero marks a frame that was not aligned, and velora_process drops such a frame. The float is
    // copied bit for bit into the int slot, not converted.
    const float sharpness = aligned == 1 ? static_cast<float>(score) : 0.0f;
    std::memcpy(info + 4, &sharpness, sizeof sharpness);
  }
  return 1;
}

// Collects the usable frames, lets selectBurstFrames choose among them by sharpness, and hands the
// chosen ones with their rectangles to processVeloraFrames. The input planes are wrapped, so the
// caller's buffers must stay valid until the call returns.
BRIVO_ALSO_PLAIN_NAME(int, velora_process,
                      (const uint8_t* const* yPlanes, const uint8_t* const* vuPlanes,
                       uint32_t frameCount, uint32_t strideY, uint32_t strideVU, uint32_t width,
                       uint32_t height, const int* const* infos, uint32_t exposureTimeMs,
                       uint32_t iso, uint32_t gainInQ8, uint8_t* outY, uint8_t* outVU,
                       uint32_t outStrideY, uint32_t outStrideVU, int& cropX, int& cropY,
                       int& cropWidth, int& cropHeight)) {
  using zr::wrapPlane;
  std::puts("\n=== Velora Process === ");
  std::printf("%s: exposure Time In Milli Second = %d, iso = %d, gainInQ8 = %d\n", __func__,
              static_cast<int>(exposureTimeMs), static_cast<int>(iso),
              static_cast<int>(gainInQ8));
  // Cleared before the early return, so a burst of no frames reports an empty crop and leaves the
  // output planes untouched.
  cropX = cropY = cropWidth = cropHeight = 0;
  if (frameCount == 0) return 1;

  // Frame 0 as captured, then every frame whose alignment did not fail.
  std::vector<cv::Mat> lumas, chromas;
  std::vector<cv::Rect> rects;
  std::vector<float> scores;
  // Each call must be paired with one push to scores, because the selection's indices address all
  // four lists.
  const auto append = [&](uint32_t i, const cv::Rect& rect) {
    lumas.push_back(wrapPlane(height, width, CV_8UC1, yPlanes[i], strideY));
    chromas.push_back(wrapPlane(height / 2, width / 2, CV_8UC2, vuPlanes[i], strideVU));
    rects.push_back(rect);
  };
  append(0, cv::Rect(0, 0, static_cast<int>(width), static_cast<int>(height)));
  // Frame 0 has its record in infos ignored, so it is scored here with the band and step that
  // velora_alignFrame uses, which keeps the scores comparable.
  scores.push_back(
      static_cast<float>(zr::computeSharpness(lumas[0], zr::kSharpnessBand, zr::kSharpnessStep)));
  for (uint32_t i = 1; i < frameCount; ++i) {
    const int* info = infos != nullptr ? infos[i] : nullptr;
    // Stays 0 without a record, so a null infos or a null entry skips the frame just as a failed
    // alignment does.
    uint32_t bits = 0;
    if (info != nullptr) std::memcpy(&bits, info + 4, sizeof bits);
    if (bits == 0) continue;
    append(i, cv::Rect(info[0], info[1], info[2], info[3]));
    float score;
    std::memcpy(&score, &bits, sizeof score);
    scores.push_back(score);
  }

  const zr::BurstSelection selection = zr::selectBurstFrames(scores);
  std::vector<cv::Mat> keptLumas, keptChromas;
  std::vector<cv::Rect> keptRects;
  // These indices count the collected frames, not the caller's: if frame 2 of 4 was skipped, index
  // 2 is frame 3.
  for (const size_t i : selection.kept) {
    keptLumas.push_back(lumas[i]);
    keptChromas.push_back(chromas[i]);
    keptRects.push_back(rects[i]);
  }

  const cv::Mat outputY = wrapPlane(height, width, CV_8UC1, outY, outStrideY);
  const cv::Mat outputVU = wrapPlane(height / 2, width / 2, CV_8UC2, outVU, outStrideVU);
  // The parameters as they stand now; without velora_init, the defaults.
  zr::VeloraSettings settings;
  zr::veloraParams().snapshot(settings);
  cv::Rect crop;
  zr::processVeloraFrames(keptLumas, keptChromas, keptRects, outputY, outputVU, &crop, &settings,
                          selection.refIndex);
  cropX = crop.x;
  cropY = crop.y;
  cropWidth = crop.width;
  cropHeight = crop.height;
  return 1;
}
