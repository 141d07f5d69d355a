#include "StudyAttack.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace {

constexpr uid_t kNobody = 65534;

std::string ReadText(const std::string& path) {
  std::error_code code;
  if (!std::filesystem::exists(path, code)) return {};
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// In the child: never returns.
[[noreturn]] void ExecChild(const AttackCase& row, const AttackFolder& folder,
                            const std::vector<std::string>& args, const std::string& outFile,
                            const std::string& errFile) {
  if (::chdir(folder.Path().c_str()) != 0) ::_exit(126);
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = row.stdoutTo.empty() ? ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)
                                       : ::open(row.stdoutTo.c_str(), O_WRONLY);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0 || err < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  if (!folder.Tmp().empty()) ::setenv("TMPDIR", folder.Tmp().c_str(), 1);
  for (const auto& [name, value] : row.environment) {
    if (value)
      ::setenv(name.c_str(), value, 1);
    else
      ::unsetenv(name.c_str());
  }
  if (row.asNobody && ::geteuid() == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
  }
  if (row.inChild) row.inChild(folder);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

AttackRun RunAttackChild(const AttackCase& row, const AttackFolder& folder,
                         const std::vector<std::string>& args) {
  // The child's output goes beside the folder's files, under names no row uses.
  const std::string outFile = folder / ".attack-stdout";
  const std::string errFile = folder / ".attack-stderr";
  if (row.asNobody) {
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::all);
    WriteText(outFile, "");
    WriteText(errFile, "");
    std::filesystem::permissions(outFile, std::filesystem::perms::all);
    std::filesystem::permissions(errFile, std::filesystem::perms::all);
  }
  AttackRun run;
  const pid_t pid = ::fork();
  run.pid = pid;
  if (pid == 0) ExecChild(row, folder, args, outFile, errFile);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return run;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(row.timeLimitSeconds);
  int status = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) {
      ADD_FAILURE() << "wait4 failed";
      return run;
    }
    if (row.signal != 0 && !run.signalSent && row.signalWhen(folder)) {
      ::kill(pid, row.signal);
      run.signalSent = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(row.signal != 0 ? 200 : 5000));
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.peakKiB = usage.ru_maxrss;
  run.out = ReadText(outFile);
  run.err = ReadText(errFile);
  std::error_code ignored;
  std::filesystem::remove(outFile, ignored);
  std::filesystem::remove(errFile, ignored);
  return run;
}

std::string AttackName(const ::testing::TestParamInfo<AttackCase>& info) { return info.param.name; }

void PrintTo(const AttackCase& row, std::ostream* os) { *os << row.name; }

namespace {

// What is below `folder`: each name (relative, top level first) with its bytes, where
// it links to, or what else it is. The child's own output files are not counted.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> content;
  std::error_code code;
  for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end;
       it.increment(code)) {
    const std::string name = it->path().lexically_relative(folder).string();
    if (name.rfind(".attack-", 0) == 0) continue;
    if (it->is_symlink(code)) {
      content[name] = "link to " + fs::read_symlink(it->path(), code).string();
    } else if (it->is_regular_file(code)) {
      content[name] = "bytes " + ReadText(it->path().string());
    } else {
      content[name] = it->is_directory(code) ? "a folder" : "not a file";
    }
  }
  return content;
}

// The files a run that succeeds may write: the map, its sidecars, a table.
std::set<std::string> OutputsOf(const AttackCase& row) {
  const std::string& map = row.map;
  const std::string stem = map.substr(0, map.rfind('.'));
  std::set<std::string> outputs{map, map + ".aux.xml", stem + ".qml", stem + ".pgw"};
  for (const std::string& arg : row.args)
    if (arg.rfind("--stats=", 0) == 0) outputs.insert(arg.substr(8));
  return outputs;
}

}  // namespace

TEST_P(StudyAttack, EndsAsTheRowSays) {
  const AttackCase& row = GetParam();
  TempDir dir, tmp;
  const AttackFolder folder(dir, tmp);
  ASSERT_NO_FATAL_FAILURE(row.make(folder));
  using Command = AttackCase::Command;
  std::vector<Command> commands;
  if (row.command != Command::Run) commands.push_back(Command::Check);
  if (row.command != Command::Check) commands.push_back(Command::Run);
  for (const Command command : commands) {
    const bool check = command == Command::Check;
    SCOPED_TRACE(check ? "tav-study --check" : "tav-study (a run)");
    const auto before = Snapshot(folder.Path());
    const auto tmpBefore = Snapshot(folder.Tmp());
    for (const std::string& name : row.kept)
      ASSERT_TRUE(before.count(name))
          << name << " is not there before the run: the row tries nothing";
    std::vector<std::string> args{TAV_STUDY_PATH, check ? "--check" : "-q"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back("s.toml");
    const AttackRun run = RunAttackChild(row, folder, args);
    ASSERT_FALSE(run.timedOut) << "still running after " << row.timeLimitSeconds << " s";
    if (row.signal != 0) {
      EXPECT_TRUE(run.signalSent) << "the run ended before the moment of signal " << row.signal
                                  << ":\n"
                                  << run.err;
    }
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    for (const std::string& text : row.says)
      EXPECT_NE(run.err.find(text), std::string::npos) << "stderr lacks \"" << text << "\":\n"
                                                       << run.err;
    for (const std::string& text : row.saysNot)
      EXPECT_EQ(run.err.find(text), std::string::npos) << "stderr holds \"" << text << "\":\n"
                                                       << run.err;

    // No temporary file left: below TMPDIR nothing new but the links a row planted
    // there (the program makes none), beside the map no hidden ".tav-" file.
    for (const auto& [name, what] : Snapshot(folder.Tmp())) {
      EXPECT_TRUE(tmpBefore.count(name) || what.rfind("link to ", 0) == 0)
          << "$TMPDIR/" << name << " left by the run";
    }
    const bool wrote = !check && run.exitCode == 0;
    const std::set<std::string> outputs = wrote ? OutputsOf(row) : std::set<std::string>{};
    const auto after = Snapshot(folder.Path());
    for (const auto& [name, what] : after) {
      const std::string base = std::filesystem::path(name).filename().string();
      if (base.rfind(".tav-", 0) == 0 && !before.count(name)) {
        ADD_FAILURE() << name << ": a temporary file left beside the map";
      } else if (!outputs.count(name)) {
        EXPECT_TRUE(before.count(name)) << name << " written by " << (check ? "a check" : "a run")
                                        << (wrote ? " that was not to write it" : " that failed");
        EXPECT_TRUE(!before.count(name) || before.at(name) == what) << name << " changed";
      }
    }
    // What a killed process left beside an output may go; nothing else.
    for (const auto& [name, what] : before) {
      if (!after.count(name) && !outputs.count(name) &&
          std::filesystem::path(name).filename().string().rfind(".tav-", 0) != 0)
        ADD_FAILURE() << name << " removed by the run";
    }
    if (wrote) {
      EXPECT_TRUE(after.count(row.map)) << row.map << " missing after a run that succeeded";
    }
    for (const std::string& name : row.kept) {
      EXPECT_TRUE(after.count(name) && after.at(name) == before.at(name))
          << name << ", a file of the user's, changed";
    }
    if (row.then) row.then(folder, run, command);
  }
}
