// zeb.ctl's keywords, each as the table gives it: every setting survives a
// save and a read at its edge values, the reset of the process state
// forgets every one, and the fuzzer's dictionary knows every keyword and
// value word. A keyword added to the table is in these tests at once.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/zebcommon.h"
#include "core/zebconfig.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

const char kArea[] = "Area A\r\nPath /a.sqd\r\nType Squish\r\n\r\n";

// One value of a keyword, and the lines a save should write for it; bad:
// the line is one Zeb cannot use (a box, the line kept as written).
struct TEdge {
  std::vector<std::string> Values;  // one line each
  std::string Written;              // the keyword's lines in the saved file
  bool Bad = false;
};

std::string Lines(const std::string& name, const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values) text += name + " " + v + "\r\n";
  return text;
}

// The longest value a line holds after the keyword and one blank.
std::string LongestValue(const std::string& name, char fill) {
  return std::string(static_cast<size_t>(kMaxConfigLine) - name.size() - 1, fill);
}

// The edge values of a keyword by its kind: 0, 1, the default, the least
// and the greatest, values the Options dialog has no place for, every word
// in another case, empty and full-length texts.
std::vector<TEdge> EdgesOf(const TKeywordInfo& k) {
  std::vector<TEdge> edges;
  auto written = [&k](const std::string& value) {
    return k.Always || value != k.Default ? k.Name + " " + value + "\r\n" : std::string();
  };
  switch (k.Kind) {
    case TKeywordKind::Number: {
      auto number = [&](long long value) {
        const long long taken = value < k.Minimum ? k.Minimum : value;
        edges.push_back({{std::to_string(value)}, written(std::to_string(taken))});
      };
      for (long long v : {0LL, 1LL, static_cast<long long>(k.Minimum), k.Minimum + 1LL, 86401LL, 99999LL,
                          static_cast<long long>(INT32_MAX), -5LL, static_cast<long long>(INT32_MIN)})
        number(v);
      edges.push_back({{k.Default}, written(k.Default)});
      // No number at all, or one beyond 32 bits, is the default.
      for (const char* unreadable : {"", "abc", "12abc", "2147483648", "$7FFFFFFF"})
        edges.push_back({{unreadable}, written(k.Default)});
      break;
    }
    case TKeywordKind::Choice:
      for (const std::string& word : k.Words) {
        std::string lower;
        for (char c : word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        edges.push_back({{word}, written(word)});
        edges.push_back({{lower}, written(word)});
      }
      edges.push_back({{"maybe"}, k.Name + " maybe\r\n", true});
      edges.push_back({{""}, k.Name + " \r\n", true});
      break;
    case TKeywordKind::Text:
      if (k.Checked) {
        for (const std::string& word : k.Words) edges.push_back({{word}, written(word)});
        edges.push_back({{"no such value"}, k.Name + " no such value\r\n", true});
        break;
      }
      for (const std::string& v : {std::string("x"), std::string("sh -c 'echo \"$HOME\" \\\\ `id`; exit 1' ;|&"),
                                   std::string("a\tb  c"), LongestValue(k.Name, 'z')})
        edges.push_back({{v}, written(v)});
      edges.push_back({{""}, ""});
      break;
    case TKeywordKind::List:
      edges.push_back({{"One"}, Lines(k.Name, {"One"})});
      edges.push_back({{"One", "Two", "One"}, Lines(k.Name, {"One", "Two", "One"})});
      edges.push_back({{LongestValue(k.Name, 'q')}, Lines(k.Name, {LongestValue(k.Name, 'q')})});
      edges.push_back({{""}, ""});
      break;
    case TKeywordKind::Area:
      break;
  }
  return edges;
}

// The lines of text that begin with the keyword and a blank.
std::string LinesOf(const std::string& text, const std::string& name) {
  std::string lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    if (line.rfind(name + " ", 0) == 0) lines += line + "\r\n";
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

class ConfigKeywordTest : public TCoreFolderTest {
 protected:
  ConfigKeywordTest() : TCoreFolderTest(&screen_) {}
  TRecordingScreen screen_;
};

TEST_F(ConfigKeywordTest, EverySettingSurvivesASaveAndAReadAtItsEdgeValues) {
  int settings = 0;
  for (const TKeywordInfo& k : ConfigKeywords()) {
    if (k.Kind == TKeywordKind::Area) continue;
    ++settings;
    for (const TEdge& edge : EdgesOf(k)) {
      const std::string what = k.Name + " " + (edge.Values.empty() ? "" : edge.Values[0]);
      SCOPED_TRACE(what);
      ResetCommonState();
      screen_.Boxes.clear();
      const std::string file = Lines(k.Name, edge.Values) + kArea;
      WriteFileBytes(kConfigFileName, file);
      ReadConfig();
      EXPECT_EQ(screen_.Boxes.size(), edge.Bad ? 1U : 0U);
      const std::string read = SettingsText(Core().Settings.Get());
      // Written to a new file: the one read would be merged with.
      ASSERT_TRUE(WriteConfig("saved.ctl").Saved);
      const std::string saved = ReadFileBytes("saved.ctl");
      EXPECT_EQ(LinesOf(saved, k.Name), edge.Written);
      EXPECT_NE(saved.find(kArea), std::string::npos) << saved;

      ResetCommonState();
      screen_.Boxes.clear();
      ReadConfig("saved.ctl");
      EXPECT_EQ(screen_.Boxes.size(), edge.Bad ? 1U : 0U);
      EXPECT_EQ(SettingsText(Core().Settings.Get()), read);
      ::unlink("again.ctl");
      ASSERT_TRUE(WriteConfig("again.ctl").Saved);
      EXPECT_EQ(ReadFileBytes("again.ctl"), saved);
      ::unlink("saved.ctl");
      ::unlink("again.ctl");
    }
  }
  EXPECT_GE(settings, 13);
}

// Each setting at a value other than its default, all in one file.
std::string EverySettingChanged() {
  std::string text;
  for (const TKeywordInfo& k : ConfigKeywords()) {
    switch (k.Kind) {
      case TKeywordKind::Number:
        text += k.Name + " " + std::to_string(std::stoll(k.Default) + 7) + "\r\n";
        break;
      case TKeywordKind::Choice:
        for (const std::string& word : k.Words)
          if (word != k.Default) {
            text += k.Name + " " + word + "\r\n";
            break;
          }
        break;
      case TKeywordKind::Text:
        text += k.Name + " " + (k.Checked ? k.Words.at(0) : std::string("value")) + "\r\n";
        break;
      case TKeywordKind::List:
        text += k.Name + " entry\r\n";
        break;
      case TKeywordKind::Area:
        break;
    }
  }
  return text + kArea;
}

TEST_F(ConfigKeywordTest, EveryKeywordLeavesItsDefaultAndTheResetBringsItBack) {
  const std::string defaults = SettingsText(TSettings());
  EXPECT_EQ(SettingsText(Core().Settings.Get()), defaults);
  WriteFileBytes(kConfigFileName, EverySettingChanged());
  ReadConfig();
  EXPECT_TRUE(screen_.Boxes.empty());
  const std::string changed = SettingsText(Core().Settings.Get());
  for (const TKeywordInfo& k : ConfigKeywords()) {
    if (k.Kind == TKeywordKind::Area) continue;
    EXPECT_NE(LinesOf(changed, k.Name), LinesOf(defaults, k.Name)) << k.Name << " kept its default";
  }
  ResetCommonState();
  EXPECT_EQ(SettingsText(Core().Settings.Get()), defaults);
}

// The fuzzer of zeb.ctl starts from the dictionary the build writes from
// the table: every keyword (with the blank after it) and every word a value
// may be are in it, beside the hand-written tokens.
TEST(ConfigKeywordDictionary, HoldsEveryKeywordAndEveryWordOfTheTable) {
  std::ifstream in(std::string(ZEB_BINARY_DIR) + "/fuzz-dict/config.dict");
  ASSERT_TRUE(in) << "no fuzz-dict/config.dict in the build folder";
  std::set<std::string> entries;
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find("=\"");
    if (line.empty() || line[0] == '#' || open == std::string::npos || line.back() != '"') continue;
    entries.insert(line.substr(open + 2, line.size() - open - 3));
  }
  EXPECT_TRUE(entries.count("\\x0D\\x0A")) << "the hand-written tokens are missing";
  for (const TKeywordInfo& k : ConfigKeywords()) {
    EXPECT_TRUE(entries.count(k.Name + " ")) << "the dictionary lacks " << k.Name << "=\"" << k.Name << " \"";
    for (const std::string& word : k.Words)
      EXPECT_TRUE(entries.count(word)) << "the dictionary lacks the " << k.Name << " value " << word;
  }
}

}  // namespace

// The Type line speaks the library's format table: each base type is its
// row, the line's words are the rows' words in their order, and a file
// written with one reads back as that type.
TEST(ConfigTypeWords, AreTheFormatTablesInItsOrder) {
  std::vector<std::string> words;
  for (const TKeywordInfo& k : ConfigKeywords())
    if (k.Name == "Type") words = k.Words;
  ASSERT_EQ(words.size(), BaseFormats().size());
  for (const TBaseFormat& format : BaseFormats()) {
    const TBaseType type = BaseTypeOf(format);
    SCOPED_TRACE(std::string(format.ConfigWord));
    EXPECT_EQ(&FormatOf(type), &format);
    EXPECT_EQ(words[type], format.ConfigWord);
    EXPECT_EQ(BaseTypeKeyword(type), format.ConfigWord);
  }
  EXPECT_EQ(FormatOf(btSquish).JsonName, "squish");
  EXPECT_EQ(FormatOf(btJam).JsonName, "jam");
  EXPECT_EQ(FormatOf(btMSG).JsonName, "msg");
}
