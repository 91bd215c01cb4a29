// The two area lists the crash tests save in turn: a long one and a
// shorter one, so that an in-place rewrite must cut the file.
#pragma once

#include <string>
#include <vector>

#include "core/zebcommon.h"

namespace configlists {

inline std::vector<std::string> LongList() {
  std::vector<std::string> tags;
  for (int i = 0; i < 60; ++i) tags.push_back("LONG.LIST.AREA." + std::to_string(i));
  return tags;
}

inline std::vector<std::string> ShortList() { return {"SHORT.ONE", "SHORT.TWO", "SHORT.THREE"}; }

// n areas named by number: the lists of the big crash tests (n and n / 2).
inline std::vector<std::string> Numbered(size_t n) {
  std::vector<std::string> tags;
  tags.reserve(n);
  for (size_t i = 0; i < n; ++i) tags.push_back("AREA." + std::to_string(i));
  return tags;
}

inline std::string PathOf(const std::string& tag) { return "/var/spool/fido/echo/" + tag + ".sqd"; }

// Replaces the area list with these tags.
inline void SetAreas(const std::vector<std::string>& tags) {
  std::lock_guard<std::mutex> lock(AreaListMutex);
  Areas.Clear();
  for (const std::string& tag : tags) Areas.Append(tag, std::make_unique<TArea>(tag, btSquish, PathOf(tag)));
}

// The tags of the area list.
inline std::vector<std::string> Tags() {
  std::lock_guard<std::mutex> lock(AreaListMutex);
  std::vector<std::string> tags;
  for (int i = 0; i < Areas.Count(); ++i) tags.push_back(Areas.At(i).Echotag.ToString());
  return tags;
}

}  // namespace configlists
