#include "common/resize_fast.h"

#include <climits>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/box_down_jobs.h"

namespace zr {
namespace {

template <class Job>
void runJob(const cv::Mat& src, cv::Mat& dst, bool onPool) {
  JobPipeline pipeline;
  pipeline.appendOwned<Job>(src, dst);
  if (onPool) {
    pipeline.runParallel();
  } else {
    pipeline.runSequential();
  }
}

// ceil(n * f) in double precision, when it fits an int; NaN and values out of
// range would make the conversion undefined.
bool scaledLength(int n, double f, int& out) {
  const double v = std::ceil(n * f);
  if (!(v >= INT_MIN && v <= INT_MAX)) return false;
  out = static_cast<int>(v);
  return true;
}

// The three box-shrink paths: their jobs, where they run, and what stands in
// for the source when no exact factor fits.
struct LumaPath {
  using Down4 = BoxDown4x4Job;
  using Down2 = BoxDown2x2Job;
  static constexpr bool kOnPool = false;
  static constexpr bool kToF32 = false;
};
struct FloatPath {
  using Down4 = BoxDown4x4ToF32Job;
  using Down2 = BoxDown2x2ToF32Job;
  static constexpr bool kOnPool = true;
  static constexpr bool kToF32 = true;
};
struct ChromaPath {
  using Down4 = BoxDown4x4VUJob;
  using Down2 = BoxDown2x2VUJob;
  static constexpr bool kOnPool = true;
  static constexpr bool kToF32 = false;
};

// dst already has size dsize and the output type. The exact shrink writes
// straight into dst when its size is dsize; otherwise OpenCV's area resize
// takes the rest of the way.
template <class Path>
void boxShrink(const cv::Mat& src, cv::Mat& dst, cv::Size dsize) {
  cv::Mat tmp = dst;
  if (dsize.width <= ceilDiv(src.cols, 4) && dsize.height <= ceilDiv(src.rows, 4)) {
    runJob<typename Path::Down4>(src, tmp, Path::kOnPool);
  } else if (dsize.width <= ceilDiv(src.cols, 2) && dsize.height <= ceilDiv(src.rows, 2)) {
    runJob<typename Path::Down2>(src, tmp, Path::kOnPool);
  } else if (Path::kToF32) {
    src.convertTo(tmp, CV_32F, 1, 0);
  } else {
    tmp = src;
  }
  if (tmp.size() == dsize) {
    if (tmp.data != dst.data) tmp.copyTo(dst);
  } else {
    cv::resize(tmp, dst, dsize, 0, 0, cv::INTER_AREA);
  }
}

void generalResize(const cv::Mat& src, cv::Mat& dst, cv::Size dsize, int interpolation, int ddepth) {
  const bool sameDepth = ddepth == src.depth();
  if (dsize == src.size()) {
    if (!sameDepth) {
      src.convertTo(dst, dst.type(), 1, 0);
    } else if (!(src.data == dst.data && src.type() == dst.type())) {
      src.copyTo(dst);
    }
  } else if (sameDepth) {
    cv::resize(src, dst, dsize, 0, 0, interpolation);
  } else {
    cv::Mat wide, resized;
    src.convertTo(wide, CV_64F, 1, 0);
    cv::resize(wide, resized, dsize, 0, 0, interpolation);
    resized.convertTo(dst, ddepth, 1, 0);
  }
}

}  // namespace

void runBoxDown2x2(const cv::Mat& src, cv::Mat& dst) { runJob<BoxDown2x2Job>(src, dst, false); }

void runBoxDown4x4(const cv::Mat& src, cv::Mat& dst) { runJob<BoxDown4x4Job>(src, dst, false); }

void resizeFast(const cv::Mat& source, cv::Mat& dst, cv::Size& dsize, double fx, double fy,
                int interpolation, int ddepth) {
  // A header of our own: dst may be the caller's src and be recreated below.
  const cv::Mat src = source;
  if (ddepth == -1) ddepth = src.depth();

  if (dsize.width == 0 || dsize.height == 0) {
    if (!(fx > 0)) return;
    if (fy == 0) fy = fx;
    cv::Size size;
    if (!scaledLength(src.cols, fx, size.width) || !scaledLength(src.rows, fy, size.height)) return;
    dsize = size;
  }

  const int type = CV_MAKETYPE(ddepth, src.channels());
  ensureMat(dst, dsize, type);

  const bool shrinking =
      interpolation == cv::INTER_AREA && dsize.width < src.cols && dsize.height < src.rows;
  if (shrinking && src.type() == CV_8UC1 && ddepth == CV_8U) {
    boxShrink<LumaPath>(src, dst, dsize);
  } else if (shrinking && src.type() == CV_8UC1 && ddepth == CV_32F) {
    boxShrink<FloatPath>(src, dst, dsize);
  } else if (shrinking && src.type() == CV_8UC2 && ddepth == CV_8U) {
    boxShrink<ChromaPath>(src, dst, dsize);
  } else {
    generalResize(src, dst, dsize, interpolation, ddepth);
  }
}

}  // namespace zr
