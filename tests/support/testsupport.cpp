// testsupport: the helpers shared by the GoogleTest programs.
#include "testsupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/zebcommon.h"
#include "twComnD3.h"
#include "twGex.h"

namespace testsupport {

// Gives the test programs temporary folders, raw access to files and little-endian numbers, and
// ways to fill message bases and read them back. A typical test takes a path from TTempDir, fills
// a base there with WriteMessages, patches its bytes, and compares WalkIds, TextOf or
// FolderSnapshot with what it expects. The stream factories are installed by an environment
// registered during static initialization, so they are in place before the first test runs.
TTempDir::TTempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zebtest.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a zero
  // byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TTempDir::~TTempDir() {
  // ZEB_KEEP_TEMP=1 keeps the folders of a run for a look after a failure.
  if (const char* keep = std::getenv("ZEB_KEEP_TEMP"); keep && *keep == '1') return;
  std::error_code ec;
  // The error_code form reports failure without throwing, which matters in a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TTempDir::File(const std::string& name) const { return path_ + "/" + name; }

bool FileExists(const std::string& path) {
  struct stat st;
  // True for folders too; a link whose target is missing gives false.
  return ::stat(path.c_str(), &st) == 0;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string, just like an empty file; FileExists tells
  // them apart.
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void SetByte(const std::string& path, int64_t offset, uint8_t value) {
  // Opened without O_CREAT or O_TRUNC: the file must exist, and its other bytes stay. An offset
  // past the end lengthens it.
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("SetByte: cannot open " + path);
  if (::pwrite(fd, &value, 1, offset) != 1) {
    ::close(fd);
    throw std::runtime_error("SetByte: write failed");
  }
  ::close(fd);
}

void TruncateFile(const std::string& path, int64_t size) {
  if (::truncate(path.c_str(), size) != 0) throw std::runtime_error("TruncateFile failed: " + path);
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

int64_t FileMTimeNs(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting makes two listings comparable. A missing folder gives an
  // empty list.
  std::sort(names.begin(), names.end());
  return names;
}

bool HasProgram(const std::string& program) { return RunCommand("command -v " + program + " >/dev/null 2>&1") == 0; }

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  // A quote cannot be escaped inside single quotes, so it closes them, adds \' and opens them
  // again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Escape(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int RunCommand(const std::string& command, std::string* output) {
  // The redirection goes at the end of the text, so in a list such as "a; b" it covers only b.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  // Output is drained even when nobody wants it, so that the command cannot block on a full pipe.
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    if (output) output->append(buf, n);
  int status = ::pclose(p);
  // A command ended by a signal has no exit status and gives -1, as does a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PutU16(std::string& bytes, size_t offset, uint16_t value) {
  // Writing past the end grows the string, filling any gap with zero bytes.
  if (bytes.size() < offset + 2) bytes.resize(offset + 2);
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  // Low half first: 0x12345678 is stored as 78 56 34 12.
  PutU16(bytes, offset, static_cast<uint16_t>(value & 0xFFFF));
  PutU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t GetU16(const std::string& bytes, size_t offset) {
  // The casts to uint8_t keep bytes from 0x80 up from turning negative; at() throws when the
  // offset is out of range.
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(offset)) | static_cast<uint8_t>(bytes.at(offset + 1))
                                                                            << 8);
}

uint32_t GetU32(const std::string& bytes, size_t offset) {
  return GetU16(bytes, offset) | static_cast<uint32_t>(GetU16(bytes, offset + 2)) << 16;
}

namespace {

// Installs the stream factories once per test program.
class TStreamsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { InstallStreams(); }
};

// The variable exists only for its initializer, which registers the environment before main.
// GoogleTest owns and deletes the object.
const auto* const kStreamsEnvironment = ::testing::AddGlobalTestEnvironment(new TStreamsEnvironment);

}  // namespace

std::map<std::string, std::string> FolderSnapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListDir(folder)) {
    const std::string path = folder + "/" + name;
    // With the time in the value, a file rewritten with the same bytes still shows as changed.
    const std::string stamp = "@" + std::to_string(FileMTimeNs(path));
    // Above 16 MiB the size stands in for the contents, to keep the map small.
    files[name] = FileSize(path) > (16 << 20) ? std::to_string(FileSize(path)) + stamp : ReadFileBytes(path) + stamp;
  }
  return files;
}

void WriteMessages(TMessageBase& base, const std::string& path, int count) {
  // ASSERT macros need a void function, so callers learn of a failure from GoogleTest, not from a
  // result.
  ASSERT_TRUE(base.Create(TStr255(path)));
  base.SetBaseType(1);
  for (int i = 1; i <= count; ++i) {
    ASSERT_TRUE(base.CreateMessage());
    base.SetFrom("Writer");
    base.SetTo("All");
    base.SetSubject(TStr255("Message ") + IntToText(i));
    base.SetFromAddress(TAddress{2, 5020, 100, 0}, true);
    base.WriteLine("Body line");
    ASSERT_TRUE(base.WriteMessage());
    base.CloseMessage();
  }
  // The base is left closed; callers open it again to use it.
  base.Close();
}

std::vector<int32_t> WalkIds(TMessageBase& b) {
  std::vector<int32_t> ids;
  // Moves the base's current message; a caller that needs its old place must seek again.
  for (b.Seek(0); b.SeekFound(); b.SeekNext()) ids.push_back(b.GetCurrent());
  return ids;
}

