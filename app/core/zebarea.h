// zebarea: one watched area, the list of them and the identifier of an
// area's base. The list itself (Areas) is guarded by AreaListMutex
// (zebstate); an area is changed only by whoever holds it. No Qt here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/zebstamp.h"
#include "twCommon.h"
#include "twOpen.h"

// The format of an area's base, numbered as the library's format table
// lists them (BaseFormats), which tells everything else about it.
enum TBaseType : uint8_t { btSquish = 0, btJam = 1, btMSG = 2 };

// The library's facts of an area's format.
inline const TBaseFormat& FormatOf(TBaseType type) { return BaseFormats()[type]; }
// The type of a format of the table.
inline TBaseType BaseTypeOf(const TBaseFormat& format) {
  return static_cast<TBaseType>(&format - BaseFormats().data());
}

// A new message to the user, as an area's check found it.
struct TPersonalMail {
  int32_t Number = 0;
  // In UTF-8, decoded by the message's charset, with no control characters.
  std::string From;
  std::string Subject;
  friend bool operator==(const TPersonalMail&, const TPersonalMail&) = default;
};

// How many of an area's new messages to the user keep their sender and
// subject: the latest ones, enough for the notification's lines.
inline constexpr int kMaxPersonalKept = 8;

// What TArea::NewCount holds besides a count (0 or more).
inline constexpr int32_t kCountError = -1;      // the base cannot be opened
inline constexpr int32_t kCountException = -2;  // the check failed with an exception
// A writer was at work on the base at every try of the area's first
// count: the area has no count yet and is tried again shortly.
inline constexpr int32_t kCountBusy = -3;
// No file of the base exists yet (a *.MSG area: no folder): the tosser
// makes it with the first message, and the watch sees that.
inline constexpr int32_t kCountNoBase = -4;

// Whether a count is an area that could not be read (error or exception);
// a busy base and one not made yet are no failures.
inline bool IsFailedCount(int32_t count) { return count == kCountError || count == kCountException; }

// One watched area.
class TArea {
 public:
  // Each held in the bytes its text needs, at most 255 as zeb.ctl allows.
  TFitStr255 Echotag;
  TFitStr255 Path;  // as the user gave it: a file of the base, or a *.MSG directory
  TBaseType BaseType = btSquish;
  // Set by CheckArea: new messages (0 or more) or one of the kCount states
  // above.
  int32_t NewCount = 0;
  // Set by CheckArea: the last check found a writer at work, and NewCount
  // (with the personal counts) is the last good count, kept; the area is
  // tried again as one that could not be opened is.
  bool Stale = false;
  // A count of the area succeeded since it was made (or read again from
  // zeb.ctl): NewCount started at 0 without one.
  bool Counted = false;
  // Set by CheckArea beside NewCount when UserName is set: how many of the
  // new messages are addressed to the user, and the latest of them (at
  // most kMaxPersonalKept, in number order). 0 and none otherwise.
  int32_t PersonalCount = 0;
  std::vector<TPersonalMail> PersonalMail{};
  // The stamps of the files the last successful count read; a scan that
  // finds them unchanged keeps the count without opening the base.
  TAreaStamp Stamp;

  TArea(const TStr255& echotag, TBaseType type, const TStr255& path) : Echotag(echotag), Path(path), BaseType(type) {}
};

// The ordered, owning list of (key, area) entries; the key is the echotag at
// the time the entry was made. Insertion order, duplicates allowed.
// Guarded by AreaListMutex.
class TAreaList {
 public:
  int Count() const { return static_cast<int>(entries_.size()); }
  TArea& At(int index) const { return *entries_[static_cast<size_t>(index)].second; }
  const TFitStr255& KeyAt(int index) const { return entries_[static_cast<size_t>(index)].first; }
  void Append(const TFitStr255& key, std::unique_ptr<TArea> area) { entries_.emplace_back(key, std::move(area)); }
  // Index of this very area, or -1.
  int IndexOf(const TArea* area) const {
    for (int i = 0; i < Count(); ++i)
      if (entries_[static_cast<size_t>(i)].second.get() == area) return i;
    return -1;
  }
  void Delete(int index) { entries_.erase(entries_.begin() + index); }
  void SetKey(int index, const TFitStr255& key) { entries_[static_cast<size_t>(index)].first = key; }
  void Clear() { entries_.clear(); }
  void ShrinkToFit() { entries_.shrink_to_fit(); }

 private:
  std::vector<std::pair<TFitStr255, std::unique_ptr<TArea>>> entries_;
};

// The base identifier CheckArea opens for an area: "S", "J" or "F" and the
// path (Squish and JAM without the file's extension; *.MSG the directory:
// a path ending in ".msg" names its directory unless it is a folder itself).
TStr255 AreaBaseId(const TArea& area);

// The base identifier without its format letter: the stem of a Squish or
// JAM base, the folder of a *.MSG area.
std::string AreaIdPath(const TArea& area);

// The folder an area's files are in: the *.MSG folder itself, or the folder
// of a Squish or JAM base ("." for a bare name).
std::string AreaFolder(const TArea& area);

// The folder of a path ("." for a bare name, "/" for one in the root).
std::string ParentFolder(const std::string& path);
