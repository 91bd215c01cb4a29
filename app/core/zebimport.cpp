// zebimport: the area importer for fidoconfig and crashmail configurations.
#include "core/zebimport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/zebconfig.h"
#include "core/zebstate.h"

namespace {

constexpr char kPassthrough[] = "passthrough";
constexpr char kAlreadyWatched[] = "already watched";
constexpr char kAlreadyThere[] = "already there, in a block of zeb.ctl Zeb cannot use yet";
constexpr char kDefinedTwice[] = "defined twice";
// No real configuration line comes near this; variables that grow on every
// line would otherwise double without end.
constexpr size_t kMaxLineLength = 65536;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string UpperText(std::string s) {
  for (char& c : s) c = Upper(c);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

std::string Unquote(const std::string& s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Words separated by blanks; a word in double quotes may hold blanks and
// loses its quotes.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    std::string word;
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) end = line.size();
      word = std::string(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      while (i < line.size() && !IsBlank(line[i])) word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

// '*' any run of characters, '?' one character, '#' one digit, '\' takes
// the character after it as it stands; letters in any case. The pattern
// runs as a set of states (state i: its first i parts have matched), all
// of them moved at once for each byte of the text, so a match costs one
// pass over the text whatever the pattern; none when the pattern has more
// than kMaxPatternLength parts.
std::optional<bool> WildMatch(std::string_view text, std::string_view pattern) {
  using TStates = std::bitset<kMaxPatternLength + 1>;
  TStates stars, any, digits;
  // The states a byte moves on, for each byte the pattern names as it
  // stands (in capitals).
  std::vector<TStates> bytes;
  int16_t slot[256];
  std::fill(std::begin(slot), std::end(slot), int16_t{-1});
  size_t parts = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*' && parts > 0 && stars.test(parts - 1)) continue;
    if (++parts > kMaxPatternLength) return std::nullopt;
    const size_t at = parts - 1;
    if (c == '*') {
      stars.set(at);
    } else if (c == '?') {
      any.set(at);
    } else if (c == '#') {
      digits.set(at);
    } else {
      const char literal = c == '\\' && i + 1 < pattern.size() ? pattern[++i] : c;
      int16_t& s = slot[static_cast<unsigned char>(Upper(literal))];
      if (s < 0) {
        s = static_cast<int16_t>(bytes.size());
        bytes.emplace_back();
      }
      bytes[static_cast<size_t>(s)].set(at);
    }
  }
  TStates states;
  states.set(0);
  states |= (states & stars) << 1;
  for (char c : text) {
    TStates moves = any;
    if (c >= '0' && c <= '9') moves |= digits;
    if (const int16_t s = slot[static_cast<unsigned char>(Upper(c))]; s >= 0) moves |= bytes[static_cast<size_t>(s)];
    states = ((states & moves) << 1) | (states & stars);
    // Stars never follow each other, so one step reaches past any star.
    states |= (states & stars) << 1;
    if (states.none()) return false;
  }
  return states.test(parts);
}

// The next line of text from at (its line end dropped), moving at past it.
std::string_view NextLine(std::string_view text, size_t& at) {
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(at, end - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  at = end + 1;
  return line;
}

struct TConfigFile {
  std::string Text;
  dev_t Device = 0;
  ino_t Inode = 0;
};

// Reads a configuration file whole. Opened without waiting and checked on
// the opened descriptor, so a pipe or a device named as a file (or put in
// its place between a check and the open) gives an error at once instead
// of a read without end. Empty on success, else why not.
std::string ReadConfigFile(const std::string& name, TConfigFile& file) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  std::string error;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxImportFileSize) {
    error = "larger than " + std::to_string(kMaxImportFileSize >> 20) + " MiB";
  } else {
    file.Device = st.st_dev;
    file.Inode = st.st_ino;
    // One byte more than the limit tells a file that grew past it.
    file.Text.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
      if (got == file.Text.size()) {
        if (got > kMaxImportFileSize) {
          error = "larger than " + std::to_string(kMaxImportFileSize >> 20) + " MiB";
          break;
        }
        file.Text.resize(std::min(file.Text.size() * 2, kMaxImportFileSize + 1));
      }
      const ssize_t n = ::read(fd, file.Text.data() + got, file.Text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    file.Text.resize(got);
  }
  ::close(fd);
  if (!error.empty()) file.Text.clear();
  return error;
}

// The current directory, empty when it cannot be told.
std::string CurrentDir() {
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return std::string();
  return cwd;
}

// path made absolute against the folder dir (itself absolute; links not
// resolved, "./" parts dropped), as the tosser running there opens it.
std::string AbsolutePath(const std::string& path, const std::string& dir) {
  if (path.empty() || path[0] == '/' || dir.empty()) return path;
  std::string rest = path;
  while (rest.starts_with("./")) {
    rest.erase(0, 2);
    while (rest.starts_with("/")) rest.erase(0, 1);
  }
  for (size_t at; (at = rest.find("/./")) != std::string::npos;) rest.erase(at, 2);
  if (rest == ".") rest.clear();
  std::string full = dir;
  if (full.back() != '/') full += '/';
  return full + rest;
}

bool IsKind(const std::string& path, mode_t kind) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// zeb.ctl ends a line at CR or LF and its text at Ctrl-Z; a value holding
// one would cut its own line and turn the rest into lines of their own (a
// command keyword among them) or hide every area after it.
bool FitsConfigLine(std::string_view value) { return value.find_first_of("\r\n\x1a") == std::string_view::npos; }

void AddWarning(TImportResult& result, std::string text) {
  if (result.Warnings.size() < kMaxImportWarnings)
    result.Warnings.push_back(std::move(text));
  else
    ++result.WarningsDropped;
}

// What the readers of both formats share: the result they fill and the
// folder relative paths count from.
struct TReadContext {
  TImportResult& Result;
  std::string BaseDir;
};

// The base the tosser opens is the name it was given with the extension in
// lower case; a file of the same name in another case (FIDONEWS.SQD copied
// from elsewhere) is not that base, and the tosser makes a new one beside
// it. Said, since the user may expect the old one to be counted.
void CheckBaseCase(const TImportedArea& area, mode_t kind, TReadContext& ctx) {
  std::string exact = area.Path;
  while (exact.size() > 1 && exact.back() == '/') exact.pop_back();
  if (IsKind(exact, kind)) return;
  const std::string other = ResolveFileName(TStr255(exact)).ToString();
  if (other != exact && IsKind(other, kind))
    AddWarning(ctx.Result, area.Echotag + ": only " + other + " is there, in another case; the tosser opens " + exact +
                               ", and Zeb watches that");
}

// Fills Path from the tosser's base name; false when zeb.ctl cannot hold it.
bool SetAreaPath(TImportedArea& area, const std::string& base, TReadContext& ctx) {
  // zeb.ctl keeps 255 bytes of a line, "Path " or "Area " among them.
  constexpr size_t kMaxValue = TStr255::kMaxLength - 5;
  const TBaseFormat& format = FormatOf(area.Type);
  std::string full = AbsolutePath(base, ctx.BaseDir);
  if (format.Folder && !full.ends_with('/')) full += '/';
  // A stem's path names the base's first file (".sqd", ".jhr").
  const size_t extension = format.Folder ? 0 : 1 + format.BaseFiles[0].size();
  if (full.size() + extension > kMaxValue || area.Echotag.size() > kMaxValue) {
    area.Skipped = "too long for zeb.ctl";
    return false;
  }
  if (!FitsConfigLine(full) || !FitsConfigLine(area.Echotag)) {
    area.Skipped = "a line end in its tag or path";
    return false;
  }
  if (!format.Folder) {
    area.Path = full + "." + std::string(format.BaseFiles[0]);
    area.BaseMissing = !IsKind(area.Path, S_IFREG);
    if (area.BaseMissing) CheckBaseCase(area, S_IFREG, ctx);
  } else {
    // With its trailing "/", a folder named like a message file (rel.msg,
    // NETMAIL.MSG) is never read as one.
    area.Path = full;
    area.BaseMissing = !IsKind(area.Path, S_IFDIR);
  }
  return true;
}

bool BaseTypeByName(const std::string& name, TBaseType& type) {
  if (SameText(name, "Squish")) {
    type = btSquish;
  } else if (SameText(name, "Jam")) {
    type = btJam;
  } else if (SameText(name, "Msg")) {
    type = btMSG;
  } else {
    return false;
  }
  return true;
}

// The import stops here: a file or a total over its limit. Caught in
// ReadAreaConfig and turned into the result's error.
struct TImportStop {
  std::string Error;
};

// ---------------------------------------------------------------------------
// fidoconfig

class TFidoConfigReader {
 public:
  TFidoConfigReader(TReadContext& ctx, const std::string& mainFile) : ctx_(ctx), result_(ctx.Result) {
    vars_["OS"] = "UNIX";
    vars_["MODULE"] = "hpt";
    // The folder of the main configuration, with its "/", as the
    // configuration's own includes name it.
    const size_t slash = mainFile.rfind('/');
    vars_["CONFIGDIR"] = slash == std::string::npos ? std::string("./") : mainFile.substr(0, slash + 1);
  }

  // Reads the configuration itself, already read whole.
  void ReadMain(const std::string& fileName, const TConfigFile& file) {
    bytesRead_ = file.Text.size();
    included_.emplace_back(file.Device, file.Inode);
    ReadText(fileName, file);
  }

  void Finish() {
    if (!conditions_.empty()) Warn("an if without its endif");
  }

 private:
  // Reads the lines of a file already read whole.
  void ReadText(const std::string& fileName, const TConfigFile& file) {
    reading_.emplace_back(file.Device, file.Inode);
    std::string_view text = file.Text;
    if (text.starts_with("\xef\xbb\xbf")) {
      // The tosser takes the mark for the start of the first keyword.
      Refuse(fileName, 1, "a UTF-8 byte-order mark before its first word");
      text.remove_prefix(3);
    }
    int number = 0;
    for (size_t at = 0; at < text.size();) {
      const int first = ++number;
      std::string line(NextLine(text, at));
      // A blank and a backslash at the end join the next line.
      while (line.size() >= 2 && line.back() == '\\' && IsBlank(line[line.size() - 2]) && at < text.size()) {
        line.pop_back();
        line += Trim(NextLine(text, at));
        ++number;
      }
      Line(fileName, first, line);
    }
    reading_.pop_back();
  }

  struct TCondition {
    bool Outer;  // the lines around the if are read
    bool Taken;  // one branch was chosen already
    bool Active;
  };

  // What a defaults line gives an area line: a base type (only when it
  // names one) and passthrough.
  struct TDefaults {
    bool Set = false;
    bool HasType = false;
    TBaseType Type = btMSG;
    bool Passthrough = false;
  };

  // An AreaGroup line: the tags of its areas, as patterns.
  struct TGroup {
    std::string Name;  // in capitals
    std::vector<std::string> Patterns;
    TDefaults Defaults;
  };

  bool Active() const { return conditions_.empty() || conditions_.back().Active; }

  void Warn(std::string text) { AddWarning(result_, std::move(text)); }

  // A line the tosser stops at ("Please correct above error(s) first!"):
  // the import goes on with its own reading of it, and says so.
  void Refuse(const std::string& fileName, int number, const std::string& why) {
    ++result_.Refused;
    Warn(Where(fileName, number) + ": hpt refuses this line: " + why);
  }

  static std::string Where(const std::string& fileName, int number) {
    return fileName + " line " + std::to_string(number);
  }

  // An include, counted against the import's totals; one nested too deep
  // or read before is passed over with a warning.
  void Include(const std::string& fileName, int number, const std::string& name) {
    if (reading_.size() >= static_cast<size_t>(kMaxIncludeDepth)) {
      Warn(Where(fileName, number) + ": includes nested deeper than " + std::to_string(kMaxIncludeDepth) + "; " + name +
           " not read");
      return;
    }
    if (++filesRead_ > kMaxImportFiles)
      throw TImportStop{"cannot read " + name + ": more than " + std::to_string(kMaxImportFiles) +
                        " files included in all"};
    TConfigFile file;
    const std::string error = ReadConfigFile(AbsolutePath(name, ctx_.BaseDir), file);
    if (!error.empty()) throw TImportStop{"cannot read " + name + ": " + error};
    // Counted before the check: a large file including itself on every
    // line is read once per line.
    bytesRead_ += file.Text.size();
    if (bytesRead_ > kMaxImportTotalBytes)
      throw TImportStop{"cannot read " + name + ": more than " + std::to_string(kMaxImportTotalBytes >> 20) +
                        " MiB of configuration in all"};
    // The tosser reads a file once; a second include of it, in a loop or
    // after the first one ended, stops it.
    for (const auto& seen : included_) {
      if (seen == std::make_pair(file.Device, file.Inode)) {
        Refuse(fileName, number, name + " is included a second time; not read again");
        return;
      }
    }
    included_.emplace_back(file.Device, file.Inode);
    ReadText(name, file);
  }

  std::string StripComment(const std::string& line) const {
    if (line.empty() || line[0] == commentChar_) return std::string();
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == commentChar_ && IsBlank(line[i - 1]) && (i + 1 == line.size() || IsBlank(line[i + 1])))
        return Trim(std::string_view(line).substr(0, i));
    }
    return line;
  }

