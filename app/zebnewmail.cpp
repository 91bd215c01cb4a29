// zebnewmail: the scan report, the new-mail decision, the notification
// texts and the command-line splitter.
#include "zebnewmail.h"

#include "zebcommon.h"

// Turns the global area list into a report, compares each report with the one before, and words
// the outcome for a notification; a separate splitter cuts a command line into words without a
// shell. TakeScanReport copies the counts, so a report stays as it was when the areas change
// later. Feed keeps the last total and the counts by echotag, so the order of its calls matters:
// each is measured against the previous one.
TScanReport TakeScanReport() {
  TScanReport report;
  report.Areas.reserve(static_cast<size_t>(Areas.Count()));
  for (int i = 0; i < Areas.Count(); ++i) {
    const TArea& area = Areas.At(i);
    report.Areas.push_back({area.Echotag.ToString(), area.NewCount});
  }
  report.Total = GetTotal();
  return report;
}

std::optional<TNewMail> TNewMailTracker::Feed(const TScanReport& report) {
  std::optional<TNewMail> news;
  if (report.Total > lastTotal_) {
    news.emplace();
    news->Total = report.Total;
    news->Rise = static_cast<int32_t>(int64_t{report.Total} - lastTotal_);
    // The n-th area of an echotag is compared with the n-th one of the
    // scan before; an area that failed then counts as 0.
    std::unordered_map<std::string, size_t> seen;
    for (const TAreaCount& area : report.Areas) {
      int32_t before = 0;
      auto it = last_.find(area.Echotag);
      size_t& n = seen[area.Echotag];
      if (it != last_.end() && n < it->second.size()) before = it->second[n];
      ++n;
      if (area.NewCount > 0 && area.NewCount > before) news->Rose.push_back(area);
    }
  }
  // Stored even when the total fell or stood still: totals of 5, 2 and 4 in turn give news at the
  // 4, with a Rise of 2.
  lastTotal_ = report.Total;
  last_.clear();
  for (const TAreaCount& area : report.Areas) last_[area.Echotag].push_back(area.NewCount);
  return news;
}

std::string NewMailSummary(const TNewMail& news) { return std::to_string(news.Total) + " new message(s)"; }

std::vector<std::string> NewMailBodyLines(const TNewMail& news) {
  std::vector<std::string> lines;
  const size_t shown = news.Rose.size() < size_t{kMaxBodyAreas} ? news.Rose.size() : size_t{kMaxBodyAreas};
  for (size_t i = 0; i < shown; ++i)
    lines.push_back(news.Rose[i].Echotag + ": " + std::to_string(news.Rose[i].NewCount) + " new");
  if (news.Rose.size() > shown) lines.push_back("and " + std::to_string(news.Rose.size() - shown) + " more areas");
  return lines;
}

// Adjoining pieces join into one word, so a'b c'"d" gives the single word ab cd. On an error,
// words may still hold those finished before it.
bool SplitCommandLine(std::string_view line, std::vector<std::string>& words, std::string& error) {
  words.clear();
  error.clear();
  std::string word;
  bool inWord = false;  // a word has begun (it may be empty: '')
  size_t i = 0;
  auto endWord = [&] {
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
        // Inside double quotes a backslash is dropped only before these four characters, or
        // together with a newline; otherwise it stays, so "\t" yields a backslash and a t.
        if (d == '\\' && i + 1 < line.size()) {
          const char e = line[i + 1];
          if (e == '"' || e == '\\' || e == '$' || e == '`') {
            word += e;
            ++i;
            continue;
          }
          if (e == '\n') {
            ++i;
            continue;
          }
        }
        word += d;
      }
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
      // Reached only when unquoted and unescaped: a\|b and 'a|b' both give the word a|b. A $ or *
      // is not refused and stays an ordinary character, as nothing here expands it.
      error = std::string("the shell operator ") + c +
              " is not supported (Zeb starts the command without a shell; quote it, or use sh -c '...')";
      return false;
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  // The last word may have no blank after it to end it. A lone '' is an empty word, so it passes
  // the test below.
  endWord();
  if (words.empty()) {
    error = "no command";
    return false;
  }
  return true;
}
