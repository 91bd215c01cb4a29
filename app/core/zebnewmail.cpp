// zebnewmail: the scan report, the last finished scan and its seen marks,
// the tray hint, the new-mail decision and the notification texts.
#include "core/zebnewmail.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "core/zebconfig.h"
#include "core/zebflags.h"
#include "core/zebscreen.h"
#include "core/zebstate.h"
#include "core/zebtext.h"

namespace {

// The copy of the last finished scan (SaveLastScan).
std::mutex lastScanMutex;
// Guarded by lastScanMutex.
std::vector<TAreaCount> lastScan;
bool lastScanDone = false;

// The "Mark all as seen" marks, guarded by lastScanMutex: per area (by
// echotag, the n-th area of an echotag by its place among them) the new and
// personal counts it was seen at.
struct TSeenMark {
  int32_t NewCount = 0;
  int32_t Personal = 0;
};
bool seenMarksSet = false;
std::unordered_map<std::string, std::vector<TSeenMark>> seenMarks;

// The mark of counts[i] (made when missing: an area not known when the
// user marked had seen nothing). The caller holds lastScanMutex.
template <typename F>
void ForEachSeenMark(std::vector<TAreaCount>& counts, F&& f) {
  std::unordered_map<std::string, size_t> seen;
  for (TAreaCount& area : counts) {
    std::vector<TSeenMark>& marks = seenMarks[area.Echotag];
    const size_t n = seen[area.Echotag]++;
    if (marks.size() <= n) marks.resize(n + 1);
    f(area, marks[n]);
  }
}

}  // namespace

void ForgetLastScan() {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  lastScan.clear();
  lastScanDone = false;
  seenMarksSet = false;
  seenMarks.clear();
}

// ---------------------------------------------------------------------------
// The last finished scan

void SaveLastScan(std::vector<TAreaCount> counts) {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  lastScan.swap(counts);
  lastScanDone = true;
}

std::vector<TAreaCount> LastScan(bool* scanned) {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  if (scanned) *scanned = lastScanDone;
  return lastScan;
}

void VisitLastScan(const std::function<void(const TAreaCount&)>& f) {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  for (const TAreaCount& area : lastScan) f(area);
}

void MarkAllSeen() {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  seenMarksSet = true;
  ForEachSeenMark(lastScan, [](TAreaCount& area, TSeenMark& mark) {
    if (area.NewCount >= 0) mark = {area.NewCount, area.Personal};
    area.Seen = true;
  });
}

void ApplySeenMarks(std::vector<TAreaCount>& counts) {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  if (!seenMarksSet) return;
  ForEachSeenMark(counts, [](TAreaCount& area, TSeenMark& mark) {
    if (area.NewCount < 0) {
      // A failed check says nothing about what the user has seen.
      area.Seen = true;
      return;
    }
    // Reading mail lowers the mark with the count.
    mark.NewCount = std::min(mark.NewCount, area.NewCount);
    mark.Personal = std::min(mark.Personal, area.Personal);
    area.Seen = area.NewCount <= mark.NewCount && area.Personal <= mark.Personal;
  });
}

bool SeenMarksSet() {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  return seenMarksSet;
}

// The hint is put together from sentences, each translated as a whole; the
// English text of each count keeps its "(s)", which scripts read.
std::string TrayHint(int32_t total, int32_t areas, int32_t failed, int32_t personal, bool seen) {
  // Areas left out for a bad line stay in sight until the line is mended.
  const std::string unwatched = UnwatchedHint();
  if (areas == 0)
    return TranslateText("Hint", "No areas are watched. Right-click for Options.") +
           (unwatched.empty() ? "" : " " + unwatched);
  std::string hint = TranslateText("Hint", "No new messages.");
  if (total != 0) {
    if (personal > 0 && seen)
      hint = FillIn(TranslateText("Hint", "Total %n new message(s), %1 to you (seen).", nullptr, total),
                    {std::to_string(personal)});
    else if (personal > 0)
      hint = FillIn(TranslateText("Hint", "Total %n new message(s), %1 to you.", nullptr, total),
                    {std::to_string(personal)});
    else if (seen)
      hint = TranslateText("Hint", "Total %n new message(s) (seen).", nullptr, total);
    else
      hint = TranslateText("Hint", "Total %n new message(s).", nullptr, total);
  }
  if (failed > 0) {
    hint += " ";
    hint += failed == 1 ? TranslateText("Hint", "1 area could not be read.")
                        : TranslateText("Hint", "%n areas could not be read.", nullptr, failed);
  }
  if (!unwatched.empty()) hint += " " + unwatched;
  if (total != 0 || failed > 0) hint += " " + TranslateText("Hint", "Click for details.");
  return hint;
}

