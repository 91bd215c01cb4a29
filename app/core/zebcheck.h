// zebcheck: the check of one area: its stamps (whether its files are as
// they were), opening and counting its base, and the mail to the user.
// Run by whoever holds the area (the scanner thread, under AreaListMutex).
// No Qt here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/zebarea.h"
#include "core/zebsettings.h"
#include "core/zebstamp.h"
#include "twGex.h"

struct TCoreState;

// The check of one area: sets area.NewCount (a count or a kCount state)
// and area.Stale, adds to the total, marks a change. Never lets an
// exception escape. An area counted before whose files are all unchanged
// since (its Stamp still holds) keeps its count and is not opened. A count
// that a writer changed the base under (ChangedSinceOpen) is taken again,
// at most kCountTries times with pauses of 1, 2 and 4 ms, and so is an open of a base
// caught half made (a file missing beside the others, a JAM header file
// shorter than its base header); a base that never held still, or whose
// writer holds it locked, keeps its last good count, stale, or reads
// kCountBusy when it has none.
inline constexpr int kCountTries = 4;
void CheckArea(TArea& area, TCoreState& core, const TSettings& settings);
// The same with the process's state and its settings as they are now.
void CheckArea(TArea& area);

// Whether the watch should look at the area again shortly: it could not be
// opened, or a writer was at work (kCountBusy or Stale).
bool NeedsRetry(const TArea& area);

// True when none of the base's own files exists (Squish .sqd and .sqi, JAM
// .jhr, .jdx and .jdt; for *.MSG the folder): the tosser has not made it.
// A file that cannot be looked at (no permission) counts as there.
bool BaseNotMadeYet(const TArea& area);

// The number of messages above the last-read mark of the settings' user (by
// default user 0) of an open base; the second form takes the process's.
int32_t CountNewMessages(TMessageBase& base, const TLastReadUser& user);
int32_t CountNewMessages(TMessageBase& base);

// What the walk of CountNewMessages found for the user: the count of the
// new messages addressed to one of the names and the latest of them.
struct TPersonalFound {
  int32_t Count = 0;
  std::vector<TPersonalMail> Latest;  // at most kMaxPersonalKept, in number order
};
// The same count; with names (not empty) also how many of the same new
// messages (after the same mark) are addressed to the user, into
// *personal (TMessageBase::CountAddressedTo), at most kept of them with
// their sender and subject, decoded by the settings' DefaultCharset where
// a message names no charset.
int32_t CountNewMessages(TMessageBase& base, const TSettings& settings, const TUserNames* names,
                         TPersonalFound* personal, int32_t kept = kMaxPersonalKept);

// The names CheckArea counts personal mail for: UserName and its aliases;
// none without UserName.
TUserNames PersonalNames(const TLastReadUser& user);

// The files the count of an area reads, under the names the library looks
// for first: Squish .sqd, .sqi, .sql; JAM .jhr, .jdt, .jdx, .jlr (and
// <base>.sql when the marks are kept there); *.MSG the folder and its
// lastread.
std::vector<std::string> AreaFiles(const TArea& area, const TLastReadUser& user);

// Stamps the area's files as they are now. A file missing under its own
// name is looked for with its extension in another case, as the library
// does, and the folder is stamped as well, so that a file appearing there
// is noticed. A file changed in the last two seconds gives a stamp that is
// not valid: a write in the same clock tick as the stamp would not show;
// so is one in which no file exists at all.
TAreaStamp TakeAreaStamp(const TArea& area, const TLastReadUser& user);

// True when stamp is valid, was taken for this area and user, and every
// file in it still stats the same (one stat per file).
bool StampStillHolds(const TAreaStamp& stamp, const TArea& area, const TLastReadUser& user);

// Forgets what the checks keep between them (the *.MSG headers read).
void ForgetCheckCache();