  // A variable set to nothing counts as not set, as the tosser's reader
  // has it: the environment's value shows through, and ifdef is false
  // when there is none.
  const std::string* OwnVariable(const std::string& name) const {
    auto it = vars_.find(UpperText(name));
    return it != vars_.end() && !it->second.empty() ? &it->second : nullptr;
  }

  std::string Variable(const std::string& name) const {
    if (const std::string* own = OwnVariable(name)) return *own;
    if (const char* env = std::getenv(name.c_str())) return env;
    return std::string();
  }

  bool Defined(const std::string& name) const {
    return OwnVariable(name) != nullptr || std::getenv(name.c_str()) != nullptr;
  }

  // The line with its [VAR]s replaced. What they give is counted for the
  // whole import: variables that double on every line would otherwise cost
  // work and memory without end even with each line cut short.
  std::string Substitute(const std::string& fileName, int number, const std::string& line) {
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
      size_t open = line.find('[', i);
      size_t close = open == std::string::npos ? std::string::npos : line.find(']', open + 1);
      if (close == std::string::npos) {
        out += line.substr(i);
        break;
      }
      out += line.substr(i, open - i);
      const std::string value = Variable(line.substr(open + 1, close - open - 1));
      variableText_ += value.size();
      if (variableText_ > kMaxVariableText)
        throw TImportStop{Where(fileName, number) + ": variables give more than " +
                          std::to_string(kMaxVariableText >> 20) + " MiB of text in all"};
      out += value;
      i = close + 1;
      if (out.size() > kMaxLineLength) break;
    }
    if (out.size() > kMaxLineLength) out.resize(kMaxLineLength);
    return out;
  }

  // True or false; none when it cannot be evaluated (a pattern too long).
  // Quotes are part of the text they stand in: "[OS]" == UNIX is false.
  std::optional<bool> Condition(std::string expr) const {
    expr = Trim(expr);
    bool negate = false;
    if (expr.size() > 4 && SameText(expr.substr(0, 3), "not") && IsBlank(expr[3])) {
      negate = true;
      expr = Trim(expr.substr(4));
    }
    static const char* const kOperators[] = {"==", "!=", "=~", "!~"};
    size_t at = std::string::npos;
    int op = -1;
    for (int k = 0; k < 4; ++k) {
      const size_t found = expr.find(kOperators[k]);
      if (found < at) {
        at = found;
        op = k;
      }
    }
    if (op < 0) return negate;
    const std::string left = Trim(expr.substr(0, at));
    const std::string right = Trim(expr.substr(at + 2));
    bool value;
    if (op < 2) {
      value = SameText(left, right) == (op == 0);
    } else {
      // The tosser's reader takes "=~" as "does not match the pattern on
      // the right" and "!~" as "matches it", whatever the signs suggest;
      // the tosser tosses by that reading, so the import follows it.
      const std::optional<bool> match = WildMatch(left, right);
      if (!match) return std::nullopt;
      value = *match == (op == 3);
    }
    return value != negate;
  }

  // A condition's value; one that cannot be evaluated is false, with a
  // warning.
  bool Evaluate(const std::string& fileName, int number, const std::string& expr) {
    const std::optional<bool> value = Condition(expr);
    if (!value)
      Warn(Where(fileName, number) + ": a pattern longer than " + std::to_string(kMaxPatternLength) +
           " bytes; the condition is taken as false");
    return value.value_or(false);
  }

  static bool IsConditional(const std::string& k) {
    return k == "IF" || k == "IFDEF" || k == "IFNDEF" || k == "ELSEIF" || k == "ELIF" || k == "ELSE" || k == "ENDIF";
  }

  // if, ifdef, ifndef, elseif (or elif), else, endif. The argument's
  // variables are replaced only when its value is wanted: lines of a branch
  // not taken cost nothing. A command makes the condition false.
  void Conditional(const std::string& fileName, int number, const std::string& keyword, const std::string& argument,
                   bool command) {
    if (keyword == "IF" || keyword == "IFDEF" || keyword == "IFNDEF") {
      const bool outer = Active();
      bool value = false;
      if (outer && !command) {
        const std::string rest = Substitute(fileName, number, argument);
        if (keyword == "IF")
          value = Evaluate(fileName, number, rest);
        else
          value = Defined(Trim(rest)) == (keyword == "IFDEF");
      }
      conditions_.push_back({outer, value, value});
    } else if (keyword == "ELSEIF" || keyword == "ELIF") {
      if (conditions_.empty()) return;
      TCondition& c = conditions_.back();
      c.Active = c.Outer && !c.Taken && !command && Evaluate(fileName, number, Substitute(fileName, number, argument));
      c.Taken = c.Taken || c.Active;
    } else if (keyword == "ELSE") {
      if (conditions_.empty()) return;
      TCondition& c = conditions_.back();
      c.Active = c.Outer && !c.Taken;
      c.Taken = true;
    } else if (!conditions_.empty()) {
      conditions_.pop_back();
    }
  }

  static bool IsAreaKeyword(const std::string& k) {
    return k == "ECHOAREA" || k == "LOCALAREA" || k == "NETMAILAREA" || k == "NETAREA" || k == "BADAREA" ||
           k == "DUPEAREA";
  }

  // Keywords the tosser's reader knows only when a blank, not a tab,
  // follows them.
  static bool WantsABlank(const std::string& k) {
    return k == "IF" || k == "IFDEF" || k == "IFNDEF" || k == "ELIF" || k == "SET";
  }

  void Line(const std::string& fileName, int number, const std::string& raw) {
    const std::string line = StripComment(Trim(raw));
    if (line.empty()) return;
    size_t end = 0;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string keyword = UpperText(line.substr(0, end));
    // A command in backticks would be run by the fidoconfig library; an
    // import never runs one. Its line is passed over.
    const bool command = line.find('`') != std::string::npos;
    const bool tab = end < line.size() && line[end] == '\t' && WantsABlank(keyword);
    if (keyword == "ELIF" && tab) {
      // Not an elif to the tosser's reader but a line it does not know:
      // passed over in a branch not taken, refused in one taken.
      if (Active()) Refuse(fileName, number, "a tab after " + line.substr(0, end));
      return;
    }
    if (IsConditional(keyword)) {
      if (tab && (conditions_.empty() || Active())) Refuse(fileName, number, "a tab after " + line.substr(0, end));
      Conditional(fileName, number, keyword, Trim(std::string_view(line).substr(end)), command);
      if (command && (conditions_.empty() || conditions_.back().Outer)) WarnCommand(fileName, number);
      return;
    }
    if (!Active()) return;
    if (tab) Refuse(fileName, number, "a tab after " + line.substr(0, end));
    const std::string rest = command ? std::string() : Substitute(fileName, number, Trim(line.substr(end)));
    if (command || rest.find('`') != std::string::npos) {
      const std::vector<std::string> words = Words(line);
      if (IsAreaKeyword(keyword) && words.size() >= 2) {
        TImportedArea area;
        area.Echotag = words[1];
        area.Where = Where(fileName, number);
        area.Skipped = "a command in " + area.Where;
        result_.Areas.push_back(area);
      } else {
        WarnCommand(fileName, number);
      }
      return;
    }

    if (keyword == "SET") {
      const size_t eq = rest.find('=');
      if (eq == std::string::npos) {
        Warn(Where(fileName, number) + ": set without a value");
        return;
      }
      // A quoted value ends at its closing quote; what follows is dropped.
      std::string value = Trim(rest.substr(eq + 1));
      if (value.starts_with('"')) {
        const size_t close = value.find('"', 1);
        value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      }
      vars_[UpperText(Trim(rest.substr(0, eq)))] = value;
    } else if (keyword == "INCLUDE") {
      if (rest.starts_with('"')) Refuse(fileName, number, "a quoted file name after include");
      Include(fileName, number, Unquote(rest));
    } else if (keyword == "COMMENTCHAR") {
      // The tosser takes the first character, and only one of these.
      if (rest.empty())
        Refuse(fileName, number, "CommentChar without a character");
      else if (std::string_view("!#$%;").find(rest[0]) == std::string_view::npos)
        Warn(Where(fileName, number) + ": hpt takes only ! # $ % or ; as CommentChar; " + rest.substr(0, 1) +
             " is passed over, and " + std::string(1, commentChar_) + " stays the comment character");
      else
        commentChar_ = rest[0];
    } else if (keyword == "SYSOP") {
      result_.Sysop = Unquote(rest);
    } else if (keyword == "ECHOAREADEFAULTS") {
      defaults_ = TDefaults();
      if (!SameText(rest, "off")) defaults_ = ReadDefaults(Words(rest), 0);
      defaults_.Set = true;
      if (!defaults_.HasType) defaults_.Type = btMSG;
    } else if (keyword == "AREAGROUP") {
      DefineGroup(fileName, number, Words(rest));
    } else if (keyword == "AREAGROUPDEFAULTS") {
      GroupDefaults(fileName, number, Words(rest));
    } else if (IsAreaKeyword(keyword)) {
      Area(fileName, number, keyword, rest);
    } else if (keyword.starts_with(';') && commentChar_ != ';') {
      Refuse(fileName, number, "a ; comment, but the comment character is " + std::string(1, commentChar_));
    }
  }

  void WarnCommand(const std::string& fileName, int number) {
    Warn("a command in " + Where(fileName, number) + "; line skipped");
  }

  // The base type and passthrough a defaults line gives, from words[from]
  // on.
  static TDefaults ReadDefaults(const std::vector<std::string>& words, size_t from) {
    TDefaults d;
    for (size_t i = from; i < words.size(); ++i) {
      if (SameText(words[i], kPassthrough) || SameText(words[i], "-pass")) d.Passthrough = true;
      if (SameText(words[i], "-b") && i + 1 < words.size()) {
        if (SameText(words[i + 1], kPassthrough))
          d.Passthrough = true;
        else
          d.HasType = BaseTypeByName(words[i + 1], d.Type) || d.HasType;
        ++i;
      }
    }
    return d;
  }

  void DefineGroup(const std::string& fileName, int number, const std::vector<std::string>& words) {
    if (words.size() < 2) {
      Refuse(fileName, number, "an AreaGroup without a name and its patterns");
      return;
    }
    TGroup* group = FindGroup(words[0]);
    if (!group) {
      groups_.push_back({UpperText(words[0]), {}, {}});
      group = &groups_.back();
    }
    group->Patterns.assign(words.begin() + 1, words.end());
  }

  void GroupDefaults(const std::string& fileName, int number, const std::vector<std::string>& words) {
    TGroup* group = words.empty() ? nullptr : FindGroup(words[0]);
    if (!group) {
      Refuse(
          fileName, number,
          words.empty() ? "AreaGroupDefaults without a group" : "group " + words[0] + " has no AreaGroup line before");
      return;
    }
    group->Defaults = ReadDefaults(words, 1);
    group->Defaults.Set = true;
  }

  TGroup* FindGroup(const std::string& name) {
    for (TGroup& g : groups_)
      if (g.Name == UpperText(name)) return &g;
    return nullptr;
  }

  // The group an echo area belongs to: the first one, in the order of the
  // AreaGroup lines, with a pattern its tag matches.
  // Every area line tries the patterns of every group before its own: the
  // bytes so compared are counted for the whole import, since many groups
  // times many areas would otherwise cost work without end.
  const TGroup* GroupOf(const std::string& fileName, int number, const std::string& tag) {
    for (const TGroup& g : groups_) {
      for (const std::string& pattern : g.Patterns) {
        matchWork_ += tag.size() + pattern.size() + 1;
        if (matchWork_ > kMaxGroupMatchWork)
          throw TImportStop{Where(fileName, number) + ": area groups take more than " +
                            std::to_string(kMaxGroupMatchWork >> 20) + " MiB of pattern matching in all"};
        if (WildMatch(tag, pattern).value_or(false)) return &g;
      }
    }
    return nullptr;
  }

  // The words of an area line after its keyword, split at blanks as the
  // tosser splits them; a word that starts with a quote runs to the
  // closing one and keeps its quotes.
  static std::vector<std::string> AreaWords(std::string_view rest) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && IsBlank(rest[i])) ++i;
      if (i == rest.size()) break;
      size_t end = i;
      if (rest[i] == '"') {
        end = rest.find('"', i + 1);
        end = end == std::string_view::npos ? rest.size() : end + 1;
      }
      while (end < rest.size() && !IsBlank(rest[end])) ++end;
      words.emplace_back(rest.substr(i, end - i));
      i = end;
    }
    return words;
  }

  // Options of an area line that take the word after them.
  static bool TakesAValue(const std::string& option) {
    static const char* const kOptions[] = {"-a",  "-b",  "-p",    "-$m",        "-lr",
                                           "-lw", "-d",  "-g",    "-dupecheck", "-dupehistory",
                                           "-$",  "-sb", "-scan", "-maxmsgs",   "-purge"};
    for (const char* o : kOptions)
      if (SameText(option, o)) return true;
    return false;
  }

  // A link's address (2:5020/1, 5020/1, .1), as area lines list them after
  // the options.
  static bool IsAddress(const std::string& word) {
    return !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.' ||
                             word.find_first_of(":/") != std::string::npos);
  }

  void Area(const std::string& fileName, int number, const std::string& keyword, const std::string& rest) {
    const std::vector<std::string> words = AreaWords(rest);
    if (words.empty()) return;
    TImportedArea area;
    area.Echotag = Unquote(words[0]);
    area.Where = Where(fileName, number);
    const bool echo = keyword == "ECHOAREA";
    // The line's own options over the group's defaults over EchoAreaDefaults.
    TBaseType type = btSquish;
    bool passthrough = false;
    if (echo) {
      if (defaults_.Set) {
        type = defaults_.Type;
        passthrough = defaults_.Passthrough;
      }
      if (const TGroup* group = GroupOf(fileName, number, area.Echotag); group && group->Defaults.Set) {
        if (group->Defaults.HasType) type = group->Defaults.Type;
        passthrough = passthrough || group->Defaults.Passthrough;
      }
    }
    std::string file;
    if (words.size() >= 2 && !words[1].starts_with('-')) file = words[1];
    if (words.size() < 2)
      Refuse(fileName, number, "no path and no passthrough");
    else if (file.empty())
      Refuse(fileName, number, "an option before the path");
    else if (!SameText(file, kPassthrough) && file.find('/') == std::string::npos)
      Refuse(fileName, number, "a path without /");
    std::string typeName;
    for (size_t i = file.empty() ? 1 : 2; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (SameText(w, "-b") && i + 1 < words.size()) {
        typeName = words[++i];
        if (SameText(typeName, kPassthrough)) Refuse(fileName, number, "passthrough is no base type after -b");
      } else if (SameText(w, "-pass")) {
        passthrough = true;
      } else if (TakesAValue(w)) {
        ++i;
      } else if (!w.starts_with('-') && !IsAddress(w)) {
        Refuse(fileName, number,
               w.starts_with(';') ? "a ; comment, but the comment character is " + std::string(1, commentChar_)
                                  : "the word " + w + " is no option");
      }
    }
    if (!typeName.empty()) {
      if (SameText(typeName, kPassthrough)) {
        passthrough = true;
      } else if (!BaseTypeByName(typeName, type)) {
        area.Skipped = "unknown base type " + typeName;
      }
    }
    if (file.empty() || SameText(file, kPassthrough)) passthrough = true;
    // Quotes are part of the tosser's path ("/abs/x" is a folder named '"'
    // under the one it runs in); a quoted path with a blank it refuses, and
    // the import takes what the quotes hold.
    if (file.starts_with('"') && file.find_first_of(" \t") != std::string::npos) {
      Refuse(fileName, number, "a quoted path with a blank");
      file = Unquote(file);
    }
    area.Type = type;
    if (area.Skipped.empty()) {
      if (keyword == "BADAREA") {
        area.Skipped = "bad area";
      } else if (keyword == "DUPEAREA") {
        area.Skipped = "dupe area";
      } else if (passthrough) {
        area.Skipped = kPassthrough;
      } else if (SetAreaPath(area, file, ctx_) && file.find('"') != std::string::npos) {
        Warn(area.Where + ": the path of " + area.Echotag + " holds quotes, which hpt keeps; it writes " + area.Path);
      }
    }
    result_.Areas.push_back(std::move(area));
  }

  TReadContext& ctx_;
  TImportResult& result_;
  std::map<std::string, std::string> vars_;  // names in capitals
  std::vector<TCondition> conditions_;
  std::vector<std::pair<dev_t, ino_t>> reading_;   // the files being read now
  std::vector<std::pair<dev_t, ino_t>> included_;  // every file read
  std::vector<TGroup> groups_;
  TDefaults defaults_;
  char commentChar_ = '#';
  int filesRead_ = 1;  // the configuration itself
  size_t bytesRead_ = 0;
  size_t variableText_ = 0;
  size_t matchWork_ = 0;
};

