// zebscan: one scan of the watched areas from the command line, for scripts
// and status bars. Reads the configuration with the watcher's own reader,
// checks every area with the watcher's own area check, prints the counts.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "core/zebnewmail.h"
#include "core/zebwatch.h"
#include "twComnD3.h"

namespace {

constexpr int kExitScanned = 0;
constexpr int kExitNoConfig = 2;
// The most of an area's new messages to the user the JSON lists.
constexpr int32_t kMessagesToYouListed = 50;

const char kUsage[] =
    "Usage: zebscan [--config FILE] [--json | --format FORMAT] [--follow]\n"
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
    "                 reading it failed unexpectedly, -3 when a writer was\n"
    "                 at work on it at its first count (busy), -4 when the\n"
    "                 tosser has not made it yet; with UserName set,\n"
    "                 each area and the top also give \"personal\":P, the\n"
    "                 new messages addressed to the user, and an area with\n"
    "                 such mail \"messages_to_you\":[{\"number\":N,\"from\":...,\n"
    "                 \"subject\":...},...], its latest 50 in UTF-8, newest last\n"
    "  --format FORMAT  text (the default), json (as --json), or one line per\n"
    "                 report for a status bar: waybar (a JSON object with\n"
    "                 text, tooltip, class and alt; class is none, new,\n"
    "                 personal or error) or polybar (the total, and\n"
    "                 \", P to you\"; an empty line when nothing is new)\n"
    "  --follow       print the report, then again each time it changes\n"
    "                 (with json, waybar and polybar one line per report),\n"
    "                 until interrupted or until standard output is closed;\n"
    "                 changes are seen as the tosser or reader writes them.\n"
    "                 With waybar or polybar a configuration that cannot be\n"
    "                 read is shown as an error report and followed until\n"
    "                 it can be read\n"
    "  --help         print this text\n"
    "\n"
    "Plain output, one line per area in the order of the configuration:\n"
    "  ECHOTAG: N new | ECHOTAG: error | ECHOTAG: exception\n"
    "  | ECHOTAG: busy | ECHOTAG: no base yet\n"
    "then: Total N new message(s).\n"
    "With UserName set (and UserAlias lines), \", P to you\" follows a count and\n"
    "the total that include P new messages addressed to the user.\n"
    "\n"
    "Exit status: 0 after a scan (and when --follow ends because standard\n"
    "output was closed), 2 when the configuration file cannot be read or the\n"
    "command line is not understood (with --json, then one object\n"
    "{\"error\":...}). Configuration errors are reported on standard error.\n";

std::string_view TypeName(TBaseType type) { return FormatOf(type).JsonName; }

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
    // Control bytes and bytes of no valid sequence are escaped alike.
    const bool control = c < 0x20 || c == 0x7F;
    const size_t n = control ? 0 : c < 0x80 ? 1 : Utf8SequenceLength(s, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (n > 0) {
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

// The latest new messages to the user of an area, oldest first; their
// sender and subject are UTF-8 already, decoded by their charset.
void AppendMessagesToYou(std::string& out, const TArea& area) {
  out += ",\"messages_to_you\":[";
  for (size_t i = 0; i < area.PersonalMail.size(); ++i) {
    const TPersonalMail& mail = area.PersonalMail[i];
    if (i > 0) out += ',';
    out += "{\"number\":" + std::to_string(mail.Number) + ",\"from\":";
    AppendJsonString(out, mail.From);
    out += ",\"subject\":";
    AppendJsonString(out, mail.Subject);
    out += '}';
  }
  out += ']';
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

// How a report is written.
enum class TReportFormat { Text, Json, Waybar, Polybar };

// What the command line asks for.
struct TScanOptions {
  std::string ConfigFile = kConfigFileName;
  TReportFormat Format = TReportFormat::Text;
  bool Json = false;  // errors are printed as one JSON object too
  bool Follow = false;
  // A status bar's module: an error is a report, and the file is followed
  // until it can be read.
  bool Module() const { return Format == TReportFormat::Waybar || Format == TReportFormat::Polybar; }
};

// The format a --format value names; false for an unknown name.
bool ParseFormat(std::string_view name, TReportFormat& format) {
  static const std::pair<std::string_view, TReportFormat> kFormats[] = {{"text", TReportFormat::Text},
                                                                        {"json", TReportFormat::Json},
                                                                        {"waybar", TReportFormat::Waybar},
                                                                        {"polybar", TReportFormat::Polybar}};
  for (const auto& [known, value] : kFormats) {
    if (name == known) {
      format = value;
      return true;
    }
  }
  return false;
}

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
      options.Format = TReportFormat::Json;
    } else if (std::strcmp(argv[i], "--format") == 0 || std::strncmp(argv[i], "--format=", 9) == 0) {
      const bool joined = argv[i][8] == '=';
      if (!joined && i + 1 >= argc)
        return Fail(options.Json, "--format needs one of text, json, waybar, polybar", true);
      const char* name = joined ? argv[i] + 9 : argv[++i];
      if (!ParseFormat(name, options.Format))
        return Fail(options.Json, std::string("unknown format \"") + name + "\" (text, json, waybar or polybar)", true);
      if (options.Format == TReportFormat::Json) options.Json = true;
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

// Reads the configuration file into the areas. Returns "" when it was
// read, otherwise the message that says why it cannot be.
std::string LoadConfig(const TScanOptions& options) {
  InstallStreams();
  ResetCommonState();
  // The JSON lists the latest messages to the user, more than the tray keeps.
  if (options.Format == TReportFormat::Json) Core().PersonalKept = kMessagesToYouListed;
  if (const std::string reason = UnreadableReason(options.ConfigFile); !reason.empty())
    return "cannot read the configuration file " + options.ConfigFile + ": " + reason;
  ReadConfig(options.ConfigFile);
  if (FirstRun) return "cannot read the configuration file " + options.ConfigFile + ": " + std::strerror(EIO);
  ResolveAgainstFolderOf(options.ConfigFile);
  return std::string();
}

// Checks every area; those in changed are counted again whatever their
// stamps say. The caller holds AreaListMutex.
void ScanAreasLocked(const std::set<std::string>& changed) {
  TCoreState& core = Core();
  const TSettings settings = core.Settings.Get();
  ResetTotal();
  for (int i = 0; i < Areas.Count(); ++i) {
    TArea& area = Areas.At(i);
    if (changed.count(TAreaWatch::KeyOf(area))) area.Stamp = TAreaStamp();
    CheckArea(area, core, settings);
  }
}

// Text for a status bar that reads Pango markup (waybar's labels and
// tooltips): the characters markup gives a meaning stand for themselves.
std::string MarkupEscaped(std::string_view s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One waybar line: the text shown (empty hides the module), the tooltip,
// and the class a style sheet can colour by (also as alt, for format-icons).
std::string WaybarLine(const std::string& text, const std::string& tooltip, const char* cls) {
  std::string out = "{\"text\":";
  AppendJsonString(out, MarkupEscaped(text));
  out += ",\"tooltip\":";
  AppendJsonString(out, MarkupEscaped(tooltip));
  out += ",\"class\":\"";
  out += cls;
  out += "\",\"alt\":\"";
  out += cls;
  out += "\"}\n";
  return out;
}

// The report a status bar shows when the configuration cannot be read.
std::string ModuleErrorReport(TReportFormat format, const std::string& message) {
  if (format == TReportFormat::Waybar) return WaybarLine("error", "zebscan: " + message, "error");
  return "error: " + message + "\n";
}

// The report of the last scan for a status bar. The caller holds
// AreaListMutex.
std::string ModuleReportLocked(TReportFormat format) {
  const int32_t total = GetTotal();
  const int32_t personal = Core().Settings.Field(&TSettings::User).Name.Empty() ? 0 : PersonalTotal();
  int32_t failed = 0;
  for (int i = 0; i < Areas.Count(); ++i) failed += Areas.At(i).NewCount < 0 ? 1 : 0;
  std::string text;
  if (total != 0) {
    text = std::to_string(total);
    if (personal > 0) text += ", " + std::to_string(personal) + " to you";
  }
  if (format == TReportFormat::Polybar) return text + "\n";

  // As the tray's tooltip: the hint, then the first areas with news.
  constexpr int kMaxTooltipAreas = 8;
  std::string tooltip = TrayHint(total, Areas.Count(), failed, personal);
  int withNews = 0;
  for (int i = 0; i < Areas.Count(); ++i) {
    const TArea& area = Areas.At(i);
    if (area.NewCount <= 0) continue;
    if (++withNews > kMaxTooltipAreas) continue;
    TAreaCount count;
    count.Echotag = area.Echotag.ToString();
    count.NewCount = area.NewCount;
    count.Personal = personal > 0 ? area.PersonalCount : 0;
    tooltip += "\n" + AreaCountLine(count);
  }
  if (withNews > kMaxTooltipAreas) tooltip += "\nand " + std::to_string(withNews - kMaxTooltipAreas) + " more areas";
  const char* cls = personal > 0 ? "personal" : total != 0 ? "new" : failed > 0 ? "error" : "none";
  return WaybarLine(text, tooltip, cls);
}

// The report of the last scan, as lines or as one JSON object. The caller
// holds AreaListMutex.
std::string ReportLocked(TReportFormat format) {
  if (format == TReportFormat::Waybar || format == TReportFormat::Polybar) return ModuleReportLocked(format);
  // Mail to the user is counted, and shown, only with UserName set.
  const bool personal = !Core().Settings.Field(&TSettings::User).Name.Empty();
  std::string out;
  if (format == TReportFormat::Json) {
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
      if (personal && area.PersonalCount > 0) AppendMessagesToYou(out, area);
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
      } else if (area.NewCount == kCountError) {
        out += ": error\n";
      } else if (area.NewCount == kCountBusy) {
        out += ": busy\n";
      } else if (area.NewCount == kCountNoBase) {
        out += ": no base yet\n";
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

// Writes a report of --follow to standard output whole. False once it
// cannot be written (the reader has gone): a follower then ends.
bool Emit(const std::string& out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Whether standard output can tell that its reader has gone while nothing
// is written: a pipe reports an error, a socket or a terminal a hang-up.
bool OutputCanHangUp() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
}

// True once the reader of standard output has gone (looked at, not
// waited for).
bool ReaderGone(bool canHangUp) {
  if (!canHangUp) return false;
  pollfd out = {STDOUT_FILENO, 0, 0};
  return ::poll(&out, 1, 0) > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits up to timeoutMs for the watch's descriptor (when watchFd is not
// -1) and for standard output to hang up. False when the reader has gone.
bool WaitOn(int watchFd, bool canHangUp, int timeoutMs) {
  pollfd fds[2];
  nfds_t n = 0;
  if (canHangUp) fds[n++] = {STDOUT_FILENO, 0, 0};
  if (watchFd >= 0) fds[n++] = {watchFd, POLLIN, 0};
  if (::poll(fds, n, timeoutMs) > 0 && canHangUp && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
    return false;
  return true;
}

// Waits until a watched area's files changed and settled, or until
// CheckingInterval has passed; says whether the configuration file changed.
// False, at once, when the reader of standard output has gone.
bool WaitForChanges(TAreaWatch& watch, bool canHangUp, std::set<std::string>& changed, bool* configChanged) {
  const int64_t deadline = NowMs() + int64_t{Core().Settings.Field(&TSettings::CheckingInterval)} * 1000;
  for (;;) {
    const int64_t now = NowMs();
    watch.ReadChanges(now);
    if (now >= deadline || watch.AnyDue(now)) break;
    const int64_t due = watch.NextDueMs();
    // While changes settle, look at the watch in steps; else wait for one.
    const bool settling = due != INT64_MAX;
    const int64_t until = settling ? std::min({deadline, due, now + 50}) : deadline;
    const int timeout = static_cast<int>(std::min<int64_t>(until - now, INT_MAX));
    if (!WaitOn(settling ? -1 : watch.Fd(), canHangUp, timeout)) return false;
  }
  changed = watch.TakeDue(NowMs(), configChanged);
  return true;
}

// A status bar's module whose configuration cannot be read: the error as
// its report, then the file looked at again each second until it can be
// read (true) or the reader has gone (false).
bool FollowUntilReadable(const TScanOptions& options, std::string message, bool canHangUp) {
  std::string last;
  for (;;) {
    const std::string out = ModuleErrorReport(options.Format, message);
    if (out != last && !Emit(out)) return false;
    last = out;
    if (!WaitOn(-1, canHangUp, 1000)) return false;
    message = LoadConfig(options);
    if (message.empty()) return true;
  }
}

// The report, then again each time it changes, until the process is
// interrupted or its reader has gone. The bases are never open while a
// report is written, so a reader that stops reading holds nothing up.
int Follow(const TScanOptions& options, const std::string& loadError) {
  // A closed reader must end the follower with a failed write, whether or
  // not whoever started it left SIGPIPE ignored.
  ::signal(SIGPIPE, SIG_IGN);
  const bool canHangUp = OutputCanHangUp();
  if (!loadError.empty() && !FollowUntilReadable(options, loadError, canHangUp)) return kExitScanned;
  TAreaWatch watch("zebscan");
  std::string last;
  std::set<std::string> changed;
  for (;;) {
    std::string out;
    {
      std::lock_guard<std::mutex> lock(AreaListMutex);
      watch.Arm(Areas, options.ConfigFile, Core().Settings.Field(&TSettings::User));
      ScanAreasLocked(changed);
      for (int i = 0; i < Areas.Count(); ++i) {
        const TArea& area = Areas.At(i);
        const std::string key = TAreaWatch::KeyOf(area);
        if (!changed.count(key)) continue;
        // A base held by its writer: looked at again shortly.
        if (NeedsRetry(area))
          watch.RetryLater(key, NowMs());
        else
          watch.CountedFine(key);
      }
      out = ReportLocked(options.Format);
    }
    if (out != last && !Emit(out)) return kExitScanned;
    if (ReaderGone(canHangUp)) return kExitScanned;
    last = out;
    bool configChanged = false;
    if (!WaitForChanges(watch, canHangUp, changed, &configChanged)) return kExitScanned;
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
  const std::string loadError = LoadConfig(options);
  if (options.Follow && (loadError.empty() || options.Module())) return Follow(options, loadError);
  if (!loadError.empty()) {
    if (!options.Module()) return Fail(options.Json, loadError);
    std::fprintf(stderr, "zebscan: %s\n", loadError.c_str());
    Print(ModuleErrorReport(options.Format, loadError));
    return kExitNoConfig;
  }
  // One check per area: a stamp of its files would never be looked at.
  Core().KeepStamps = false;
  std::string out;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    ScanAreasLocked({});
    out = ReportLocked(options.Format);
  }
  Print(out);
  return kExitScanned;
}
