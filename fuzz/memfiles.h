// memfiles: an in-memory set of files behind the library's stream, search
// and path cells, so that a fuzz target can lay its input out as a base's
// files without touching the disk. One thread; one set installed at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "twCommon.h"

// Full names ("/m/area.sqd") to contents. Directories exist implicitly as
// the parents of files. Every change made through a stream or EraseFile is
// counted, so that a reader which writes to a base it only reads shows.
class TMemFileSet {
 public:
  // Files never grow beyond this, whatever a stream asks for; a write that
  // would pass it fails as a full disk would.
  static constexpr int64_t kMaxFileSize = 16 << 20;

  std::map<std::string, std::string> Files;
  int Changes = 0;  // writes, truncations, creations and erasures

  // Puts this set into the cells (disk stream, directory search and the
  // path routines); the memory stream cell is left alone. Uninstall puts
  // back what was there before.
  void Install();
  void Uninstall();

  // The name under which name exists: itself, else the smallest name in
  // the same directory that differs only in the case of its extension (of
  // the whole name when it has none); empty when none exists.
  std::string Resolve(const std::string& name) const;
};
