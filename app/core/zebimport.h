// zebimport: reads the areas a tosser already knows from its configuration
// (fidoconfig as hpt, msged and GoldED+ read it, or crashmail's own file)
// and turns them into watched areas. No Qt, no locks of its own; nothing
// here ever runs a command found in a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/zebarea.h"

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
// Bytes of tags and AreaGroup patterns compared in all.
inline constexpr size_t kMaxGroupMatchWork = 256u << 20;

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
  // Where the area line stands ("FILE line N").
  std::string Where;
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
  // Lines that were passed over (commands outside areas), lines the
  // tosser would refuse ("FILE line N: hpt refuses this line: ..."), bases
  // the tosser would not find, at most kMaxImportWarnings of them.
  std::vector<std::string> Warnings;
  // How many of the warnings are lines the tosser refuses.
  int Refused = 0;
  // Warnings past kMaxImportWarnings, counted only.
  size_t WarningsDropped = 0;
  // The configuration's Sysop / SYSOP name, empty when none.
  std::string Sysop;

  // "fidoconfig" or "crashmail", as the import says which it read.
  const char* FormatName() const;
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

// Reads the configuration in fileName; its format is told by what only
// fidoconfig or only crashmail has, and when the text says neither (or
// both), by which reading finds areas. Relative paths of bases and
// includes count from tosserDir (the folder the tosser runs in), the
// current directory when it is empty. Never throws: running out of memory
// or any other failure inside comes back as a result that is not Ok.
TImportResult ReadAreaConfig(const std::string& fileName, const std::string& tosserDir = std::string());

// The fidoconfig used when none is named: $FIDOCONFIG, then
// /etc/fido/config, then /usr/local/etc/fido/config; the first that
// exists, or empty.
std::string DefaultFidoConfig();

// Marks every area whose type and base are already in Areas (or earlier in
// the same import) as "already watched", and one whose tag or base is in a
// block of zeb.ctl kept for a bad line as "already there". Caller holds
// AreaListMutex.
void MarkWatchedAreas(TImportResult& result);

// Appends the areas still to be watched to Areas, in order, and takes the
// Sysop name as UserName when none is set. Caller holds AreaListMutex.
// Returns the number of areas added.
int AddImportedAreas(const TImportResult& result);
