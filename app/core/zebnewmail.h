// zebnewmail: what the user interface needs to act on new mail, without
// Qt: the counts of one scan, the decision whether new mail arrived since
// the scan before (and in which areas) and the texts of the notification.
// TakeScanReport runs on the scanner thread; the rest is plain values, used
// on the user-interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/zebcommon.h"  // TAreaCount

// The outcome of one finished scan, in area-list order.
struct TScanReport {
  std::vector<TAreaCount> Areas;
  int32_t Total = 0;
};

// A copy of the areas' counts and the total. The caller holds
// AreaListMutex (the scanner, at the end of a scan).
TScanReport TakeScanReport();

// New mail found by a scan: the new total, how much it rose, and the areas
// whose count rose (with their counts now), in area-list order.
struct TNewMail {
  int32_t Total = 0;
  int32_t Rise = 0;
  std::vector<TAreaCount> Rose;
};

// Compares each scan with the one before; the first scan compares with a
// total of 0 and no areas.
class TNewMailTracker {
 public:
  // The news when the report's total is greater than the last one's;
  // nothing otherwise. Every report becomes the one to compare with next.
  std::optional<TNewMail> Feed(const TScanReport& report);

 private:
  int32_t lastTotal_ = 0;
  // Counts of the last report by echotag; an echotag listed twice keeps
  // its counts in list order.
  std::unordered_map<std::string, std::vector<int32_t>> last_;
};

// The notification's summary, "N new message(s)" with the total.
std::string NewMailSummary(const TNewMail& news);

// The notification's body lines: "TAG: N new" for at most kMaxBodyAreas
// areas, then "and K more areas" for the rest.
inline constexpr int kMaxBodyAreas = 8;
std::vector<std::string> NewMailBodyLines(const TNewMail& news);
