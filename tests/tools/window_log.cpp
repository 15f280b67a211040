// Prints the window's log for drops, without a window: the start-up lines,
// then each drop as the window's drop processor runs it (copies written
// beside the inputs, as the window writes them). The page's tests compare
// the page's log with this text.
//   window_log [--deep] [--lang=en|ja] PATH... [--drop PATH...]...   each "--drop" starts another drop;
//   --deep: the window with its deep mode on; --lang: the log's language (Japanese unless asked)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "file/swf_file.h"
#include "ui/log.h"
#include "ui/session.h"

int main(int argc, char** argv) {
  sorvane::RepairMode mode = sorvane::RepairMode::kDefault;
  sorvane::Language language = sorvane::Language::kJapanese;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string option = argv[first];
    if (option == "--deep") mode = sorvane::RepairMode::kDeep;
    else if (option == "--lang=en") language = sorvane::Language::kEnglish;
    else if (option != "--lang=ja") break;
  }
  sorvane::Log log;
  sorvane::RunStartup(log, mode, language);
  sorvane::DropProcessor drops(log);
  drops.SetMode(mode);
  drops.SetLanguage(language);
  std::vector<std::filesystem::path> drop;
  for (int i = first; i < argc; ++i) {
    if (std::string(argv[i]) == "--drop") {
      drops.Enqueue(std::move(drop));
      drop.clear();
    } else {
      drop.push_back(sorvane::PathFromText(argv[i]));
    }
  }
  drops.Enqueue(std::move(drop));
  drops.RunPending();
  std::fwrite(log.Text().data(), 1, log.Text().size(), stdout);
  return 0;
}
