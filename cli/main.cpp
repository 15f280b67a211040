// sorvane-cli: the batch command.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/batch.h"
#include "cli/printer.h"
#include "engine/file_io.h"
#include "engine/swf_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  // The wide command line, so that Japanese names survive whatever the code page.
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), bytes, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  LocalFree(wide);
  return args;
#else
  return {argv + 1, argv + argc};
#endif
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// Every job holds a file or two open at a time, and a job waiting for memory
// holds its input: with many jobs the usual soft limit of open files would be
// reached before the hard one.
void RaiseOpenFileLimit() {
#ifndef _WIN32
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

std::FILE* OpenForWriting(const std::string& name) {
#ifdef _WIN32
  return _wfopen(sorvane::PathFromText(name).c_str(), L"wb");
#else
  return std::fopen(name.c_str(), "wb");
#endif
}

// The report must never replace a movie the run reads (a slip such as
// "--report *.swf" would name one).
bool IsAnInput(const std::string& report, const std::vector<sorvane::FoundInput>& inputs) {
  const std::filesystem::path path = sorvane::PathFromText(report);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return false;
  return std::any_of(inputs.begin(), inputs.end(), [&](const sorvane::FoundInput& input) {
    std::error_code ignored;
    return !input.error && std::filesystem::equivalent(path, input.path, ignored);
  });
}

}  // namespace

int main(int argc, char** argv) {
  namespace cli = sorvane::cli;
  sorvane::KeepStandardDescriptorsOpen();
  RaiseOpenFileLimit();
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
  // The scan line counts up in place with a terminal escape sequence.
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE console = GetStdHandle(which);
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode)) SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  // Lists and reports are bytes; no newline translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#else
  // A reader that goes away (| head) ends the printing, not the repairs.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const int cores = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u,
                                                static_cast<unsigned>(cli::kMaxJobs)));
  const cli::ParsedCommand command = cli::ParseArguments(Arguments(argc, argv), cores);
  if (!command.batch) {
    std::FILE* stream = command.exitStatus == cli::kExitOk ? stdout : stderr;
    std::fputs(command.message.c_str(), stream);
    return command.exitStatus;
  }
  const cli::BatchOptions& options = *command.batch;

  cli::InputList list;
  try {
    list = cli::CollectInputs(options);
  } catch (const cli::ListError& error) {
    std::fprintf(stderr, "sorvane-cli: %s\n", cli::EscapeForOutput(error.what()).c_str());
    return cli::kExitUsage;
  }
  for (const auto& folder : list.emptyFolders) {
    std::fprintf(stderr, "sorvane-cli: no .swf file found in '%s'\n",
                 cli::EscapeForOutput(sorvane::PathText(folder)).c_str());
  }

  cli::BatchOutput output;
  std::FILE* reportFile = nullptr;
  if (options.report) {
    if (*options.report == "-") {
      output.report = stdout;
      output.log = stderr;
    } else {
      if (IsAnInput(*options.report, list.inputs)) {
        std::fprintf(stderr, "sorvane-cli: the report '%s' is one of the movies to repair\n",
                     cli::EscapeForOutput(*options.report).c_str());
        return cli::kExitUsage;
      }
      reportFile = OpenForWriting(*options.report);
      if (reportFile == nullptr) {
        std::perror(("sorvane-cli: cannot write the report '" + *options.report + "'").c_str());
        return cli::kExitUsage;
      }
      output.report = reportFile;
    }
  }
  output.progressInPlace = IsTerminal(output.log);
  if (!options.quiet) output.summary = stderr;
  const int status = cli::RunBatch(list.inputs, options, output);
  if (reportFile != nullptr && std::fclose(reportFile) != 0) {
    std::perror("sorvane-cli: the report could not be written in full");
    return std::max(status, cli::kExitFileFailed);
  }
  return status;
}
