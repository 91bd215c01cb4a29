// zebsettings: the settings zeb.ctl holds, as one value, and the store that
// keeps the process's copy of it. The store's lock is held only while the
// value is copied in or out, never across a scan or a file operation, so
// any thread may read or replace the settings and the user-interface
// thread never waits for the scanner. No Qt here.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "twGex.h"  // TLastReadUser

// The settings' defaults and the least values zeb.ctl may set.
inline constexpr int32_t kDefaultCheckingInterval = 60;
inline constexpr int32_t kDefaultPopupBoxWidth = 220;
inline constexpr int32_t kDefaultPopupBoxHeight = 150;
inline constexpr int32_t kMinCheckingInterval = 10;
inline constexpr int32_t kMinPopupBoxSide = 25;

// The corner of the screen where the popup box opens on a Wayland desktop
// that lets it sit beside the panels (PopupCorner in zeb.ctl). Unset acts
// as TopRight and is not written back.
enum class TPopupCorner : int32_t { Unset, TopRight, TopLeft, BottomRight, BottomLeft };

// Everything zeb.ctl holds besides the areas; a default-made value is the
// settings of a file without setting lines.
struct TSettings {
  int32_t CheckingInterval = kDefaultCheckingInterval;  // seconds between full scans
  int32_t PopupBoxWidth = kDefaultPopupBoxWidth;        // pixels
  int32_t PopupBoxHeight = kDefaultPopupBoxHeight;      // pixels
  bool Notify = true;                                   // a desktop notification on new mail
  std::string ReaderCommand;                            // the mail reader of "Read mail"; empty: none
  std::string NewMailCommand;                           // started on new mail; empty: none
  // Whose last-read mark the count follows (UserName, UserNumber,
  // JamLastRead and UserAlias); by default user 0.
  TLastReadUser User;
  bool IconCount = false;  // draw the total on the tray icon
  // The charset of messages without a charset kludge, as written in
  // zeb.ctl; empty for the default, CP437.
  std::string DefaultCharset;
  TPopupCorner Corner = TPopupCorner::Unset;
};

// The one home of a process's settings. Get copies the value out, Put
// replaces it, Change edits it in place; each holds the lock for that
// alone. Field reads one setting without copying the rest.
class TSettingsStore {
 public:
  TSettings Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void Put(const TSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = settings;
  }
  // f must not reach the store again.
  void Change(const std::function<void(TSettings&)>& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(value_);
  }
  template <typename T>
  T Field(T TSettings::*field) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_.*field;
  }

 private:
  mutable std::mutex mutex_;
  TSettings value_;
};
