#ifndef KIV_BENCH_RATIO_REPORTER_H
#define KIV_BENCH_RATIO_REPORTER_H

// Benchmarks set against a baseline measured in the same run, fairly on a
// loaded machine: every pair is run in rounds, and each round runs the
// subject and its baseline one right after the other (which goes first
// alternates), for every pair before the next round starts. Load that comes
// and goes then falls on both sides alike. Each round gives one ratio,
// subject time / baseline time; the summary prints the median ratio over the
// rounds and its range (lowest and highest), beside the median times.
//
// Usage: add the pairs to a RatioBench, then `return bench.run(argc, argv);`
// from main. `--rounds=N` (default 7) sets the number of rounds; the usual
// benchmark flags work as well (--benchmark_filter matches the names
// "Subject/round:3"), except --benchmark_repetitions: the rounds replace it.
// A benchmark whose pairs need different set-ups runs them in phases:
// start(argc, argv), then for each phase add its pairs and measure(), then
// finish(). A second thread stays alive throughout (second_thread.h).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "second_thread.h"

class RatioBench {
 public:
  using Function = std::function<void(benchmark::State&)>;
  // Sets iterations, time unit, real or manual time... on each registered run.
  using Configure = std::function<void(benchmark::internal::Benchmark*)>;

  // `label` names the pair in the summary. Subject and baseline must do the
  // same work per iteration: times per iteration are compared.
  void add(std::string label, std::string subject, Function subjectRun, std::string baseline,
           Function baselineRun, Configure configure = Configure()) {
    pairs_.push_back(Pair{std::move(label), std::move(subject), std::move(subjectRun),
                          std::move(baseline), std::move(baselineRun), std::move(configure)});
  }

  int run(int argc, char** argv) {
    if (!start(argc, argv)) return 1;
    measure();
    finish();
    return 0;
  }

  // Takes the flags; false when one is not known.
  bool start(int argc, char** argv) {
    rounds_ = takeRounds(argc, argv);
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
  }

  // Runs the rounds of the pairs added since the last measure() and prints
  // their summary.
  void measure() {
    Reporter reporter(pairs_.size(), rounds_);
    for (int round = 0; round < rounds_; ++round) {
      for (std::size_t index = 0; index < pairs_.size(); ++index) {
        const bool subjectFirst = round % 2 == 0;
        registerSide(reporter, index, round, subjectFirst);
        registerSide(reporter, index, round, !subjectFirst);
      }
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter, rounds_);
    benchmark::ClearRegisteredBenchmarks();
    pairs_.clear();
  }

  void finish() { benchmark::Shutdown(); }

 private:
  struct Pair {
    std::string label;
    std::string subject;
    Function subjectRun;
    std::string baseline;
    Function baselineRun;
    Configure configure;
  };

  // Keeps the time per iteration of every run that ended without error, by
  // pair, round and side.
  class Reporter : public benchmark::ConsoleReporter {
   public:
    struct Slot {
      std::size_t pair;
      int round;
      bool subject;
    };
    struct Time {
      double value = -1.0;  // below 0: did not run
      std::string unit;
    };

    Reporter(std::size_t pairs, int rounds)
        : subject_(pairs, std::vector<Time>(static_cast<std::size_t>(rounds))),
          baseline_(pairs, std::vector<Time>(static_cast<std::size_t>(rounds))) {}

    // Runs report in the order they were registered; a name may be
    // registered more than once (a baseline shared by two pairs).
    void expect(const std::string& name, Slot slot) { slots_[name].push_back(slot); }

    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration) continue;
        const auto found = slots_.find(run.run_name.function_name);
        if (found == slots_.end() || found->second.empty()) continue;
        const Slot slot = found->second.front();
        found->second.pop_front();
        if (run.error_occurred || run.iterations <= 0) continue;
        auto& side = slot.subject ? subject_ : baseline_;
        side[slot.pair][static_cast<std::size_t>(slot.round)] =
            Time{run.GetAdjustedRealTime(), benchmark::GetTimeUnitString(run.time_unit)};
      }
      ConsoleReporter::ReportRuns(runs);
    }

    const Time& subject(std::size_t pair, int round) const {
      return subject_[pair][static_cast<std::size_t>(round)];
    }
    const Time& baseline(std::size_t pair, int round) const {
      return baseline_[pair][static_cast<std::size_t>(round)];
    }

   private:
    std::map<std::string, std::deque<Slot>> slots_;
    std::vector<std::vector<Time>> subject_;
    std::vector<std::vector<Time>> baseline_;
  };

  static int takeRounds(int& argc, char** argv) {
    int rounds = 7;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
      static const char kFlag[] = "--rounds=";
      if (std::strncmp(argv[i], kFlag, sizeof(kFlag) - 1) == 0) {
        rounds = std::max(1, std::atoi(argv[i] + sizeof(kFlag) - 1));
      } else {
        argv[kept++] = argv[i];
      }
    }
    argc = kept;
    return rounds;
  }

  void registerSide(Reporter& reporter, std::size_t index, int round, bool subject) {
    const Pair& pair = pairs_[index];
    const std::string name =
        (subject ? pair.subject : pair.baseline) + "/round:" + std::to_string(round);
    reporter.expect(name, Reporter::Slot{index, round, subject});
    benchmark::internal::Benchmark* registered =
        benchmark::RegisterBenchmark(name.c_str(), subject ? pair.subjectRun : pair.baselineRun);
    if (pair.configure) pair.configure(registered);
  }

  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  }

  void printSummary(const Reporter& reporter, int rounds) const {
    std::printf(
        "\nsubject / baseline per round (below 1: subject faster); median [lowest, highest]\n");
    for (std::size_t index = 0; index < pairs_.size(); ++index) {
      std::vector<double> ratios;
      std::vector<double> subjectTimes;
      std::vector<double> baselineTimes;
      std::string unit;
      for (int round = 0; round < rounds; ++round) {
        const auto& s = reporter.subject(index, round);
        const auto& b = reporter.baseline(index, round);
        if (s.value < 0.0 || b.value <= 0.0) continue;  // filtered out or failed
        ratios.push_back(s.value / b.value);
        subjectTimes.push_back(s.value);
        baselineTimes.push_back(b.value);
        unit = s.unit;
      }
      if (ratios.empty()) continue;
      const auto range = std::minmax_element(ratios.begin(), ratios.end());
      std::printf("%s: %.3f [%.3f, %.3f] over %zu rounds (%s %.1f %s, %s %.1f %s)\n",
                  pairs_[index].label.c_str(), median(ratios), *range.first, *range.second,
                  ratios.size(), pairs_[index].subject.c_str(), median(subjectTimes), unit.c_str(),
                  pairs_[index].baseline.c_str(), median(baselineTimes), unit.c_str());
    }
  }

  SecondThread secondThread_;
  int rounds_ = 7;
  std::vector<Pair> pairs_;
};

#endif
