// zebscan: one scan of the watched areas from the command line, for scripts
// and status bars. Reads the configuration with the watcher's own reader,
// checks every area with the watcher's own area check, prints the counts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/zebcommon.h"
#include "twComnD3.h"

namespace {

constexpr int kExitScanned = 0;
constexpr int kExitNoConfig = 2;

const char kUsage[] =
    "Usage: zebscan [--config FILE] [--json]\n"
    "       zebscan --help\n"
    "\n"
    "Scans every area watched by Zeb once and prints its new messages: the\n"
    "messages after the last-read mark of the first user. The bases are only\n"
    "read, never changed.\n"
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
  std::fprintf(stderr, "zebscan: %s\n%s%s", message.c_str(), usage ? "\n" : "", usage ? kUsage : "");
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

}  // namespace

int main(int argc, char** argv) {
  std::string configFile = kConfigFileName;
  bool json = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--json") == 0) json = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return kExitScanned;
    } else if (std::strcmp(argv[i], "--json") == 0) {
      // seen above
    } else if (std::strcmp(argv[i], "--config") == 0) {
      // "--config --json" forgot the file, rather than naming one "--json".
      if (i + 1 >= argc || argv[i + 1][0] == 0 || std::strncmp(argv[i + 1], "--", 2) == 0)
        return Fail(json, "--config needs a file name", true);
      configFile = argv[++i];
    } else if (std::strncmp(argv[i], "--config=", 9) == 0) {
      configFile = argv[i] + 9;
      if (configFile.empty()) return Fail(json, "--config needs a file name", true);
    } else {
      return Fail(json, std::string("unknown argument \"") + argv[i] + "\"", true);
    }
  }

  InstallStreams();
  ResetCommonState();
  if (const std::string reason = UnreadableReason(configFile); !reason.empty())
    return Fail(json, "cannot read the configuration file " + configFile + ": " + reason);
  ReadConfig(configFile);
  if (FirstRun) return Fail(json, "cannot read the configuration file " + configFile + ": " + std::strerror(EIO));
  ResolveAgainstFolderOf(configFile);

  std::string out;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    ResetTotal();
    for (int i = 0; i < Areas.Count(); ++i) CheckArea(Areas.At(i));
    // Mail to the user is counted, and shown, only with UserName set.
    const bool personal = !LastReadUser.Name.Empty();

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
        out += area.Echotag.ToString();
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
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return kExitScanned;
}
