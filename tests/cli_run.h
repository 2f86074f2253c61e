// Runs the urldb command the tests were built with, without a shell, and
// collects what it prints: runCli both streams as one, runCliApart each on
// its own. The same tests run on Linux and, built for
// Windows, under Wine; so every test that starts the command goes through
// here rather than through popen or a shell's quoting (runShellLine is
// for the Linux-only tests that need a shell around the command).
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

namespace urldb::testing {

struct CliRun {
  int exitCode = -1;   // -1: the command could not be started or did not exit
  std::string output;  // standard output and standard error together (runCli)
  std::string out;     // standard output alone (runCliApart)
  std::string err;     // standard error alone (runCliApart)
};

namespace cli_run_detail {

// A fresh scratch file name for one captured stream.
inline std::string scratchFile(const char* stream) {
  static std::atomic<unsigned> serial{0};
#if defined(_WIN32)
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
  return (std::filesystem::temp_directory_path() /
          ("urldb_cli_" + std::to_string(pid) + "_" + std::to_string(serial++) + "." + stream))
      .string();
}

inline std::string takeFile(const std::string& path) {
  std::string text;
  {
    std::ifstream file(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return text;
}

// The command writes text: on Windows its line ends are CR LF.
inline std::string unixLineEnds(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace cli_run_detail

#if defined(_WIN32)

namespace cli_run_detail {

// One argument quoted the way the C runtime's command-line parser undoes.
inline void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

inline std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

// Starts the command with stdout and stderr going to `out` and `err` (equal
// handles: one stream). Returns its process, null when it did not start.
inline HANDLE runWith(const std::vector<std::string>& args, HANDLE out, HANDLE err) {
  std::wstring program = wide(URLDB_CLI_PATH);
  for (wchar_t& c : program) {
    if (c == L'/') c = L'\\';
  }
  std::wstring line;
  appendQuoted(line, program);
  for (const std::string& a : args) {
    line += L' ';
    appendQuoted(line, wide(a));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Waits for the process to end; its exit code, -1 when none can be had.
inline int waitFor(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  const int exitCode = GetExitCodeProcess(process, &code) ? int(code) : -1;
  CloseHandle(process);
  return exitCode;
}

// Under Wine on a loaded machine a process now and then fails to start, or
// dies in its start-up before it runs a line of ours, and Wine reports that
// as exit code 0xffffffff with nothing written. The command itself never
// exits so, so such a run is started again (a few times) instead of failing
// the test that asked for it; a failure that persists is reported in `err`.
constexpr int kStartAttempts = 4;

inline HANDLE inheritableFile(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline CliRun runCliOnce(const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  CliRun run;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE process = runWith(args, writeEnd, writeEnd);
  CloseHandle(writeEnd);
  if (process != nullptr) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) run.output.append(buffer, n);
    run.exitCode = waitFor(process);
  }
  CloseHandle(readEnd);
  run.output = unixLineEnds(run.output);
  return run;
}

inline CliRun runCliApartOnce(const std::vector<std::string>& args) {
  const std::string outPath = scratchFile("out");
  const std::string errPath = scratchFile("err");
  HANDLE out = inheritableFile(outPath);
  HANDLE err = inheritableFile(errPath);
  CliRun run;
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
    HANDLE process = runWith(args, out, err);
    CloseHandle(out);
    CloseHandle(err);
    if (process != nullptr) run.exitCode = waitFor(process);
  } else {
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  }
  run.out = unixLineEnds(takeFile(outPath));
  run.err = unixLineEnds(takeFile(errPath));
  return run;
}

// Runs `once` until the command has started, at most kStartAttempts times;
// a failure that persists is noted in the run's text `said`.
template <class Once>
CliRun runStarted(Once once, std::string CliRun::*said) {
  CliRun run;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (attempt > 0) Sleep(100 * attempt);
    run = once();
    if (run.exitCode != -1 || !(run.output + run.out + run.err).empty()) return run;
  }
  run.*said += "cli_run: the command did not start (" + std::to_string(kStartAttempts) +
               " attempts, last error " + std::to_string(GetLastError()) + ")\n";
  return run;
}

}  // namespace cli_run_detail

inline CliRun runCli(const std::vector<std::string>& args) {
  using namespace cli_run_detail;
  return runStarted([&] { return runCliOnce(args); }, &CliRun::output);
}

inline CliRun runCliApart(const std::vector<std::string>& args) {
  using namespace cli_run_detail;
  return runStarted([&] { return runCliApartOnce(args); }, &CliRun::err);
}

#else

namespace cli_run_detail {

// Starts the command with stdout and stderr on `out` and `err`; its pid, or
// -1 when it did not start.
inline pid_t runWith(const std::vector<std::string>& args, int out, int err) {
  std::vector<std::string> argv{URLDB_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  return child;
}

inline int waitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace cli_run_detail

inline CliRun runCli(const std::vector<std::string>& args) {
  using namespace cli_run_detail;
  CliRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const pid_t child = runWith(args, fds[1], fds[1]);
  ::close(fds[1]);
  if (child < 0) {
    ::close(fds[0]);
    return run;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    run.output.append(buffer, size_t(n));
  }
  ::close(fds[0]);
  run.exitCode = waitFor(child);
  return run;
}

inline CliRun runCliApart(const std::vector<std::string>& args) {
  using namespace cli_run_detail;
  const std::string outPath = scratchFile("out");
  const std::string errPath = scratchFile("err");
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  CliRun run;
  if (out >= 0 && err >= 0) {
    const pid_t child = runWith(args, out, err);
    if (child >= 0) run.exitCode = waitFor(child);
  }
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  run.out = takeFile(outPath);
  run.err = takeFile(errPath);
  return run;
}

// For the few Linux-only tests that need a shell around the command (a file
// size limit, a redirection to /dev/full): `/bin/sh -c line`, with what it
// prints on standard output in `output`.
inline CliRun runShellLine(const std::string& line) {
  CliRun run;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

#endif

// The arguments written as one line of words separated by spaces; the word
// '' stands for an empty argument. No other quoting: the tests' arguments
// and paths contain no spaces.
inline std::vector<std::string> cliWords(const std::string& words) {
  std::vector<std::string> args;
  size_t at = 0;
  while (at < words.size()) {
    if (words[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = words.find(' ', at);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(at, end - at);
    args.push_back(word == "''" ? std::string() : word);
    at = end;
  }
  return args;
}

inline CliRun runCli(const std::string& words) { return runCli(cliWords(words)); }
inline CliRun runCliApart(const std::string& words) { return runCliApart(cliWords(words)); }

}  // namespace urldb::testing
