// zebimport: the area importer for fidoconfig and crashmail configurations.
#include "core/zebimport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace {

constexpr char kPassthrough[] = "passthrough";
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

// '*' any run of characters, '?' one character; letters in any case.
// The pattern runs as a set of states (state i: its first i bytes have
// matched), all of them moved at once for each byte of the text, so a
// match costs one pass over the text whatever the pattern; none when the
// pattern is longer than kMaxPatternLength.
std::optional<bool> WildMatch(std::string_view text, std::string_view pattern) {
  std::string p;
  for (char c : pattern)
    if (c != '*' || p.empty() || p.back() != '*') p += Upper(c);
  if (p.size() > kMaxPatternLength) return std::nullopt;
  using TStates = std::bitset<kMaxPatternLength + 1>;
  TStates stars, any;
  // The states a byte moves on, for each byte the pattern names.
  std::vector<TStates> bytes;
  int16_t slot[256];
  std::fill(std::begin(slot), std::end(slot), int16_t{-1});
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '*') {
      stars.set(i);
    } else if (p[i] == '?') {
      any.set(i);
    } else {
      int16_t& s = slot[static_cast<unsigned char>(p[i])];
      if (s < 0) {
        s = static_cast<int16_t>(bytes.size());
        bytes.emplace_back();
      }
      bytes[static_cast<size_t>(s)].set(i);
    }
  }
  TStates states;
  states.set(0);
  states |= (states & stars) << 1;
  for (char c : text) {
    TStates moves = any;
    if (const int16_t s = slot[static_cast<unsigned char>(Upper(c))]; s >= 0) moves |= bytes[static_cast<size_t>(s)];
    states = ((states & moves) << 1) | (states & stars);
    // Stars never follow each other, so one step reaches past any star.
    states |= (states & stars) << 1;
    if (states.none()) return false;
  }
  return states.test(p.size());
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

// path made absolute against the current directory (links not resolved,
// "./" parts dropped), as the tosser running there opens it.
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string rest = path;
  while (rest.starts_with("./")) {
    rest.erase(0, 2);
    while (rest.starts_with("/")) rest.erase(0, 1);
  }
  for (size_t at; (at = rest.find("/./")) != std::string::npos;) rest.erase(at, 2);
  if (rest == ".") rest.clear();
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  std::string full = cwd;
  if (full.back() != '/') full += '/';
  return full + rest;
}

// The file Zeb watches for a base the tosser names without an extension:
// an existing one as the disk has it, else the lower-case name.
std::string BaseFile(const std::string& base, const char* extension) {
  const std::string name = base + "." + extension;
  const TStr255 found = ResolveFileName(TStr255(name));
  return found.ToString();
}

bool IsKind(const std::string& path, mode_t kind) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// zeb.ctl ends a line at CR or LF and its text at Ctrl-Z; a value holding
// one would cut its own line and turn the rest into lines of their own (a
// command keyword among them) or hide every area after it.
bool FitsConfigLine(std::string_view value) { return value.find_first_of("\r\n\x1a") == std::string_view::npos; }

