// What the benchmarks share: reading the process's memory figures, MiB, and
// a console reporter that keeps each benchmark's time for a closing summary.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <map>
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

// Keeps the adjusted real time of every benchmark run (in the benchmark's
// own unit) by its function name, for the summary a program prints last.
class TTimeKeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& run : Runs)
      if (run.run_type == Run::RT_Iteration) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(Runs);
  }

  // The time of the benchmark of that name, 0 when it did not run.
  double Find(const std::string& Name) const {
    const auto found = times_.find(Name);
    return found == times_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace dov::bench
