// zebimport: reads the areas a tosser already knows from its configuration
// (fidoconfig as hpt, msged and GoldED+ read it, or crashmail's own file)
// and turns them into watched areas. No Qt, no locks of its own; nothing
// here ever runs a command found in a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/zebcommon.h"

enum class TImportFormat { FidoConfig, Crashmail };

// What one import may cost, whatever the files say. A file above the size,
// or an import past the totals, fails with an error naming the file; an
// include nested deeper than the depth is passed over with a warning.
inline constexpr size_t kMaxImportFileSize = 16u << 20;
inline constexpr size_t kMaxImportTotalBytes = 32u << 20;
inline constexpr int kMaxImportFiles = 10000;
inline constexpr int kMaxIncludeDepth = 64;
inline constexpr size_t kMaxVariableText = 32u << 20;
inline constexpr size_t kMaxPatternLength = 255;
inline constexpr size_t kMaxImportWarnings = 100;

// One area line of the configuration.
struct TImportedArea {
  std::string Echotag;
  TBaseType Type = btSquish;
  // What goes into zeb.ctl, always absolute (a relative path is taken from
  // the current directory, as the tosser run there takes it): for Squish
  // and JAM an existing base file as found on disk, else the lower-case
  // .sqd / .jhr name; for *.MSG the directory with a trailing "/".
  std::string Path;
  // The base is not there yet (the tosser makes it with the first message);
  // the area is watched all the same and shows "error" until then.
  bool BaseMissing = false;
  // Empty: to be watched. Otherwise why not: "already watched",
  // "passthrough", "bad area", "dupe area", "defined twice", "an empty
  // echotag", "unconfirmed", "template", "a command in FILE line N", ...
  std::string Skipped;
};

struct TImportResult {
  // False when a file (the configuration or one it includes) cannot be
  // read; Error then says which. Nothing should be changed then.
  bool Ok = true;
  std::string Error;
  TImportFormat Format = TImportFormat::FidoConfig;
  // Every area line found, in the order of the files.
  std::vector<TImportedArea> Areas;
  // Lines that were passed over: include loops, commands outside areas.
  std::vector<std::string> Warnings;
  // The configuration's Sysop / SYSOP name, empty when none.
  std::string Sysop;

  int CountNew() const;
  // The new areas whose base is not there yet.
  int CountNotCreated() const;
  int CountAlreadyWatched() const;
  // Neither new nor already watched.
  int CountNotWatched() const;
  // Why those are not watched, in short and in the order first met: "bad,
  // dupe or passthrough". Empty when none.
  std::string NotWatchedReasons() const;
};

// Reads the configuration in fileName; its format is told by its content.
// Never throws: running out of memory or any other failure inside comes
// back as a result that is not Ok.
TImportResult ReadAreaConfig(const std::string& fileName);

// The fidoconfig used when none is named: $FIDOCONFIG, then
// /etc/fido/config, then /usr/local/etc/fido/config; the first that
// exists, or empty.
std::string DefaultFidoConfig();

// Marks every area whose type and base are already in Areas (or earlier in
// the same import) as "already watched". Caller holds AreaListMutex.
void MarkWatchedAreas(TImportResult& result);

// Appends the areas still to be watched to Areas, in order, and takes the
// Sysop name as UserName when none is set. Caller holds AreaListMutex.
// Returns the number of areas added.
int AddImportedAreas(const TImportResult& result);
