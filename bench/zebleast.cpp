// zebleast: the least I/O the counts of a scan need, as a whole process, to
// set beside a whole-process zebscan under strace. It also writes the area
// sets both are measured on.
//
//   zebleast --make FOLDER squish|jam|msg|mixed [AREAS]
//       writes AREAS identical areas (default 200) of one kind, or AREAS of
//       each kind for mixed, below FOLDER, and FOLDER/zeb.ctl naming them:
//       Squish 20,000 messages with 7,655 new, JAM 20,000 with 5,000 new
//       numbers (every 100th deleted), *.MSG 250 files with 50 new.
//   zebleast --make FOLDER small AREAS
//       writes AREAS distinct small areas, as a point's or a small node's
//       echo areas are: Squish, JAM and *.MSG in turn, 100 to a folder,
//       each with its own size (Squish and JAM 20 to 1,000 messages, *.MSG
//       5 to 60) and about a fifth of it new.
//   zebleast --config FILE
//       counts every area of FILE (Area/Path/Type lines) with plain POSIX
//       calls and prints the total, as zebscan's last line does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchbases.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: zebleast --make FOLDER squish|jam|msg|mixed|small [AREAS]\n"
               "       zebleast --config FILE\n");
  std::exit(2);
}

// The configuration text in one read: the least a reader of it can do.
std::string ReadWhole(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof block) break;
  }
  ::close(fd);
  return text;
}

// The stem a count needs: the path without the extension its type adds.
TBenchBase AreaBase(const std::string& type, const std::string& path) {
  TBenchBase b;
  if (type == "MSG") {
    b.Type = btMSG;
    b.Stem = path;
  } else {
    b.Type = type == "Jam" ? btJam : btSquish;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    b.Stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
  }
  return b;
}

int Count(const char* config) {
  const std::string text = ReadWhole(config);
  if (text.empty()) {
    std::fprintf(stderr, "zebleast: cannot read %s\n", config);
    return 2;
  }
  int64_t total = 0;
  int areas = 0;
  std::string path;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Path ", 0) == 0) path = line.substr(5);
    if (line.rfind("Type ", 0) == 0) {
      const int32_t n = BaselineCount(AreaBase(line.substr(5), path));
      if (n > 0) total += n;
      ++areas;
    }
  }
  std::printf("%d areas. Total %lld new message(s).\n", areas, static_cast<long long>(total));
  return 0;
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// Copies a file byte for byte (identical areas are copies of one base).
void CopyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (in < 0 || out < 0) {
    std::perror(to.c_str());
    std::exit(1);
  }
  char block[65536];
  ssize_t n;
  while ((n = ::read(in, block, sizeof block)) > 0)
    if (::write(out, block, static_cast<size_t>(n)) != n) {
      std::perror(to.c_str());
      std::exit(1);
    }
  ::close(in);
  ::close(out);
}

struct TKind {
  TBaseType Type;
  const char* Name;     // folder and area name
  const char* Keyword;  // the Type keyword of zeb.ctl
  int32_t Messages;
  int32_t Mark;
};

constexpr TKind kKinds[] = {
    {btSquish, "squish", "Squish", 20000, 12345},
    {btJam, "jam", "Jam", 20000, 15000},
    {btMSG, "msg", "MSG", 250, 200},
};

void MakeKind(const TKind& k, const std::string& folder, int areas, std::string& config) {
  const std::string dir = folder + "/" + k.Name;
  MakeFolder(dir);
  // One base, then copies of its files.
  const std::string model = dir + "/model";
  TBenchBase base;
  if (k.Type == btSquish) base = MakeSquishBase(model, k.Messages);
  if (k.Type == btJam) base = MakeJamBase(model, k.Messages);
  if (k.Type == btMSG) base = MakeMsgBase(model, k.Messages);
  SetLastReadMark(base, k.Mark);
  for (int i = 0; i < areas; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03d", k.Name, i);
    const std::string stem = dir + "/" + name;
    std::string path;
    if (k.Type == btMSG) {
      MakeFolder(stem);
      for (int32_t n = 1; n <= k.Messages; ++n)
        CopyFile(model + "/" + std::to_string(n) + ".msg", stem + "/" + std::to_string(n) + ".msg");
      CopyFile(model + "/lastread", stem + "/lastread");
      path = stem;
    } else {
      const char* exts[] = {".sqd", ".sqi", ".sql", nullptr, ".jhr", ".jdx", ".jdt", ".jlr", nullptr};
      for (const char** e = k.Type == btSquish ? exts : exts + 4; *e; ++e) CopyFile(model + *e, stem + *e);
      path = stem + (k.Type == btSquish ? ".sqd" : ".jhr");
    }
    config += "Area " + std::string(name) + "\r\nPath " + path + "\r\nType " + k.Keyword + "\r\n\r\n";
  }
  RemoveTree(model);
  if (k.Type != btMSG)
    for (const char* e : {".sqd", ".sqi", ".sql", ".jhr", ".jdx", ".jdt", ".jlr"}) ::unlink((model + e).c_str());
  std::fprintf(stderr, "zebleast: %d %s areas of %d messages, %d new each\n", areas, k.Name, k.Messages,
               ExpectedNewCount(base, k.Mark));
}

// Distinct small areas, each base written on its own (no copies).
void MakeSmall(const std::string& folder, int areas, std::string& config) {
  for (int i = 0; i < areas; ++i) {
    char dir[64], name[64];
    std::snprintf(dir, sizeof dir, "/group%04d", i / 100);
    std::snprintf(name, sizeof name, "echo%06d", i);
    if (i % 100 == 0) MakeFolder(folder + dir);
    const std::string stem = folder + dir + "/" + name;
    const TKind& k = kKinds[i % 3];
    const int32_t messages = k.Type == btMSG ? 5 + (i * 7) % 56 : 20 + (i * 37) % 981;
    TBenchBase base;
    if (k.Type == btSquish) base = MakeSquishBase(stem, messages);
    if (k.Type == btJam) base = MakeJamBase(stem, messages);
    if (k.Type == btMSG) base = MakeMsgBase(stem, messages);
    SetLastReadMark(base, messages - messages / 5);
    config += "Area FIDO." + std::string(name) + "\r\nPath " + base.AreaPath() + "\r\nType " + k.Keyword + "\r\n\r\n";
  }
  std::fprintf(stderr, "zebleast: %d small areas\n", areas);
}

int Make(const std::string& folder, const std::string& what, int areas) {
  MakeFolder(folder);
  std::string config = "CheckingInterval 60\r\nPopupBoxWidth 300\r\nPopupBoxHeight 200\r\n\r\n";
  bool any = false;
  if (what == "small") {
    MakeSmall(folder, areas, config);
    any = true;
  }
  for (const TKind& k : kKinds) {
    if (what != "mixed" && what != k.Name) continue;
    MakeKind(k, folder, areas, config);
    any = true;
  }
  if (!any) Usage();
  FILE* f = std::fopen((folder + "/zeb.ctl").c_str(), "wb");
  if (!f || std::fwrite(config.data(), 1, config.size(), f) != config.size() || std::fclose(f) != 0) {
    std::perror("zeb.ctl");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--make") == 0)
    return Make(argv[2], argv[3], argc >= 5 ? std::max(1, std::atoi(argv[4])) : 200);
  if (argc == 3 && std::strcmp(argv[1], "--config") == 0) return Count(argv[2]);
  Usage();
}