namespace {

// The hint for total over the last finished scan, and whether all its news
// are seen. The caller holds lastScanMutex.
std::string HintOfLastScan(int32_t total, bool& allSeen) {
  int32_t areas = -1;
  int32_t failed = 0;
  int32_t personal = 0;
  bool unseen = false;
  if (lastScanDone) {
    areas = static_cast<int32_t>(lastScan.size());
    for (const TAreaCount& a : lastScan) {
      failed += IsFailedCount(a.NewCount) ? 1 : 0;
      if (a.NewCount > 0) personal += a.Personal;
      unseen = unseen || (a.NewCount > 0 && !a.Seen);
    }
  }
  allSeen = seenMarksSet && total != 0 && !unseen;
  return TrayHint(total, areas, failed, personal, allSeen);
}

}  // namespace

std::string LastScanHint(bool* allSeen) {
  std::lock_guard<std::mutex> lock(lastScanMutex);
  int32_t total = 0;
  for (const TAreaCount& a : lastScan)
    if (a.NewCount > 0) total = static_cast<int32_t>(std::min<int64_t>(int64_t{total} + a.NewCount, INT32_MAX));
  bool seen = false;
  std::string hint = HintOfLastScan(total, seen);
  if (allSeen) *allSeen = seen;
  return hint;
}

void ShowTotal() {
  TScreen* s = GetScreen();
  if (!s) return;
  int32_t total = GetTotal();
  bool seen = false;
  std::string hint;
  {
    std::lock_guard<std::mutex> lock(lastScanMutex);
    hint = HintOfLastScan(total, seen);
  }
  // News the user marked as seen show the still icon.
  if (total != 0 && !seen) {
    s->StartNewMessageAnimation(hint);
  } else {
    s->ShowTrayIcon(TTrayImage::Normal, hint);
  }
}

namespace {

uint64_t TagHash(const std::string& tag) { return std::hash<std::string>()(tag); }

}  // namespace

TScanReport TakeScanReport(const TAreaList& areas, const TSettings& settings) {
  TScanReport report;
  report.Areas.reserve(static_cast<size_t>(areas.Count()));
  report.PersonalCounted = !settings.User.Name.Empty();
  for (int i = 0; i < areas.Count(); ++i) {
    const TArea& area = areas.At(i);
    report.Areas.push_back({area.Echotag.ToString(), area.NewCount, area.PersonalCount, area.PersonalMail});
    if (area.NewCount > 0)
      report.Personal =
          static_cast<int32_t>(std::min<int64_t>(int64_t{report.Personal} + area.PersonalCount, INT32_MAX));
  }
  report.Total = GetTotal();
  ApplySeenMarks(report.Areas);
  return report;
}

std::optional<TNewMail> TNewMailTracker::Feed(const TScanReport& report) {
  TNewMail found;
  bool anySeen = false;
  // The n-th area of an echotag is compared with the n-th one of the scan
  // before. Only good counts are compared: an area without one now (an
  // error, a busy base, no base yet) keeps the good count it had, so that
  // its coming back is news only when that count rose.
  // The areas in the order of their tag's hash, an echotag listed twice in
  // list order, pair up with the kept counts of the scan before.
  const size_t areas = report.Areas.size();
  std::vector<uint64_t> hashes(areas);
  std::vector<size_t> order(areas);
  for (size_t i = 0; i < areas; ++i) {
    hashes[i] = TagHash(report.Areas[i].Echotag);
    order[i] = i;
  }
  std::sort(order.begin(), order.end(),
            [&hashes](size_t a, size_t b) { return hashes[a] != hashes[b] ? hashes[a] < hashes[b] : a < b; });
  std::vector<TLast> befores(areas, TLast{0, 0});
  std::vector<std::pair<uint64_t, TLast>> now;
  now.reserve(areas);
  for (size_t at = 0, last = 0; at < areas;) {
    const uint64_t hash = hashes[order[at]];
    while (last < last_.size() && last_[last].first < hash) ++last;
    for (; at < areas && hashes[order[at]] == hash; ++at) {
      const size_t i = order[at];
      if (last < last_.size() && last_[last].first == hash) befores[i] = last_[last++].second;
      const TAreaCount& area = report.Areas[i];
      const TLast kept = area.NewCount >= 0 ? TLast{area.NewCount, area.NewCount > 0 ? area.Personal : 0} : befores[i];
      now.emplace_back(hash, kept);
    }
  }
  std::vector<size_t>().swap(order);
  std::vector<uint64_t>().swap(hashes);
  // The areas that rose, counted first: the first scan of a large list
  // names every area, and a vector grown by doubling would hold twice that.
  size_t rose = 0;
  for (size_t i = 0; i < areas; ++i) {
    const TAreaCount& area = report.Areas[i];
    if (!area.Seen && area.NewCount > 0 && area.NewCount > befores[i].NewCount) ++rose;
  }
  found.Rose.reserve(rose);
  int64_t total = 0;
  for (size_t i = 0; i < areas; ++i) {
    const TAreaCount& area = report.Areas[i];
    const TLast before = befores[i];
    const bool good = area.NewCount >= 0;
    const TLast kept = good ? TLast{area.NewCount, area.NewCount > 0 ? area.Personal : 0} : before;
    total += kept.NewCount;
    anySeen = anySeen || area.Seen;
    if (area.Seen || !good) continue;
    if (area.NewCount > 0 && area.NewCount > before.NewCount) found.Rose.push_back(area);
    if (area.NewCount > 0 && area.Personal > before.Personal) {
      const int32_t rise = area.Personal - before.Personal;
      found.PersonalRise += rise;
      // The latest messages are the ones that arrived.
      const size_t held = area.PersonalMail.size();
      const size_t take = std::min(held, static_cast<size_t>(rise));
      found.PersonalMail.insert(found.PersonalMail.end(), area.PersonalMail.end() - static_cast<ptrdiff_t>(take),
                                area.PersonalMail.end());
    }
  }
  const int32_t goodTotal = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  // Without seen marks a higher total alone is news, as it always was.
  const bool echoNews = goodTotal > lastTotal_ && (!anySeen || !found.Rose.empty());
  std::optional<TNewMail> news;
  if (echoNews || found.PersonalRise > 0) {
    news = std::move(found);
    news->Total = report.Total;
    news->Rise = static_cast<int32_t>(std::max<int64_t>(int64_t{goodTotal} - lastTotal_, 0));
    news->PersonalCounted = report.PersonalCounted;
    news->Personal = report.Personal;
  }
  lastTotal_ = goodTotal;
  last_ = std::move(now);
  return news;
}

