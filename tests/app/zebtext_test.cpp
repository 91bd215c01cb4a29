// The core's texts for the tray: English with the counts put in where no
// translator is installed, the translator's words where one is, and values
// put in after the translation, whatever they hold.
#include "core/zebtext.h"

#include <gtest/gtest.h>

#include "core/zebcommon.h"
#include "core/zebnewmail.h"

namespace {

std::string Shouting(const char* context, const char* source, const char*, int n) {
  return std::string(context) + "|" + source + "|" + std::to_string(n);
}

class TranslatorGuard {
 public:
  explicit TranslatorGuard(TTextTranslator t) { SetTextTranslator(t); }
  ~TranslatorGuard() { SetTextTranslator(nullptr); }
};

}  // namespace

TEST(FillInTest, Cases) {
  struct Case {
    const char* Text;
    std::initializer_list<std::string> Values;
    const char* Want;
  };
  const Case cases[] = {
      {"%1: %2", {"A", "B"}, "A: B"},
      {"%2 before %1", {"A", "B"}, "B before A"},
      {"%1 and %1", {"X"}, "X and X"},
      // A value holding a marker is not replaced in turn.
      {"%1: %2", {"%2%1", "B"}, "%2%1: B"},
      // Markers without a value, "%n" and a lone "%" stay as they are.
      {"%1 %3 %n 100%", {"A"}, "A %3 %n 100%"},
      {"%", {"A"}, "%"},
      {"", {"A"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FillIn(c.Text, c.Values), c.Want) << c.Text;
}

TEST(TranslateTextTest, EnglishWithoutTranslatorAndTheTranslatorsWordsWithOne) {
  EXPECT_EQ(TranslateText("Hint", "Total %n new message(s).", nullptr, 3), "Total 3 new message(s).");
  EXPECT_EQ(TranslateText("Hint", "%n and %n", nullptr, 0), "0 and 0");
  EXPECT_EQ(TranslateText("Hint", "No count %n"), "No count %n");
  EXPECT_EQ(TrayHint(2, 3, 1), "Total 2 new message(s). 1 area could not be read. Click for details.");
  {
    TranslatorGuard guard(Shouting);
    EXPECT_EQ(TranslateText("Hint", "Scanning areas..."), "Hint|Scanning areas...|-1");
    EXPECT_EQ(TrayHint(2, 3, 0), "Hint|Total %n new message(s).|2 Hint|Click for details.|-1");
    TAreaCount area{"ECHO", 5, 1};
    EXPECT_EQ(AreaCountLine(area), "Popup|ECHO: %n new, 1 to you|5");
  }
  // Taken out again: English.
  EXPECT_EQ(TrayHint(0, 0, 0), "No areas are watched. Right-click for Options.");
}
