// What the benchmarks share: reading the process's memory figures, MiB, the
// median, and the side-by-side comparison by CPU time that the codec
// benchmarks judge by.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace dov::bench {

// A "Key:  value kB" line of /proc/self/status, in kilobytes; -1 without it.
inline std::int64_t StatusKilobytes(const std::string& Key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(Key + ":", 0) == 0) return std::stoll(line.substr(Key.size() + 1));
  return -1;
}

inline double MiB(std::int64_t Bytes) { return double(Bytes) / (1 << 20); }

// The middle of Values (the mean of the two middle ones for an even count);
// 0 for none.
inline double Median(std::vector<double> Values) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const std::size_t middle = Values.size() / 2;
  return Values.size() % 2 != 0 ? Values[middle] : (Values[middle - 1] + Values[middle]) / 2;
}

// The CPU time the calling thread has used, user and system together (so
// the page faults of a decoder's memory count), in seconds. What else runs on
// the machine does not count, as it would in wall time.
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Fewer rounds than this decide nothing.
inline constexpr int kMinRounds = 5;
inline constexpr int kDefaultRounds = 7;

// The rounds a comparison runs: DOV_BENCH_ROUNDS when set, never fewer than
// kMinRounds.
inline int RoundsToRun() {
  const char* given = std::getenv("DOV_BENCH_ROUNDS");
  return std::max(kMinRounds, given != nullptr ? std::atoi(given) : kDefaultRounds);
}

// Runs the same cases through several sides (our codec, the reference
// library, ...) and keeps the thread CPU time of every run. Each round runs
// every case once on every side, one side right after the other, and the side
// that goes first turns with each round: both sides meet the same state of the
// machine, and none always follows the other's traces in the cache. A case
// too quick for one run to be measured well runs as a batch of equal runs,
// the same batch on every side.
class TInterleavedComparison {
 public:
  using TWork = std::function<void()>;

  struct TFigures {
    double Median = 0;  // seconds per run
    double Min = 0;
    int Samples = 0;
  };

  // Every case gives one piece of work for each side, in the same order, and
  // may give for each side what to do before each run, untimed.
  void AddCase(std::string Name, std::vector<TWork> Sides, std::vector<TWork> Preparations = {}) {
    Preparations.resize(Sides.size());
    cases_.push_back({std::move(Name), std::move(Sides), std::move(Preparations), 1, {}});
  }

  // Runs every side of every case once without measuring (to choose the
  // batch and warm up), then Rounds measured rounds; prints a dot a round.
  void Run(int Rounds) {
    for (TCase& one_case : cases_) {
      double fastest = kShortest;
      for (std::size_t side = 0; side < one_case.Sides.size(); ++side)
        fastest = std::min(fastest, TimedRun(one_case, side, 1));
      // Runs this short are batched so that one sample of the quickest side
      // takes about kShortest.
      fastest = std::max(fastest, 1e-6);
      one_case.Batch = fastest >= kShortest ? 1 : static_cast<int>(kShortest / fastest) + 1;
      one_case.Seconds.assign(one_case.Sides.size(), {});
    }
    std::printf("Measuring %d rounds, each side of a case right after the other", Rounds);
    std::fflush(stdout);
    for (int round = 0; round < Rounds; ++round) {
      for (TCase& one_case : cases_) {
        const std::size_t sides = one_case.Sides.size();
        for (std::size_t k = 0; k < sides; ++k) {
          const std::size_t side = (k + static_cast<std::size_t>(round)) % sides;
          one_case.Seconds[side].push_back(TimedRun(one_case, side, one_case.Batch));
        }
      }
      std::printf(".");
      std::fflush(stdout);
    }
    std::printf("\n");
  }

  std::size_t Cases() const { return cases_.size(); }
  const std::string& CaseName(std::size_t Case) const { return cases_[Case].Name; }

  TFigures Figures(std::size_t Case, std::size_t Side) const {
    std::vector<double> seconds = cases_[Case].Seconds[Side];
    TFigures figures;
    figures.Samples = static_cast<int>(seconds.size());
    if (seconds.empty()) return figures;
    figures.Median = Median(seconds);
    figures.Min = *std::min_element(seconds.begin(), seconds.end());
    return figures;
  }

 private:
  static constexpr double kShortest = 0.05;

  struct TCase {
    std::string Name;
    std::vector<TWork> Sides;
    std::vector<TWork> Preparations;
    int Batch = 1;
    std::vector<std::vector<double>> Seconds;  // by side, one a round
  };

  // Seconds of thread CPU time per run of a side's work, over Batch runs.
  static double TimedRun(const TCase& Case, std::size_t Side, int Batch) {
    const TWork& prepare = Case.Preparations[Side];
    double seconds = 0;
    for (int i = 0; i < Batch; ++i) {
      if (prepare) prepare();
      const double start = ThreadCpuSeconds();
      Case.Sides[Side]();
      seconds += ThreadCpuSeconds() - start;
    }
    return seconds / Batch;
  }

  std::vector<TCase> cases_;
};

}  // namespace dov::bench
