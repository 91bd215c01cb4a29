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
  // Whether personal mail was counted (UserName is set), and its total
  // over the areas that could be read.
  bool PersonalCounted = false;
  int32_t Personal = 0;
};

// A copy of the areas' counts and the totals, with the "seen" marks
// applied (ApplySeenMarks). The caller holds AreaListMutex (the scanner,
// at the end of a scan).
TScanReport TakeScanReport();

// How many areas and messages a notification names at most.
inline constexpr int kMaxBodyAreas = 8;

// New mail found by a scan: the new total, how much it rose, and the areas
// whose count rose (with their counts now), in area-list order; and, when
// personal mail rose, the personal total, its rise and the new messages to
// the user (the latest of each area that rose, in area-list order).
struct TNewMail {
  int32_t Total = 0;
  int32_t Rise = 0;
  // The first kMaxBodyAreas areas whose count rose (all a notification
  // names), and how many rose in all (when above Rose's size).
  std::vector<TAreaCount> Rose;
  size_t RoseCount = 0;
  bool PersonalCounted = false;
  int32_t Personal = 0;
  int32_t PersonalRise = 0;
  std::vector<TPersonalMail> PersonalMail{};
};

// Compares each scan with the one before; the first scan compares with a
// total of 0 and no areas.
class TNewMailTracker {
 public:
  // The news when the report's total is greater than the last one's, or
  // its personal count in some area rose; nothing otherwise. Areas whose
  // news the user marked as seen (TAreaCount::Seen) neither rise nor make
  // news. Every report becomes the one to compare with next.
  std::optional<TNewMail> Feed(const TScanReport& report);

 private:
  struct TLast {
    size_t Tag;  // the echotag's hash
    int32_t NewCount;
    int32_t Personal;
  };
  int32_t lastTotal_ = 0;
  // Counts of the last report in its order, an area's echotag kept as its
  // hash: a few bytes per area however many areas are watched.
  std::vector<TLast> last_;
};

// The notification's summary: "N new message(s)" with the total, or for a
// rise of personal mail "1 new message to you" / "N new messages to you".
std::string NewMailSummary(const TNewMail& news);

// The notification's body lines: "TAG: N new" for at most kMaxBodyAreas
// areas, then "and K more areas" for the rest; for a rise of personal mail
// "From NAME: SUBJECT" for at most kMaxBodyAreas messages, then "and K
// more".
std::vector<std::string> NewMailBodyLines(const TNewMail& news);

// Whether the notification is about mail to the user (it then asks for
// normal urgency).
inline bool IsPersonalNews(const TNewMail& news) { return news.PersonalRise > 0; }

// One line per area for the popup box and the tooltip: "TAG: N new", with
// ", P to you" when P is above 0; "TAG: error", "TAG: exception"; empty for
// an area without news.
std::string AreaCountLine(const TAreaCount& area);
