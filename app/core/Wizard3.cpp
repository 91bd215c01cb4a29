// Wizard3: the string routines of the configuration reader.
#include "core/Wizard3.h"

void TrimSpaces(TStr255& s) {
  std::string_view v = s.View();
  size_t first = 0;
  while (first < v.size() && v[first] == ' ') ++first;
  size_t last = v.size();
  while (last > first && v[last - 1] == ' ') --last;
  if (first == 0 && last == v.size()) return;
  s = TStr255(v.substr(first, last - first));
}

TStr255 CopyAfterWords(const TStr255& s, int n) {
  std::string_view v = s.View();
  int seen = 0;
  size_t i = 0;
  while (seen < n && i < v.size()) {
    if (v[i] == ' ') ++seen;
    ++i;
  }
  // Too few spaces were met: "a b" with n = 2 ends with seen = 1 and gives an empty value, while n
  // = 1 stops at i = 2 and copies "b".
  if (seen < n) return TStr255();
  return TStr255(v.substr(i));
}