// ---------------------------------------------------------------------------
// crashmail

// crashmail keeps this many bytes of an area's path and writes the base
// there, dropping the rest.
constexpr size_t kCrashmailPathLength = 79;

// The line up to a ';' outside double quotes.
std::string CutCrashmailComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return std::string(line.substr(0, i));
  }
  return std::string(line);
}

void ReadCrashmail(const std::string& fileName, std::string_view text, TReadContext& ctx) {
  TImportResult& result = ctx.Result;
  // The area an UNCONFIRMED line belongs to, by its index.
  size_t last = SIZE_MAX;
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    ++number;
    const std::vector<std::string> words = Words(CutCrashmailComment(NextLine(text, at)));
    if (words.empty()) continue;
    const std::string keyword = UpperText(words[0]);
    if (keyword == "SYSOP" && words.size() >= 2) {
      result.Sysop = words[1];
    } else if (keyword == "UNCONFIRMED") {
      if (last != SIZE_MAX && result.Areas[last].Skipped.empty()) result.Areas[last].Skipped = "unconfirmed";
    } else if (keyword == "AREA" || keyword == "NETMAIL" || keyword == "LOCALAREA") {
      if (words.size() < 2) continue;
      TImportedArea area;
      area.Echotag = words[1];
      area.Where = fileName + " line " + std::to_string(number);
      const std::string type = words.size() >= 4 ? words[3] : std::string();
      const std::string upper = UpperText(area.Echotag);
      if (upper == "BAD") {
        area.Skipped = "bad area";
      } else if (upper == "DEFAULT" || upper.starts_with("DEFAULT_")) {
        area.Skipped = "template";
      } else if (type.empty()) {
        area.Skipped = kPassthrough;
      } else if (SameText(type, "JAM") || SameText(type, "MSG")) {
        area.Type = SameText(type, "JAM") ? btJam : btMSG;
        std::string path = words.size() >= 5 ? words[4] : std::string();
        if (path.size() > kCrashmailPathLength) {
          path.resize(kCrashmailPathLength);
          AddWarning(result, area.Where + ": crashmail keeps " + std::to_string(kCrashmailPathLength) +
                                 " bytes of the path of " + area.Echotag + "; Zeb watches what it keeps");
        }
        if (path.empty())
          area.Skipped = "no path";
        else
          SetAreaPath(area, path, ctx);
      } else {
        area.Skipped = "unknown base type " + type;
      }
      result.Areas.push_back(std::move(area));
      last = result.Areas.size() - 1;
    }
  }
}

