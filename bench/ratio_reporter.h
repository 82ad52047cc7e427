#ifndef KIV_BENCH_RATIO_REPORTER_H
#define KIV_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Console output as usual, and the time per iteration of every benchmark that
// ran without error kept, so that a benchmark's time can be set against its
// baseline from the same run once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time of `subject` divided by the time of `baseline` (below 1: the subject
  // is faster); false when either did not run.
  bool ratio(const std::string& subject, const std::string& baseline, double& result) const {
    const auto s = times_.find(subject);
    const auto b = times_.find(baseline);
    if (s == times_.end() || b == times_.end() || b->second <= 0.0) return false;
    result = s->second / b->second;
    return true;
  }

 private:
  std::map<std::string, double> times_;
};

#endif
