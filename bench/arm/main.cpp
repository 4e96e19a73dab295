// brivo_arm_bench: runs one stage once on a fixed input, so that
// ../shared/tools/arm-insns can count the ARM instructions it executes.
//   brivo_arm_bench --list                   the stages, one tab-separated line each:
//                                            name, frame, pixels, bytes read, bytes
//                                            written, kind, peer, note ("-" for none),
//                                            pooled (1: runs pipelines on the pool)
//   brivo_arm_bench STAGE [--in-order | --setup-only]
//                                            set-up and the stage; --in-order runs its
//                                            pool pipelines in order on the calling
//                                            thread, --setup-only leaves the stage out:
//                                            the run to subtract
//   brivo_arm_bench --floor READ WRITE [--setup-only]
//                                            the floor: NEON loads of READ bytes and
//                                            stores of WRITE bytes, 16 bytes a vld1 / vst1,
//                                            in pairs while both remain
//   brivo_arm_bench --compare A B            runs stages A and B and prints how far their
//                                            outputs differ
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "common/job_pipeline.h"
#include "stages.h"

namespace {

using zr::armbench::Kind;
using zr::armbench::Stage;
using zr::armbench::Work;

const char* kindText(Kind k) {
  switch (k) {
    case Kind::Ours:
      return "ours";
    case Kind::PeerNeon:
      return "peer-neon";
    case Kind::PeerScalar:
      return "peer-scalar";
    case Kind::PeerC:
      return "peer-c";
  }
  return "?";
}

std::vector<Stage> allStages() {
  std::vector<Stage> stages;
  zr::armbench::addLibraryStages(stages);
  zr::armbench::addPeerStages(stages);
  return stages;
}

const Stage* findStage(const std::vector<Stage>& stages, const std::string& name) {
  for (const Stage& s : stages)
    if (s.name == name) return &s;
  std::fprintf(stderr, "brivo_arm_bench: no stage %s\n", name.c_str());
  std::exit(2);
}

// 64 bytes a loop step; the few bytes beyond the last whole step are left out.
void floorCopy(const uint8_t* src, uint32_t readSteps, uint8_t* dst, uint32_t writeSteps) {
  uint32_t pairs = readSteps < writeSteps ? readSteps : writeSteps;
  uint32_t loads = readSteps - pairs, stores = writeSteps - pairs;
#if defined(__ARM_NEON__)
  if (pairs != 0)
    __asm__ volatile(
        "1:\n"
        "vld1.8 {d0, d1}, [%0]!\n vst1.8 {d0, d1}, [%1]!\n"
        "vld1.8 {d0, d1}, [%0]!\n vst1.8 {d0, d1}, [%1]!\n"
        "vld1.8 {d0, d1}, [%0]!\n vst1.8 {d0, d1}, [%1]!\n"
        "vld1.8 {d0, d1}, [%0]!\n vst1.8 {d0, d1}, [%1]!\n"
        "subs %2, %2, #1\n bne 1b\n"
        : "+r"(src), "+r"(dst), "+r"(pairs)
        :
        : "d0", "d1", "memory", "cc");
  if (loads != 0)
    __asm__ volatile(
        "1:\n"
        "vld1.8 {d0, d1}, [%0]!\n vld1.8 {d0, d1}, [%0]!\n"
        "vld1.8 {d0, d1}, [%0]!\n vld1.8 {d0, d1}, [%0]!\n"
        "subs %1, %1, #1\n bne 1b\n"
        : "+r"(src), "+r"(loads)
        :
        : "d0", "d1", "memory", "cc");
  if (stores != 0)
    __asm__ volatile(
        "1:\n"
        "vst1.8 {d0, d1}, [%0]!\n vst1.8 {d0, d1}, [%0]!\n"
        "vst1.8 {d0, d1}, [%0]!\n vst1.8 {d0, d1}, [%0]!\n"
        "subs %1, %1, #1\n bne 1b\n"
        : "+r"(dst), "+r"(stores)
        :
        : "d0", "d1", "memory", "cc");
#else
  // Off ARM the floor only has to run.
  std::memcpy(dst, src, 64u * pairs);
  std::memset(dst + 64u * pairs, src[0], 64u * stores);
  (void)loads;
#endif
}

int runFloor(double readBytes, double writeBytes, bool setupOnly) {
  const uint32_t readSteps = static_cast<uint32_t>(readBytes / 64);
  const uint32_t writeSteps = static_cast<uint32_t>(writeBytes / 64);
  std::vector<uint8_t> src(64u * readSteps + 64, 1), dst(64u * writeSteps + 64, 0);
  if (!setupOnly) floorCopy(src.data(), readSteps, dst.data(), writeSteps);
  return 0;
}

void printDifference(size_t k, const cv::Mat& a, const cv::Mat& b) {
  if (a.channels() != b.channels()) {
    std::printf("output %zu: %d against %d channels, not compared\n", k, a.channels(),
                b.channels());
    return;
  }
  const cv::Size size(std::min(a.cols, b.cols), std::min(a.rows, b.rows));
  cv::Mat fa, fb, diff;
  a(cv::Rect(cv::Point(), size)).convertTo(fa, CV_32F);
  b(cv::Rect(cv::Point(), size)).convertTo(fb, CV_32F);
  cv::absdiff(fa, fb, diff);
  diff = diff.reshape(1);
  double maxDiff = 0;
  cv::minMaxLoc(diff, nullptr, &maxDiff);
  const double differing = 100.0 * cv::countNonZero(diff > 0.5) / static_cast<double>(diff.total());
  std::printf("output %zu (%dx%d x%d): max |a - b| %.3g, mean %.3g, %.1f%% of samples differ\n", k,
              size.width, size.height, a.channels(), maxDiff, cv::mean(diff)[0], differing);
}

}  // namespace