// What the lines of a text say of its format: lines only fidoconfig reads,
// and lines only crashmail reads (its upper-case AREA and NETMAIL, an area
// line with an address before the type, UNCONFIRMED and EXPORT lines).
// Quotes say nothing: both formats take words with and without them.
struct TFormatMarks {
  int FidoConfig = 0;
  int Crashmail = 0;
};

bool IsAddressWord(std::string_view w) {
  const size_t colon = w.find(':'), slash = w.find('/');
  return colon != std::string_view::npos && slash != std::string_view::npos && colon > 0 && slash > colon + 1 &&
         std::isdigit(static_cast<unsigned char>(w[0])) && std::isdigit(static_cast<unsigned char>(w[colon + 1]));
}

TFormatMarks FormatMarks(std::string_view text) {
  TFormatMarks marks;
  for (size_t at = 0; at < text.size();) {
    const std::vector<std::string> words = Words(CutCrashmailComment(NextLine(text, at)));
    if (words.empty() || words[0].starts_with('#')) continue;
    const std::string& k = words[0];
    const std::string upper = UpperText(k);
    if (upper == "ECHOAREA" || upper == "NETMAILAREA" || upper == "NETAREA" || upper == "BADAREA" ||
        upper == "DUPEAREA" || upper == "ECHOAREADEFAULTS" || upper == "AREAGROUP" || upper == "AREAGROUPDEFAULTS" ||
        upper == "INCLUDE" || upper == "SET" || upper == "IF" || upper == "IFDEF" || upper == "IFNDEF" ||
        upper == "ELSEIF" || upper == "ELIF" || upper == "ENDIF" || upper == "ADDRESS" || upper == "COMMENTCHAR")
      ++marks.FidoConfig;
    else if (k == "AREA" || k == "NETMAIL" || k == "UNCONFIRMED" || k == "EXPORT" ||
             (upper == "LOCALAREA" && words.size() >= 3 && IsAddressWord(words[2])))
      ++marks.Crashmail;
  }
  return marks;
}

