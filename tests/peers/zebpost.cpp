// zebpost: posts messages into a Squish or JAM base through the library, as
// a program that writes beside a tosser and beside other writers would.
//   zebpost squish|jam BASE TAG COUNT [SECONDS [PAUSE_MS]]
// Posts the messages "TAG 1", "TAG 2", ... one to three per Open and Close,
// trying Open again while another program has the base (for at most 30
// seconds at a time). COUNT 0 posts until SECONDS have passed (or, without
// SECONDS, until the program is stopped); PAUSE_MS is a pause after each
// Close, so that a long run posts at a steady pace. Every subject whose WriteMessage
// reported success is printed on standard output as soon as it is written,
// one line each; a write that failed is named on standard error with its
// error code. Exit status 0 when every write succeeded, 1 otherwise, 2 for
// a wrong command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "twComnD3.h"
#include "twGexjam.h"
#include "twGexsq.h"

namespace {

using TClock = std::chrono::steady_clock;

std::unique_ptr<TMessageBase> NewBase(bool jam) {
  if (jam) return std::make_unique<TJamBase>();
  return std::make_unique<TSquishBase>();
}

bool OpenWaiting(TMessageBase& base, const std::string& path) {
  const auto until = TClock::now() + std::chrono::seconds(30);
  while (!base.Open(TStr255(path))) {
    if (TClock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool Post(TMessageBase& base, const std::string& subject, long serial) {
  if (!base.CreateMessage()) return false;
  base.SetFrom("Zeb Poster");
  base.SetTo("All");
  base.SetSubject(TStr255(subject));
  base.SetFromAddress(TAddress{2, 5020, 100, 0}, true);
  char line[64];
  std::snprintf(line, sizeof line, "\x01MSGID: 2:5020/100 %08lx", serial);
  base.WriteLineZ(line);
  base.WriteLineZ(("Posted as " + subject + ".").c_str());
  const bool written = base.WriteMessage();
  base.CloseMessage();
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (std::strcmp(argv[1], "squish") != 0 && std::strcmp(argv[1], "jam") != 0)) {
    std::fprintf(stderr, "usage: zebpost squish|jam BASE TAG COUNT [SECONDS [PAUSE_MS]]\n");
    return 2;
  }
  InstallStreams();
  const bool jam = std::strcmp(argv[1], "jam") == 0;
  const std::string path = argv[2];
  const std::string tag = argv[3];
  const long count = std::strtol(argv[4], nullptr, 10);
  const long seconds = argc > 5 ? std::strtol(argv[5], nullptr, 10) : 0;
  const long pauseMs = argc > 6 ? std::strtol(argv[6], nullptr, 10) : 0;
  const auto until = TClock::now() + std::chrono::seconds(seconds);
  // The batch sizes cycle through 1, 2, 3 (a fixed pattern, so that runs
  // can be repeated).
  int batch = 0;
  int failures = 0;
  long n = 0;
  for (;;) {
    if (count > 0 && n >= count) break;
    if (count == 0 && seconds > 0 && TClock::now() >= until) break;
    std::unique_ptr<TMessageBase> base = NewBase(jam);
    if (!OpenWaiting(*base, path)) {
      std::fprintf(stderr, "zebpost: %s cannot be opened: error %d\n", path.c_str(), base->GetError());
      return 1;
    }
    base->SetBaseType(1);
    for (int i = 0; i <= batch % 3 && (count == 0 || n < count); ++i) {
      ++n;
      const std::string subject = tag + " " + std::to_string(n);
      if (Post(*base, subject, n)) {
        std::printf("%s\n", subject.c_str());
        std::fflush(stdout);
      } else {
        std::fprintf(stderr, "zebpost: %s not written: error %d\n", subject.c_str(), base->GetError());
        ++failures;
      }
    }
    ++batch;
    base->Close();
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return failures == 0 ? 0 : 1;
}