int main(int argc, char** argv) {
  // OpenCV's own pool (in the library and in the OpenCV peers) waits by
  // spinning, which would count; on the calling thread it does the same work.
  cv::setNumThreads(0);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool setupOnly = args.size() >= 2 && args.back() == "--setup-only";
  if (args.size() == 1 && args[0] == "--list") {
    const auto orNone = [](const std::string& t) { return t.empty() ? "-" : t.c_str(); };
    for (const Stage& s : allStages())
      std::printf("%s\t%s\t%.0f\t%.0f\t%.0f\t%s\t%s\t%s\t%d\n", s.name.c_str(), s.frame.c_str(),
                  s.pixels, s.bytesRead, s.bytesWritten, kindText(s.kind), orNone(s.peer),
                  orNone(s.note), s.pooled ? 1 : 0);
    return 0;
  }
  if (args.size() >= 3 && args[0] == "--floor") {
    return runFloor(std::atof(args[1].c_str()), std::atof(args[2].c_str()), setupOnly);
  }
  if (args.size() == 3 && args[0] == "--compare") {
    const std::vector<Stage> stages = allStages();
    Work a = findStage(stages, args[1])->prepare();
    Work b = findStage(stages, args[2])->prepare();
    a.run();
    b.run();
    for (size_t k = 0; k < std::min(a.outputs.size(), b.outputs.size()); ++k)
      printDifference(k, a.outputs[k], b.outputs[k]);
    return 0;
  }
  const bool inOrder = args.size() == 2 && args[1] == "--in-order";
  if (args.size() == 1 || setupOnly || inOrder) {
    const std::vector<Stage> stages = allStages();
    const Work work = findStage(stages, args[0])->prepare();
    if (setupOnly) return 0;
    zr::JobPipeline::setParallelRunsInOrder(inOrder);
    work.run();
    return 0;
  }
  std::fprintf(
      stderr,
      "usage: brivo_arm_bench --list | STAGE [--in-order | --setup-only] | --floor READ WRITE "
      "[--setup-only] | --compare A B\n");
  return 2;
}
