// Fuzz target: a Squish base laid out from the input. Layout: one option
// byte (bit 0: upper-case extensions; bit 1: write into the base after
// reading it), then the data, index and last-read files as TFuzzInput
// files.

#include "core/zebcommon.h"
#include "fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput in(data, size);
  const uint8_t options = in.Byte();
  const bool upper = options & 1;
  TMemFileSet files;
  const char* const kExt[3][2] = {{".sqd", ".SQD"}, {".sqi", ".SQI"}, {".sql", ".SQL"}};
  int64_t indexBytes = 0;
  for (int i = 0; i < 3; ++i) {
    std::optional<std::string> file = in.File();
    if (!file) continue;
    if (i == 1) indexBytes = static_cast<int64_t>(file->size());
    files.Files[std::string("/b/area") + kExt[i][upper]] = *file;
  }
  files.Install();
  CheckAndWalk(files, "/b/area.sqd", btSquish, "S/b/area", indexBytes / 12, 2 * static_cast<int64_t>(size) + 4096);
  if (options & 2) WriteAndWalk(files, "S/b/area");
  files.Uninstall();
  return 0;
}
