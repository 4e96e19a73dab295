// Output creation shared by the engine's image-producing jobs.
#pragma once

#include <initializer_list>
#include <memory>

#include <opencv2/core.hpp>

namespace zr {

// The engine's frame planes: jobs hold the engine's Mat objects themselves, so the
// headers the engine assigns every frame are what they see.
using SharedMat = std::shared_ptr<cv::Mat>;

// Makes out a size x type image and returns the header the job keeps. out gets a
// new buffer when it is empty or holds the buffer of one of the job's sources, so
// a job whose source and output are the same Mat reads the old image and writes
// a new one; otherwise out is (re)created, keeping a buffer that already fits.
inline cv::Mat createJobOutput(cv::Mat& out, cv::Size size, int type,
                               std::initializer_list<const cv::Mat*> sources) {
  bool fresh = out.empty();
  for (const cv::Mat* s : sources) fresh = fresh || (s->data && out.datastart == s->datastart);
  if (fresh) {
    out = cv::Mat(size, type);
  } else {
    out.create(size, type);
  }
  return out;
}

// Row r clamped into a plane of rows rows: the neighbour rules of the jobs reach
// outside planes of only a few rows.
inline int clampRow(int r, int rows) { return r < 0 ? 0 : (r >= rows ? rows - 1 : r); }

}  // namespace zr
