// A writer of zeb.ctl for the tests that kill or race saves: another
// process, with the program's own reader and writer.
//
//   configdriver loop FILE [US [N]] reads FILE, then saves the long and
//                               the short area list (with N: N and N / 2
//                               numbered areas) in turn until it is killed,
//                               writing one byte to standard output per save
//                               and pausing US microseconds between saves
//   configdriver add FILE TAG   reads FILE, adds the area TAG and saves;
//                               exit status 0 when the save says saved
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configlists.h"
#include "core/zebcommon.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string file = argv[2];
  ResetCommonState();
  ReadConfig(file);
  if (std::strcmp(argv[1], "loop") == 0 && argc <= 5) {
    const useconds_t pause = argc >= 4 ? static_cast<useconds_t>(std::atol(argv[3])) : 0;
    const size_t n = argc == 5 ? static_cast<size_t>(std::atol(argv[4])) : 0;
    const std::vector<std::string> longList = n ? configlists::Numbered(n) : configlists::LongList();
    const std::vector<std::string> shortList = n ? configlists::Numbered(n / 2) : configlists::ShortList();
    for (bool useLong = false;; useLong = !useLong) {
      if (pause > 0) ::usleep(pause);
      configlists::SetAreas(useLong ? longList : shortList);
      if (!WriteConfig(file).Saved) return 1;
      // One byte per save, for a test that waits for the first.
      if (::write(1, ".", 1) < 0) return 1;
    }
  }
  if (std::strcmp(argv[1], "add") == 0 && argc == 4) {
    {
      std::lock_guard<std::mutex> lock(AreaListMutex);
      Areas.Append(argv[3], std::make_unique<TArea>(argv[3], btJam, std::string("/fido/") + argv[3]));
    }
    return WriteConfig(file).Saved ? 0 : 1;
  }
  return 2;
}
