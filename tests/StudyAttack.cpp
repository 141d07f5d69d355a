#include "StudyAttack.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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
  const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0 || err < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  for (const auto& [name, value] : row.environment) {
    if (value)
      ::setenv(name.c_str(), value, 1);
    else
      ::unsetenv(name.c_str());
  }
  if (row.asNobody && ::geteuid() == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
  }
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
    if (std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

TEST_P(StudyAttack, EndsAsTheRowSays) {
  const AttackCase& row = GetParam();
  TempDir dir;
  const AttackFolder folder(dir);
  ASSERT_NO_FATAL_FAILURE(row.make(folder));
  using Command = AttackCase::Command;
  std::vector<Command> commands;
  if (row.command != Command::Run) commands.push_back(Command::Check);
  if (row.command != Command::Check) commands.push_back(Command::Run);
  for (const Command command : commands) {
    const bool check = command == Command::Check;
    SCOPED_TRACE(check ? "tav-study --check" : "tav-study (a run)");
    std::vector<std::string> args{TAV_STUDY_PATH, check ? "--check" : "-q"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back("s.toml");
    const AttackRun run = RunAttackChild(row, folder, args);
    ASSERT_FALSE(run.timedOut) << "still running after " << row.timeLimitSeconds << " s";
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    for (const std::string& text : row.says)
      EXPECT_NE(run.err.find(text), std::string::npos) << "stderr lacks \"" << text << "\":\n"
                                                       << run.err;
    for (const std::string& text : row.saysNot)
      EXPECT_EQ(run.err.find(text), std::string::npos) << "stderr holds \"" << text << "\":\n"
                                                       << run.err;
    if (!check) {
      EXPECT_EQ(std::filesystem::exists(folder / row.map), run.exitCode == 0)
          << row.map
          << (run.exitCode == 0 ? " missing after a run that succeeded"
                                : " written by a run that failed");
    }
    if (row.then) row.then(folder, run, command);
  }
}
