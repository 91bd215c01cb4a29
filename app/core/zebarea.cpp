// zebarea: the identifier of an area's base and the folder of its files.
#include "core/zebarea.h"

#include <sys/stat.h>

#include <string_view>

TStr255 AreaBaseId(const TArea& area) {
  std::string_view path = area.Path.View();
  std::string_view p = path;
  const size_t slash = path.rfind('/');
  switch (area.BaseType) {
    case btSquish:
    case btJam: {
      // The formats add their own extensions to the bare base name.
      size_t dot = path.rfind('.');
      if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) p = path.substr(0, dot);
      break;
    }
    case btMSG: {
      // A path to one message file stands for its directory; a folder whose
      // own name ends in ".msg" (rel.msg, NETMAIL.MSG) is that folder.
      if (path.size() >= 4) {
        TStr255 tail = UpperAscii(TStr255(path.substr(path.size() - 4)));
        struct stat st;
        if (tail == ".MSG" && !(::stat(area.Path.ToString().c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
          p = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
      }
      break;
    }
  }
  const char letter = area.BaseType == btJam ? 'J' : area.BaseType == btMSG ? 'F' : 'S';
  TStr255 id;
  id += letter;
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
  if (area.BaseType == btMSG) {
    // The library lists "path/", which is the root for an empty path.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.empty() ? "/" : path;
  }
  return ParentFolder(path);
}