// Fills Path from the tosser's base name; false when zeb.ctl cannot hold it.
bool SetAreaPath(TImportedArea& area, const std::string& base) {
  // zeb.ctl keeps 255 bytes of a line, "Path " or "Area " among them.
  constexpr size_t kMaxValue = TStr255::kMaxLength - 5;
  std::string full = AbsolutePath(base);
  if (area.Type == btMSG && !full.ends_with('/')) full += '/';
  const size_t extension = area.Type == btMSG ? 0 : 4;
  if (full.size() + extension > kMaxValue || area.Echotag.size() > kMaxValue) {
    area.Skipped = "too long for zeb.ctl";
    return false;
  }
  if (!FitsConfigLine(full) || !FitsConfigLine(area.Echotag)) {
    area.Skipped = "a line end in its tag or path";
    return false;
  }
  switch (area.Type) {
    case btSquish:
      area.Path = BaseFile(full, "sqd");
      area.BaseMissing = !IsKind(area.Path, S_IFREG);
      break;
    case btJam:
      area.Path = BaseFile(full, "jhr");
      area.BaseMissing = !IsKind(area.Path, S_IFREG);
      break;
    case btMSG:
      // With its trailing "/", a folder named like a message file (rel.msg,
      // NETMAIL.MSG) is never read as one.
      area.Path = full;
      area.BaseMissing = !IsKind(area.Path, S_IFDIR);
      break;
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

void AddWarning(TImportResult& result, size_t& dropped, std::string text) {
  if (result.Warnings.size() < kMaxImportWarnings)
    result.Warnings.push_back(std::move(text));
  else
    ++dropped;
}

// ---------------------------------------------------------------------------
// fidoconfig

class TFidoConfigReader {
 public:
  explicit TFidoConfigReader(TImportResult& result) : result_(result) {
    vars_["OS"] = "UNIX";
    vars_["MODULE"] = "hpt";
  }

  // Reads the configuration itself, already read whole.
  void ReadMain(const std::string& fileName, const TConfigFile& file) {
    bytesRead_ = file.Text.size();
    ReadText(fileName, file);
  }

  void Finish() {
    if (!conditions_.empty()) Warn("an if without its endif");
    if (dropped_ > 0) result_.Warnings.push_back(std::to_string(dropped_) + " more warnings not shown");
  }

 private:
  // Reads the lines of a file already read whole.
  void ReadText(const std::string& fileName, const TConfigFile& file) {
    reading_.emplace_back(file.Device, file.Inode);
    const std::string_view text = file.Text;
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

  struct TDefaults {
    bool Set = false;  // an EchoAreaDefaults line was read
    bool Passthrough = false;
    TBaseType Type = btMSG;
  };

  bool Active() const { return conditions_.empty() || conditions_.back().Active; }

  void Warn(std::string text) { AddWarning(result_, dropped_, std::move(text)); }

  static std::string Where(const std::string& fileName, int number) {
    return fileName + " line " + std::to_string(number);
  }

  // An include, counted against the import's totals; one nested too deep
  // or already being read is passed over with a warning.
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
    const std::string error = ReadConfigFile(name, file);
    if (!error.empty()) throw TImportStop{"cannot read " + name + ": " + error};
    // Counted before the loop check: a large file including itself on
    // every line is read once per line.
    bytesRead_ += file.Text.size();
    if (bytesRead_ > kMaxImportTotalBytes)
      throw TImportStop{"cannot read " + name + ": more than " + std::to_string(kMaxImportTotalBytes >> 20) +
                        " MiB of configuration in all"};
    for (const auto& open : reading_) {
      if (open == std::make_pair(file.Device, file.Inode)) {
        Warn(name + " is already being read; include skipped");
        return;
      }
    }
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
    const std::string left = Unquote(Trim(expr.substr(0, at)));
    const std::string right = Unquote(Trim(expr.substr(at + 2)));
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
    return k == "IF" || k == "IFDEF" || k == "IFNDEF" || k == "ELSEIF" || k == "ELSE" || k == "ENDIF";
  }

  // if, ifdef, ifndef, elseif, else, endif. The argument's variables are
  // replaced only when its value is wanted: lines of a branch not taken
  // cost nothing. A command makes the condition false.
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
    } else if (keyword == "ELSEIF") {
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

  void Line(const std::string& fileName, int number, const std::string& raw) {
    const std::string line = StripComment(Trim(raw));
    if (line.empty()) return;
    size_t end = 0;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string keyword = UpperText(line.substr(0, end));
    // A command in backticks would be run by the fidoconfig library; an
    // import never runs one. Its line is passed over.
    const bool command = line.find('`') != std::string::npos;
    if (IsConditional(keyword)) {
      Conditional(fileName, number, keyword, Trim(std::string_view(line).substr(end)), command);
      if (command && (conditions_.empty() || conditions_.back().Outer)) WarnCommand(fileName, number);
      return;
    }
    if (!Active()) return;
    const std::string rest = command ? std::string() : Substitute(fileName, number, Trim(line.substr(end)));
    if (command || rest.find('`') != std::string::npos) {
      const std::vector<std::string> words = Words(line);
      if (IsAreaKeyword(keyword) && words.size() >= 2) {
        TImportedArea area;
        area.Echotag = words[1];
        area.Skipped = "a command in " + Where(fileName, number);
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
      vars_[UpperText(Trim(rest.substr(0, eq)))] = Unquote(Trim(rest.substr(eq + 1)));
    } else if (keyword == "INCLUDE") {
      Include(fileName, number, Unquote(rest));
    } else if (keyword == "COMMENTCHAR") {
      const std::string c = Unquote(rest);
      if (!c.empty()) commentChar_ = c[0];
    } else if (keyword == "SYSOP") {
      result_.Sysop = Unquote(rest);
    } else if (keyword == "ECHOAREADEFAULTS") {
      ReadDefaults(Words(rest));
    } else if (IsAreaKeyword(keyword)) {
      Area(keyword, Words(rest));
    }
  }

  void WarnCommand(const std::string& fileName, int number) {
    Warn("a command in " + Where(fileName, number) + "; line skipped");
  }

  // Every defaults line replaces the one before; "off" leaves none but the
  // library's own (*.MSG, as for a line without -b).
  void ReadDefaults(const std::vector<std::string>& words) {
    defaults_ = TDefaults();
    defaults_.Set = true;
    for (size_t i = 0; i < words.size(); ++i) {
      if (SameText(words[i], kPassthrough) || SameText(words[i], "-pass")) defaults_.Passthrough = true;
      if (SameText(words[i], "-b") && i + 1 < words.size()) {
        if (SameText(words[i + 1], kPassthrough))
          defaults_.Passthrough = true;
        else
          BaseTypeByName(words[i + 1], defaults_.Type);
        ++i;
      }
    }
  }

  void Area(const std::string& keyword, const std::vector<std::string>& words) {
    if (words.empty()) return;
    TImportedArea area;
    area.Echotag = words[0];
    const bool echo = keyword == "ECHOAREA";
    TBaseType type = echo && defaults_.Set ? defaults_.Type : btSquish;
    bool passthrough = echo && defaults_.Passthrough;
    std::string typeName;
    for (size_t i = 1; i < words.size(); ++i) {
      if (SameText(words[i], "-b") && i + 1 < words.size())
        typeName = words[++i];
      else if (SameText(words[i], "-pass"))
        passthrough = true;
    }
    if (!typeName.empty()) {
      if (SameText(typeName, kPassthrough)) {
        passthrough = true;
      } else if (!BaseTypeByName(typeName, type)) {
        area.Skipped = "unknown base type " + typeName;
      }
    }
    const std::string file = words.size() >= 2 && !words[1].starts_with('-') ? words[1] : std::string();
    if (file.empty() || SameText(file, kPassthrough)) passthrough = true;
    area.Type = type;
    if (area.Skipped.empty()) {
      if (keyword == "BADAREA")
        area.Skipped = "bad area";
      else if (keyword == "DUPEAREA")
        area.Skipped = "dupe area";
      else if (passthrough)
        area.Skipped = kPassthrough;
      else
        SetAreaPath(area, file);
    }
    result_.Areas.push_back(std::move(area));
  }

  TImportResult& result_;
  std::map<std::string, std::string> vars_;  // names in capitals
  std::vector<TCondition> conditions_;
  std::vector<std::pair<dev_t, ino_t>> reading_;
  TDefaults defaults_;
  char commentChar_ = '#';
  int filesRead_ = 1;  // the configuration itself
  size_t bytesRead_ = 0;
  size_t variableText_ = 0;
  size_t dropped_ = 0;  // warnings past kMaxImportWarnings
};

// ---------------------------------------------------------------------------
// crashmail

// The line up to a ';' outside double quotes.
std::string CutCrashmailComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return std::string(line.substr(0, i));
  }
  return std::string(line);
}

void ReadCrashmail(std::string_view text, TImportResult& result) {
  // The area an UNCONFIRMED line belongs to, by its index.
  size_t last = SIZE_MAX;
  for (size_t at = 0; at < text.size();) {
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
        if (words.size() < 5 || words[4].empty())
          area.Skipped = "no path";
        else
          SetAreaPath(area, words[4]);
      } else {
        area.Skipped = "unknown base type " + type;
      }
      result.Areas.push_back(std::move(area));
      last = result.Areas.size() - 1;
    }
  }
}

