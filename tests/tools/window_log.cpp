// Prints the window's log for drops, without a window: the start-up lines,
// then each drop as the window's drop processor runs it (copies written
// beside the inputs, as the window writes them). The page's tests compare
// the page's log with this text.
//   window_log [--deep] PATH... [--drop PATH...]...   each "--drop" starts another drop;
//   --deep: the window with its deep mode on
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "file/swf_file.h"
#include "ui/log.h"
#include "ui/session.h"

int main(int argc, char** argv) {
  const bool deep = argc > 1 && std::string(argv[1]) == "--deep";
  const sorvane::RepairMode mode = deep ? sorvane::RepairMode::kDeep : sorvane::RepairMode::kDefault;
  sorvane::Log log;
  sorvane::RunStartup(log, mode);
  sorvane::DropProcessor drops(log);
  drops.SetMode(mode);
  std::vector<std::filesystem::path> drop;
  for (int i = deep ? 2 : 1; i < argc; ++i) {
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
