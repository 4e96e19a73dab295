// Merges a burst of frames with libbrivo's multi-frame calls.
//
//   velora_example [picture...]
//
// Reads the pictures as one burst (all of one size; the first is the reference
// of the alignment) or, without any, makes a handheld low-light burst of a
// built-in scene. Aligns every later frame onto the first (velora_alignFrame),
// merges the burst (velora_process) and, for comparison, brightens the first
// frame alone with the single-frame engine and the settings velora_process
// gives its own engine. Writes out/burst_reference.png (the first frame as
// captured), out/burst_single.png (it brightened alone) and
// out/burst_merged.png (the merged result), the last two over the crop that
// velora_process returns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "brivo_settings.h"
#include "brivo_wrapper.h"
#include "example_frames.h"
#include "velora.h"

namespace {

constexpr int kBurstFrames = 6;

// velora_process merges at most this many of the frames it keeps.
constexpr size_t kMostMergedFrames = 10;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The built-in room with more furniture, so that the alignment finds corners
// all over the frame: a bookshelf, a framed picture, floor tiles and a string
// of lights.
cv::Mat drawFurnishedScene(int width, int height) {
  cv::Mat bgr = drawDimScene(width, height);
  cv::RNG rng(7);
  const int shelfLeft = width * 33 / 40, shelfRight = width * 39 / 40;
  for (int shelf = 0; shelf < 4; ++shelf) {
    const int bottom = height * (7 + 5 * shelf) / 24;
    cv::rectangle(bgr, {shelfLeft - 4, bottom}, {shelfRight + 4, bottom + 6}, {30, 38, 46},
                  cv::FILLED);
    for (int x = shelfLeft; x < shelfRight - 8;) {
      const int thickness = rng.uniform(8, 22);
      const int top = bottom - rng.uniform(height / 14, height / 7);
      const int red = rng.uniform(20, 80);
      const int green = red * rng.uniform(3, 10) / 10;
      const int blue = red * rng.uniform(3, 10) / 10;
      cv::rectangle(bgr, {x, top}, {x + thickness - 2, bottom - 1}, cv::Scalar(blue, green, red),
                    cv::FILLED);
      x += thickness;
    }
  }
  const cv::Rect picture(width * 45 / 100, height / 12, width / 6, height / 4);
  cv::rectangle(bgr, picture, {30, 40, 35}, cv::FILLED);
  const cv::Point hills[] = {{picture.x, picture.br().y},
                             {picture.x + picture.width / 4, picture.y + picture.height / 3},
                             {picture.x + picture.width / 2, picture.y + picture.height * 2 / 3},
                             {picture.x + picture.width * 3 / 4, picture.y + picture.height / 4},
                             {picture.br().x, picture.br().y}};
  cv::fillConvexPoly(bgr, hills, 3, {35, 70, 50});
  cv::fillConvexPoly(bgr, hills + 2, 3, {50, 60, 40});
  cv::rectangle(bgr, picture, {70, 60, 45}, 8);
  const int tile = width / 20, floorTop = height * 92 / 100;
  for (int x = 0; x < width; x += tile) {
    const int v = x / tile % 2 ? 34 : 22;
    cv::rectangle(bgr, {x, floorTop}, {x + tile - 2, height}, cv::Scalar(v, v + 4, v + 10),
                  cv::FILLED);
  }
  const int span = width / 4;
  for (int x = width / 40; x < width; x += width / 16) {
    const int sag = height / 40 * std::abs(x % span - span / 2) / (span / 2);
    cv::circle(bgr, {x, height / 40 + sag}, 5, {70, 120, 150}, cv::FILLED);
  }
  return bgr;
}

// The scene as a handheld camera would record it in low light: frame 0 in the
// scene's own geometry, every later one shifted by up to 4 pixels and turned by
// up to 0.4 degrees about the centre; all at 60% of the light, with sensor
// noise. Returns the frames and, in clean, frame 0 without the noise.
std::vector<cv::Mat> shakeBurst(const cv::Mat& scene, cv::Mat& clean) {
  cv::RNG shake(20240611), sensor(611);
  const cv::Point2f centre(scene.cols * 0.5f, scene.rows * 0.5f);
  std::vector<cv::Mat> burst;
  for (int i = 0; i < kBurstFrames; ++i) {
    cv::Mat moved = scene;
    if (i > 0) {
      cv::Mat motion = cv::getRotationMatrix2D(centre, shake.uniform(-0.4, 0.4), 1.0);
      motion.at<double>(0, 2) += shake.uniform(-4.0, 4.0);
      motion.at<double>(1, 2) += shake.uniform(-4.0, 4.0);
      cv::warpAffine(scene, moved, motion, scene.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    }
    cv::Mat dim;
    moved.convertTo(dim, CV_32FC3, 0.6);
    if (i == 0) dim.convertTo(clean, CV_8UC3);
    cv::Mat noise(scene.size(), CV_32FC3);
    sensor.fill(noise, cv::RNG::NORMAL, 0.0, 5.0);
    cv::Mat frame;
    cv::Mat(dim + noise).convertTo(frame, CV_8UC3);
    burst.push_back(frame);
  }
  return burst;
}

// The pictures, of one even size; empty when one cannot be read or they differ.
std::vector<cv::Mat> readBurst(int count, char** paths) {
  std::vector<cv::Mat> burst;
  for (int i = 0; i < count; ++i) {
    const cv::Mat bgr = cv::imread(paths[i], cv::IMREAD_COLOR);
    if (bgr.empty()) {
      std::fprintf(stderr, "cannot read %s\n", paths[i]);
      return {};
    }
    burst.push_back(evenSized(bgr));
    if (burst.back().empty() || burst.back().size() != burst[0].size()) {
      std::fprintf(stderr, "the pictures of a burst must share one size of at least 2 x 2\n");
      return {};
    }
  }
  return burst;
}

// Aligns every later frame onto frame 0, in place, and returns the records
// (record 0 stays unused, as velora_process does not read it).
std::vector<FrameAlignInfo> alignBurst(std::vector<Nv21Frame>& frames) {
  const Nv21Frame& reference = frames[0];
  std::vector<FrameAlignInfo> infos(frames.size());
  for (size_t i = 1; i < frames.size(); ++i) {
    Nv21Frame& frame = frames[i];
    const auto start = Clock::now();
    velora_alignFrame(reference.y.data(), reference.vu.data(), 0, 0, frame.y.data(),
                      frame.vu.data(), 0, 0, frame.width, frame.height, frame.y.data(),
                      frame.vu.data(), 0, 0, reinterpret_cast<int*>(&infos[i]));
    const double ms = msSince(start);
    const FrameAlignInfo& info = infos[i];
    if (info.sharpness == 0.0f) {
      std::printf("velora_alignFrame %zu: %.2f ms, no alignment found: left out\n", i, ms);
    } else {
      std::printf("velora_alignFrame %zu: %.2f ms, valid region (%d, %d, %d x %d), "
                  "sharpness %.1f\n",
                  i, ms, info.x, info.y, info.width, info.height, info.sharpness);
    }
  }
  return infos;
}

// velora_process keeps frame 0 and the aligned frames whose sharpness is at
// least 0.85 of the best, in burst order; the first of the sharpest is the
// reference. It merges the first ten of them, the tenth being the reference when
// that comes later. It scores frame 0 itself, with the measure
// velora_alignFrame reports for the frame it aligns: aligning frame 0 onto
// itself tells that score. Returns the burst positions of the frames merged,
// none when frame 0 gets no score.
std::vector<size_t> mergedFrames(const std::vector<Nv21Frame>& frames,
                                 const std::vector<FrameAlignInfo>& infos) {
  const Nv21Frame& reference = frames[0];
  Nv21Frame scratch(reference.width, reference.height);
  FrameAlignInfo own{};
  velora_alignFrame(reference.y.data(), reference.vu.data(), 0, 0, reference.y.data(),
                    reference.vu.data(), 0, 0, reference.width, reference.height,
                    scratch.y.data(), scratch.vu.data(), 0, 0, reinterpret_cast<int*>(&own));
  if (own.sharpness == 0.0f) return {};
  // A failed alignment scores 0, below any threshold of a frame 0 with a score.
  std::vector<float> scores = {own.sharpness};
  for (size_t i = 1; i < infos.size(); ++i) scores.push_back(infos[i].sharpness);
  float best = 0.0f;
  for (const float score : scores) best = std::max(best, score);
  std::vector<size_t> kept;
  size_t sharpest = 0;  // in kept
  for (size_t i = 0; i < scores.size(); ++i) {
    if (!(scores[i] >= best * 0.85)) continue;
    if (!kept.empty() && scores[i] > scores[kept[sharpest]]) sharpest = kept.size();
    kept.push_back(i);
  }
  if (kept.size() > kMostMergedFrames) {
    if (sharpest >= kMostMergedFrames) kept[kMostMergedFrames - 1] = kept[sharpest];
    kept.resize(kMostMergedFrames);
  }
  return kept;
}

// Brightens the region of in into the same region of out with an engine of the
// region's size, as velora_process brightens its merged crop.
bool brightenRegion(const BrivoSettings& settings, const Nv21Frame& in, const cv::Rect& region,
                    Nv21Frame& out, double& createMs, double& processMs) {
  const uint32_t stride = in.width;
  const size_t lumaOffset = region.y * stride + region.x;
  const size_t chromaOffset = region.y / 2 * stride + region.x;
  auto start = Clock::now();
  auto* engine = createBrivoEngine(region.width, region.height, settings);
  createMs = msSince(start);
  start = Clock::now();
  // No second frame: the input stands in for it (these settings do not blend).
  BrivoWrapperStatusImpl* status = BrivoWrapper::processFrame(
      engine, region.width, region.height, in.y.data() + lumaOffset, in.vu.data() + chromaOffset,
      stride, stride, in.y.data() + lumaOffset, in.vu.data() + chromaOffset, stride, stride,
      out.y.data() + lumaOffset, out.vu.data() + chromaOffset, stride, stride);
  processMs = msSince(start);
  const bool ok = BrivoWrapper::BrivoWrapperStatus::isSuccess(status);
  BrivoWrapper::BrivoWrapperStatus::destroy(status);
  BrivoWrapper::destroyEngine(engine);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  cv::Mat clean;
  const std::vector<cv::Mat> pictures =
      argc > 1 ? readBurst(argc - 1, argv + 1) : shakeBurst(drawFurnishedScene(1280, 720), clean);
  if (pictures.empty()) return 1;
  std::vector<Nv21Frame> frames;
  for (const cv::Mat& picture : pictures) frames.push_back(toNv21(picture));
  const uint32_t width = frames[0].width, height = frames[0].height;
  const uint32_t count = static_cast<uint32_t>(frames.size());

  // The caller-side holder of velora_configure's values, with their defaults.
  const kavo::VeloraTunableParams tuning;
  auto start = Clock::now();
  velora_init();
  const double initMs = msSince(start);
  start = Clock::now();
  velora_configure(tuning.brIntensity, tuning.brColor, tuning.smoothingIntensity);
  const double configureMs = msSince(start);
  std::printf("velora_init: %.2f ms, velora_configure: %.2f ms\n", initMs, configureMs);

  std::vector<FrameAlignInfo> infos = alignBurst(frames);
  std::vector<const uint8_t*> yPlanes, vuPlanes;
  std::vector<const int*> infoPointers;
  for (uint32_t i = 0; i < count; ++i) {
    yPlanes.push_back(frames[i].y.data());
    vuPlanes.push_back(frames[i].vu.data());
    infoPointers.push_back(reinterpret_cast<const int*>(&infos[i]));
  }
  Nv21Frame merged(width, height);
  int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
  // A capture of 100 ms at ISO 3200, gain 8 (Q8); velora_process only prints them.
  start = Clock::now();
  velora_process(yPlanes.data(), vuPlanes.data(), count, 0, 0, width, height, infoPointers.data(),
                 100, 3200, 8 << 8, merged.y.data(), merged.vu.data(), 0, 0, cropX, cropY,
                 cropWidth, cropHeight);
  const double processMs = msSince(start);
  const cv::Rect crop(cropX, cropY, cropWidth, cropHeight);
  std::printf("velora_process: %.2f ms, crop (%d, %d, %d x %d)\n", processMs, crop.x, crop.y,
              crop.width, crop.height);
  if (crop.empty()) {
    std::fprintf(stderr, "the frames share no valid region\n");
    return 1;
  }
  const std::vector<size_t> used = mergedFrames(frames, infos);
  if (used.empty()) {
    std::printf("frames merged: ? of %u (frame 0 gets no score)\n", count);
  } else if (used.size() == count) {
    std::printf("frames merged: %u of %u\n", count, count);
  } else {
    std::printf("frames merged: %zu of %u (", used.size(), count);
    for (size_t i = 0; i < used.size(); ++i) std::printf(i ? " %zu" : "%zu", used[i]);
    std::printf(")\n");
  }

  // The burst's own engine settings, with the configured intensity.
  BrivoSettings settings;
  settings.brightenIntensity = tuning.brIntensity;
  const Nv21Frame& reference = frames[0];
  Nv21Frame single(width, height);
  double createMs = 0, frameMs = 0;
  if (!brightenRegion(settings, reference, crop, single, createMs, frameMs)) {
    std::fprintf(stderr, "the single-frame engine produced no output\n");
    return 1;
  }
  std::printf("single frame: createEngine %.2f ms, processFrame %.2f ms\n", createMs, frameMs);

  if (!clean.empty()) {
    // The PSNR of the luma over the crop against the clean frame 0 brightened
    // by the same engine over the same crop: it measures the noise, the blur
    // and the misalignment each result keeps, not the brightening both share.
    Nv21Frame target(width, height);
    double unusedMs = 0;
    brightenRegion(settings, toNv21(clean), crop, target, unusedMs, unusedMs);
    const cv::Mat truth = target.luma()(crop);
    std::printf("PSNR against the clean scene (luma, over the crop): single %.2f dB, "
                "merged %.2f dB\n",
                cv::PSNR(single.luma()(crop), truth), cv::PSNR(merged.luma()(crop), truth));
  }

  std::filesystem::create_directories("out");
  if (!writeFrame(reference, "out/burst_reference.png") ||
      !writeFrame(single, crop, "out/burst_single.png") ||
      !writeFrame(merged, crop, "out/burst_merged.png")) {
    std::fprintf(stderr, "cannot write into out/\n");
    return 1;
  }
  return 0;
}
