// zebnewmail: the scan report, the new-mail decision and the notification
// texts.
#include "core/zebnewmail.h"

#include "core/zebcommon.h"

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
