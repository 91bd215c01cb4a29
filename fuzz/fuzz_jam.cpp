// Fuzz target: a JAM base laid out from the input. Layout: one option byte
// (bit 0: upper-case extensions; bit 1: write into the base after reading
// it), then the header, text, index and last-read files as TFuzzInput
// files.

#include "core/zebcommon.h"
#include "fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const bool upper = options & 1;
  TMemFileSet files;
  const char* const kExt[4][2] = {{".jhr", ".JHR"}, {".jdt", ".JDT"}, {".jdx", ".JDX"}, {".jlr", ".JLR"}};
  int64_t indexBytes = 0;
  for (int i = 0; i < 4; ++i) {
    std::optional<std::string> file = in.File();
    if (!file) continue;
    if (i == 2) indexBytes = static_cast<int64_t>(file->size());
    files.Files[std::string("/b/area") + kExt[i][upper]] = *file;
  }
  files.Install();
  CheckAndWalk(files, "/b/area.jdt", btJam, "J/b/area", indexBytes / 8, 2 * static_cast<int64_t>(size) + 4096);
  if (options & 2) WriteAndWalk(files, "J/b/area");
  files.Uninstall();
  return 0;
}
