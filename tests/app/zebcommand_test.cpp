// The command-line splitter of ReaderCommand and NewMailCommand, checked
// against a real shell.
#include "core/zebcommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using testsupport::TTempDir;

// Runs a table of command lines through SplitCommandLine and compares the words with those listed.
// Accepted lines then go through sh as well, which checks the table itself against a real shell.
// Lines that must be refused have an empty word list and stop before that step, so their pipes,
// redirections and backticks never reach the shell.
struct SplitCase {
  const char* name;
  const char* line;
  std::vector<std::string> words;  // empty: refused
  bool shellExpands = false;       // a shell would expand it; Zeb does not
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsAsAShell) {
  const SplitCase& c = GetParam();
  std::vector<std::string> words;
  std::string error;
  const bool ok = SplitCommandLine(c.line, words, error);
  if (c.words.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    return;
  }
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(words, c.words);
  // The same line given to a real shell's printf gives the same words
  // (with expansion off: no variables are set, globs match nothing here).
  if (c.shellExpands || !testsupport::HasProgram("sh")) return;
  std::string expected;
  // The brackets keep empty words and word limits visible: a, two empty words and b become
  // [a][][][b].
  for (const std::string& w : c.words) expected += "[" + w + "]";
  std::string got;
  TTempDir empty;
  // c.line goes in unquoted so that the shell does the splitting, and printf repeats its format
  // for each word. With set -f, *.zeb-nothing stays as written.
  ASSERT_EQ(testsupport::RunCommand(
                "cd " + testsupport::ShellQuote(empty.Path()) + " && set -f && printf '[%s]' " + c.line, &got),
            0);
  EXPECT_EQ(got, expected);
}

const SplitCase kSplitCases[] = {
    {"Plain", "x-terminal-emulator -e golded", {"x-terminal-emulator", "-e", "golded"}},
    {"Blanks", "  paplay\t /usr/share/sounds/new.oga  ", {"paplay", "/usr/share/sounds/new.oga"}},
    {"SingleQuotes", "sh -c 'echo \"$ZEB_NEW\" >> log'", {"sh", "-c", "echo \"$ZEB_NEW\" >> log"}},
    {"DoubleQuotes", "golded -c \"My Fido/golded.cfg\"", {"golded", "-c", "My Fido/golded.cfg"}},
    {"DoubleQuoteEscapes", "a \"x\\\"y\\\\z\\n\"", {"a", "x\"y\\z\\n"}},
    // A dollar or backtick escaped inside double quotes is the character
    // itself, the backslash gone.
    {"DoubleQuotedDollarAndBacktick", "a \"\\$HOME \\`id\\` \\$\"", {"a", "$HOME `id` $"}},
    {"BackslashOutside", "a b\\ c \\'d", {"a", "b c", "'d"}},
    {"EmptyWord", "a '' \"\" b", {"a", "", "", "b"}},
    {"Joined", "a'b'\"c\"d e", {"abcd", "e"}},
    {"QuotedOperators", "sh -c 'a | b; c > d'", {"sh", "-c", "a | b; c > d"}},
    {"NoTilde", "golded -c ~/golded.cfg", {"golded", "-c", "~/golded.cfg"}, true},
    {"NoGlob", "ls *.zeb-nothing", {"ls", "*.zeb-nothing"}},
    {"NoVariables", "echo $HOME \"$HOME\"", {"echo", "$HOME", "$HOME"}, true},
    {"UnterminatedSingle", "sh -c 'oops", {}},
    {"UnterminatedDouble", "sh -c \"oops", {}},
    {"Pipe", "golded | tee log", {}},
    {"Redirect", "paplay x.oga >/dev/null", {}},
    {"Sequence", "a; b", {}},
    {"Background", "golded &", {}},
    {"Backtick", "echo `id`", {}},
    {"Nothing", "   ", {}},
};

// The name becomes part of the test name, so it has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SplitCommandLineTest, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

}  // namespace