// An area without a tag cannot be watched (zeb.ctl would drop it on the
// next read and every later import would add it again); a tag met before,
// in any case, is refused by fidoconfig's reader (an error line) and
// passed over by crashmail, so only the first counts.
void SkipBlankAndRepeatedTags(TImportResult& result) {
  std::unordered_map<std::string, std::string> seen;  // tag in capitals -> where
  for (TImportedArea& area : result.Areas) {
    if (area.Echotag.find_first_not_of(" \t") == std::string::npos) {
      area.Skipped = "an empty echotag";
    } else if (auto [it, fresh] = seen.emplace(UpperText(area.Echotag), area.Where); !fresh) {
      area.Skipped = kDefinedTwice;
      if (result.Format == TImportFormat::FidoConfig) {
        ++result.Refused;
        AddWarning(result, area.Where + ": hpt refuses this line: " + area.Echotag + " is defined twice (first at " +
                               it->second + ")");
      }
    }
    if (!area.Skipped.empty()) area.BaseMissing = false;
  }
}

// Zeb's own identity of a base: what the area check opens, a directory
// without its trailing slash.
std::string WatchKey(TBaseType type, const std::string& path) {
  std::string id = AreaBaseId(TArea(TStr255(), type, TStr255(path))).ToString();
  while (id.size() > 2 && id.back() == '/') id.pop_back();
  return id;
}

