// zebnewmail: what the user interface needs to act on new mail, without
// Qt: the copy of the last finished scan with its seen marks and the tray
// hint made from it, the counts of one scan, the decision whether new mail arrived since
// the scan before (and in which areas) and the texts of the notification.
// TakeScanReport runs on the scanner thread; the rest is plain values, used
// on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/zebarea.h"
#include "core/zebsettings.h"

// The tray output of a scan: the new-message animation and total hint when
// GetTotal() is not 0, else the normal icon and "No new messages.". After a
// scan the hint also tells how many areas could not be read, or that no
// area is watched (TrayHint).
void ShowTotal();

// The hint ShowTotal shows for a total, the number of areas of the last
// finished scan (-1 before the first one) and how many of them could not be
// read (IsFailedCount).
// With personal above 0 the count reads "Total N new message(s), P to
// you."; with seen (every area's news were marked as seen) " (seen)"
// follows the count.
std::string TrayHint(int32_t total, int32_t areas, int32_t failed, int32_t personal = 0, bool seen = false);

// One area's echotag and count at the end of a scan.
struct TAreaCount {
  std::string Echotag;
  int32_t NewCount = 0;  // as TArea::NewCount: a count or a kCount state
  int32_t Personal = 0;  // as TArea::PersonalCount
  std::vector<TPersonalMail> PersonalMail{};
  // Its news lie within the marks "Mark all as seen" left (ApplySeenMarks).
  bool Seen = false;
  friend bool operator==(const TAreaCount&, const TAreaCount&) = default;
};

// The copy of the last finished scan, kept under a small lock of its own so
// that the popup box can show it at once while the next scan holds
// AreaListMutex. The scanner hands it over at the end of each scan, before
// ShowTotal; LastScan returns it (empty before the first scan, scanned
// false). ResetCommonState empties it.
void SaveLastScan(std::vector<TAreaCount> counts);
std::vector<TAreaCount> LastScan(bool* scanned = nullptr);
// Calls f with each area of the last finished scan in turn, under its
// lock and without a copy; f must not call the last scan's operations.
void VisitLastScan(const std::function<void(const TAreaCount&)>& f);

// "Mark all as seen": each area's counts when the user marked them, kept
// while Zeb runs (nothing is written anywhere). An area whose counts are
// not above its marks is seen: it neither blinks nor notifies.
// MarkAllSeen takes the counts of the last finished scan as the marks (an
// area that failed keeps the mark it had). ApplySeenMarks, run on the
// scanner's report at the end of each scan, lowers a mark to a count that
// dropped below it and sets each area's Seen. Both take only the lock of
// the last scan. ResetCommonState forgets the marks.
void MarkAllSeen();
void ApplySeenMarks(std::vector<TAreaCount>& counts);
bool SeenMarksSet();

// The tray hint of the last finished scan as ShowTotal would show it, and
// whether its news are all seen; for the user-interface thread, which must
// not read the total of a scan still running.
std::string LastScanHint(bool* allSeen = nullptr);

// Forgets the last finished scan and the seen marks (ResetCommonState).
void ForgetLastScan();

// ---------------------------------------------------------------------------
// Scan reports and news

// The outcome of one finished scan, in area-list order.
struct TScanReport {
  std::vector<TAreaCount> Areas;
  int32_t Total = 0;
  // Whether personal mail was counted (UserName is set), and its total
  // over the areas that could be read.
  bool PersonalCounted = false;
  int32_t Personal = 0;
};

// A copy of the counts of areas and the totals, with the "seen" marks
// applied (ApplySeenMarks); personal mail counted when the settings name
// the user. The caller holds AreaListMutex (the scanner, at the end of a
// scan).
TScanReport TakeScanReport(const TAreaList& areas, const TSettings& settings);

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
