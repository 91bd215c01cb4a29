// zebcommand: the command-line splitter of ReaderCommand and NewMailCommand.
#include "core/zebcommand.h"

// Walks the line once, adding to one word until an unquoted blank ends it; pieces that touch join,
// so a'b c'd becomes the single word "ab cd". After a false return, words may still hold those
// finished before the error.
bool SplitCommandLine(std::string_view line, std::vector<std::string>& words, std::string& error) {
  words.clear();
  error.clear();
  std::string word;
  bool inWord = false;  // a word has begun (it may be empty: '')
  size_t i = 0;
  auto endWord = [&] {
    // Tests the flag, not the text: '' must yield an empty word, while a run of blanks must yield
    // none.
    if (inWord) words.push_back(word);
    word.clear();
    inWord = false;
  };
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      endWord();
      ++i;
    } else if (c == '\'') {
      const size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) {
        error = "unterminated single quote";
        return false;
      }
      word.append(line.substr(i + 1, close - i - 1));
      inWord = true;
      i = close + 1;
    } else if (c == '"') {
      inWord = true;
      for (++i;; ++i) {
        if (i >= line.size()) {
          error = "unterminated double quote";
          return false;
        }
        const char d = line[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < line.size()) {
          const char e = line[i + 1];
          if (e == '"' || e == '\\' || e == '$' || e == '`') {
            word += e;
            ++i;
            continue;
          }
          // A backslash before a line break joins the two lines, so both characters are dropped.
          if (e == '\n') {
            ++i;
            continue;
          }
        }
        word += d;
      }
      // The loop breaks with i still on the closing quote; without this step it would open a new
      // quoted part.
      ++i;
    } else if (c == '\\') {
      // At the very end a backslash stands for itself, as in sh -c.
      if (i + 1 < line.size()) {
        if (line[i + 1] != '\n') word += line[i + 1];
        i += 2;
      } else {
        word += c;
        ++i;
      }
      inWord = true;
    } else if (c == '|' || c == '&' || c == ';' || c == '<' || c == '>' || c == '(' || c == ')' || c == '`') {
      // Quoted or escaped operators were consumed by the branches above, so a|b fails here but
      // 'a|b' passes.
      error = std::string("the shell operator ") + c +
              " is not supported (Zeb starts the command without a shell; quote it, or use sh -c '...')";
      return false;
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  // No blank need follow the last word, so it is stored here.
  endWord();
  if (words.empty()) {
    error = "no command";
    return false;
  }
  return true;
}
