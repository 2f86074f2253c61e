// urldb probe: bad digests are refused with one line naming the argument.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct CliRun {
  int exitCode;
  std::string output;  // standard output and standard error together
};

CliRun runCli(const std::string& arguments) {
  const std::string command = std::string(URLDB_CLI_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(ProbeCommand, RefusesBadDigestsWithOneLine) {
  struct Case {
    const char* arguments;
    const char* named;
  };
  const Case cases[] = {
      {"probe 031a38zz", "'031a38zz' is not a hexadecimal digest"},
      {"probe 031a381", "'031a381' is not a hexadecimal digest"},
      {"probe 031a3815 ''", "'' is not a hexadecimal digest"},
      {"probe", "no digest given"},
      {"probe --module", "--module needs a path"},
  };
  for (const Case& c : cases) {
    const CliRun run = runCli(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << c.arguments;
    EXPECT_NE(run.output.find(c.named), std::string::npos) << c.arguments << ": " << run.output;
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << c.arguments << ": " << run.output;
  }
}

}  // namespace
