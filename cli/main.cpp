// sorvane-cli: the batch command.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/batch.h"
#include "cli/printer.h"
#include "file/swf_file.h"
#include "platform/file_io.h"
#include "platform/stop_signals.h"
#include "platform/work_pool.h"
#include "runner/memory_budget.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <malloc.h>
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

// What a search left out, by reason, each with the option that takes it in.
std::string LeftOutLine(const sorvane::LeftOut& left) {
  std::string line;
  const auto add = [&](size_t count, const char* one, const char* many, const char* option) {
    if (count == 0) return;
    line += line.empty() ? "sorvane-cli: left out of the search: " : ", ";
    line += std::to_string(count) + " " + (count == 1 ? one : many) + " (" + option +
            (line.find('(') == std::string::npos ? " takes them in)" : ")");
  };
  add(left.fixed, "name beginning with \"Fixed_\"", "names beginning with \"Fixed_\"", "--include-fixed");
  add(left.hidden, "hidden name", "hidden names", "--hidden");
  add(left.links, "link", "links", "--follow");
  if (left.loops > 0) {
    line += line.empty() ? "sorvane-cli: left out of the search: " : ", ";
    line += std::to_string(left.loops) + (left.loops == 1 ? " link" : " links") + " to a folder already searched";
  }
  return line.empty() ? line : line + "\n";
}

// Whether file is one of the inputs (the report must never replace a movie
// the run reads).
bool IsAnInput(const std::optional<sorvane::FileIdentity>& file, const sorvane::cli::InputList& list) {
  return file && std::any_of(list.inputs.begin(), list.inputs.end(), [&](const sorvane::FoundInput& input) {
           return !input.error && sorvane::IdentityOf(input.path) == file;
         });
}

// Why the report may not be written at its path, asked before anything is
// opened, or empty. It must never replace a movie or a copy: a shell glob
// puts the first movie after --report ("--report *.swf"), and a copy's name
// is easy to type there.
std::string ReportRefusal(const std::string& report, const sorvane::cli::InputList& list,
                          const sorvane::cli::BatchOptions& options) {
  namespace fs = std::filesystem;
  const fs::path path = sorvane::PathFromText(report);
  if (IsAnInput(sorvane::IdentityOf(path), list)) return "is one of the movies to repair";
  std::string tail = report.size() >= 4 ? report.substr(report.size() - 4) : report;
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  if (tail == ".swf") return "ends in .swf, as a movie's name does";
  // A copy's path as written (its folders may not exist yet, so that the
  // report could not be opened to compare identities).
  std::error_code error;
  const fs::path full = fs::absolute(path, error).lexically_normal();
  for (const sorvane::FoundInput& input : list.inputs) {
    if (input.error) continue;
    const fs::path copy = fs::absolute(sorvane::cli::CopyPathOf(input, options), error).lexically_normal();
#ifdef _WIN32
    const bool same = _wcsicmp(copy.c_str(), full.c_str()) == 0;
#else
    const bool same = copy == full;
#endif
    if (same) return "is the name of a copy this run would write";
  }
  return "";
}

