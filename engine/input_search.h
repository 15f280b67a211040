// Turning the paths a user hands over (on the command line, by a drop, at
// the window's launch) into the list of files to repair. The batch command
// and both windows search folders with this one function.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "engine/byte_buffer.h"

namespace sorvane {

struct SearchOptions {
  bool includeFixed = false;  // also take files whose names begin with "Fixed_"
  bool hidden = false;        // also enter hidden folders and take hidden files (names beginning with ".")
};

struct FoundInput {
  // The file, as given or as found: the folder argument joined with the
  // path below it.
  std::filesystem::path path;
  // The path below the argument it was found under; a file argument's own
  // file name. A copy written into an output folder mirrors it.
  std::filesystem::path relative;
  // Set for a folder that could not be searched (its reason as the open
  // failure of a file would give it); path then names that folder.
  std::optional<RepairError> error;
};

struct SearchResult {
  std::vector<FoundInput> inputs;
  // Folder arguments under which no file was found.
  std::vector<std::filesystem::path> emptyFolders;
};

// Every file the paths name, in their order. A path that is not a folder is
// taken as it is, whatever its name and whether it exists. A folder is
// searched recursively (links to folders are not followed) for entries
// whose names end in ".swf" in any case (anything but a folder, so that a
// FIFO or a broken link gets its open failure), leaving out names that begin with
// "Fixed_" (the tool's own copies) and hidden files and folders unless the
// options bring them back; what it holds is listed in sorted order, and a
// folder below it that cannot be read is listed with its error. The whole
// list is taken before anything is written.
SearchResult SearchInputs(const std::vector<std::filesystem::path>& paths, const SearchOptions& options = {});

}  // namespace sorvane
