// The library's stages: the image-utility exports, resizeFast's box shrinks
// and its general path, the warp, processFrame, the burst exports on a
// 4000 x 3000 burst of 6, and inside the burst the mismatch maps, the merge,
// the domain-transform filter, CLAHE and sharpening through their internal
// entry points, with the values the burst gives them.
#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "alignment/grid_corners.h"
#include "alignment/motion_estimation.h"
#include "alignment/pyramid_jobs.h"
#include "alignment/ransac_homography.h"
#include "alignment/sharpness.h"
#include "brivo_wrapper.h"
#include "common/job_pipeline.h"
#include "common/nv21_convert.h"
#include "common/resize_fast.h"
#include "common/row_arith.h"
#include "common/warp_nv21.h"
#include "examples/brivo_settings.h"
#include "multiframe/burst_stages.h"
#include "multiframe/clahe.h"
#include "multiframe/dtf_filter.h"
#include "multiframe/mismatch_maps.h"
#include "multiframe/sharpen.h"
#include "multiframe/velora_params.h"
#include "multiframe/weighted_merge.h"
#include "stages.h"
#include "support/motion_scene.h"
#include "velora.h"
#include "zr_common.h"

namespace zr::armbench {
namespace {

// Some places repeat this count as a literal: sqrt(6.0) in dtf_filter, the "6x" in stage names,
// and the 12 spare pixels around the planes that shiftedViews cuts up. A change here has to be
// carried to them by hand.
constexpr int kBurstFrames = 6;

// A luma plane and an interleaved two-channel V,U plane of half the width and height. Copying an
// Nv21 copies two cv::Mat headers that share the pixels by reference count. That is why a lambda
// can capture one by value, keep the buffers alive after the set-up returns, and still write where
// Work's outputs look.
struct Nv21 {
  cv::Mat y, vu;
};

// The V,U plane takes seed + 1, so one frame uses two seeds and callers step by two: the blending
// stages use 13 and 15, giving planes from 13, 14, 15 and 16. The dim flag reaches the luma only.
Nv21 patternFrame(cv::Size size, uint32_t seed, bool dim) {
  return {patternPlane(size, CV_8UC1, seed, dim), patternPlane(size / 2, CV_8UC2, seed + 1)};
}

// cv::Mat allocates without clearing, so these pixels hold nothing meaningful until a stage has
// written them.
Nv21 blankFrame(cv::Size size) { return {cv::Mat(size, CV_8UC1), cv::Mat(size / 2, CV_8UC2)}; }

// Views of one plane shifted by 2 pixels a frame: the frames of a merge
// without making each.
std::vector<cv::Mat> shiftedViews(const cv::Mat& plane, cv::Size size, int count) {
  // The plane must exceed size by 2 * (count - 1) pixels both ways, or cv::Mat throws on the
  // rectangle. Six views end at an offset of 10 and seven at 12, which just fits the margin of 12
  // used below. The views overlap in memory, so writing to one changes the others, and each keeps
  // the step of the wider plane.
  std::vector<cv::Mat> views;
  for (int i = 0; i < count; ++i) views.push_back(plane(cv::Rect(cv::Point(2 * i, 2 * i), size)));
  return views;
}

// Most stages run pipelines on the pool; the others say so.
Stage stage(std::string name, cv::Size frame, double read, double written, std::string peer,
            std::function<Work()> prepare, std::string note = "") {
  // The values follow the member order of Stage, so a member added there shifts them. Only prepare
  // builds images. main constructs the full list on most invocations, even to look up one name, so
  // the heavy allocation has to stay inside that callback.
  return {std::move(name), sizeText(frame), area(frame),        read, written, Kind::Ours,
          std::move(peer), std::move(note), std::move(prepare), true};
}

// Changes the description only: main prints the flag for --list, and how the stage runs is not
// affected by it.
Stage onCallingThread(Stage s) {
  s.pooled = false;
  return s;
}

void addExports(std::vector<Stage>& stages) {
  for (const cv::Size size : {kHd, kLarge}) {
    // One suffix serves the stage's name and its peer's, for --compare looks a stage up by its
    // exact name.
    const std::string at = "/" + sizeText(size);
    stages.push_back(stage("nv21_to_rgba" + at, size, nv21Bytes(size), 4 * area(size),
                           "libyuv:nv21_to_abgr_jpeg" + at, [size] {
                             const Nv21 in = patternFrame(size, 1, false);
                             // The run lambda and Work's outputs each get a header on these same
                             // pixels, so --compare reads what the run wrote. The same pairing
                             // recurs in the stages below.
                             const cv::Mat out(size, CV_8UC4);
                             return Work{[=] {
                                           zrcommon_convertNV21ToRGBA(in.y.data, in.vu.data,
                                                                      size.width, size.height, 0, 0,
                                                                      out.data, 0);
                                         },
                                         {out}};
                           }));
    stages.push_back(stage("rgba_to_nv21" + at, size, 4 * area(size), nv21Bytes(size),
                           "libyuv:abgr_to_nv21" + at, [size] {
                             const cv::Mat in = patternPlane(size, CV_8UC4, 3);
                             const Nv21 out = blankFrame(size);
                             return Work{[=] {
                                           zrcommon_convertRGBAToNV21(in.data, size.width,
                                                                      size.height, 0, out.y.data,
                                                                      out.vu.data, 0, 0);
                                         },
                                         {out.y, out.vu}};
                           }));
    // The luma row of the conversion alone, beside libyuv's full-range luma.
    stages.push_back(onCallingThread(stage(
        "rgba_to_luma_rows" + at, size, 4 * area(size), area(size), "libyuv:abgr_to_j400" + at,
        [size] {
          const cv::Mat in = patternPlane(size, CV_8UC4, 3);
          cv::Mat out(size, CV_8UC1);
          // Captured copies are const in a plain lambda, and a const cv::Mat hands out const row
          // pointers only. mutable lets out.ptr(y) be written through.
          return Work{[=]() mutable {
                        for (int y = 0; y < size.height; ++y)
                          convertRowRGBAToY(in.ptr(y), static_cast<uint32_t>(size.width),
                                            out.ptr(y));
                      },
                      {out}};
        },
        "convertRowRGBAToY, one call a row")));
  }
  const cv::Size half = kLarge / 2;
  stages.push_back(onCallingThread(stage(
      "resize_nv21/4000x3000->2000x1500", kLarge, nv21Bytes(kLarge), nv21Bytes(half),
      "libyuv:nv12_scale_box/4000x3000->2000x1500", [half] {
        const Nv21 in = patternFrame(kLarge, 5, false);
        const Nv21 out = blankFrame(half);
        return Work{[=] {
                      zrcommon_resizeNV21(in.y.data, in.vu.data, kLarge.width, kLarge.height, 0, 0,
                                          out.y.data, out.vu.data, half.width, half.height, 0, 0);
                    },
                    {out.y, out.vu}};
      })));
}

// resizeFast from a 4000 x 3000 luma (or its V,U plane) to ceil(1 / f) of it,
// or to dsize when given.
void addResizes(std::vector<Stage>& stages) {
  // type is the source's cv type and ddepth the depth of the result, while the channel count
  // carries over from the source. factor divides both sides.
  struct Shrink {
    const char* name;
    int type, ddepth, factor;
    const char* peer;
  };
  const Shrink shrinks[] = {
      {"box2_luma", CV_8UC1, CV_8U, 2, "libyuv:scale_plane_box/2"},
      {"box4_luma", CV_8UC1, CV_8U, 4, "libyuv:scale_plane_box/4"},
      {"box2_float", CV_8UC1, CV_32F, 2, "libyuv:scale_plane_box/2"},
      {"box4_float", CV_8UC1, CV_32F, 4, "libyuv:scale_plane_box/4"},
      {"box2_chroma", CV_8UC2, CV_8U, 2, "libyuv:uv_scale_box/2"},
      {"box4_chroma", CV_8UC2, CV_8U, 4, "libyuv:uv_scale_box/4"},
  };
  for (const Shrink& s : shrinks) {
    // The chroma source is the frame's 2000 x 1500 V,U plane, so its read count is 2000 * 1500 * 2
    // = 6,000,000 bytes, although the stage is still listed with the pixels of the whole frame.
    const cv::Size src = s.type == CV_8UC2 ? kLarge / 2 : kLarge;
    // Integer division rounded up. For chroma by 4 this gives (2000 + 3) / 4 = 500 and (1500 + 3)
    // / 4 = 375. The sizes in the table divide evenly, so the rounding matters only if a frame
    // size or factor changes.
    const cv::Size dsize((src.width + s.factor - 1) / s.factor,
                         (src.height + s.factor - 1) / s.factor);
    const int outType = CV_MAKETYPE(s.ddepth, CV_MAT_CN(s.type));
    // Bytes of one output pixel over its channels: 4 for box4_float, which therefore writes 1000 *
    // 750 * 4 = 3,000,000 bytes, and 2 for the chroma shrinks.
    const double elem = static_cast<double>(CV_ELEM_SIZE(outType));
    Stage st = stage(std::string(s.name) + "/4000x3000", kLarge, area(src) * CV_MAT_CN(s.type),
                     area(dsize) * elem, s.peer, [=] {
                       const cv::Mat in = patternPlane(src, s.type, 7);
                       // Allocated at the final size and type because Work's outputs copy this
                       // header before the run. If the size or type differed, a cv::Mat create
                       // inside the call would allocate new pixels and the listed output would
                       // keep the old ones.
                       cv::Mat out(dsize, outType);
                       return Work{[=]() mutable {
                                     // Copied anew for each run, so whatever the call does to its
                                     // size argument, the next run starts from dsize again.
                                     cv::Size size = dsize;
                                     resizeFast(in, out, size, 0, 0, cv::INTER_AREA, s.ddepth);
                                   },
                                   {out}};
                     });
    // No row of the table meets two of these three conditions, so no note overwrites another. A
    // float chroma shrink would meet the first two and keep only the second note.
    if (s.type == CV_8UC2) st.note = "the V,U plane of the frame";
    if (s.ddepth == CV_32F) st.note = "float output; the peer writes bytes";
    if (s.ddepth == CV_8U && s.type == CV_8UC1) {
      st.note = "on the calling thread";
      st.pooled = false;
    }
    stages.push_back(st);
  }
  // 4000 / 1600 is 2.5, not a whole factor. After the shrink by 2 to 2000 x 1500, a ratio of 1.25
  // is left for the area resize.
  const cv::Size general(1600, 1200);
  stages.push_back(onCallingThread(stage(
      "resize_general/4000x3000->1600x1200", kLarge, area(kLarge), area(general),
      "opencv:resize_area/4000x3000->1600x1200",
      [general] {
        const cv::Mat in = patternPlane(kLarge, CV_8UC1, 9);
        cv::Mat out(general, CV_8UC1);
        return Work{[=]() mutable {
                      cv::Size size = general;
                      resizeFast(in, out, size, 0, 0, cv::INTER_AREA, -1);
                    },
                    {out}};
      },
      "box shrink by 2, then OpenCV's area resize")));
}

void addWarp(std::vector<Stage>& stages) {
  stages.push_back(stage("warp_nv21/4000x3000", kLarge, nv21Bytes(kLarge), nv21Bytes(kLarge),
                         "opencv:warp_perspective/4000x3000", [] {
                           const Nv21 in = patternFrame(kLarge, 11, false);
                           Nv21 out = blankFrame(kLarge);
                           return Work{[=]() mutable {
                                         warpPerspectiveNV21(in.y, in.vu, out.y, out.vu,
                                                             cv::Mat(kWarpHomography), cv::Size());
                                       },
                                       {out.y, out.vu}};
                         }));
}

// The engine's first frame; with blending also a later one, which blends
// (the first frame is only toned).
void addProcessFrame(std::vector<Stage>& stages) {
  // The values index names[] below, so the two orders must match.
  enum Mode { kTone, kToneBlend, kToneBlendLater };
  for (const cv::Size size : {kHd, kLarge}) {
    for (const Mode mode : {kTone, kToneBlend, kToneBlendLater}) {
      const bool blend = mode != kTone;
      const char* names[] = {"process_frame_tone/", "process_frame_tone_blend/",
                             "process_frame_tone_blend_later/"};
      // Blending takes a second input frame, hence twice the bytes.
      const double read = (blend ? 2 : 1) * nv21Bytes(size);
      stages.push_back(onCallingThread(stage(
          names[mode] + sizeText(size), size, read, nv21Bytes(size), "",
          [size, blend, mode] {
            const Nv21 in = patternFrame(size, 13, true);
            // Without blending both inputs are the same pixels, which gives the call valid
            // pointers without making another frame.
            const Nv21 second = blend ? patternFrame(size, 15, true) : in;
            const Nv21 out = blankFrame(size);
            BrivoSettings settings;
            settings.blendEnabled = blend;
            settings.blendMapScale = 0.8f;
            settings.blendMapOffset = 0.1f;
            // Created in the set-up, so its cost falls in the part that --setup-only subtracts.
            // The lambda holds the raw pointer, and each call of frame goes to this one engine,
            // which is how a later frame can differ from the first.
            KelBrivoBrightening* engine = createBrivoEngine(size.width, size.height, settings);
            const auto frame = [=] {
              BrivoWrapperStatusImpl* r = BrivoWrapper::processFrame(
                  engine, size.width, size.height, in.y.data, in.vu.data, 0, 0, second.y.data,
                  second.vu.data, 0, 0, out.y.data, out.vu.data, 0, 0);
              // Each call returns a status object that the caller has to release, so the release
              // is counted as part of the frame.
              BrivoWrapper::BrivoWrapperStatus::destroy(r);
            };
            // Running the first frame here puts it in the set-up, and the counted run is then the
            // engine's second. The engine must not be recreated in between.
            if (mode == kToneBlendLater) frame();
            return Work{frame, {out.y, out.vu}};
          },
          mode == kToneBlendLater ? "the second frame, on the calling thread"
                                  : "on the calling thread")));
    }
  }
}

// Six frames of one dim scene, each moved by a few pixels and given its own
// noise, as packed NV21 planes; frame 0 is the reference.
struct Burst {
  // The three vectors share one index, the frame number, and makeBurst gives each kBurstFrames
  // entries. Work lambdas hold the Burst by shared_ptr, so the plane pointers handed to the
  // library stay valid through the run.
  std::vector<Nv21> frames;
  std::vector<Nv21> aligned;  // frames 1 .. 5 after velora_alignFrame
  std::vector<FrameAlignInfo> infos;

