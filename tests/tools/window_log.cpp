// Prints the window's log for drops, without a window: the start-up lines,
// then each drop as the window's drop processor runs it (copies written
// beside the inputs, as the window writes them). The page's tests compare
// the page's log with this text.
//   window_log PATH... [--drop PATH...]...   each "--drop" starts another drop
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/swf_file.h"
#include "ui/log.h"
#include "ui/session.h"

int main(int argc, char** argv) {
  sorvane::Log log;
  sorvane::RunStartup(log);
  sorvane::DropProcessor drops(log);
  std::vector<std::filesystem::path> drop;
  for (int i = 1; i < argc; ++i) {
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
