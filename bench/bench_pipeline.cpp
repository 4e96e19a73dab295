// The job runtime: the cost of one parallel round trip, and a three-job chain
// over a 12-megapixel plane on the pool beside the same chain on one thread.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "common/job_pipeline.h"

namespace {

using zr::JobPipeline;
using zr::PipelineJob;

void BM_EmptyPipelineRoundTrip(benchmark::State& state) {
  JobPipeline pipeline;
  for (auto _ : state) pipeline.runParallel();
}
BENCHMARK(BM_EmptyPipelineRoundTrip)->UseRealTime();

// dst row = 255 - src row.
class InvertRows : public PipelineJob {
 public:
  InvertRows(const cv::Mat& src, cv::Mat& dst) : PipelineJob(src.rows, 8), src(src) {
    dst.create(src.size(), CV_8UC1);
    this->dst = dst;
  }
  void process(int y) override {
    const uint8_t* s = src.ptr<uint8_t>(y);
    uint8_t* d = dst.ptr<uint8_t>(y);
    for (int x = 0; x < src.cols; ++x) d[x] = static_cast<uint8_t>(255 - s[x]);
  }
  cv::Mat src, dst;
};

// dst row = average of the source row and the next one (needs one row of look-ahead).
class AverageNextRow : public PipelineJob {
 public:
  AverageNextRow(const cv::Mat& src, cv::Mat& dst) : PipelineJob(src.rows, 8, nullptr, 1), src(src) {
    dst.create(src.size(), CV_8UC1);
    this->dst = dst;
  }
  void process(int y) override {
    const uint8_t* a = src.ptr<uint8_t>(y);
    const uint8_t* b = src.ptr<uint8_t>(y + 1 < src.rows ? y + 1 : y);
    uint8_t* d = dst.ptr<uint8_t>(y);
    for (int x = 0; x < src.cols; ++x) d[x] = static_cast<uint8_t>((a[x] + b[x]) >> 1);
  }
  cv::Mat src, dst;
};

struct Chain {
  explicit Chain(const cv::Mat& src) {
    pipeline.appendOwned<InvertRows>(src, a);
    pipeline.appendOwned<AverageNextRow>(a, b);
    pipeline.appendOwned<InvertRows>(b, c);
  }
  JobPipeline pipeline;
  cv::Mat a, b, c;
};

const cv::Mat& plane4000x3000() {
  static const cv::Mat m = [] {
    cv::Mat p(3000, 4000, CV_8UC1);
    cv::randu(p, 0, 256);
    return p;
  }();
  return m;
}

void BM_ChainParallel(benchmark::State& state) {
  Chain chain(plane4000x3000());
  for (auto _ : state) chain.pipeline.runParallel();
  state.SetBytesProcessed(state.iterations() * plane4000x3000().total() * 3);
}
BENCHMARK(BM_ChainParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChainSequential(benchmark::State& state) {
  Chain chain(plane4000x3000());
  for (auto _ : state) chain.pipeline.runSequential();
  state.SetBytesProcessed(state.iterations() * plane4000x3000().total() * 3);
}
BENCHMARK(BM_ChainSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
