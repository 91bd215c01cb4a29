// zebarea: the identifier of an area's base and the folder of its files.
#include "core/zebarea.h"

#include <sys/stat.h>

#include <string_view>

TStr255 AreaBaseId(const TArea& area) {
  std::string_view path = area.Path.View();
  std::string_view p = path;
  const size_t slash = path.rfind('/');
  const TBaseFormat& format = FormatOf(area.BaseType);
  if (!format.Folder) {
    // The formats add their own extensions to the bare base name.
    size_t dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) p = path.substr(0, dot);
  } else {
    // A path to one message file stands for its directory; a folder whose
    // own name ends in the message files' ending (rel.msg, NETMAIL.MSG) is
    // that folder.
    const std::string_view ending = format.MessageFileEnding;
    if (!ending.empty() && path.size() >= ending.size()) {
      TStr255 tail = UpperAscii(TStr255(path.substr(path.size() - ending.size())));
      struct stat st;
      if (tail == UpperAscii(TStr255(ending)) &&
          !(::stat(area.Path.ToString().c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        p = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    }
  }
  TStr255 id;
  id += format.Letters[0];
  id += p;
  return id;
}

std::string AreaIdPath(const TArea& area) { return AreaBaseId(area).ToString().substr(1); }

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string AreaFolder(const TArea& area) {
  std::string path = AreaIdPath(area);
  if (FormatOf(area.BaseType).Folder) {
    // The library lists "path/", which is the root for an empty path.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.empty() ? "/" : path;
  }
  return ParentFolder(path);
}
