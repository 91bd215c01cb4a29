// zebconfig: zeb.ctl, the configuration file: read, written, stamped with
// the identity of the file last read or written, and read again when it
// changed on disk. The settings and areas it fills are zebcommon's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum TBaseType : uint8_t;

// zeb.ctl in the current directory.
void ReadConfig();
void WriteConfig();

// The configuration file's name, relative to the current directory.
inline constexpr char kConfigFileName[] = "zeb.ctl";

// ReadConfig and WriteConfig on another file; its name takes the place of
// zeb.ctl in the error texts. WriteConfig replaces the file through a new
// one renamed over it when that keeps the file's owner, group and links;
// otherwise (a folder the user may not write, a hard link, a file owned by
// someone else) it rewrites the file in place.
void ReadConfig(const std::string& fileName);
void WriteConfig(const std::string& fileName);

// The word of zeb.ctl's Type line for a base type: "Squish", "Jam", "MSG".
const char* BaseTypeKeyword(TBaseType type);

// ---------------------------------------------------------------------------
// zeb.ctl changed on disk. Zeb remembers the size, modification time and
// inode of the file it last read or wrote; a file that differs from that
// (edited by hand, written by zebimport) is read again before it could be
// overwritten.

// True when fileName on disk is not the file this process last read or
// wrote (a file that vanished counts as unchanged: the next save writes it
// back).
bool ConfigChangedOnDisk(const std::string& fileName = kConfigFileName);

// When the file changed on disk, its settings, reader keywords and areas
// replace those in memory (an area that is still there keeps its count);
// a file that cannot be read leaves everything as it was. The caller holds
// AreaListMutex; error texts are added to errors, to be shown once the
// mutex is released. True when the file was read.
bool ReloadConfigIfChangedLocked(std::vector<std::string>& errors, const std::string& fileName = kConfigFileName);

// The same, taking AreaListMutex, then showing the error boxes.
bool ReloadConfigIfChanged(const std::string& fileName = kConfigFileName);

// The scanner's check before each scan (it holds AreaListMutex): reloads
// unless areas are pinned, and hands any error boxes to the
// user-interface thread.
void ReloadConfigBeforeScan();

// While pinned (the options dialog holds pointers to the areas), nothing
// but the pinning dialog replaces the area list. Caller holds AreaListMutex.
void PinAreas(bool on);

// Forgets the stamp and the pinning: the state of a fresh process
// (ResetCommonState).
void ForgetConfigStamp();
