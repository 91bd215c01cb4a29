// zebnewmail: the scan report, the new-mail decision and the notification
// texts.
#include "core/zebnewmail.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "core/zebcommon.h"

TScanReport TakeScanReport() {
  TScanReport report;
  report.Areas.reserve(static_cast<size_t>(Areas.Count()));
  report.PersonalCounted = !LastReadUser.Name.Empty();
  for (int i = 0; i < Areas.Count(); ++i) {
    const TArea& area = Areas.At(i);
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
  std::vector<TLast> now;
  now.reserve(report.Areas.size());
  const std::hash<std::string_view> hash;
  for (const TAreaCount& area : report.Areas)
    now.push_back({hash(area.Echotag), area.NewCount, area.NewCount > 0 ? area.Personal : 0});
  // The n-th area of an echotag is compared with the n-th one of the scan
  // before; an area that failed then counts as 0. While the list stays as
  // it was (nearly always), that is the area at the same place.
  const bool sameList = std::equal(now.begin(), now.end(), last_.begin(), last_.end(),
                                   [](const TLast& a, const TLast& b) { return a.Tag == b.Tag; });
  std::unordered_map<size_t, std::vector<TLast>> byTag;
  if (!sameList)
    for (const TLast& l : last_) byTag[l.Tag].push_back(l);
  std::unordered_map<size_t, size_t> seen;
  for (size_t i = 0; i < report.Areas.size(); ++i) {
    const TAreaCount& area = report.Areas[i];
    TLast before{0, 0, 0};
    if (sameList) {
      before = last_[i];
    } else {
      // Only echotags of the scan before need counting; a new one had 0.
      if (auto it = byTag.find(now[i].Tag); it != byTag.end()) {
        size_t& n = seen[now[i].Tag];
        if (n < it->second.size()) before = it->second[n];
        ++n;
      }
    }
    before.NewCount = std::max(before.NewCount, 0);
    anySeen = anySeen || area.Seen;
    if (area.Seen) continue;
    if (area.NewCount > 0 && area.NewCount > before.NewCount) {
      // Only the areas a notification names are copied.
      if (found.Rose.size() < size_t{kMaxBodyAreas}) found.Rose.push_back(area);
      ++found.RoseCount;
    }
    if (area.NewCount > 0 && area.Personal > before.Personal) {
      const int32_t rise = area.Personal - before.Personal;
      found.PersonalRise += rise;
      // The latest messages are the ones that arrived.
      const size_t kept = area.PersonalMail.size();
      const size_t take = std::min(kept, static_cast<size_t>(rise));
      found.PersonalMail.insert(found.PersonalMail.end(), area.PersonalMail.end() - static_cast<ptrdiff_t>(take),
                                area.PersonalMail.end());
    }
  }
  // Without seen marks a higher total alone is news, as it always was.
  const bool echoNews = report.Total > lastTotal_ && (!anySeen || found.RoseCount > 0);
  std::optional<TNewMail> news;
  if (echoNews || found.PersonalRise > 0) {
    news = std::move(found);
    news->Total = report.Total;
    news->Rise = static_cast<int32_t>(std::max<int64_t>(int64_t{report.Total} - lastTotal_, 0));
    news->PersonalCounted = report.PersonalCounted;
    news->Personal = report.Personal;
  }
  lastTotal_ = report.Total;
  last_ = std::move(now);
  return news;
}

std::string NewMailSummary(const TNewMail& news) {
  if (IsPersonalNews(news))
    return std::to_string(news.PersonalRise) + (news.PersonalRise == 1 ? " new message" : " new messages") + " to you";
  return std::to_string(news.Total) + " new message(s)";
}

std::vector<std::string> NewMailBodyLines(const TNewMail& news) {
  std::vector<std::string> lines;
  if (IsPersonalNews(news)) {
    const size_t shown = std::min(news.PersonalMail.size(), size_t{kMaxBodyAreas});
    for (size_t i = 0; i < shown; ++i)
      lines.push_back("From " + news.PersonalMail[i].From + ": " + news.PersonalMail[i].Subject);
    if (news.PersonalRise > static_cast<int32_t>(shown))
      lines.push_back("and " + std::to_string(news.PersonalRise - static_cast<int32_t>(shown)) + " more");
    return lines;
  }
  const size_t rose = std::max(news.Rose.size(), news.RoseCount);
  const size_t shown = news.Rose.size() < size_t{kMaxBodyAreas} ? news.Rose.size() : size_t{kMaxBodyAreas};
  for (size_t i = 0; i < shown; ++i)
    lines.push_back(news.Rose[i].Echotag + ": " + std::to_string(news.Rose[i].NewCount) + " new");
  if (rose > shown) lines.push_back("and " + std::to_string(rose - shown) + " more areas");
  return lines;
}

std::string AreaCountLine(const TAreaCount& area) {
  if (area.NewCount == -1) return area.Echotag + ": error";
  if (area.NewCount < 0) return area.Echotag + ": exception";
  if (area.NewCount == 0) return std::string();
  std::string line = area.Echotag + ": " + std::to_string(area.NewCount) + " new";
  if (area.Personal > 0) line += ", " + std::to_string(area.Personal) + " to you";
  return line;
}
