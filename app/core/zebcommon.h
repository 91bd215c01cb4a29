// zebcommon: the start and stop of the watcher core's shared state. This
// header brings in every unit of the core a program or test needs: the
// area (zebarea), the state (zebstate), the settings (zebsettings), the
// screen (zebscreen), the flags (zebflags), the check of one area
// (zebcheck), zeb.ctl (zebconfig), the watch (zebwatch) and the last scan
// (zebnewmail). No unit of the core includes it.
// No Qt here: the core reaches the screen only through TScreen.
#pragma once

#include "core/zebarea.h"
#include "core/zebcheck.h"
#include "core/zebconfig.h"
#include "core/zebflags.h"
#include "core/zebnewmail.h"
#include "core/zebscreen.h"
#include "core/zebsettings.h"
#include "core/zebstamp.h"
#include "core/zebstate.h"
#include "core/zebtext.h"
#include "core/zebwatch.h"
#include "twCommon.h"
#include "twOpen.h"

// Start and stop of the shared state: InitCommon installs the stream
// factories, empties the area list and runs ReadConfig (which may call
// GetScreen()->ErrorBox); DoneCommon frees the areas.
void InitCommon();
void DoneCommon();

// Back to the state of a fresh process: default settings, FirstRun false,
// no areas, every flag at its start value (a scan requested), total 0. The
// screen is kept. InitCommon begins with it.
void ResetCommonState();
