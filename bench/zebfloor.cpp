// zebfloor: the least work the counts of a scan need, as a whole process,
// written apart from the library so that the bench's ratios measure Zeb
// against a floor and not against itself. Per area it opens only the files
// a count must read, reads each once with one call into a buffer kept for
// the whole run, and counts in one tight loop: Squish the index (.sqi) and
// .sql; JAM .jlr, the base header, the index from the first new number and
// the headers from the first new one (their deleted bits); *.MSG the
// listing and lastread. zeb.ctl is read in one call and parsed in place.
// No checks beyond what keeps it from reading out of bounds: it is a
// yardstick for well-formed bases, not a reader.
//
//   zebfloor --config FILE
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<uint8_t> buffer;  // every file's bytes, one after another

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Reads count bytes at offset of an open file (count -1: to its end, as
// fstat says) into buffer; the bytes read, or -1.
int64_t ReadAt(int fd, int64_t offset, int64_t count) {
  if (count < 0) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    count = st.st_size - offset;
  }
  if (count <= 0) return 0;
  if (buffer.size() < static_cast<size_t>(count)) buffer.resize(static_cast<size_t>(count));
  const ssize_t n = ::pread(fd, buffer.data(), static_cast<size_t>(count), offset);
  return n;
}

int Open(const std::string& name) { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC); }

int32_t Squish(const std::string& stem) {
  uint32_t mark = 0;
  if (const int fd = Open(stem + ".sql"); fd >= 0) {
    if (ReadAt(fd, 0, 4) == 4) mark = Get32(buffer.data());
    ::close(fd);
  }
  const int fd = Open(stem + ".sqi");
  if (fd < 0) return -1;
  const int64_t n = ReadAt(fd, 0, -1);
  ::close(fd);
  int32_t count = 0;
  for (int64_t i = 0; i + 12 <= n; i += 12) {
    const uint8_t* e = buffer.data() + i;
    const uint32_t id = Get32(e + 4);
    count += Get32(e) != 0 && id != 0xFFFFFFFFu && static_cast<int32_t>(id) > static_cast<int32_t>(mark) ? 1 : 0;
  }
  return count;
}

int32_t Jam(const std::string& stem) {
  uint32_t mark = 0;
  if (const int fd = Open(stem + ".jlr"); fd >= 0) {
    const int64_t n = ReadAt(fd, 0, -1);
    for (int64_t i = 0; i + 16 <= n; i += 16)
      if (Get32(buffer.data() + i + 4) == 0) {
        mark = Get32(buffer.data() + i + 12);
        break;
      }
    ::close(fd);
  }
  const int header = Open(stem + ".jhr");
  const int index = Open(stem + ".jdx");
  if (header < 0 || index < 0) {
    if (header >= 0) ::close(header);
    if (index >= 0) ::close(index);
    return -1;
  }
  int32_t count = 0;
  if (ReadAt(header, 0, 24) == 24) {
    const int64_t baseNumber = static_cast<int32_t>(Get32(buffer.data() + 20));
    int64_t first = int64_t{static_cast<int32_t>(mark)} + 1;
    if (first < baseNumber) first = baseNumber;
    const int64_t n = ReadAt(index, (first - baseNumber) * 8, -1);
    std::vector<uint32_t> offsets;
    offsets.reserve(static_cast<size_t>(n > 0 ? n / 8 : 0));
    for (int64_t i = 0; i + 8 <= n; i += 8) {
      const uint32_t offset = Get32(buffer.data() + i + 4);
      if (offset != 0xFFFFFFFFu) offsets.push_back(offset);
    }
    if (!offsets.empty()) {
      // The headers lie in number order: one read from the first to the end.
      const int64_t from = offsets.front();
      const int64_t got = ReadAt(header, from, -1);
      for (const uint32_t offset : offsets) {
        const int64_t at = int64_t{offset} - from + 52;
        if (at >= 0 && at + 4 <= got) count += (Get32(buffer.data() + at) & 0x80000000u) == 0 ? 1 : 0;
      }
    }
  }
  ::close(header);
  ::close(index);
  return count;
}

int32_t Msg(const std::string& folder) {
  uint32_t mark = 0;
  if (const int fd = Open(folder + "/lastread"); fd >= 0) {
    if (ReadAt(fd, 0, 2) == 2) mark = static_cast<uint32_t>(buffer[0] | buffer[1] << 8);
    ::close(fd);
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  constexpr size_t kBlock = 32768;
  if (buffer.size() < kBlock) buffer.resize(kBlock);
  int32_t count = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buffer.data(), kBlock);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      const char* p = e->d_name;
      uint32_t number = 0;
      int digits = 0;
      for (; *p >= '0' && *p <= '9' && digits < 9; ++p, ++digits)
        number = number * 10 + static_cast<uint32_t>(*p - '0');
      if (digits > 0 && (p[0] == '.') && (p[1] | 0x20) == 'm' && (p[2] | 0x20) == 's' && (p[3] | 0x20) == 'g' &&
          p[4] == 0 && number > mark && number < 61440)
        ++count;
    }
  }
  ::close(dir);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--config") != 0) {
    std::fprintf(stderr, "usage: zebfloor --config FILE\n");
    return 2;
  }
  const int fd = Open(argv[2]);
  if (fd < 0 || ReadAt(fd, 0, -1) < 0) {
    std::fprintf(stderr, "zebfloor: cannot read %s\n", argv[2]);
    return 2;
  }
  ::close(fd);
  const std::string text(buffer.begin(), buffer.end());
  std::string_view rest(text);
  std::string path;
  int64_t total = 0;
  int areas = 0;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("Path ")) path = line.substr(5);
    if (!line.starts_with("Type ")) continue;
    const std::string_view type = line.substr(5);
    int32_t n;
    if (type == "MSG") {
      n = Msg(path);
    } else {
      const size_t dot = path.rfind('.');
      const size_t slash = path.rfind('/');
      const std::string stem =
          dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
      n = type == "Jam" ? Jam(stem) : Squish(stem);
    }
    if (n > 0) total += n;
    ++areas;
  }
  std::printf("%d areas. Total %lld new message(s).\n", areas, static_cast<long long>(total));
  return 0;
}
