// Times the library and its peers in the same iterations on the same input,
// so that their ratio holds on a noisy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zr::bench {

struct Peer {
  std::string name;
  std::function<void()> run;
};

inline double secondsOf(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The benchmark's time is ours (register it with UseManualTime). Every peer
// runs right after us in each iteration; counters give its mean time in ms and
// "<peer>_ratio" = peer time / our time (above 1: we are faster).
inline void runBesidePeers(benchmark::State& state, const std::function<void()>& ours,
                           const std::vector<Peer>& peers) {
  double oursTotal = 0;
  std::vector<double> peerTotal(peers.size(), 0.0);
  for (auto _ : state) {
    const double t = secondsOf(ours);
    state.SetIterationTime(t);
    oursTotal += t;
    for (size_t i = 0; i < peers.size(); ++i) peerTotal[i] += secondsOf(peers[i].run);
  }
  const double n = static_cast<double>(state.iterations());
  for (size_t i = 0; i < peers.size(); ++i) {
    state.counters[peers[i].name + "_ms"] = 1e3 * peerTotal[i] / n;
    state.counters[peers[i].name + "_ratio"] = peerTotal[i] / oursTotal;
  }
}

}  // namespace zr::bench
