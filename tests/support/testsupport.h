// Helpers shared by the GoogleTest programs: a fresh temporary folder per
// test, whole-file reads and writes, and byte pokes so that a corruption
// case is three lines. Every test program gets the stream factories
// installed before its first test.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/zebcommon.h"

class TMessageBase;

namespace testsupport {

// A new empty folder under $TMPDIR (or /tmp), removed with its contents.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

bool FileExists(const std::string& path);
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
void SetByte(const std::string& path, int64_t offset, uint8_t value);
void TruncateFile(const std::string& path, int64_t size);
int64_t FileSize(const std::string& path);
// Modification time in nanoseconds.
int64_t FileMTimeNs(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> ListDir(const std::string& path);
// True when program is found on PATH.
bool HasProgram(const std::string& program);
// text as one single-quoted shell word.
std::string ShellQuote(const std::string& text);
// text with control bytes, bytes from DEL up and backslashes as \xHH (lower
// case), as the smapi test driver takes its arguments.
std::string Escape(const std::string& text);
// Runs a shell command; returns its exit status (-1 when it did not exit).
int RunCommand(const std::string& command, std::string* output = nullptr);

// A process that takes the writers' lock of file (an exclusive lock on
// byte 0, as a tosser takes it), holds it for ms milliseconds and ends.
// The constructor returns once the lock is held (Held() false when it
// could not be had); LetGo() tells whether the process has begun to let go
// of it by now; the destructor waits for the process.
class THeldLock {
 public:
  THeldLock(const std::string& file, int ms);
  ~THeldLock();
  THeldLock(const THeldLock&) = delete;
  THeldLock& operator=(const THeldLock&) = delete;
  bool Held() const { return pid_ > 0; }
  bool LetGo() const;

 private:
  pid_t pid_ = -1;
  int letGo_ = -1;  // becomes readable just before the lock goes
};

// Every file of a folder by name: its bytes and modification time (for
// files above 16 MiB, the sparse giants of the hostile-input tests, its
// size and time). Two equal snapshots: nothing in the folder changed.
std::map<std::string, std::string> FolderSnapshot(const std::string& folder);
// Creates a base at path through base.Create and writes count messages
// (1 to count) with the library's calling order: from "Writer" at
// 2:5020/100 to "All", subject "Message N", one body line; then closes it.
void WriteMessages(TMessageBase& base, const std::string& path, int count);

// The JAM CRC-32 of a user name as readers key last-read records by it
// (lower-cased ASCII, initial value 0xFFFFFFFF, no final complement),
// computed bit by bit, independent of the library's table.
uint32_t RefNameCrc(const std::string& name);

// The screen of the core, recording instead of showing: the error boxes
// (at once and handed over from another thread, apart) and each tray
// change as "IMAGE|hint" (the TTrayImage number) or "anim|hint".
class TRecordingScreen final : public TScreen {
 public:
  std::vector<std::string> Boxes;
  std::vector<std::string> LaterBoxes;
  std::vector<std::string> Tray;

  void ErrorBox(const std::string& text) override { Boxes.push_back(text); }
  void ErrorBoxLater(const std::string& text) override { LaterBoxes.push_back(text); }
  void ShowTrayIcon(TTrayImage image, const std::string& hint) override {
    Tray.push_back(std::to_string(static_cast<int>(image)) + "|" + hint);
  }
  void StartNewMessageAnimation(const std::string& hint) override { Tray.push_back("anim|" + hint); }

  // The lines of the boxes: a box that lists several bad lines gives one
  // entry per line.
  std::vector<std::string> BoxLines() const {
    std::vector<std::string> lines;
    for (const std::string& box : Boxes) {
      size_t at = 0;
      for (size_t nl; (nl = box.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(box.substr(at, nl - at));
      lines.push_back(box.substr(at));
    }
    return lines;
  }
};

// A test of the watcher core from a fresh process state (ResetCommonState),
// inside its own temporary folder, which is also the current directory, so
// the plain ReadConfig/WriteConfig see the test's zeb.ctl. The fixture
// passes the screen the core uses (none: boxes go to standard error);
// everything is put back afterwards.
class TCoreFolderTest : public ::testing::Test {
 protected:
  explicit TCoreFolderTest(TScreen* screen = nullptr) : coreScreen_(screen) {}
  void SetUp() override;
  void TearDown() override;

  TTempDir dir_;

 private:
  TScreen* coreScreen_;
  std::string oldCwd_;
};

// The numbers of the messages of an open base, walked from the start.
std::vector<int32_t> WalkIds(TMessageBase& base);
// Replaces the text of the base's current message with text (any length).
void SetText(TMessageBase& base, const std::string& text);

// The whole text of the base's current message ("" when none is open),
// with the text position back at 0.
std::string TextOf(TMessageBase& base);

// One message of a type-2 packet, as a tosser exports it.
struct TPacketMessage {
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0, attribute = 0;
  std::string date, to, from, subject, text;
};

// The packet header, then packed messages (type 2, six words, a 20-byte
// date, four NUL-terminated strings) up to a zero type word: the messages
// are added to messages; false when the packet ends or breaks before that
// word.
bool ParsePacket(const std::string& packet, std::vector<TPacketMessage>& messages);

// The common lines of a crashmail configuration for a tosser living in
// root: SYSOP, the log (at logLevel), the dupe file, and the in, out, tmp
// and pkt folders under root (made here); finished packets go to
// root/packetDir. The caller appends AKA, NODE and
// the areas.
std::string CrashmailPrefs(const std::string& root, const std::string& sysop, int logLevel = 3,
                           const std::string& packetDir = "pkt");

// Little-endian field helpers for hand-made files.
void PutU16(std::string& bytes, size_t offset, uint16_t value);
void PutU32(std::string& bytes, size_t offset, uint32_t value);
uint16_t GetU16(const std::string& bytes, size_t offset);
uint32_t GetU32(const std::string& bytes, size_t offset);

// Changes fields of a format's current header record in memory: edit gets
// a copy of HeaderRecord(), which then goes back through
// PrimeHeaderRecord.
template <class Base, class Edit>
void EditHeaderRecord(Base& base, Edit&& edit) {
  auto record = base.HeaderRecord();
  edit(record);
  base.PrimeHeaderRecord(record);
}

}  // namespace testsupport