void SetText(TMessageBase& b, const std::string& text) {
  b.SetTextPos(0);
  // WriteText takes a 16-bit length, so 150000 bytes go as 60000, 60000 and 30000.
  for (size_t p = 0; p < text.size(); p += 60000) {
    const size_t n = std::min<size_t>(60000, text.size() - p);
    b.WriteText(text.data() + p, static_cast<uint16_t>(n));
  }
  // Cuts off what remains of a longer earlier text.
  b.TruncateText();
}

uint32_t RefNameCrc(const std::string& name) {
  // CRC-32 over the name with A to Z lowered, without the usual final inversion; an empty name
  // gives 0xFFFFFFFF.
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    crc ^= c;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
  }
  return crc;
}

void TCoreFolderTest::SetUp() {
  ResetCommonState();
  SetScreen(coreScreen_);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working folder belongs to the whole process, so TearDown must return to it before the
  // temporary folder goes.
  oldCwd_ = cwd;
  ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
}

void TCoreFolderTest::TearDown() {
  // The screen is a member of this fixture, so the shared pointer to it must be dropped before the
  // fixture is destroyed.
  SetScreen(nullptr);
  ResetCommonState();
  EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
}

std::string TextOf(TMessageBase& base) {
  TByteStream* text = base.GetTextStream();
  if (!text) return "";
  const int32_t size = text->GetSize();
  std::string bytes(static_cast<size_t>(size), '\0');
  text->Seek(0);
  for (int32_t at = 0; at < size;) {
    const int32_t n = std::min(size - at, 60000);
    text->Read(bytes.data() + at, static_cast<uint16_t>(n));
    at += n;
  }
  // Leaves the stream at its start, not where the caller had it.
  text->Seek(0);
  return bytes;
}

bool ParsePacket(const std::string& b, std::vector<TPacketMessage>& messages) {
  // Skips the fixed packet header; the messages follow it.
  size_t p = 58;
  if (b.size() < p) return false;
  auto text = [&](std::string& s) {
    // Reads up to the next zero byte and moves p past it; a string without its terminator makes
    // the packet invalid.
    const size_t end = b.find('\0', p);
    if (end == std::string::npos) return false;
    s = b.substr(p, end - p);
    p = end + 1;
    return true;
  };
  for (;;) {
    if (p + 2 > b.size()) return false;
    const uint16_t type = GetU16(b, p);
    p += 2;
    if (type == 0) return true;
    // 12 bytes of numbers and 20 of date must be there before they are read.
    if (type != 2 || p + 12 + 20 > b.size()) return false;
    TPacketMessage m;
    m.origNode = GetU16(b, p);
    m.destNode = GetU16(b, p + 2);
    m.origNet = GetU16(b, p + 4);
    m.destNet = GetU16(b, p + 6);
    m.attribute = GetU16(b, p + 8);
    p += 12;
    m.date = b.substr(p, 20);
    // The date may fill all 20 bytes with no zero; otherwise it ends at the first one.
    m.date.resize(m.date.find('\0') == std::string::npos ? 20 : m.date.find('\0'));
    p += 20;
    // The order is that of the packet, since each call starts where the last stopped. On false,
    // messages parsed earlier stay in the vector.
    if (!text(m.to) || !text(m.from) || !text(m.subject) || !text(m.text)) return false;
    messages.push_back(m);
  }
}

std::string CrashmailPrefs(const std::string& root, const std::string& sysop, int logLevel,
                           const std::string& packetDir) {
  for (const char* sub : {"in", "out", "tmp", "pkt"}) std::filesystem::create_directories(root + "/" + sub);
  auto line = [&](const char* keyword, const std::string& path, const char* tail = "") {
    // Paths are placed under root and quoted: "dupes" with tail " 200" gives DUPEFILE "root/dupes"
    // 200, with root filled in.
    return std::string(keyword) + " \"" + root + "/" + path + "\"" + tail + "\n";
  };
  return "SYSOP \"" + sysop + "\"\n" + line("LOGFILE", "crashmail.log") + "LOGLEVEL " + std::to_string(logLevel) +
         "\n" + line("DUPEFILE", "dupes", " 200") + "DUPEMODE IGNORE\n" + line("INBOUND", "in") +
         line("OUTBOUND", "out") + line("TEMPDIR", "tmp") + line("CREATEPKTDIR", "tmp") + line("PACKETDIR", packetDir) +
         line("STATSFILE", "stats");
}

THeldLock::THeldLock(const std::string& file, int ms) {
  int ready[2];
  int letGo[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(letGo) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(letGo[0]);
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    const char held = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1 || held != 'y') _exit(1);
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    // Said before the lock goes with the process.
    if (::write(letGo[1], "x", 1) != 1) _exit(1);
    _exit(0);
  }
  ::close(ready[1]);
  ::close(letGo[1]);
  char held = 'n';
  const bool told = child > 0 && ::read(ready[0], &held, 1) == 1;
  ::close(ready[0]);
  letGo_ = letGo[0];
  if (told && held == 'y') {
    pid_ = child;
  } else if (child > 0) {
    ::waitpid(child, nullptr, 0);
  }
}

THeldLock::~THeldLock() {
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  if (letGo_ >= 0) ::close(letGo_);
}

bool THeldLock::LetGo() const {
  pollfd p = {letGo_, POLLIN, 0};
  return letGo_ >= 0 && ::poll(&p, 1, 0) == 1;
}

}  // namespace testsupport
