// zebstate: the core's state, handed to the scanner thread and the area
// check: the settings, the screen, the base opener; and the list of the
// watched areas with its mutex. No Qt here.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/zebarea.h"
#include "core/zebsettings.h"
#include "twOpen.h"

class TScreen;

// The opener CheckArea uses.
using TAreaOpenFunc = bool (*)(TMessageBasePtr& base, const TStr255& id);

// The core's state, handed to the scanner thread and the area check. A
// program has one (Core()); a test may set its opener and settings, or
// make a state of its own for a check.
struct TCoreState {
  // The watched areas. Guarded by AreaListMutex (taken before FlagsMutex,
  // never twice by one holder).
  TAreaList Areas;
  std::mutex AreaListMutex;
  // The settings of zeb.ctl: the only copy the program has.
  TSettingsStore Settings;
  // The screen in use; null until the program or a test sets one.
  std::atomic<TScreen*> Screen{nullptr};
  // OpenBaseToCount unless a test puts a fake here before the check runs.
  TAreaOpenFunc Opener = OpenBaseToCount;
  // Whether CheckArea stamps the files it counted, so that a later check
  // of the same area can keep its count (true); a program that checks each
  // area once (zebscan without --follow) sets it false and spends nothing
  // on it.
  std::atomic<bool> KeepStamps{true};
  // How many of an area's new messages to the user keep their sender and
  // subject: kMaxPersonalKept unless a program lists more (zebscan's
  // JSON). ResetCommonState leaves it alone.
  std::atomic<int32_t> PersonalKept{kMaxPersonalKept};
};

// The process's state.
TCoreState& Core();

// The process's area list and its mutex (Core().Areas and
// Core().AreaListMutex), for zeb.ctl, the user interface and the tools.
extern TAreaList& Areas;
extern std::mutex& AreaListMutex;
