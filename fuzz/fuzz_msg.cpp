// Fuzz target: a *.MSG directory laid out from the input. Layout: entries
// of a 32-bit number, a flag byte and a TFuzzInput file, at most 64 of
// them. Flags: bit 0 the entry is "lastread" (number unused), bit 1 the
// extension is ".MSG" rather than ".msg", bit 2 the number has two leading
// zeros, bit 3 the number is written as a signed one, bit 4 (on any entry)
// the base is written into after the reading.

#include "core/zebcommon.h"
#include "fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput in(data, size);
  TMemFileSet files;
  bool write = false;
  for (int i = 0; i < 64 && !in.AtEnd(); ++i) {
    const uint32_t number = in.U32();
    const uint8_t flags = in.Byte();
    write = write || (flags & 16);
    std::optional<std::string> file = in.File();
    if (!file) continue;
    std::string name;
    if (flags & 1) {
      name = "lastread";
    } else {
      const std::string digits = flags & 8 ? std::to_string(static_cast<int32_t>(number)) : std::to_string(number);
      name = (flags & 4 ? "00" : "") + digits + (flags & 2 ? ".MSG" : ".msg");
    }
    files.Files["/b/area/" + name] = *file;
  }
  files.Install();
  CheckAndWalk(files, "/b/area", btMSG, "F/b/area", static_cast<int64_t>(files.Files.size()),
               2 * static_cast<int64_t>(size) + 4096);
  if (write) WriteAndWalk(files, "F/b/area");
  files.Uninstall();
  return 0;
}
