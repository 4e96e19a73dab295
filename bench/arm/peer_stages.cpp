// The peers: libyuv (built with NEON for the ARM bench) for the conversions
// and the box scalers, each also on its C path ("libyuv-c:") to show that the
// NEON build runs NEON code; OpenCV for the warp, CLAHE, the unsharp mask, the
// general area resize and the NV21 conversion. scripts/arm-bench builds the
// bench twice, against Debian's armhf OpenCV (no NEON code) and against one
// built with NEON, so the OpenCV rows are NEON or scalar by the build linked.
#include <opencv2/imgproc.hpp>
#include <string>

#ifdef BRIVO_HAVE_LIBYUV
#include <libyuv.h>
#endif

#include "stages.h"

namespace zr::armbench {
namespace {

// Builds the table entries of the peer stages. Adding a stage computes nothing: its prepare
// closure makes the seeded inputs and allocates the results when called, and the Work it returns
// holds the call to measure. Copies of a cv::Mat share pixels, so the headers in outputs show what
// run writes, provided run keeps the buffers it was given. Each libyuv workload is added twice,
// once per CPU path, and its run sets the process-wide flags first.
Stage peer(std::string name, Kind kind, cv::Size frame, double read, double written,
           std::function<Work()> prepare, std::string note = "") {
  // Positional, so the order must follow the fields of Stage: read and written are both doubles
  // and would swap silently. The peer name stays empty and pooled keeps its default, false.
  return {std::move(name), sizeText(frame),   area(frame), read, written, kind, "",
          std::move(note), std::move(prepare)};
}

#ifdef BRIVO_HAVE_LIBYUV
// qemu-arm's /proc/cpuinfo is the host's, where libyuv finds no NEON: the
// flags are set, NEON on or off, rather than detected.
void useLibyuvPath(bool neon) {
  // kCpuInitialized must be set even with NEON off: libyuv takes a flag word of 0 as not yet
  // initialized and would detect the CPU again.
  libyuv::SetCpuFlags(libyuv::kCpuInitialized |
                      (neon ? libyuv::kCpuHasARM | libyuv::kCpuHasNEON : 0));
}

// One libyuv stage, on its NEON path and on its C path.
void addLibyuv(std::vector<Stage>& stages, const std::string& name, cv::Size frame, double read,
               double written, const std::function<Work()>& prepare, const std::string& note) {
  for (const bool neon : {true, false}) {
    // Captured by copy, as the stage calls this long after addLibyuv has returned and its
    // reference parameters may be gone.
    const auto withPath = [neon, prepare] {
      Work w = prepare();
      // Set in the work too: the flags are process-wide and the other stage of a
      // comparison may have changed them.
      w.run = [neon, run = w.run] {
        useLibyuvPath(neon);
        run();
      };
      // Only run is wrapped; outputs still refer to the buffers the inner closure writes.
      return w;
    };
    stages.push_back(peer((neon ? "libyuv:" : "libyuv-c:") + name,
                          neon ? Kind::PeerNeon : Kind::PeerC, frame, read, written, withPath,
                          note));
  }
}

void addLibyuvPeers(std::vector<Stage>& stages) {
  for (const cv::Size size : {kHd, kLarge}) {
    const std::string at = "/" + sizeText(size);
    addLibyuv(
        stages, "nv21_to_abgr_jpeg" + at, size, nv21Bytes(size), 4 * area(size),
        [size] {
          const cv::Mat y = patternPlane(size, CV_8UC1, 1), vu = patternPlane(size / 2, CV_8UC2, 2);
          const cv::Mat out(size, CV_8UC4);
          // NV21 through the NV12 row with the V,U-swapped matrix writes R, G, B, A
          // (libyuv's ABGR), as NV21ToABGR does for the video-range matrix.
          return Work{[=] {
                        libyuv::NV12ToARGBMatrix(y.data, size.width, vu.data, size.width, out.data,
                                                 4 * size.width, &libyuv::kYvuJPEGConstants,
                                                 size.width, size.height);
                      },
                      {out}};
        },
        "BT.601 full range");
    addLibyuv(
        stages, "abgr_to_nv21" + at, size, 4 * area(size), nv21Bytes(size),
        [size] {
          const cv::Mat in = patternPlane(size, CV_8UC4, 3);
          const cv::Mat y(size, CV_8UC1), vu(size / 2, CV_8UC2);
          return Work{[=] {
                        libyuv::ABGRToNV21(in.data, 4 * size.width, y.data, size.width, vu.data,
                                           size.width, size.width, size.height);
                      },
                      {y, vu}};
        },
        "BT.601 video range, chroma of 2 x 2 pixels");
    addLibyuv(
        stages, "abgr_to_j400" + at, size, 4 * area(size), area(size),
        [size] {
          const cv::Mat in = patternPlane(size, CV_8UC4, 3);
          const cv::Mat y(size, CV_8UC1);
          return Work{[=] {
                        libyuv::ABGRToJ400(in.data, 4 * size.width, y.data, size.width, size.width,
                                           size.height);
                      },
                      {y}};
        },
        "full-range luma, (77 R + 150 G + 29 B + 128) >> 8 as ours; packed rows run as one");
  }
  const cv::Size half = kLarge / 2;
  addLibyuv(
      stages, "nv12_scale_box/4000x3000->2000x1500", kLarge, nv21Bytes(kLarge), nv21Bytes(half),
      [half] {
        const cv::Mat y = patternPlane(kLarge, CV_8UC1, 5), vu = patternPlane(half, CV_8UC2, 6);
        const cv::Mat outY(half, CV_8UC1), outVU(half / 2, CV_8UC2);
        return Work{[=] {
                      libyuv::NV12Scale(y.data, kLarge.width, vu.data, kLarge.width, kLarge.width,
                                        kLarge.height, outY.data, half.width, outVU.data,
                                        half.width, half.width, half.height, libyuv::kFilterBox);
                    },
                    {outY, outVU}};
      },
      "");
  for (const int f : {2, 4}) {
    const std::string by = "/" + std::to_string(f);
    addLibyuv(
        stages, "scale_plane_box" + by, kLarge, area(kLarge), area(kLarge / f),
        [f] {
          const cv::Mat in = patternPlane(kLarge, CV_8UC1, 7);
          const cv::Mat out(kLarge / f, CV_8UC1);
          return Work{[=] {
                        libyuv::ScalePlane(in.data, kLarge.width, kLarge.width, kLarge.height,
                                           out.data, out.cols, out.cols, out.rows,
                                           libyuv::kFilterBox);
                      },
                      {out}};
        },
        "");
    addLibyuv(
        stages, "uv_scale_box" + by, kLarge, area(kLarge / 2) * 2, area(kLarge / (2 * f)) * 2,
        [f] {
          const cv::Mat in = patternPlane(kLarge / 2, CV_8UC2, 7);
          const cv::Mat out(kLarge / (2 * f), CV_8UC2);
          return Work{[=] {
                        libyuv::UVScale(in.data, 2 * in.cols, in.cols, in.rows, out.data,
                                        2 * out.cols, out.cols, out.rows, libyuv::kFilterBox);
                      },
                      {out}};
        },
        "the V,U plane of the frame");
  }
}
#endif

// NEON when the OpenCV linked was compiled with it as its baseline (the
// features before the "*" of the dispatched ones).
Kind openCvKind() {
  const std::string features = cv::getCPUFeaturesLine();
  return features.substr(0, features.find('*')).find("NEON") != std::string::npos
             ? Kind::PeerNeon
             : Kind::PeerScalar;
}

void addOpenCvPeers(std::vector<Stage>& stages) {
  const Kind kind = openCvKind();
  const cv::Size general(1600, 1200);
  stages.push_back(peer(
      "opencv:resize_area/4000x3000->1600x1200", kind, kLarge, area(kLarge),
      area(general), [general] {
        const cv::Mat in = patternPlane(kLarge, CV_8UC1, 9);
        cv::Mat out(general, CV_8UC1);
        return Work{[=]() mutable { cv::resize(in, out, general, 0, 0, cv::INTER_AREA); }, {out}};
      }));
  stages.push_back(peer(
      "opencv:warp_perspective/4000x3000", kind, kLarge, nv21Bytes(kLarge),
      nv21Bytes(kLarge),
      [] {
        const cv::Mat y = patternPlane(kLarge, CV_8UC1, 11),
                      vu = patternPlane(kLarge / 2, CV_8UC2, 12);
        const cv::Matx33f& H = kWarpHomography;
        const cv::Matx33f half(H(0, 0), H(0, 1), 0.5f * H(0, 2), H(1, 0), H(1, 1), 0.5f * H(1, 2),
                               2.0f * H(2, 0), 2.0f * H(2, 1), H(2, 2));
        cv::Mat outY(kLarge, CV_8UC1), outVU(kLarge / 2, CV_8UC2);
        return Work{[=]() mutable {
                      cv::warpPerspective(y, outY, cv::Mat(H), y.size(),
                                          cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
                      cv::warpPerspective(vu, outVU, cv::Mat(half), vu.size(),
                                          cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                                          cv::BORDER_CONSTANT, cv::Scalar::all(128));
                    },
                    {outY, outVU}};
      },
      "bilinear luma, nearest V,U"));
  stages.push_back(
      peer("opencv:clahe/4000x3000", kind, kLarge, area(kLarge), area(kLarge), [] {
        const cv::Mat in = patternPlane(kLarge, CV_8UC1, 31, true);
        cv::Mat out(kLarge, CV_8UC1);
        const cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(0.5, cv::Size(4, 4));
        return Work{[=]() mutable { clahe->apply(in, out); }, {out}};
      }));
  stages.push_back(peer(
      "opencv:unsharp/4000x3000", kind, kLarge, area(kLarge), area(kLarge),
      [] {
        const cv::Mat in = patternPlane(kLarge, CV_8UC1, 33, true);
        cv::Mat blurred(kLarge, CV_8UC1), out(kLarge, CV_8UC1);
        return Work{[=]() mutable {
                      cv::GaussianBlur(in, blurred, cv::Size(5, 5), 0.9);
                      cv::addWeighted(in, 1.5, blurred, -0.5, 0, out);
                    },
                    {out}};
      },
      "5 x 5 Gaussian of sigma 0.9, then addWeighted"));
  stages.push_back(peer(
      "opencv:cvt_color_nv21/1920x1080", kind, kHd, nv21Bytes(kHd), 4 * area(kHd),
      [] {
        // cvtColor wants the NV21 frame in one buffer.
        cv::Mat nv21(kHd.height * 3 / 2, kHd.width, CV_8UC1);
        patternPlane(kHd, CV_8UC1, 1).copyTo(nv21.rowRange(0, kHd.height));
        patternPlane(kHd / 2, CV_8UC2, 2)
            .reshape(1, kHd.height / 2)
            .copyTo(nv21.rowRange(kHd.height, nv21.rows));
        cv::Mat out(kHd, CV_8UC4);
        return Work{[=]() mutable { cv::cvtColor(nv21, out, cv::COLOR_YUV2RGBA_NV21); }, {out}};
      },
      "beside nv21_to_rgba/1920x1080"));
}

}  // namespace

// Appends only, leaving the stages already in the list. A build without libyuv gets just the
// OpenCV ones.
void addPeerStages(std::vector<Stage>& stages) {
#ifdef BRIVO_HAVE_LIBYUV
  addLibyuvPeers(stages);
#endif
  addOpenCvPeers(stages);
}

}  // namespace zr::armbench
