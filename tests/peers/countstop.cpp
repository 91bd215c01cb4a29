// countstop: the area check of one area, stopped (SIGSTOP) inside its work,
// as a reader stopped by a signal, a debugger or a laptop put to sleep is.
//   countstop STEP squish|jam PATH
// Every file the check opens and every read, size query and seek it makes
// is a step; the process stops itself right after step STEP and, once
// continued, finishes the check. STEP 0 stops nowhere. Prints "count N
// steps K" (N as TArea::NewCount, K the steps the check took).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/zebcommon.h"
#include "forwardingstream.h"
#include "twComnD3.h"

namespace {

long stopAt = 0;
long steps = 0;

void Step() {
  if (++steps == stopAt) raise(SIGSTOP);
}

// Hands every call on to the disk stream, counting the ones that reach
// the file.
class TSteppedStream final : public TForwardingStream {
 public:
  explicit TSteppedStream(TStreamPtr inner) : TForwardingStream(std::move(inner)) {}
  void Read(void* buffer, uint16_t count) override {
    TForwardingStream::Read(buffer, count);
    Step();
  }
  void ReadBlock(void* buffer, int32_t count) override {
    TForwardingStream::ReadBlock(buffer, count);
    Step();
  }
  int32_t GetSize() override {
    const int32_t size = TForwardingStream::GetSize();
    Step();
    return size;
  }
  bool SetSharing(int32_t sharing) override {
    const bool shared = TForwardingStream::SetSharing(sharing);
    Step();
    return shared;
  }
  void ReleaseShare() override {
    TForwardingStream::ReleaseShare();
    Step();
  }
  void RefreshSize() override {
    TForwardingStream::RefreshSize();
    Step();
  }
};

TNewDiskStreamFunc diskStream = nullptr;

TStreamPtr SteppedDiskStream(const TStr255& name, int32_t mode) {
  TStreamPtr s = diskStream(name, mode);
  Step();
  return std::make_unique<TSteppedStream>(std::move(s));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[2], "squish") != 0 && std::strcmp(argv[2], "jam") != 0)) {
    std::fprintf(stderr, "usage: countstop STEP squish|jam PATH\n");
    return 2;
  }
  stopAt = std::strtol(argv[1], nullptr, 10);
  InstallStreams();
  diskStream = NewDiskStream;
  NewDiskStream = SteppedDiskStream;
  Core().KeepStamps = false;
  TArea area("AREA", std::strcmp(argv[2], "jam") == 0 ? btJam : btSquish, TStr255(argv[3]));
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    CheckArea(area);
  }
  std::printf("count %d steps %ld\n", area.NewCount, steps);
  return 0;
}