// crashmail quotes its tags ("AREA "TAG" ..."); fidoconfig has keywords
// of its own. The first line that tells decides; fidoconfig otherwise.
TImportFormat FormatOf(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const std::string line = Trim(NextLine(text, at));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t end = 0;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string keyword = UpperText(line.substr(0, end));
    const std::string rest = Trim(std::string_view(line).substr(end));
    const bool quoted = !rest.empty() && rest[0] == '"';
    if ((keyword == "AREA" || keyword == "NETMAIL" || keyword == "LOCALAREA" || keyword == "SYSOP") && quoted)
      return TImportFormat::Crashmail;
    if (keyword == "ECHOAREA" || keyword == "NETMAILAREA" || keyword == "NETAREA" || keyword == "LOCALAREA" ||
        keyword == "BADAREA" || keyword == "DUPEAREA" || keyword == "ECHOAREADEFAULTS" || keyword == "INCLUDE" ||
        keyword == "SET" || keyword == "IF" || keyword == "IFDEF" || keyword == "IFNDEF" || keyword == "ADDRESS")
      return TImportFormat::FidoConfig;
  }
  return TImportFormat::FidoConfig;
}

// An area without a tag cannot be watched (zeb.ctl would drop it on the
// next read and every later import would add it again); a tag met before,
// in any case, is refused by the tosser's reader, so only the first counts.
void SkipBlankAndRepeatedTags(TImportResult& result) {
  std::unordered_set<std::string> seen;
  for (TImportedArea& area : result.Areas) {
    if (area.Echotag.find_first_not_of(" \t") == std::string::npos) {
      area.Skipped = "an empty echotag";
    } else if (!seen.insert(UpperText(area.Echotag)).second) {
      area.Skipped = kDefinedTwice;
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
  for (const TImportedArea& a : Areas) n += a.Skipped == "already watched" ? 1 : 0;
  return n;
}

int TImportResult::CountNotWatched() const {
  return static_cast<int>(Areas.size()) - CountNew() - CountAlreadyWatched();
}

std::string TImportResult::NotWatchedReasons() const {
  std::vector<std::string> reasons;
  for (const TImportedArea& a : Areas) {
    if (a.Skipped.empty() || a.Skipped == "already watched") continue;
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

TImportResult ReadAreaConfig(const std::string& fileName) {
  TImportResult result;
  try {
    TConfigFile file;
    const std::string error = ReadConfigFile(fileName, file);
    if (!error.empty()) throw TImportStop{"cannot read " + fileName + ": " + error};
    result.Format = FormatOf(file.Text);
    if (result.Format == TImportFormat::Crashmail) {
      ReadCrashmail(file.Text, result);
    } else {
      TFidoConfigReader reader(result);
      reader.ReadMain(fileName, file);
      reader.Finish();
    }
    SkipBlankAndRepeatedTags(result);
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
  for (TImportedArea& area : result.Areas) {
    if (area.Skipped.empty() && !watched.insert(WatchKey(area.Type, area.Path)).second) {
      area.Skipped = "already watched";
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
  if (LastReadUser.Name.Empty() && !result.Sysop.empty() && FitsConfigLine(result.Sysop))
    LastReadUser.Name = TStr255(result.Sysop);
  return added;
}