std::string NewMailSummary(const TNewMail& news) {
  if (IsPersonalNews(news)) {
    std::string summary = news.PersonalRise == 1
                              ? TranslateText("Notification", "1 new message to you")
                              : TranslateText("Notification", "%n new messages to you", nullptr, news.PersonalRise);
    if (IsCombinedNews(news)) summary += TranslateText("Notification", ", %n new in all", nullptr, news.Total);
    return summary;
  }
  return TranslateText("Notification", "%n new message(s)", nullptr, news.Total);
}

namespace {

void AddMailLines(const TNewMail& news, size_t limit, std::vector<std::string>& lines) {
  const size_t shown = std::min(news.PersonalMail.size(), limit);
  for (size_t i = 0; i < shown; ++i)
    lines.push_back(FillIn(TranslateText("Notification", "From %1: %2"),
                           {PrintableText(news.PersonalMail[i].From), PrintableText(news.PersonalMail[i].Subject)}));
  if (const int32_t more = news.PersonalRise - static_cast<int32_t>(shown); more > 0)
    lines.push_back(TranslateText("Notification", "and %n more", nullptr, more));
}

void AddAreaLines(const TNewMail& news, size_t limit, std::vector<std::string>& lines) {
  const size_t shown = std::min(news.Rose.size(), limit);
  for (size_t i = 0; i < shown; ++i)
    lines.push_back(FillIn(TranslateText("Popup", "%1: %n new", nullptr, news.Rose[i].NewCount),
                           {PrintableText(news.Rose[i].Echotag)}));
  if (news.Rose.size() > shown) {
    const auto more = static_cast<int>(std::min<size_t>(news.Rose.size() - shown, INT32_MAX));
    lines.push_back(TranslateText("Notification", "and %n more areas", nullptr, more));
  }
}

}  // namespace

std::vector<std::string> NewMailBodyLines(const TNewMail& news) {
  std::vector<std::string> lines;
  const size_t limit = size_t{kMaxBodyAreas};
  if (IsCombinedNews(news)) {
    // The messages to the user come first; the areas keep at least half of
    // the lines when they need them, and take what the messages leave.
    const size_t areas = std::min(news.Rose.size(), limit / 2);
    const size_t mail = std::min(news.PersonalMail.size(), limit - areas);
    AddMailLines(news, mail, lines);
    AddAreaLines(news, limit - mail, lines);
    return lines;
  }
  if (IsPersonalNews(news)) {
    AddMailLines(news, limit, lines);
    return lines;
  }
  AddAreaLines(news, limit, lines);
  return lines;
}

std::string AreaCountLine(const TAreaCount& area) {
  if (area.NewCount == kCountError) return FillIn(TranslateText("Popup", "%1: error"), {PrintableText(area.Echotag)});
  if (area.NewCount == kCountBusy) return FillIn(TranslateText("Popup", "%1: busy"), {PrintableText(area.Echotag)});
  if (area.NewCount == kCountNoBase)
    return FillIn(TranslateText("Popup", "%1: no base yet"), {PrintableText(area.Echotag)});
  if (area.NewCount < 0) return FillIn(TranslateText("Popup", "%1: exception"), {PrintableText(area.Echotag)});
  if (area.NewCount == 0) return std::string();
  if (area.Personal > 0)
    return FillIn(TranslateText("Popup", "%1: %n new, %2 to you", nullptr, area.NewCount),
                  {PrintableText(area.Echotag), std::to_string(area.Personal)});
  return FillIn(TranslateText("Popup", "%1: %n new", nullptr, area.NewCount), {PrintableText(area.Echotag)});
}
