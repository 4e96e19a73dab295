// NV21 <-> RGBA on the pool and the NV21 resize, beside libyuv and OpenCV on
// the same frames (libyuv runs on one thread, OpenCV on its own pool).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#ifdef BRIVO_HAVE_LIBYUV
#include <libyuv.h>
#endif

#include "peer_timing.h"
#include "zr_common.h"

namespace {

using zr::bench::Peer;

// One NV21 buffer (luma rows, then chroma rows), as cv::cvtColor wants it, and
// an RGBA image of the same size.
struct Frame {
  Frame(int w, int h) : w(w), h(h), nv21(h + h / 2, w, CV_8UC1), rgba(h, w, CV_8UC4) {
    cv::randu(nv21, 0, 256);
    cv::randu(rgba, cv::Scalar::all(0), cv::Scalar::all(256));
  }
  uint8_t* y() { return nv21.data; }
  uint8_t* vu() { return nv21.ptr(h); }
  int w, h;
  cv::Mat nv21, rgba;
};

// The two frame sizes, built once: 1920 x 1080 and 4000 x 3000.
Frame& frame(const benchmark::State& state) {
  static Frame hd(1920, 1080), large(4000, 3000);
  return state.range(0) == 1920 ? hd : large;
}

void BM_NV21ToRGBA(benchmark::State& state) {
  Frame& f = frame(state);
  cv::Mat out(f.h, f.w, CV_8UC4), peerOut(f.h, f.w, CV_8UC4);
  std::vector<Peer> peers = {
      {"opencv", [&] { cv::cvtColor(f.nv21, peerOut, cv::COLOR_YUV2RGBA_NV21); }}};
#ifdef BRIVO_HAVE_LIBYUV
  // libyuv names formats by 32-bit words: ABGR is R, G, B, A in memory.
  peers.push_back({"libyuv", [&] {
                     libyuv::NV21ToABGR(f.y(), f.w, f.vu(), f.w, peerOut.data, 4 * f.w, f.w, f.h);
                   }});
#endif
  zr::bench::runBesidePeers(
      state, [&] { zrcommon_convertNV21ToRGBA(f.y(), f.vu(), f.w, f.h, 0, 0, out.data, 0); },
      peers);
  state.SetItemsProcessed(state.iterations() * f.w * f.h);
}
BENCHMARK(BM_NV21ToRGBA)
    ->Args({1920, 1080})
    ->Args({4000, 3000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// OpenCV has no RGBA to NV21 conversion; libyuv is the only peer.
void BM_RGBAToNV21(benchmark::State& state) {
  Frame& f = frame(state);
  Frame out(f.w, f.h), peerOut(f.w, f.h);
  std::vector<Peer> peers;
#ifdef BRIVO_HAVE_LIBYUV
  peers.push_back({"libyuv", [&] {
                     libyuv::ABGRToNV21(f.rgba.data, 4 * f.w, peerOut.y(), f.w, peerOut.vu(), f.w,
                                        f.w, f.h);
                   }});
#endif
  zr::bench::runBesidePeers(
      state, [&] { zrcommon_convertRGBAToNV21(f.rgba.data, f.w, f.h, 0, out.y(), out.vu(), 0, 0); },
      peers);
  state.SetItemsProcessed(state.iterations() * f.w * f.h);
}
BENCHMARK(BM_RGBAToNV21)
    ->Args({1920, 1080})
    ->Args({4000, 3000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: source width and height, divisor (2 or 4).
void BM_ResizeNV21(benchmark::State& state) {
  Frame& f = frame(state);
  const int div = static_cast<int>(state.range(2));
  const int dw = f.w / div, dh = f.h / div;
  Frame out(dw, dh), peerOut(dw, dh);
  const cv::Mat srcY(f.h, f.w, CV_8UC1, f.y()), srcVU(f.h / 2, f.w / 2, CV_8UC2, f.vu());
  cv::Mat dstY(dh, dw, CV_8UC1, peerOut.y()), dstVU(dh / 2, dw / 2, CV_8UC2, peerOut.vu());
  std::vector<Peer> peers = {{"opencv_area", [&] {
                                cv::resize(srcY, dstY, dstY.size(), 0, 0, cv::INTER_AREA);
                                cv::resize(srcVU, dstVU, dstVU.size(), 0, 0, cv::INTER_AREA);
                              }}};
#ifdef BRIVO_HAVE_LIBYUV
  peers.push_back({"libyuv_box", [&] {
                     libyuv::NV12Scale(f.y(), f.w, f.vu(), f.w, f.w, f.h, peerOut.y(), dw,
                                       peerOut.vu(), dw, dw, dh, libyuv::kFilterBox);
                   }});
#endif
  zr::bench::runBesidePeers(
      state,
      [&] { zrcommon_resizeNV21(f.y(), f.vu(), f.w, f.h, 0, 0, out.y(), out.vu(), dw, dh, 0, 0); },
      peers);
  state.SetItemsProcessed(state.iterations() * f.w * f.h);
}
BENCHMARK(BM_ResizeNV21)
    ->Args({1920, 1080, 2})
    ->Args({1920, 1080, 4})
    ->Args({4000, 3000, 2})
    ->Args({4000, 3000, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