  // Meant for i from 1 to 5. aligned[0] shares its pixels with frames[0], so an i of 0 would make
  // the reference, the input and the output one buffer. Calls for different i write different
  // entries.
  void align(int i) {
    velora_alignFrame(frames[0].y.data, frames[0].vu.data, 0, 0, frames[i].y.data,
                      frames[i].vu.data, 0, 0, kLarge.width, kLarge.height, aligned[i].y.data,
                      aligned[i].vu.data, 0, 0, reinterpret_cast<int*>(&infos[i]));
  }
};

std::shared_ptr<Burst> makeBurst() {
  // Room for the shifts below, which reach 6 pixels either way. Luma windows start between 10 and
  // 22 inside a border of 32 in total, and chroma windows at half of that, between 5 and 11 of 16.
  constexpr int kMargin = 16;
  const cv::Mat sceneY =
      zr::test::texturedScene(kLarge + cv::Size(2 * kMargin, 2 * kMargin), 11) * 0.4;
  const cv::Mat sceneVU = patternPlane(kLarge / 2 + cv::Size(kMargin, kMargin), CV_8UC2, 17);
  // The offsets are even because the chroma window starts at at / 2: an odd one would be rounded
  // and the V,U plane would no longer move with the luma.
  const cv::Point shifts[kBurstFrames] = {{0, 0}, {4, 2}, {-2, 6}, {6, -4}, {2, -6}, {-6, 4}};
  // Sensor noise from one table, read from another place in each frame.
  uint8_t noise[4096];
  // A fixed start value makes the noise, and so the work counted, the same on each run. The value
  // is taken from the top byte because the low bits of such a generator repeat after short
  // periods.
  uint32_t h = 12345;
  for (uint8_t& v : noise) {
    h = h * 1664525u + 1013904223u;
    v = static_cast<uint8_t>((h >> 24) % 13);  // 0 .. 12, noise of +-6
  }
  auto burst = std::make_shared<Burst>();
  for (int i = 0; i < kBurstFrames; ++i) {
    const cv::Point at = shifts[i] + cv::Point(kMargin, kMargin);
    Nv21 f = blankFrame(kLarge);
    const cv::Mat viewY = sceneY(cv::Rect(at, kLarge)),
                  viewVU = sceneVU(cv::Rect(at / 2, kLarge / 2));
    for (int plane = 0; plane < 2; ++plane) {
      const cv::Mat& src = plane == 0 ? viewY : viewVU;
      cv::Mat& dst = plane == 0 ? f.y : f.vu;
      // Counts samples, not pixels: 4000 * 1 for luma and 2000 * 2 for V,U, so one inner loop
      // serves both planes.
      const int bytes = src.cols * src.channels();
      for (int y = 0; y < src.rows; ++y) {
        const uint8_t* s = src.ptr<uint8_t>(y);
        uint8_t* d = dst.ptr<uint8_t>(y);
        // Gives each row, frame and plane its own place in the table, and the mask below wraps it
        // at the 4096 entries. Row 1 of frame 1's luma starts at 1031 + 7919 = 8950, which is
        // entry 758. The table length has to stay a power of two for the mask to work.
        const uint32_t start = static_cast<uint32_t>(y * 1031 + i * 7919 + plane * 333);
        // The sum is an int, so it can leave the byte range before the cast clamps it: a sample of
        // 3 with table value 0 gives -3 and is stored as 0.
        for (int x = 0; x < bytes; ++x)
          d[x] = cv::saturate_cast<uint8_t>(s[x] + noise[(start + x) & 4095] - 6);
      }
    }
    burst->frames.push_back(f);
    // The reference counts as already aligned and shares its pixels with frames[0]. The others get
    // blank planes that hold nothing until align(i) fills them.
    burst->aligned.push_back(i == 0 ? f : blankFrame(kLarge));
  }
  // Zeroed for each frame. Entry 0 stays that way, since the callers align from frame 1 up, and it
  // is passed to velora_process as it is.
  burst->infos.assign(kBurstFrames, FrameAlignInfo{});
  return burst;
}

void addBurst(std::vector<Stage>& stages) {
  const double frameBytes = nv21Bytes(kLarge);
  // The bytes read are the reference's luma plus both planes of frame 1.
  stages.push_back(stage(
      "velora_align_frame/4000x3000", kLarge, area(kLarge) + frameBytes, frameBytes, "",
      [] {
        const std::shared_ptr<Burst> burst = makeBurst();
        return Work{[burst] { burst->align(1); }, {burst->aligned[1].y, burst->aligned[1].vu}};
      },
      "frame 1 onto frame 0"));
  // alignFirst decides which side of the subtraction the five alignments fall on. With false they
  // run in the set-up and only velora_process is counted; with true the run holds velora_init, the
  // alignments and velora_process. Both paths call velora_init before the first alignment.
  const auto processBurst = [](bool alignFirst) {
    const std::shared_ptr<Burst> burst = makeBurst();
    if (!alignFirst) {
      // In order, as makeAlignmentParts does: the subtracted set-up then does
      // not follow the machine's load.
      JobPipeline::setParallelRunsInOrder(true);
      velora_init();
      for (int i = 1; i < kBurstFrames; ++i) burst->align(i);
    }
    const Nv21 out = blankFrame(kLarge);
    return Work{[burst, out, alignFirst] {
                  if (alignFirst) {
                    velora_init();
                    for (int i = 1; i < kBurstFrames; ++i) burst->align(i);
                  }
                  // The library takes arrays of plane pointers, built here from frame 0 up so that
                  // the reference comes first. The vectors own only the pointers; the planes
                  // belong to the captured burst.
                  std::vector<const uint8_t*> ys, vus;
                  std::vector<const int*> infos;
                  for (int i = 0; i < kBurstFrames; ++i) {
                    ys.push_back(burst->aligned[i].y.data);
                    vus.push_back(burst->aligned[i].vu.data);
                    infos.push_back(reinterpret_cast<const int*>(&burst->infos[i]));
                  }
                  // Filled in by the call as its last four arguments and not used afterwards.
                  int x = 0, y = 0, w = 0, h = 0;
                  velora_process(ys.data(), vus.data(), kBurstFrames, 0, 0, kLarge.width,
                                 kLarge.height, infos.data(), 33, 800, 256, out.y.data, out.vu.data,
                                 0, 0, x, y, w, h);
                },
                {out.y, out.vu}};
  };
  stages.push_back(stage(
      "velora_process/4000x3000", kLarge, kBurstFrames * frameBytes, frameBytes, "",
      [processBurst] { return processBurst(false); }, "6 aligned frames (set-up aligns them)"));
  stages.push_back(stage(
      "velora_burst/4000x3000", kLarge, kBurstFrames * frameBytes, frameBytes, "",
      [processBurst] { return processBurst(true); }, "5 alignments and velora_process"));
}

// The parts of velora_alignFrame on frame 1 of the burst onto frame 0, each
// given what the alignment hands it (worked out in the set-up).
struct AlignmentParts {
  std::shared_ptr<Burst> burst;
  std::vector<cv::Mat> refPyramid, curPyramid, tables;
  cv::Mat H;  // full resolution
  std::vector<cv::Point2f> inliers;
  std::vector<cv::Point2f> A, B;  // the level-0 pairs
};

// The pyramids of the two frames, with their tables, as the alignment builds
// them (level 0 a 4 x 4 shrink at this size).
void buildAlignmentPyramids(const cv::Mat& ref, const cv::Mat& cur, std::vector<cv::Mat>& refPyramid,
                            std::vector<cv::Mat>& curPyramid, std::vector<cv::Mat>& tables) {
  // The four entries must exist before element 0 of each vector is handed to the first job.
  // Assigning empty matrices also drops the levels of an earlier build, so a repeated call does
  // not start from old ones.
  refPyramid.assign(4, cv::Mat());
  curPyramid.assign(4, cv::Mat());
  tables.assign(4, cv::Mat());
  PyramidDown4x4Job first(nullptr, ref, cur, refPyramid[0], curPyramid[0], tables[0]);
  runPyramidJobs(&first, refPyramid, curPyramid, tables);
}

// The corner pass of level k with the final estimate as the prediction.
void alignmentCorners(AlignmentParts& p, int k, std::vector<cv::Point2f>& A,
                      std::vector<cv::Point2f>& B) {
  // Level k is 4 << k times smaller than the frame: 1/4 at level 0, where 4000 pixels become 1000,
  // and 1/32 at level 3, where they become 125. H is kept at full resolution and scaled for the
  // level on each call.
  const cv::Mat Hk = scaleHomography(p.H, 1.0 / (4 << k));
  detectAndTrackCorners(p.refPyramid[k], p.curPyramid[k], p.tables[k], Hk, 10, 30, A, B,
                        cv::Size(8, 8), cv::Size(18, 18), 0.5);
}

std::shared_ptr<AlignmentParts> makeAlignmentParts() {
  // In order: a set-up on the pool would count its threads' waiting, which
  // varies with the machine's load (the stage's own run is set after it).
  JobPipeline::setParallelRunsInOrder(true);
  // The switch stays on after the return. main sets it again from the command line before a single
  // stage's run, but not for --compare, so a comparison that includes such a stage runs its
  // pipelines in order.
  auto p = std::make_shared<AlignmentParts>();
  p->burst = makeBurst();
  const cv::Mat &ref = p->burst->frames[0].y, &cur = p->burst->frames[1].y;
  // The steps build on each other. This call yields H and the inliers but no tables, so the
  // pyramids are then rebuilt together with their tables, and the corner pass needs H, pyramids
  // and tables to produce the level-0 pairs.
  p->H = estimateFrameMotion(ref, cur, p->refPyramid, p->curPyramid, p->inliers, 10, 30, 0.5);
  buildAlignmentPyramids(ref, cur, p->refPyramid, p->curPyramid, p->tables);
  alignmentCorners(*p, 0, p->A, p->B);
  return p;
}

void addAlignmentParts(std::vector<Stage>& stages) {
  const double frame = area(kLarge);
  stages.push_back(onCallingThread(stage(
      "align_sharpness/4000x3000", kLarge, frame * 31 / 320, 0, "",
      [] {
        const std::shared_ptr<Burst> burst = makeBurst();
        return Work{[burst] {
                      // volatile makes the compiler keep the store of a result that nothing else
                      // reads. The score of the noise estimates is held the same way.
                      const volatile double score = computeSharpness(
                          burst->frames[1].y, kSharpnessBand, kSharpnessStep);
                      (void)score;
                    },
                    {}};
      },
      "velora_alignFrame's score of the frame")));
  // The written bytes are the levels of both frames: 2 * 12,000,000 / 16 * 1.328125, about 1.99
  // million. The set-up has already built them once, and the run builds them over again.
  stages.push_back(stage(
      "align_pyramids/4000x3000", kLarge, 2 * frame, 2 * frame / 16 * (1 + 1.0 / 4 + 1.0 / 16 + 1.0 / 64), "",
      [] {
        const std::shared_ptr<AlignmentParts> p = makeAlignmentParts();
        return Work{[p] {
                      buildAlignmentPyramids(p->burst->frames[0].y, p->burst->frames[1].y,
                                             p->refPyramid, p->curPyramid, p->tables);
                    },
                    {}};
      },
      "four levels of both frames and the tables"));
  stages.push_back(stage(
      "align_corners/4000x3000", kLarge, frame / 16 * (1 + 1.0 / 4 + 1.0 / 16 + 1.0 / 64), 0, "",
      [] {
        const std::shared_ptr<AlignmentParts> p = makeAlignmentParts();
        return Work{[p] {
                      std::vector<cv::Point2f> A, B;
                      // Goes from the coarsest level to the finest. Each pass predicts from the
                      // final H and not from the level before, so the passes do not feed each
                      // other.
                      for (int k = 3; k >= 0; --k) alignmentCorners(*p, k, A, B);
                    },
                    {}};
      },
      "equalisation, FAST-9 and tracking on the four levels"));
  // The byte counts are zero because the input is lists of point pairs, not pixels.
  stages.push_back(onCallingThread(stage(
      "align_ransac/4000x3000", kLarge, 0, 0, "",
      [] {
        const std::shared_ptr<AlignmentParts> p = makeAlignmentParts();
        return Work{[p] {
                      cv::Mat mask;
                      ransacHomography(p->A, p->B, mask, 0.5);
                    },
                    {}};
      },
      "the level-0 pairs")));
  stages.push_back(onCallingThread(stage(
      "align_refine/4000x3000", kLarge, 0, 0, "",
      [] {
        const std::shared_ptr<AlignmentParts> p = makeAlignmentParts();
        return Work{[p] {
                      cv::Mat refined;
                      refineHomography(p->burst->frames[0].y, p->burst->frames[1].y, p->H,
                                       p->inliers, refined);
                    },
                    {}};
      },
      "at full resolution")));
  stages.push_back(stage(
      "align_motion/4000x3000", kLarge, 2 * frame, 0, "",
      [] {
        const std::shared_ptr<AlignmentParts> p = makeAlignmentParts();
        return Work{[p] {
                      // Local results, so the run pays for its own allocations and leaves those of
                      // the set-up alone.
                      std::vector<cv::Mat> refPyramid, curPyramid;
                      std::vector<cv::Point2f> inliers;
                      estimateFrameMotion(p->burst->frames[0].y, p->burst->frames[1].y, refPyramid,
                                          curPyramid, inliers, 10, 30, 0.5);
                    },
                    {}};
      },
      "pyramids, corners and the models of the four levels"));
}

// The burst's inner stages as the 4000 x 3000 burst of 6 runs them: frames at
// a full-size noise level of 4 (1 at quarter size), residual noise 4.
void addBurstStages(std::vector<Stage>& stages) {
  // A quarter of each side, 1000 x 750, so a sixteenth of the pixels.
  const cv::Size quarter = kLarge / 4;
  const VeloraSettings settings;
  stages.push_back(stage(
      "mismatch_maps/6x1000x750", quarter, kBurstFrames * area(quarter),
      kBurstFrames * area(quarter), "",
      [quarter, settings] {
        const cv::Mat plane = patternPlane(quarter + cv::Size(12, 12), CV_8UC1, 19, true);
        const std::vector<cv::Mat> frames = shiftedViews(plane, quarter, kBurstFrames);
        return Work{[=] {
                      const VeloraDenoiseParams& d = settings.denoise;
                      // The maps are local and so are allocated within the counted run. The stage
                      // therefore lists no outputs, and --compare has nothing to print for it.
                      std::vector<cv::Mat> maps;
                      computeMismatchMaps(frames, 0, maps, d.diffCentre, d.diffWidth,
                                          1.0f * d.noiseWindowScale, d.mismatchWindowDivisor,
                                          d.mismatchThreshold, d.maskWindowScale, d.matchMeans != 0,
                                          d.useBuiltInCurve != 0, d.neighbourDiffScale);
                    },
                    {}};
      },
      "per pixel of one quarter-size frame"));
  stages.push_back(stage(
      "merge/6x4000x3000", kLarge, kBurstFrames * (nv21Bytes(kLarge) + area(quarter)),
      nv21Bytes(kLarge), "", [quarter] {
        const cv::Mat planeY = patternPlane(kLarge + cv::Size(12, 12), CV_8UC1, 21, true);
        const cv::Mat planeVU = patternPlane(kLarge / 2 + cv::Size(12, 12), CV_8UC2, 23);
        const cv::Mat mapPlane = patternPlane(quarter + cv::Size(12, 12), CV_8UC1, 25);
        const std::vector<cv::Mat> lumas = shiftedViews(planeY, kLarge, kBurstFrames);
        const std::vector<cv::Mat> chromas = shiftedViews(planeVU, kLarge / 2, kBurstFrames);
        std::vector<cv::Mat> maps = shiftedViews(mapPlane, quarter, kBurstFrames);
        maps[0] = cv::Mat::zeros(quarter, CV_8UC1);  // the reference's
        const Nv21 out = blankFrame(kLarge);
        return Work{[=]() mutable { mergeWeightedFrames(lumas, chromas, maps, out.y, out.vu); },
                    {out.y, out.vu}};
      }));
  stages.push_back(stage(
      "dtf_filter/4000x3000", kLarge, nv21Bytes(kLarge) + area(quarter), nv21Bytes(kLarge), "",
      [quarter, settings] {
        const Nv21 in = patternFrame(kLarge, 27, true);
        const cv::Mat noiseMap = patternPlane(quarter, CV_8UC1, 29);
        return Work{
            [=]() mutable {
              // The burst's two passes, in place: the luma smoothed by
              // itself guides the pass over luma and chroma.
              const VeloraDTFParams& dtf = settings.dtf;
              // The factor 1 / sqrt(6), about 0.408, goes with the six frames: averaging n frames
              // of independent noise divides its deviation by sqrt(n). It scales the spatial and
              // the range sigmas alike.
              const float k = dtf.smoothingIntensity * static_cast<float>(1.0 / std::sqrt(6.0));
              // The widths of the luma and the V,U plane. The spatial sigmas are fractions of
              // these, so a setting of 0.01 would become k * 40 for luma and k * 20 for chroma.
              const float maxY = 4000.0f, maxVU = 2000.0f;
              DtfFilter filter;
              // A second header on the luma's pixels, not a copy. Since the stage overwrites its
              // own input, a second run of the same Work would start from a frame already
              // filtered.
              cv::Mat guide = in.y;
              filter.apply(in.y, in.y, cv::noArray(), guide, cv::noArray(),
                           k * (maxY * dtf.guideSpatialSigma), k * dtf.guideRangeSigma, 0.0, 0.0,
                           noiseMap, 3, 1);
              filter.apply(guide, in.y, in.vu, in.y, in.vu, k * (dtf.lumaSpatialSigma * maxY),
                           k * dtf.lumaRangeSigma, k * (dtf.chromaSpatialSigma * maxVU),
                           k * dtf.chromaRangeSigma, noiseMap, 3, 1);
            },
            {in.y, in.vu}};
      },
      "luma and V,U, two passes"));
  stages.push_back(stage(
      "clahe/4000x3000", kLarge, area(kLarge), area(kLarge), "opencv:clahe/4000x3000",
      [settings] {
        const cv::Mat in = patternPlane(kLarge, CV_8UC1, 31, true);
        cv::Mat out(kLarge, CV_8UC1);
        // Taken from the default settings, whereas the stage's note spells its numbers out. If the
        // defaults change, the run follows and the note does not; the sharpening stage is built
        // the same way.
        const int tiles = static_cast<int>(settings.clahe.tileCount);
        const double clip = settings.clahe.clipLimit;
        return Work{[=]() mutable { applyClahe(in, out, cv::Size(tiles, tiles), clip); }, {out}};
      },
      "4 x 4 tiles, clip limit 0.5"));
  stages.push_back(stage(
      "sharpen/4000x3000", kLarge, area(kLarge), area(kLarge), "opencv:unsharp/4000x3000",
      [settings] {
        const cv::Mat in = patternPlane(kLarge, CV_8UC1, 33, true);
        cv::Mat out(kLarge, CV_8UC1);
        const float amount = settings.sharpen.amount;
        return Work{[=]() mutable { sharpenImage(in, out, amount); }, {out}};
      },
      "amount 0.5"));
  stages.push_back(onCallingThread(stage(
      "noise_estimates/6x4000x3000", kLarge, 13 * area(kLarge) / 4, 0, "",
      [] {
        const cv::Mat plane = patternPlane(kLarge + cv::Size(12, 12), CV_8UC1, 39, true);
        // One view more than the burst has. The last, at an offset of 12, takes the place of the
        // merged frame and is kept out of lumas.
        const std::vector<cv::Mat> frames = shiftedViews(plane, kLarge, kBurstFrames + 1);
        const std::vector<cv::Mat> lumas(frames.begin(), frames.end() - 1);
        const cv::Mat merged = frames.back();
        return Work{[=] {
                      volatile float noise = estimateNoise(lumas, 1, lumas[0], kPreMergeNoise);
                      noise = estimateNoise(lumas, 0, merged, kResidualNoise);
                      (void)noise;
                    },
                    {}};
      },
      "both estimates of the burst: every 4th row and column of 5 and of 6 frames")));
}

// A row kernel on every row of a quarter-size frame of the burst, one call a
// row, as the mismatch maps and the noise map call them.
template <class A, class B, class N, class D>
Stage rowKernel(const char* name, void (*kernel)(const A*, const B*, N, D*)) {
  // The element types come from the kernel's own signature and set both the matrices' depth and
  // the byte counts. A kernel with int32_t inputs and output is listed with 750,000 * 8 =
  // 6,000,000 bytes read and 3,000,000 written.
  const cv::Size quarter = kLarge / 4;
  const double elements = area(quarter);
  return onCallingThread(stage(
      std::string(name) + "/" + sizeText(quarter), quarter, elements * (sizeof(A) + sizeof(B)),
      elements * sizeof(D), "",
      [quarter, kernel] {
        cv::Mat a, b;
        // The operands start as 8-bit patterns, so 16-bit and 32-bit inputs also stay within 0 ..
        // 255, and a sum of two does not exceed 510.
        patternPlane(quarter, CV_8UC1, 41).convertTo(a, cv::DataType<A>::depth);
        patternPlane(quarter, CV_8UC1, 43).convertTo(b, cv::DataType<B>::depth);
        // Captured const, so ptr gives a const row that the call below casts back. The pixels were
        // allocated writable, which makes the cast valid. A bare depth works as the type because
        // it equals the one-channel type.
        const cv::Mat dst(quarter, cv::DataType<D>::depth);
        return Work{[=] {
                      for (int y = 0; y < quarter.height; ++y)
                        kernel(a.ptr<A>(y), b.ptr<B>(y), static_cast<N>(quarter.width),
                               const_cast<D*>(dst.ptr<D>(y)));
                    },
                    {dst}};
      },
      "per element, one call a row"));
}

void addRowKernels(std::vector<Stage>& stages) {
  // The template arguments are deduced from the function's address, so a kernel listed here needs
  // the (a, b, count, dst) form and a name that is not overloaded.
  stages.push_back(rowKernel("addRowS32", addRowS32));
  stages.push_back(rowKernel("subRowS32", subRowS32));
  stages.push_back(rowKernel("addRowU8S16Sat", addRowU8S16Sat));
  stages.push_back(rowKernel("subRowU8S16Sat", subRowU8S16Sat));
  stages.push_back(rowKernel("addRowS16Sat", addRowS16Sat));
  stages.push_back(rowKernel("subRowU8ToS16", subRowU8ToS16));
  stages.push_back(rowKernel("absDiffRowU8", absDiffRowU8));
  stages.push_back(rowKernel("averageRowU8", averageRowU8));
  stages.push_back(rowKernel("multiplyRowU8", multiplyRowU8));
  stages.push_back(rowKernel("multiplyRowS16Q15", multiplyRowS16Q15));
}

}  // namespace

// The order here is the order of --list, ahead of the peer stages. main takes the first stage
// whose name matches, so a duplicate name would hide the later one.
void addLibraryStages(std::vector<Stage>& stages) {
  addExports(stages);
  addResizes(stages);
  addWarp(stages);
  addProcessFrame(stages);
  addBurst(stages);
  addAlignmentParts(stages);
  addBurstStages(stages);
  addRowKernels(stages);
}

}  // namespace zr::armbench
