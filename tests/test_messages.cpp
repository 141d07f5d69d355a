// The messages in the user's language: the format helper, and the command line in
// Portuguese when the environment asks for it (the catalogue's completeness is
// checked by check-catalogue.sh).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "Messages.h"
#include "TestSupport.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Messages, FormatFillsTheNumberedPlacesInAnyOrder) {
  struct Case {
    const char* pattern;
    std::string expected;
  };
  const Case cases[] = {
      {"layer %1, line %2: %3", "layer solo, line 12: no file"},
      {"%3 (%1, line %2)", "no file (solo, line 12)"},
      {"%2 %2", "12 12"},
      {"100% of %1; %4 and %0 stay", "100% of solo; %4 and %0 stay"},
      {"ends with %", "ends with %"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Format(c.pattern, std::string("solo"), 12, "no file"), c.expected) << c.pattern;
  EXPECT_EQ(Format("%1%2", -3, std::size_t{7}), "-37");
}

struct CommandResult {
  int exitCode;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// tav-batch with `args` in `dir`, under the environment `env` ("env -u ... NAME=VALUE").
CommandResult RunBatch(const TempDir& dir, const std::string& env, const std::string& args) {
  const std::string command = "cd " + Quote(dir.path()) + " && env -u LANGUAGE -u LC_ALL " +
                              "-u LC_MESSAGES -u LANG " + env + " " + Quote(TAV_BATCH_PATH) + " " +
                              args + " >" + Quote(dir / "stdout") + " 2>" + Quote(dir / "stderr");
  const int status = std::system(command.c_str());
  const Bytes out = ReadFileBytes(dir / "stdout");
  const Bytes err = ReadFileBytes(dir / "stderr");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end()),
          std::string(err.begin(), err.end())};
}

TEST(Messages, TheCommandLineSpeaksTheLanguageItIsAskedFor) {
  TempDir dir;
  const CommandResult english = RunBatch(dir, "LC_ALL=C.UTF-8", "nada.toml");
  EXPECT_EQ(english.exitCode, 1);
  EXPECT_EQ(english.err, "tav-batch: Cannot open file \"nada.toml\". No such file or directory\n");

  const CommandResult portuguese = RunBatch(dir, "LANGUAGE=pt_BR LC_ALL=C.UTF-8", "nada.toml");
  EXPECT_EQ(portuguese.exitCode, 1);
  EXPECT_THAT(portuguese.err,
              HasSubstr("tav-batch: Não é possível abrir o arquivo \"nada.toml\". "));
  EXPECT_THAT(portuguese.err, Not(HasSubstr("Cannot")));

  // LANGUAGE is not heard under the plain C locale, as gettext has it.
  const CommandResult plain = RunBatch(dir, "LANGUAGE=pt_BR LC_ALL=C", "nada.toml");
  EXPECT_THAT(plain.err, HasSubstr("Cannot open file \"nada.toml\""));
}

// A pt_BR.UTF-8 locale compiled into the test's folder, as an installed one would be.
TEST(Messages, AnInstalledBrazilianLocaleGivesPortugueseAndKeepsNumbersAsTheyAre) {
  TempDir dir;
  const std::string locales = dir / "locales";
  std::filesystem::create_directory(locales);
  const std::string make =
      "localedef -i pt_BR -f UTF-8 " + Quote(locales + "/pt_BR.UTF-8") + " >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make pt_BR.UTF-8 here";
  const std::string env = "LOCPATH=" + Quote(locales) + " LANG=pt_BR.UTF-8";

  const CommandResult missing = RunBatch(dir, env, "nada.toml");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, HasSubstr("Não é possível abrir o arquivo \"nada.toml\""));

  // The table's numbers keep their full stop under a locale that writes a comma.
  std::vector<GradeGrid> grids(kLayerKindCount, GradeGrid{{1, 2, 1}, {1, 1, 1}});
  WriteBasin(dir / "basin", grids, MakeColour(0, 0, 255));
  const CommandResult run = RunBatch(dir, env, "--model crepani --stats --out m.bmp basin");
  const CommandResult inC = RunBatch(dir, "LC_ALL=C", "--model crepani --stats --out m.bmp basin");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(".33\n"));
  EXPECT_EQ(run.out, inC.out);
}

}  // namespace
