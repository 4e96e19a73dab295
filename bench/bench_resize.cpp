// resizeFast's exact 1/2 and 1/4 area shrinks (8-bit luma on the calling
// thread; float and chroma on the pool) beside OpenCV's INTER_AREA resize and
// libyuv's single-threaded box scaler, on the same frame in each iteration.
// The iteration time is resizeFast's; the counters give each peer's time and
// its ratio to ours (x_opencv = opencv_ms / ours, above 1 means we are faster).
// Chroma runs on the interleaved (V, U) plane of an NV21 frame of the size named.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <tuple>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#ifdef BRIVO_HAVE_LIBYUV
#include <libyuv.h>
#endif

#include "common/resize_fast.h"

namespace {

enum class Format { Luma, Float, Chroma };

const cv::Mat& randomPlane(int cols, int rows, int type) {
  static std::map<std::tuple<int, int, int>, cv::Mat> planes;
  cv::Mat& m = planes[{cols, rows, type}];
  if (m.empty()) {
    m.create(rows, cols, type);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
  }
  return m;
}

template <class F>
double secondsOf(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void reportPeer(benchmark::State& state, const char* name, double peer, double ours) {
  const double n = static_cast<double>(state.iterations());
  state.counters[std::string(name) + "_ms"] = peer / n * 1e3;
  state.counters[std::string("x_") + name] = peer / ours;
}

void BM_ResizeFast(benchmark::State& state, Format format, int factor) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const cv::Mat& src = format == Format::Chroma ? randomPlane(width / 2, height / 2, CV_8UC2)
                                                : randomPlane(width, height, CV_8UC1);
  const int ddepth = format == Format::Float ? CV_32F : CV_8U;
  const cv::Size dsize((src.cols + factor - 1) / factor, (src.rows + factor - 1) / factor);

  cv::Mat ours, viaOpenCv, srcF32;
  cv::Mat viaYuv(dsize, src.type());
  double tOurs = 0, tOpenCv = 0, tYuv = 0;
  for (auto _ : state) {
    const double t = secondsOf([&] {
      cv::Size size = dsize;
      zr::resizeFast(src, ours, size, 0, 0, cv::INTER_AREA, ddepth);
    });
    state.SetIterationTime(t);
    tOurs += t;
    tOpenCv += secondsOf([&] {
      if (format == Format::Float) {
        src.convertTo(srcF32, CV_32F);
        cv::resize(srcF32, viaOpenCv, dsize, 0, 0, cv::INTER_AREA);
      } else {
        cv::resize(src, viaOpenCv, dsize, 0, 0, cv::INTER_AREA);
      }
    });
#ifdef BRIVO_HAVE_LIBYUV
    // libyuv has no float output: its 8-bit box shrink stands beside the float path.
    tYuv += secondsOf([&] {
      if (format == Format::Chroma) {
        libyuv::UVScale(src.data, static_cast<int>(src.step), src.cols, src.rows, viaYuv.data,
                        static_cast<int>(viaYuv.step), dsize.width, dsize.height, libyuv::kFilterBox);
      } else {
        libyuv::ScalePlane(src.data, static_cast<int>(src.step), src.cols, src.rows, viaYuv.data,
                           static_cast<int>(viaYuv.step), dsize.width, dsize.height, libyuv::kFilterBox);
      }
    });
#endif
    benchmark::DoNotOptimize(ours.data);
    benchmark::ClobberMemory();
  }
  reportPeer(state, "opencv", tOpenCv, tOurs);
  if (tYuv > 0) reportPeer(state, "libyuv", tYuv, tOurs);
}

void frames(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({4000, 3000})->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_ResizeFast, luma_half, Format::Luma, 2)->Apply(frames);
BENCHMARK_CAPTURE(BM_ResizeFast, luma_quarter, Format::Luma, 4)->Apply(frames);
BENCHMARK_CAPTURE(BM_ResizeFast, float_half, Format::Float, 2)->Apply(frames);
BENCHMARK_CAPTURE(BM_ResizeFast, float_quarter, Format::Float, 4)->Apply(frames);
BENCHMARK_CAPTURE(BM_ResizeFast, chroma_half, Format::Chroma, 2)->Apply(frames);
BENCHMARK_CAPTURE(BM_ResizeFast, chroma_quarter, Format::Chroma, 4)->Apply(frames);

}  // namespace
