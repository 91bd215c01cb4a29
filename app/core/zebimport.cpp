// zebimport: the area importer for fidoconfig and crashmail configurations.
#include "core/zebimport.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <unordered_set>

namespace {

constexpr char kPassthrough[] = "passthrough";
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
bool WildMatch(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Upper(pattern[p]) == Upper(text[t]))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Regular files only: a device or a pipe named as a configuration would
// never end.
bool ReadWholeFile(const std::string& name, std::string& text) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  text.assign(static_cast<size_t>(st.st_size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return false;
  text.resize(static_cast<size_t>(in.gcount()));
  return true;
}

// The file's lines without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// The file Zeb watches for a base the tosser names without an extension:
// an existing one as the disk has it, else the lower-case name.
std::string BaseFile(const std::string& base, const char* extension) {
  const std::string name = base + "." + extension;
  const TStr255 found = ResolveFileName(TStr255(name));
  return found.ToString();
}

// zeb.ctl ends a line at CR or LF and its text at Ctrl-Z; a value holding
// one would cut its own line and turn the rest into lines of their own (a
// command keyword among them) or hide every area after it.
bool FitsConfigLine(std::string_view value) { return value.find_first_of("\r\n\x1a") == std::string_view::npos; }

// Fills Path from the tosser's base name; false when zeb.ctl cannot hold it.
bool SetAreaPath(TImportedArea& area, const std::string& base) {
  switch (area.Type) {
    case btSquish:
      area.Path = BaseFile(base, "sqd");
      break;
    case btJam:
      area.Path = BaseFile(base, "jhr");
      break;
    case btMSG:
      area.Path = base;
      break;
  }
  // zeb.ctl keeps 255 bytes of a line, "Path " or "Area " among them.
  constexpr size_t kMaxValue = TStr255::kMaxLength - 5;
  if (area.Path.size() > kMaxValue || area.Echotag.size() > kMaxValue) {
    area.Skipped = "too long for zeb.ctl";
    return false;
  }
  if (!FitsConfigLine(area.Path) || !FitsConfigLine(area.Echotag)) {
    area.Skipped = "a line end in its tag or path";
    return false;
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

// ---------------------------------------------------------------------------
// fidoconfig

class TFidoConfigReader {
 public:
  explicit TFidoConfigReader(TImportResult& result) : result_(result) {
    vars_["OS"] = "UNIX";
    vars_["MODULE"] = "hpt";
  }

  void ReadFile(const std::string& fileName) {
    if (!result_.Ok) return;
    struct stat st;
    const bool known = ::stat(fileName.c_str(), &st) == 0;
    const std::pair<dev_t, ino_t> id = known ? std::make_pair(st.st_dev, st.st_ino) : std::make_pair(dev_t{}, ino_t{});
    if (known) {
      for (const auto& open : reading_) {
        if (open == id) {
          result_.Warnings.push_back(fileName + " is already being read; include skipped");
          return;
        }
      }
    }
    std::string text;
    if (!known || !ReadWholeFile(fileName, text)) {
      result_.Ok = false;
      result_.Error = "cannot read " + fileName;
      return;
    }
    reading_.push_back(id);
    const std::vector<std::string> lines = Lines(text);
    for (size_t i = 0; i < lines.size() && result_.Ok; ++i) {
      const size_t first = i;
      std::string line = lines[i];
      // A blank and a backslash at the end join the next line.
      while (line.size() >= 2 && line.back() == '\\' && IsBlank(line[line.size() - 2]) && i + 1 < lines.size()) {
        line.pop_back();
        line += Trim(lines[++i]);
      }
      Line(fileName, static_cast<int>(first + 1), line);
    }
    reading_.pop_back();
  }

  void Finish() {
    if (!conditions_.empty()) result_.Warnings.push_back("an if without its endif");
  }

 private:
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

  std::string StripComment(const std::string& line) const {
    if (line.empty() || line[0] == commentChar_) return std::string();
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == commentChar_ && IsBlank(line[i - 1]) && (i + 1 == line.size() || IsBlank(line[i + 1])))
        return Trim(std::string_view(line).substr(0, i));
    }
    return line;
  }

  std::string Variable(const std::string& name) const {
    auto it = vars_.find(UpperText(name));
    if (it != vars_.end()) return it->second;
    if (const char* env = std::getenv(name.c_str())) return env;
    return std::string();
  }

  bool Defined(const std::string& name) const {
    return vars_.count(UpperText(name)) != 0 || std::getenv(name.c_str()) != nullptr;
  }

  std::string Substitute(const std::string& line) const {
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
      out += Variable(line.substr(open + 1, close - open - 1));
      i = close + 1;
      if (out.size() > kMaxLineLength) break;
    }
    if (out.size() > kMaxLineLength) out.resize(kMaxLineLength);
    return out;
  }

  bool Condition(std::string expr) const {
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
    bool value = op < 2 ? SameText(left, right) : WildMatch(left, right);
    if (op == 1 || op == 3) value = !value;
    return value != negate;
  }

  // if, ifdef, ifndef, elseif, else, endif; false for any other keyword.
  bool Conditional(const std::string& keyword, const std::string& rest, bool unusable) {
    if (keyword == "IF" || keyword == "IFDEF" || keyword == "IFNDEF") {
      const bool outer = Active();
      bool value = false;
      if (outer && !unusable) {
        if (keyword == "IF")
          value = Condition(rest);
        else
          value = Defined(Trim(rest)) == (keyword == "IFDEF");
      }
      conditions_.push_back({outer, value, value});
    } else if (keyword == "ELSEIF") {
      if (conditions_.empty()) return true;
      TCondition& c = conditions_.back();
      c.Active = c.Outer && !c.Taken && !unusable && Condition(rest);
      c.Taken = c.Taken || c.Active;
    } else if (keyword == "ELSE") {
      if (conditions_.empty()) return true;
      TCondition& c = conditions_.back();
      c.Active = c.Outer && !c.Taken;
      c.Taken = true;
    } else if (keyword == "ENDIF") {
      if (!conditions_.empty()) conditions_.pop_back();
    } else {
      return false;
    }
    return true;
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
    const std::string rest = command ? std::string() : Substitute(Trim(line.substr(end)));
    if (Conditional(keyword, rest, command)) {
      // A condition that cannot be evaluated is false.
      if (command && (conditions_.empty() || conditions_.back().Outer)) Warn(fileName, number);
      return;
    }
    if (!Active()) return;
    if (command || rest.find('`') != std::string::npos) {
      const std::vector<std::string> words = Words(line);
      if (IsAreaKeyword(keyword) && words.size() >= 2) {
        TImportedArea area;
        area.Echotag = words[1];
        area.Skipped = "a command in " + fileName + " line " + std::to_string(number);
        result_.Areas.push_back(area);
      } else {
        Warn(fileName, number);
      }
      return;
    }

    if (keyword == "SET") {
      const size_t eq = rest.find('=');
      if (eq == std::string::npos) {
        result_.Warnings.push_back(fileName + " line " + std::to_string(number) + ": set without a value");
        return;
      }
      vars_[UpperText(Trim(rest.substr(0, eq)))] = Unquote(Trim(rest.substr(eq + 1)));
    } else if (keyword == "INCLUDE") {
      ReadFile(Unquote(rest));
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

  void Warn(const std::string& fileName, int number) {
    result_.Warnings.push_back("a command in " + fileName + " line " + std::to_string(number) + "; line skipped");
  }

  // Every defaults line replaces the one before; "off" leaves none but the
  // library's own (*.MSG, as for a line without -b).
  void ReadDefaults(const std::vector<std::string>& words) {
    defaults_ = TDefaults();
    defaults_.Set = true;
    for (size_t i = 0; i < words.size(); ++i) {
      if (SameText(words[i], kPassthrough)) defaults_.Passthrough = true;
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
    for (size_t i = 2; i < words.size(); ++i) {
      if (SameText(words[i], "-b") && i + 1 < words.size()) typeName = words[++i];
    }
    if (!typeName.empty()) {
      if (SameText(typeName, kPassthrough)) {
        passthrough = true;
      } else if (!BaseTypeByName(typeName, type)) {
        area.Skipped = "unknown base type " + typeName;
      }
    }
    const std::string file = words.size() >= 2 && words[1][0] != '-' ? words[1] : std::string();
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
};

// ---------------------------------------------------------------------------
// crashmail

// The line up to a ';' outside double quotes.
std::string CutCrashmailComment(const std::string& line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return line.substr(0, i);
  }
  return line;
}

void ReadCrashmail(const std::vector<std::string>& lines, TImportResult& result) {
  // The area an UNCONFIRMED line belongs to.
  TImportedArea* last = nullptr;
  for (const std::string& raw : lines) {
    const std::vector<std::string> words = Words(CutCrashmailComment(raw));
    if (words.empty()) continue;
    const std::string keyword = UpperText(words[0]);
    if (keyword == "SYSOP" && words.size() >= 2) {
      result.Sysop = words[1];
    } else if (keyword == "UNCONFIRMED") {
      if (last && last->Skipped.empty()) last->Skipped = "unconfirmed";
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
      last = &result.Areas.back();
    }
  }
}

// crashmail quotes its tags ("AREA "TAG" ..."); fidoconfig has keywords
// of its own. The first line that tells decides; fidoconfig otherwise.
TImportFormat FormatOf(const std::vector<std::string>& lines) {
  for (const std::string& raw : lines) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t end = 0;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    const std::string keyword = UpperText(line.substr(0, end));
    const std::string rest = Trim(line.substr(end));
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

// Zeb's own identity of a base: what the area check opens, a directory
// without its trailing slash.
std::string WatchKey(TBaseType type, const std::string& path) {
  std::string id = AreaBaseId(TArea(TStr255(), type, TStr255(path))).ToString();
  while (id.size() > 2 && id.back() == '/') id.pop_back();
  return id;
}

}  // namespace

int TImportResult::CountNew() const {
  int n = 0;
  for (const TImportedArea& a : Areas) n += a.Skipped.empty() ? 1 : 0;
  return n;
}

int TImportResult::CountAlreadyWatched() const {
  int n = 0;
  for (const TImportedArea& a : Areas) n += a.Skipped == "already watched" ? 1 : 0;
  return n;
}

TImportResult ReadAreaConfig(const std::string& fileName) {
  TImportResult result;
  std::string text;
  if (!ReadWholeFile(fileName, text)) {
    result.Ok = false;
    result.Error = "cannot read " + fileName;
    return result;
  }
  const std::vector<std::string> lines = Lines(text);
  result.Format = FormatOf(lines);
  if (result.Format == TImportFormat::Crashmail) {
    ReadCrashmail(lines, result);
  } else {
    TFidoConfigReader reader(result);
    reader.ReadFile(fileName);
    reader.Finish();
  }
  if (!result.Ok) result.Areas.clear();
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
    if (area.Skipped.empty() && !watched.insert(WatchKey(area.Type, area.Path)).second)
      area.Skipped = "already watched";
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