// Short forms of the reasons, for a count of areas not watched.
std::string ShortReason(const std::string& skipped) {
  if (skipped == "bad area") return "bad";
  if (skipped == "dupe area") return "dupe";
  if (skipped.starts_with("a command in ")) return "a command";
  if (skipped.starts_with("unknown base type")) return "unknown base type";
  return skipped;
}

}  // namespace

const char* TImportResult::FormatName() const {
  return Format == TImportFormat::Crashmail ? "crashmail" : "fidoconfig";
}

int TImportResult::CountNew() const {
  int n = 0;
  for (const TImportedArea& a : Areas) n += a.Skipped.empty() ? 1 : 0;
  return n;
}

int TImportResult::CountNotCreated() const {
  int n = 0;
  for (const TImportedArea& a : Areas) n += a.Skipped.empty() && a.BaseMissing ? 1 : 0;
  return n;
}

int TImportResult::CountAlreadyWatched() const {
  int n = 0;
  for (const TImportedArea& a : Areas) n += a.Skipped == kAlreadyWatched || a.Skipped == kAlreadyThere ? 1 : 0;
  return n;
}

int TImportResult::CountNotWatched() const {
  return static_cast<int>(Areas.size()) - CountNew() - CountAlreadyWatched();
}

std::string TImportResult::NotWatchedReasons() const {
  std::vector<std::string> reasons;
  for (const TImportedArea& a : Areas) {
    if (a.Skipped.empty() || a.Skipped == kAlreadyWatched || a.Skipped == kAlreadyThere) continue;
    std::string reason = ShortReason(a.Skipped);
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.push_back(std::move(reason));
  }
  std::string text;
  for (size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) text += i + 1 == reasons.size() ? " or " : ", ";
    text += reasons[i];
  }
  return text;
}

