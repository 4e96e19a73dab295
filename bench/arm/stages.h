// The stages of the ARM instruction-count program. A stage names what it runs,
// the frame its per-pixel figures count, the bytes it must at least read and
// write (the size of its floor copy) and the peer it is compared with; its
// set-up builds the inputs and returns the work, which runs once.
#pragma once

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace zr::armbench {

struct Work {
  std::function<void()> run;
  // Headers over the results, for comparing a stage with its peer.
  std::vector<cv::Mat> outputs;
};

enum class Kind { Ours, PeerNeon, PeerScalar, PeerC };

struct Stage {
  std::string name;
  std::string frame;  // as the table shows it
  double pixels;      // per-pixel figures divide by this
  double bytesRead;
  double bytesWritten;
  Kind kind;
  std::string peer;  // the stage the table compares with, if any
  std::string note;
  std::function<Work()> prepare;
  bool pooled = false;  // runs pipelines on the worker pool
};

void addLibraryStages(std::vector<Stage>& stages);
void addPeerStages(std::vector<Stage>& stages);

inline const cv::Size kHd(1920, 1080), kLarge(4000, 3000);

inline double area(cv::Size s) { return static_cast<double>(s.width) * s.height; }
inline double nv21Bytes(cv::Size s) { return area(s) + 2.0 * area(s / 2); }

// A small rotation, shift and tilt, as frame alignment produces.
inline const cv::Matx33f kWarpHomography(0.998f, -0.02f, 12.5f, 0.021f, 1.001f, -7.25f, 2e-6f,
                                         -1e-6f, 1.0f);

// "4000x3000"
std::string sizeText(cv::Size size);

// Deterministic planes, cheap to make (integer arithmetic, a few instructions
// a byte): blocks and gradients with hashed noise. Dim ones hold luma levels
// of a low-light frame, the others the whole range; two-channel ones chroma
// around 128.
cv::Mat patternPlane(cv::Size size, int type, uint32_t seed, bool dim = false);

}  // namespace zr::armbench
