// zebnewmail: what the user interface needs to act on new mail, without
// Qt: the counts of one scan, the decision whether new mail arrived since
// the scan before (and in which areas) and the texts of the notification.
// TakeScanReport runs on the scanner thread; the rest is plain values, used
// on the user-interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
// applied (ApplySeenMarks); personal mail counted when the settings name
// the user. The caller holds AreaListMutex (the scanner, at the end of a
// scan).
TScanReport TakeScanReport(const TSettings& settings);

// New mail found by a scan: the new total, how much it rose, and the areas
// whose count rose (with their counts now), in area-list order; and, when
// personal mail rose, the personal total, its rise and the new messages to
// the user (the latest of each area that rose, in area-list order).
struct TNewMail {
  int32_t Total = 0;
  int32_t Rise = 0;
  std::vector<TAreaCount> Rose;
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
  // its personal count in some area rose; nothing otherwise. Totals and
  // rises are of good counts: an area without a count now is taken at the
  // last good count it had. Areas whose
  // news the user marked as seen (TAreaCount::Seen) neither rise nor make
  // news. Every report becomes the one to compare with next.
  std::optional<TNewMail> Feed(const TScanReport& report);

 private:
  struct TLast {
    int32_t NewCount;
    int32_t Personal;
  };
  int32_t lastTotal_ = 0;
  // The counts of the last report by the hash of their echotag, sorted by
  // it; an echotag listed twice keeps its counts in list order. Two tags of
  // one hash would only pair up in list order.
  std::vector<std::pair<uint64_t, TLast>> last_;
};

// Whether the notification is about mail to the user (it then asks for
// normal urgency).
inline bool IsPersonalNews(const TNewMail& news) { return news.PersonalRise > 0; }
// Whether echomail arrived in the same scan as mail to the user: one
// notification then tells of both.
inline bool IsCombinedNews(const TNewMail& news) { return news.PersonalRise > 0 && news.Rise > news.PersonalRise; }

// The notification's summary: "N new message(s)" with the total, or for a
// rise of personal mail "1 new message to you" / "N new messages to you",
// followed by ", T new in all" with the total when echomail came with it.
std::string NewMailSummary(const TNewMail& news);

// The notification's body lines: "TAG: N new" for at most kMaxBodyAreas
// areas, then "and K more areas" for the rest; for a rise of personal mail
// "From NAME: SUBJECT" for at most kMaxBodyAreas messages, then "and K
// more". With both, the From lines first and then the area lines, at most
// kMaxBodyAreas of the two together (the areas keep half of them when they
// need them), each part followed by its own "and ... more". Tags, names and subjects
// have their control bytes escaped: a NUL never cuts the notification
// short.
inline constexpr int kMaxBodyAreas = 8;
std::vector<std::string> NewMailBodyLines(const TNewMail& news);

// One line per area for the popup box and the tooltip: "TAG: N new", with
// ", P to you" when P is above 0; "TAG: error", "TAG: exception", "TAG:
// busy", "TAG: no base yet"; empty for an area without news.
std::string AreaCountLine(const TAreaCount& area);
