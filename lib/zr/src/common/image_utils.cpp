// The image-utility entry points.
#include "zr_common.h"

#include <opencv2/imgproc.hpp>

#include "common/nv21_convert.h"
#include "common/plain_name.h"
#include "common/plane_wrap.h"
#include "common/version.h"

using zr::wrapPlane;

BRIVO_ALSO_PLAIN_NAME(const char*, zrcommon_getVersion, ()) { return zr::kVersionText; }

BRIVO_ALSO_PLAIN_NAME(int, zrcommon_resizeNV21,
                      (const uint8_t* srcY, const uint8_t* srcVU, uint32_t srcW, uint32_t srcH,
                       uint32_t srcStrideY, uint32_t srcStrideVU, uint8_t* dstY, uint8_t* dstVU,
                       uint32_t dstW, uint32_t dstH, uint32_t dstStrideY, uint32_t dstStrideVU)) {
  const cv::Mat srcLuma = wrapPlane(srcH, srcW, CV_8UC1, srcY, srcStrideY);
  const cv::Mat srcChroma = wrapPlane(srcH / 2, srcW / 2, CV_8UC2, srcVU, srcStrideVU);
  cv::Mat dstLuma = wrapPlane(dstH, dstW, CV_8UC1, dstY, dstStrideY);
  cv::Mat dstChroma = wrapPlane(dstH / 2, dstW / 2, CV_8UC2, dstVU, dstStrideVU);
  // Only the widths choose, so that both planes of a frame resize alike.
  const int interpolation = dstW <= srcW ? cv::INTER_AREA : cv::INTER_LINEAR;
  // The destinations already have the requested size and type: OpenCV writes
  // into the caller's planes. cv::resize refuses an empty plane on either side
  // (a frame 1 pixel wide or high has no chroma): such a plane is skipped.
  const auto resizePlane = [interpolation](const cv::Mat& src, cv::Mat& dst) {
    if (!src.empty() && !dst.empty()) cv::resize(src, dst, dst.size(), 0, 0, interpolation);
  };
  resizePlane(srcLuma, dstLuma);
  resizePlane(srcChroma, dstChroma);
  return 1;
}

BRIVO_ALSO_PLAIN_NAME(int, zrcommon_convertNV21ToRGBA,
                      (const uint8_t* y, const uint8_t* vu, uint32_t width, uint32_t height,
                       uint32_t strideY, uint32_t strideVU, uint8_t* rgba, uint32_t strideRGBA)) {
  const cv::Mat luma = wrapPlane(height, width, CV_8UC1, y, strideY);
  const cv::Mat chroma = wrapPlane(height / 2, width / 2, CV_8UC2, vu, strideVU);
  cv::Mat dst = wrapPlane(height, width, CV_8UC4, rgba, strideRGBA);
  zr::convertNV21ToRGBA(luma, chroma, dst);
  return 1;
}

BRIVO_ALSO_PLAIN_NAME(int, zrcommon_convertRGBAToNV21,
                      (const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t strideRGBA,
                       uint8_t* y, uint8_t* vu, uint32_t strideY, uint32_t strideVU)) {
  const cv::Mat src = wrapPlane(height, width, CV_8UC4, rgba, strideRGBA);
  cv::Mat luma = wrapPlane(height, width, CV_8UC1, y, strideY);
  cv::Mat chroma = wrapPlane(height / 2, width / 2, CV_8UC2, vu, strideVU);
  zr::convertRGBAToNV21(src, luma, chroma);
  return 1;
}