// Why the report, opened, may not be written, or empty: the file it is (a
// link followed, also one to a copy not written yet) is an input, a movie,
// or the file at a copy's name.
std::string OpenReportRefusal(const sorvane::RecordFile& report, const sorvane::cli::InputList& list,
                              const sorvane::cli::BatchOptions& options) {
  if (IsAnInput(report.identity(), list)) return "is one of the movies to repair";
  // An existing file that begins as an SWF movie does ("?WS").
  if (const std::string head = report.Head(3); head.size() == 3 && head[1] == 'W' && head[2] == 'S') {
    return "is an SWF movie";
  }
  for (const sorvane::FoundInput& input : list.inputs) {
    if (!input.error && sorvane::IdentityOf(sorvane::cli::CopyPathOf(input, options), false) == report.identity()) {
      return "is the name of a copy this run would write";
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  namespace cli = sorvane::cli;
  sorvane::KeepStandardDescriptorsOpen();
  // Every job holds a file or two open at a time, and every file done before
  // its turn keeps its copy open until it is named: the more the limit
  // allows, the further the jobs run ahead of the printing.
  sorvane::RaiseOpenFileLimit();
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
  const int cores = std::clamp(sorvane::UsableCpus(), 1, cli::kMaxJobs);
  const cli::ParsedCommand command = cli::ParseArguments(Arguments(argc, argv), cores);
  if (!command.batch) {
    std::FILE* stream = command.exitStatus == cli::kExitOk ? stdout : stderr;
    std::fputs(command.message.c_str(), stream);
    return command.exitStatus;
  }
  cli::BatchOptions options = *command.batch;
#ifndef _WIN32
  // Under an address-space limit the threads' stacks must leave room for
  // the movies: at most half of it goes to stacks (fewer jobs, said so).
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
    const int64_t fit = std::max<int64_t>(1, static_cast<int64_t>(space.rlim_cur) / 2 / sorvane::ThreadStackSize());
    if (options.jobs > fit) {
      std::fprintf(stderr, "sorvane-cli: %d jobs at a time, not %d: the address-space limit holds no more threads\n",
                   static_cast<int>(fit), options.jobs);
      options.jobs = static_cast<int>(fit);
    }
  }
#endif
#ifdef __GLIBC__
  // Large buffers in maps of their own, given back whole when freed: with a
  // threshold that grows (glibc's default) each thread's heap keeps tens of
  // MiB that the budget no longer counts, which many jobs multiply.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif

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
  for (const sorvane::RepeatedInput& repeat : list.repeats) {
    std::fprintf(stderr, "sorvane-cli: '%s' is '%s' again; it is repaired once\n",
                 cli::EscapeForOutput(sorvane::PathText(repeat.input.path)).c_str(),
                 cli::EscapeForOutput(sorvane::PathText(repeat.first)).c_str());
  }

  cli::BatchOutput output;
  sorvane::RecordFile reportFile;
  if (options.report) {
    if (*options.report == "-") {
      reportFile = sorvane::RecordFile::StandardOutput();
      output.log = stderr;
    } else {
      const auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "sorvane-cli: the report '%s' %s; name another file for it\n",
                     cli::EscapeForOutput(*options.report).c_str(), why.c_str());
        return cli::kExitUsage;
      };
      if (const std::string why = ReportRefusal(*options.report, list, options); !why.empty()) return refuse(why);
      try {
        reportFile = sorvane::RecordFile::Open(sorvane::PathFromText(*options.report));
      } catch (const std::system_error& error) {
        std::fprintf(stderr, "sorvane-cli: cannot write the report '%s': %s\n",
                     cli::EscapeForOutput(*options.report).c_str(), sorvane::ErrorText(error.code().value()).c_str());
        return cli::kExitUsage;
      }
      if (const std::string why = OpenReportRefusal(reportFile, list, options); !why.empty()) {
        reportFile.Discard();
        return refuse(why);
      }
      if (const int error = reportFile.Accept(); error != 0) {
        std::fprintf(stderr, "sorvane-cli: cannot write the report '%s': %s\n",
                     cli::EscapeForOutput(*options.report).c_str(), sorvane::ErrorText(error).c_str());
        return cli::kExitUsage;
      }
    }
    output.report = &reportFile;
  }
  output.progressInPlace = IsTerminal(output.log);
  if (!options.quiet) output.summary = stderr;
  // A first SIGINT, SIGTERM or SIGHUP (Ctrl+C, Ctrl+Break, the console
  // closing) stops the run: no file starts, those under way finish or leave
  // no copy, and every copy named has its lines and its record. A second
  // one ends it at once, between two files' deliveries.
  sorvane::StopToken stop;
  std::atomic<int> signal{0};
  std::mutex delivering;
  output.stop = &stop;
  output.signal = &signal;
  output.delivering = &delivering;
  sorvane::StopSignals signals(
      [&](int number) {
        signal = number;
        stop.Stop();
      },
      [&](int number) {
        delivering.lock();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(128 + number);
      });
  const int status = cli::RunBatch(list.inputs, options, output);
  signals.Finished();
  if (output.summary != nullptr) std::fputs(LeftOutLine(list.leftOut).c_str(), output.summary);
  return status;
}
