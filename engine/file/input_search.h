// Turning the paths a user hands over (on the command line, by a drop, at
// the window's launch) into the list of files to repair. The batch command
// and both windows search folders with this one function.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "base/byte_buffer.h"

namespace sorvane {

struct SearchOptions {
  bool includeFixed = false;  // also take files whose names begin with "Fixed_"
  bool hidden = false;        // also enter hidden folders and take hidden files (names beginning with ".")
  // Also take links to files and enter links to folders, as find -L does. A
  // link owned by someone else could otherwise bring in a file from outside
  // the folder (a private movie into a shared folder's copies).
  bool followLinks = false;
};

// What a search left out, by the first reason that applies to each entry.
// Only entries it would otherwise have taken count: folders, and names
// that end in ".swf".
struct LeftOut {
  size_t fixed = 0;   // files whose names begin with "Fixed_"
  size_t hidden = 0;  // hidden files and folders
  size_t links = 0;   // links to files and to folders
  // With followLinks: links to a folder the search had already entered
  // (a loop, or a second way to the same folder).
  size_t loops = 0;
  LeftOut& operator+=(const LeftOut& other) {
    fixed += other.fixed, hidden += other.hidden, links += other.links, loops += other.loops;
    return *this;
  }
  bool operator==(const LeftOut&) const = default;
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
  // What the searches of folders left out; a path given is never left out.
  LeftOut leftOut;
};

// Every file the paths name, in their order. A path that is not a folder is
// taken as it is, whatever its name and whether it exists (a link given is
// followed). A folder is searched recursively for entries whose names end
// in ".swf" in any case (anything but a folder, so that a FIFO gets its
// open failure), leaving out names that begin with "Fixed_" (the tool's own
// copies), hidden files and folders, and links, unless the options bring
// them back; each is counted in leftOut. What a folder holds is listed in
// sorted order, and a folder below it that cannot be read is listed with
// its error. The whole list is taken before anything is written.
SearchResult SearchInputs(const std::vector<std::filesystem::path>& paths, const SearchOptions& options = {});

// Where a path from a list (--files-from) goes below an output folder, as
// cp --parents puts it: a relative path as it stands ("a/m.swf"), an
// absolute one with its whole path ("/srv/a/m.swf" as "srv/a/m.swf"; on
// Windows "C:\a\m.swf" as "C\a\m.swf", "\\server\share\m.swf" as
// "server\share\m.swf", "\\a\\m.swf" with its drive), so that movies of one name from different folders
// never meet. One that climbs out of where the list was made ("../m.swf")
// keeps only its name.
std::filesystem::path MirroredListedPath(const std::filesystem::path& path);

// An input left out as a repeat, and the earlier input that names its file.
struct RepeatedInput {
  FoundInput input;
  std::filesystem::path first;
};

// Takes out of inputs every entry that names the same file as an earlier
// one, by the file's identity (the same path twice, "a/../a", a hard link,
// a link to it), so that each file is repaired once; returns them in their
// order. Entries whose file cannot be looked at (missing, say) and folders
// that could not be searched stay, to get their own lines.
std::vector<RepeatedInput> TakeOutRepeats(std::vector<FoundInput>& inputs);

}  // namespace sorvane
