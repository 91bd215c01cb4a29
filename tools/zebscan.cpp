// zebscan: one scan of the watched areas from the command line, for scripts
// and status bars. Reads the configuration with the watcher's own reader,
// checks every area with the watcher's own area check, prints the counts.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/zebcommon.h"
#include "core/zebwatch.h"
#include "twComnD3.h"

namespace {

constexpr int kExitScanned = 0;
constexpr int kExitNoConfig = 2;

const char kUsage[] =
    "Usage: zebscan [--config FILE] [--json] [--follow]\n"
    "       zebscan --help\n"
    "\n"
    "Scans every area watched by Zeb once and prints its new messages: the\n"
    "messages after your last-read mark, that of the user the configuration's\n"
    "UserName, UserNumber and JamLastRead lines name (without them user 0).\n"
    "The bases are only read, never changed.\n"
    "\n"
    "  --config FILE  read FILE instead of zeb.ctl in the current directory;\n"
    "                 relative paths in it count from the folder of FILE\n"
    "  --json         print one JSON object instead of the lines:\n"
    "                 {\"areas\":[{\"echotag\":...,\"type\":\"squish|jam|msg\",\n"
    "                 \"path\":...,\"count\":N},...],\"total\":N}\n"
    "                 count is -1 when the base cannot be opened, -2 when\n"
    "                 reading it failed unexpectedly; with UserName set,\n"
    "                 each area and the top also give \"personal\":P, the\n"
    "                 new messages addressed to the user\n"
    "  --follow       print the report, then again each time a count changes\n"
    "                 (with --json one line per report), until interrupted;\n"
    "                 changes are seen as the tosser or reader writes them\n"
    "  --help         print this text\n"
    "\n"
    "Plain output, one line per area in the order of the configuration:\n"
    "  ECHOTAG: N new | ECHOTAG: error | ECHOTAG: exception\n"
    "then: Total N new message(s).\n"
    "With UserName set (and UserAlias lines), \", P to you\" follows a count and\n"
    "the total that include P new messages addressed to the user.\n"
    "\n"
    "Exit status: 0 after a scan, 2 when the configuration file cannot be\n"
    "read or the command line is not understood (with --json, then one\n"
    "object {\"error\":...}). Configuration errors are reported on standard\n"
    "error.\n";

const char* TypeName(TBaseType type) {
  switch (type) {
    case btJam:
      return "jam";
    case btMSG:
      return "msg";
    case btSquish:
    default:
      return "squish";
  }
}

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// A JSON string. Echotags and paths are bytes in the local code page: valid
// UTF-8 passes through, any other byte is taken as Latin-1, so the output
// is always valid JSON.
void AppendJsonString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (size_t n = Utf8SequenceLength(s, i)) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    }
  }
  out += '"';
}

// Why the configuration file cannot be read, or empty when it can.
std::string UnreadableReason(const std::string& file) { return ConfigProblem(file); }

// A relative Path in FILE counts from FILE's folder, where Zeb itself runs
// when it watches that file.
void ResolveAgainstFolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return;
  const std::string folder = file.substr(0, slash + 1);
  for (int i = 0; i < Areas.Count(); ++i) {
    TArea& area = Areas.At(i);
    if (!area.Path.Empty() && area.Path.View()[0] != '/') area.Path = TStr255(folder + area.Path.ToString());
  }
}

// A failure: the message on standard error (with the usage text when the
// command line was wrong) and, for --json, as the one object printed.
int Fail(bool json, const std::string& message, bool usage = false) {
  std::fprintf(stderr, "zebscan: %s\n%s%s", PrintableText(message, true).c_str(), usage ? "\n" : "",
               usage ? kUsage : "");
  if (json) {
    std::string out = "{\"error\":";
    AppendJsonString(out, message);
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return kExitNoConfig;
}

// The mail to the user over the areas that could be read. The caller
// holds AreaListMutex.
int32_t PersonalTotal() {
  int64_t sum = 0;
  for (int i = 0; i < Areas.Count(); ++i)
    if (Areas.At(i).NewCount > 0) sum += Areas.At(i).PersonalCount;
  return static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum);
}

// What the command line asks for.
struct TScanOptions {
  std::string ConfigFile = kConfigFileName;
  bool Json = false;
  bool Follow = false;
};

// Reads the command line into options. Returns -1 to go on, otherwise the
// exit status (after --help, or a command line that is not understood).
int ParseCommandLine(int argc, char** argv, TScanOptions& options) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--json") == 0) options.Json = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return kExitScanned;
    } else if (std::strcmp(argv[i], "--json") == 0) {
      // seen above
    } else if (std::strcmp(argv[i], "--follow") == 0) {
      options.Follow = true;
    } else if (std::strcmp(argv[i], "--config") == 0) {
      // "--config --json" forgot the file, rather than naming one "--json".
      if (i + 1 >= argc || argv[i + 1][0] == 0 || std::strncmp(argv[i + 1], "--", 2) == 0)
        return Fail(options.Json, "--config needs a file name", true);
      options.ConfigFile = argv[++i];
    } else if (std::strncmp(argv[i], "--config=", 9) == 0) {
      options.ConfigFile = argv[i] + 9;
      if (options.ConfigFile.empty()) return Fail(options.Json, "--config needs a file name", true);
    } else {
      return Fail(options.Json, std::string("unknown argument \"") + argv[i] + "\"", true);
    }
  }
  return -1;
}

