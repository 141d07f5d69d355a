#pragma once

// Whole processes timed from the benchmark: start (fork and exec), run, exit,
// with standard output and error thrown away; and a console reporter that keeps
// the fastest time of every case so that ratios of cases can be printed at the end.
//
// Next to the real time each case counts the processor time of the process
// (user and system, all its threads), "cpu_ms": on a machine busy with other
// work the real time says little, and the processor time still shows the work.
// A program may also report figures of its own: each line "NAME VALUE" it
// prints on standard output becomes the counter NAME, averaged over the runs.
//
// For the benchmarks whose cases are long and run once each (studies, sheets,
// zones): work run in a child process, its wall time, processor time and peak
// resident memory (the child's getrusage), kept by case name for a summary.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// Runs the program args[0] with its arguments; true when it exits with 0.
// Adds the processor time it took, in milliseconds, to `cpuMs`, and keeps what
// it printed on standard output in `output`, where given.
inline bool RunProcess(const std::vector<std::string>& args, double* cpuMs = nullptr,
                       std::string* output = nullptr) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipeEnds[2] = {-1, -1};
  if (output != nullptr && ::pipe(pipeEnds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0x1 /* O_WRONLY */, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0x1 /* O_WRONLY */, 0);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    ::close(pipeEnds[1]);
    output->clear();
    char piece[4096];
    for (ssize_t n; started == 0 && (n = ::read(pipeEnds[0], piece, sizeof piece)) > 0;)
      output->append(piece, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
  }
  if (started != 0) return false;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  if (cpuMs != nullptr) {
    auto ms = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    *cpuMs += ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Times the process once per iteration of `state`.
inline void TimeProcess(benchmark::State& state, const std::vector<std::string>& args) {
  for (int i = 0; i < 2; ++i) RunProcess(args);  // the page cache and the dynamic loader warm
  double cpuMs = 0;
  std::map<std::string, double> reported;
  std::string output;
  for (auto _ : state) {
    if (!RunProcess(args, &cpuMs, &output)) {
      state.SkipWithError(("failed: " + args[0]).c_str());
      return;
    }
    std::istringstream lines(output);
    std::string name;
    double value = 0;
    while (lines >> name >> value) reported[name] += value;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
  for (const auto& [name, total] : reported)
    state.counters[name] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}

// The console report, and the fastest real time per iteration of each case.
class FastestTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double ms = run.GetAdjustedRealTime() * Scale(run.time_unit);
      auto [at, inserted] = fastest_.emplace(run.run_name.function_name, ms);
      if (!inserted && ms < at->second) at->second = ms;
      for (const auto& [name, counter] : run.counters) {
        auto [c, fresh] = least_[run.run_name.function_name].emplace(name, counter.value);
        if (!fresh && counter.value < c->second) c->second = counter.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "label: a - b = difference" of the fastest real times where both cases ran.
  void PrintDifference(const std::string& label, const std::string& a, const std::string& b) const {
    const auto ia = fastest_.find(a);
    const auto ib = fastest_.find(b);
    if (ia == fastest_.end() || ib == fastest_.end()) return;
    std::printf("%-36s real %7.1f ms - %7.1f ms = %.1f ms\n", label.c_str(), ia->second, ib->second,
                ia->second - ib->second);
  }

  // Prints "label: a / b = ratio (target)" where both cases ran.
  void PrintRatio(const std::string& label, const std::string& a, const std::string& b,
                  double target) const {
    const auto ia = fastest_.find(a);
    const auto ib = fastest_.find(b);
    if (ia == fastest_.end() || ib == fastest_.end() || ib->second <= 0) return;
    const double ratio = ia->second / ib->second;
    std::printf("%-36s real %7.1f ms / %7.1f ms = %.2fx (target <= %.1fx: %s)", label.c_str(),
                ia->second, ib->second, ratio, target, ratio <= target ? "met" : "not met");
    const double ca = Least(a, "cpu_ms");
    const double cb = Least(b, "cpu_ms");
    if (ca >= 0 && cb > 0) std::printf("; processor %.1f ms / %.1f ms = %.2fx", ca, cb, ca / cb);
    std::printf("\n");
  }

  // The least value of a counter over the repetitions of a case; -1 where there is none.
  double Least(const std::string& name, const std::string& counter) const {
    const auto forCase = least_.find(name);
    if (forCase == least_.end()) return -1;
    const auto value = forCase->second.find(counter);
    return value == forCase->second.end() ? -1 : value->second;
  }

 private:
  static double Scale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e-6;
      case benchmark::kMicrosecond:
        return 1e-3;
      case benchmark::kMillisecond:
        return 1;
      case benchmark::kSecond:
        return 1e3;
    }
    return 1;
  }
  std::map<std::string, double> fastest_;
  std::map<std::string, std::map<std::string, double>> least_;
};

// Where the long benchmarks keep the data sets they make once: $TAV_BENCH_CACHE, by
// default ~/.cache/tav-bench.
inline std::string BenchCacheRoot() {
  if (const char* dir = std::getenv("TAV_BENCH_CACHE")) return dir;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.cache/tav-bench";
}

// What a child process took: wall and processor time, its peak resident memory and
// its exit status (-1 when it did not exit).
struct ChildResult {
  double seconds = 0;
  double cpuSeconds = 0;
  double peakMiB = 0;
  int status = -1;
};

// Runs `work` (returning an exit status) in a forked child. A child starts with the
// parent's resident memory, which counts in its peak: make large data in a child too.
template <typename Work>
ChildResult InChild(Work work) {
  const auto start = std::chrono::steady_clock::now();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work());
  int status = 0;
  struct rusage usage {};
  ChildResult result;
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

// Runs the command line args (args[0] found on PATH) in a child, its standard output
// thrown away.
inline ChildResult RunCommand(std::vector<std::string> args) {
  return InChild([&] {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (!std::freopen("/dev/null", "w", stdout)) return 126;
    ::execvp(argv[0], argv.data());
    return 127;
  });
}

// The fastest successful result of each case, by name.
inline std::map<std::string, ChildResult>& ChildResults() {
  static std::map<std::string, ChildResult> results;
  return results;
}

// Gives the benchmark's iteration the child's wall time (cases run with UseManualTime),
// with counters cpu_s and peak_MiB, and keeps it under `name` if it is the fastest so
// far; a failed child fails the case.
inline void ReportChild(benchmark::State& state, const std::string& name,
                        const ChildResult& result) {
  if (result.status != 0) {
    state.SkipWithError((name + ": exit status " + std::to_string(result.status)).c_str());
    return;
  }
  state.SetIterationTime(result.seconds);
  state.counters["cpu_s"] = result.cpuSeconds;
  state.counters["peak_MiB"] = result.peakMiB;
  auto [at, fresh] = ChildResults().emplace(name, result);
  if (!fresh && result.seconds < at->second.seconds) at->second = result;
}

// Prints every kept case: wall time, processor time, peak memory.
inline void PrintChildSummary() {
  std::printf("\nSummary (fastest of each; wall time, processor time, peak memory):\n");
  for (const auto& [name, r] : ChildResults()) {
    std::printf("  %-18s %8.2f s %8.2f s cpu %8.1f MiB\n", name.c_str(), r.seconds, r.cpuSeconds,
                r.peakMiB);
  }
}
