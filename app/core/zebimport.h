// zebimport: reads the areas a tosser already knows from its configuration
// (fidoconfig as hpt, msged and GoldED+ read it, or crashmail's own file)
// and turns them into watched areas. No Qt, no locks of its own; nothing
// here ever runs a command found in a file.
#pragma once

#include <string>
#include <vector>

#include "core/zebcommon.h"

enum class TImportFormat { FidoConfig, Crashmail };

// One area line of the configuration.
struct TImportedArea {
  std::string Echotag;
  TBaseType Type = btSquish;
  // What goes into zeb.ctl: for Squish and JAM an existing base file as
  // found on disk, else the lower-case .sqd / .jhr name; for *.MSG the
  // directory.
  std::string Path;
  // Empty: to be watched. Otherwise why not: "already watched",
  // "passthrough", "bad area", "dupe area", "unconfirmed", "template",
  // "a command in FILE line N", ...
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
  int CountAlreadyWatched() const;
};

// Reads the configuration in fileName; its format is told by its content.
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