namespace {

// One reading of a configuration already read whole, in the format given.
void ReadAs(TImportFormat format, const std::string& fileName, const TConfigFile& file, TReadContext& ctx) {
  ctx.Result.Format = format;
  if (format == TImportFormat::Crashmail) {
    ReadCrashmail(fileName, file.Text, ctx);
  } else {
    TFidoConfigReader reader(ctx, AbsolutePath(fileName, CurrentDir()));
    reader.ReadMain(fileName, file);
    reader.Finish();
  }
  SkipBlankAndRepeatedTags(ctx.Result);
}

void ReadAreaConfigInto(const std::string& fileName, const std::string& tosserDir, TImportResult& result) {
  TConfigFile file;
  const std::string error = ReadConfigFile(fileName, file);
  if (!error.empty()) throw TImportStop{"cannot read " + fileName + ": " + error};
  const std::string cwd = CurrentDir();
  const std::string baseDir = tosserDir.empty() ? cwd : AbsolutePath(tosserDir, cwd);
  const TFormatMarks marks = FormatMarks(file.Text);
  if (marks.FidoConfig > 0 && marks.Crashmail == 0) {
    TReadContext ctx{result, baseDir};
    ReadAs(TImportFormat::FidoConfig, fileName, file, ctx);
    return;
  }
  if (marks.Crashmail > 0 && marks.FidoConfig == 0) {
    TReadContext ctx{result, baseDir};
    ReadAs(TImportFormat::Crashmail, fileName, file, ctx);
    return;
  }
  // Both or neither: each reading on its own, and the one that finds areas
  // to watch (then: any areas) wins; fidoconfig when they find as many.
  TImportResult crash;
  TReadContext crashCtx{crash, baseDir};
  ReadAs(TImportFormat::Crashmail, fileName, file, crashCtx);
  std::optional<TImportStop> fidoStop;
  TReadContext fidoCtx{result, baseDir};
  try {
    ReadAs(TImportFormat::FidoConfig, fileName, file, fidoCtx);
  } catch (const TImportStop& stop) {
    fidoStop = stop;
  }
  const auto score = [](const TImportResult& r) { return std::make_pair(r.CountNew(), r.Areas.size()); };
  if (fidoStop ? !crash.Areas.empty() : score(crash) > score(result)) {
    result = std::move(crash);
    return;
  }
  if (fidoStop) throw *fidoStop;
}

}  // namespace