// Reads the configuration file into the areas. Returns -1 to go on,
// otherwise the exit status after saying why it cannot be read.
int LoadConfig(const TScanOptions& options) {
  InstallStreams();
  ResetCommonState();
  if (const std::string reason = UnreadableReason(options.ConfigFile); !reason.empty())
    return Fail(options.Json, "cannot read the configuration file " + options.ConfigFile + ": " + reason);
  ReadConfig(options.ConfigFile);
  if (FirstRun)
    return Fail(options.Json, "cannot read the configuration file " + options.ConfigFile + ": " + std::strerror(EIO));
  ResolveAgainstFolderOf(options.ConfigFile);
  return -1;
}

// Checks every area; those in changed are counted again whatever their
// stamps say. The caller holds AreaListMutex.
void ScanAreasLocked(const std::set<std::string>& changed) {
  ResetTotal();
  for (int i = 0; i < Areas.Count(); ++i) {
    TArea& area = Areas.At(i);
    if (changed.count(TAreaWatch::KeyOf(area))) area.Stamp = TAreaStamp();
    CheckArea(area);
  }
}

// The report of the last scan, as lines or as one JSON object. The caller
// holds AreaListMutex.
std::string ReportLocked(bool json) {
  // Mail to the user is counted, and shown, only with UserName set.
  const bool personal = !LastReadUser.Name.Empty();
  std::string out;
  if (json) {
    out += "{\"areas\":[";
    for (int i = 0; i < Areas.Count(); ++i) {
      const TArea& area = Areas.At(i);
      if (i > 0) out += ',';
      out += "{\"echotag\":";
      AppendJsonString(out, area.Echotag.View());
      out += ",\"type\":\"";
      out += TypeName(area.BaseType);
      out += "\",\"path\":";
      AppendJsonString(out, area.Path.View());
      out += ",\"count\":" + std::to_string(area.NewCount);
      if (personal) out += ",\"personal\":" + std::to_string(area.PersonalCount);
      out += "}";
    }
    out += "],\"total\":" + std::to_string(GetTotal());
    if (personal) out += ",\"personal\":" + std::to_string(PersonalTotal());
    out += "}\n";
  } else {
    for (int i = 0; i < Areas.Count(); ++i) {
      const TArea& area = Areas.At(i);
      out += PrintableText(area.Echotag.View());
      if (area.NewCount >= 0) {
        out += ": " + std::to_string(area.NewCount) + " new";
        if (personal && area.PersonalCount > 0) out += ", " + std::to_string(area.PersonalCount) + " to you";
        out += "\n";
      } else if (area.NewCount == -1) {
        out += ": error\n";
      } else {
        out += ": exception\n";
      }
    }
    out += "Total " + std::to_string(GetTotal()) + " new message(s)";
    if (personal && PersonalTotal() > 0) out += ", " + std::to_string(PersonalTotal()) + " to you";
    out += ".\n";
  }
  return out;
}

void Print(const std::string& out) {
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits until a watched area's files changed and settled, or until
// CheckingInterval has passed; says whether the configuration file changed.
std::set<std::string> WaitForChanges(TAreaWatch& watch, bool* configChanged) {
  const int64_t deadline = NowMs() + int64_t{CheckingInterval.load()} * 1000;
  for (;;) {
    const int64_t now = NowMs();
    watch.ReadChanges(now);
    if (now >= deadline || watch.AnyDue(now)) break;
    const int64_t due = watch.NextDueMs();
    // While changes settle, look at the watch in steps; else wait for one.
    const bool settling = due != INT64_MAX;
    const int64_t until = settling ? std::min({deadline, due, now + 50}) : deadline;
    pollfd fd = {watch.Fd(), POLLIN, 0};
    const int timeout = static_cast<int>(std::min<int64_t>(until - now, INT_MAX));
    if (settling || watch.Fd() < 0)
      ::poll(nullptr, 0, timeout);
    else
      ::poll(&fd, 1, timeout);
  }
  return watch.TakeChanged(configChanged);
}

// The report, then again each time it changes, until the process is
// interrupted.
[[noreturn]] void Follow(const TScanOptions& options) {
  TAreaWatch watch("zebscan");
  std::string last;
  std::set<std::string> changed;
  for (;;) {
    std::string out;
    {
      std::lock_guard<std::mutex> lock(AreaListMutex);
      watch.Arm(options.ConfigFile);
      ScanAreasLocked(changed);
      for (int i = 0; i < Areas.Count(); ++i) {
        const TArea& area = Areas.At(i);
        const std::string key = TAreaWatch::KeyOf(area);
        if (!changed.count(key)) continue;
        // A base held by its writer: looked at again shortly.
        if (area.NewCount == -1)
          watch.RetryLater(key, NowMs());
        else
          watch.CountedFine(key);
      }
      out = ReportLocked(options.Json);
    }
    if (out != last) Print(out);
    last = out;
    bool configChanged = false;
    changed = WaitForChanges(watch, &configChanged);
    if (configChanged && ReloadConfigIfChanged(options.ConfigFile)) {
      std::lock_guard<std::mutex> lock(AreaListMutex);
      ResolveAgainstFolderOf(options.ConfigFile);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  TScanOptions options;
  if (const int status = ParseCommandLine(argc, argv, options); status >= 0) return status;
  if (const int status = LoadConfig(options); status >= 0) return status;
  if (options.Follow) Follow(options);
  // One check per area: a stamp of its files would never be looked at.
  KeepAreaStamps = false;
  std::string out;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    ScanAreasLocked({});
    out = ReportLocked(options.Json);
  }
  Print(out);
  return kExitScanned;
}