TImportResult ReadAreaConfig(const std::string& fileName, const std::string& tosserDir) {
  TImportResult result;
  try {
    ReadAreaConfigInto(fileName, tosserDir, result);
    if (result.WarningsDropped > 0)
      result.Warnings.push_back(std::to_string(result.WarningsDropped) + " more warnings not shown");
  } catch (const TImportStop& stop) {
    result.Ok = false;
    result.Error = stop.Error;
  } catch (const std::bad_alloc&) {
    result.Ok = false;
    result.Error = "cannot read " + fileName + ": out of memory";
  } catch (const std::exception& e) {
    result.Ok = false;
    result.Error = "cannot read " + fileName + ": " + e.what();
  }
  if (!result.Ok) {
    // Whatever was gathered goes, and with it the memory it held.
    std::vector<TImportedArea>().swap(result.Areas);
    std::vector<std::string>().swap(result.Warnings);
    result.Sysop.clear();
  }
  return result;
}

std::string DefaultFidoConfig() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("FIDOCONFIG"); env && *env) candidates.push_back(env);
  candidates.push_back("/etc/fido/config");
  candidates.push_back("/usr/local/etc/fido/config");
  for (const std::string& name : candidates) {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return name;
  }
  return std::string();
}

void MarkWatchedAreas(TImportResult& result) {
  std::unordered_set<std::string> watched;
  for (int i = 0; i < Areas.Count(); ++i) watched.insert(WatchKey(Areas.At(i).BaseType, Areas.At(i).Path.ToString()));
  // Blocks of zeb.ctl kept for a bad line: their areas come back once the
  // line is mended, so one imported again now would then be there twice.
  // Their Type line may be the bad one, so a path counts in any type.
  std::unordered_set<std::string> keptTags, keptBases;
  for (const std::vector<std::string>& block : KeptConfigBlocks()) {
    for (const std::string& line : block) {
      const std::string text = Trim(line);
      size_t end = 0;
      while (end < text.size() && !IsBlank(text[end])) ++end;
      const std::string keyword = UpperText(text.substr(0, end));
      const std::string value = Trim(std::string_view(text).substr(end));
      if (value.empty()) continue;
      if (keyword == "AREA") {
        keptTags.insert(UpperText(value));
      } else if (keyword == "PATH") {
        for (const TBaseFormat& format : BaseFormats()) keptBases.insert(WatchKey(BaseTypeOf(format), value));
      }
    }
  }
  for (TImportedArea& area : result.Areas) {
    if (!area.Skipped.empty()) continue;
    const std::string key = WatchKey(area.Type, area.Path);
    if (keptTags.contains(UpperText(area.Echotag)) || keptBases.contains(key)) {
      area.Skipped = kAlreadyThere;
      area.BaseMissing = false;
    } else if (!watched.insert(key).second) {
      area.Skipped = kAlreadyWatched;
      area.BaseMissing = false;
    }
  }
}

int AddImportedAreas(const TImportResult& result) {
  int added = 0;
  for (const TImportedArea& area : result.Areas) {
    if (!area.Skipped.empty()) continue;
    const TStr255 tag(area.Echotag);
    Areas.Append(tag, std::make_unique<TArea>(tag, area.Type, TStr255(area.Path)));
    ++added;
  }
  if (!result.Sysop.empty() && FitsConfigLine(result.Sysop))
    Core().Settings.Change([&result](TSettings& s) {
      if (s.User.Name.Empty()) s.User.Name = TStr255(result.Sysop);
    });
  return added;
}
