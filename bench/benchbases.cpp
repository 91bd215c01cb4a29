// benchbases: synthetic bases and the baseline counts.
#include "benchbases.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "twGexjam.h"
#include "twGexmsg.h"
#include "twGexsq.h"

// Builds message bases in three formats with predictable content and counts the messages after a
// last-read mark straight from the files. The Make functions assemble each file in memory, write
// it whole and finish by storing a mark of 0, which SetLastReadMark can then move. BaselineCount
// picks the reader for the format, while ExpectedNewCount works out the figure from the numbering
// rules alone, so the two can be compared. That holds only while builders and rules agree on which
// messages are deleted.
int32_t BenchToUserEvery = 1000;

namespace {

constexpr size_t kBlock = 65536;
constexpr uint32_t kJamDeleted = 0x80000000u;
constexpr int32_t kMsgLastNumber = kFidoTableNumbers - 1;

using TBytes = std::vector<uint8_t>;

void Put16(TBytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Least significant byte first on any host: 0x01020304 becomes 04 03 02 01. Get32 is the inverse.
void Put32(TBytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutText(TBytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Pads with zeros or cuts to exactly width bytes, so the fields after it stay at fixed offsets.
// Text that fills the width gets no ending zero.
void PutField(TBytes& b, const std::string& s, size_t width) {
  for (size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void WriteWhole(const std::string& path, const TBytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so that the file is closed even after a short write, and its
  // result counts because buffered bytes may be written out only then.
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) throw std::runtime_error("cannot create " + path);
}

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

std::string SenderName(int32_t i) { return "Sender " + std::to_string(i % 53); }
std::string Subject(int32_t i) { return "Benchmark message " + std::to_string(i); }
// One message in BenchToUserEvery is to the user; the rest to All.
const char* ReceiverName(int32_t i) {
  // The remainder of 37 keeps the rule working for small intervals: 1000 picks 37 and 1037, 10
  // picks 7 and 17, 1 picks every message. Zero or less picks none.
  return BenchToUserEvery > 0 && i % BenchToUserEvery == 37 % BenchToUserEvery ? kBenchUserName : "All";
}
std::string Body(int32_t i) { return "This is message " + std::to_string(i) + " of the benchmark.\rSecond line.\r"; }

// Shared by MakeJamBase, which sets the deleted bit, and ExpectedNewCount, which leaves those
// numbers out; a change here moves both together.
bool JamDeleted(int32_t number) { return number % 100 == 50; }

// Reads from the descriptor's position to the end of the file in 64 KiB
// blocks, handing each block to use. A regular file fills every read but the
// last, so a short read is the end.
template <class F>
void ReadToEnd(int fd, F use) {
  // Static, and overwritten by the next read: use must copy whatever it needs later, as the
  // readers below do with carry and tail.
  static uint8_t block[kBlock];
  for (;;) {
    const ssize_t n = ::read(fd, block, kBlock);
    if (n <= 0) return;
    use(block, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < kBlock) return;
  }
}

int OpenRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

void CloseAll(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

// The data file is opened but not read: its absence makes the whole base count as missing, while a
// missing .sql just leaves the mark at 0.
int32_t SquishBaseline(const std::string& stem) {
  const int data = OpenRead(stem + ".sqd");
  const int index = OpenRead(stem + ".sqi");
  const int lastRead = OpenRead(stem + ".sql");
  if (data < 0 || index < 0) {
    CloseAll({data, index, lastRead});
    return -1;
  }
  uint32_t mark = 0;
  uint8_t raw[4];
  if (lastRead >= 0 && ::read(lastRead, raw, 4) == 4) mark = Get32(raw);
  // The search over the index is linear, so all of it is read; an entry may
  // straddle two blocks.
  int32_t count = 0;
  // 65536 is not a multiple of 12: the first full block holds 5461 entries and 4 bytes over, which
  // wait here for the 8 that open the next block.
  uint8_t carry[12];
  size_t carried = 0;
  auto entry = [&](const uint8_t* e) {
    const uint32_t frame = Get32(e);
    const uint32_t id = Get32(e + 4);
    if (frame != 0 && id != 0xFFFFFFFFu && static_cast<int32_t>(id) > static_cast<int32_t>(mark)) ++count;
  };
  ReadToEnd(index, [&](const uint8_t* p, size_t n) {
    size_t i = 0;
    if (carried > 0) {
      while (carried < 12 && i < n) carry[carried++] = p[i++];
      if (carried < 12) return;
      entry(carry);
      carried = 0;
    }
    for (; i + 12 <= n; i += 12) entry(p + i);
    while (i < n) carry[carried++] = p[i++];
  });
  CloseAll({data, index, lastRead});
  return count;
}

int32_t JamBaseline(const std::string& stem) {
  const int header = OpenRead(stem + ".jhr");
  const int index = OpenRead(stem + ".jdx");
  const int text = OpenRead(stem + ".jdt");
  const int lastRead = OpenRead(stem + ".jlr");
  if (header < 0 || index < 0 || text < 0) {
    CloseAll({header, index, text, lastRead});
    return -1;
  }
  uint32_t mark = 0;
  if (lastRead >= 0) {
    bool found = false;
    TBytes records;
    ReadToEnd(lastRead, [&](const uint8_t* p, size_t n) { records.insert(records.end(), p, p + n); });
    // The first 16-byte record whose second field is 0 belongs to user 0 and decides, with its
    // fourth field as the mark. Without one the mark stays 0.
    for (size_t i = 0; !found && i + 16 <= records.size(); i += 16) {
      if (Get32(records.data() + i + 4) == 0) {
        mark = Get32(records.data() + i + 12);
        found = true;
      }
    }
  }
  uint8_t baseHeader[kJamBaseHeaderSize] = {};
  // The base number ends at byte 24, so a shorter header cannot give one and the count is 0.
  if (::read(header, baseHeader, sizeof baseHeader) < 24) {
    CloseAll({header, index, text, lastRead});
    return 0;
  }
  const int64_t baseNumber = static_cast<int32_t>(Get32(baseHeader + 20));
  // Worked out in 64 bits so that adding 1 to the largest mark cannot overflow. The base number as
  // a lower bound keeps the seek below from going negative: mark 990 with base number 1 gives
  // first 991 and byte 7920.
  const int64_t first = std::max<int64_t>({int64_t{static_cast<int32_t>(mark)} + 1, baseNumber, 1});
  // The index from the first new number's record to its end.
  std::vector<uint32_t> offsets;
  if (::lseek(index, static_cast<off_t>((first - baseNumber) * 8), SEEK_SET) >= 0) {
    uint8_t carry[8];
    size_t carried = 0;
    auto record = [&](const uint8_t* r) {
      const uint32_t offset = Get32(r + 4);
      if (offset != kJamNoOffset && static_cast<int32_t>(offset) >= 0) offsets.push_back(offset);
    };
    ReadToEnd(index, [&](const uint8_t* p, size_t n) {
      size_t i = 0;
      if (carried > 0) {
        while (carried < 8 && i < n) carry[carried++] = p[i++];
        if (carried < 8) return;
        record(carry);
        carried = 0;
      }
      for (; i + 8 <= n; i += 8) record(p + i);
      while (i < n) carry[carried++] = p[i++];
    });
  }
  // The header file from the first new message's header to its end, where
  // the deleted bits are, one block at a time: each new message's
  // attribute is picked up as its block goes by.
  int32_t count = 0;
  // Index order need not be file order; sorted offsets let one forward pass meet the attributes in
  // turn.
  std::sort(offsets.begin(), offsets.end());
  if (!offsets.empty() && ::lseek(header, offsets.front(), SEEK_SET) >= 0) {
    size_t next = 0;
    uint64_t blockStart = offsets.front();
    uint8_t tail[4];
    size_t tailLength = 0;  // the last bytes of the previous block
    ReadToEnd(header, [&](const uint8_t* p, size_t n) {
      const uint64_t blockEnd = blockStart + n;
      for (; next < offsets.size(); ++next) {
        // Byte 52 is where MakeJamBase puts the attribute, after the 52 bytes from signature to
        // message number. If its four bytes run past this block, the loop stops and takes the same
        // offset up again with the next one.
        const uint64_t at = uint64_t{offsets[next]} + 52;
        if (at + 4 > blockEnd) break;
        uint8_t field[4];
        for (int k = 0; k < 4; ++k) {
          const uint64_t b = at + static_cast<uint64_t>(k);
          // If a block starts at 70000 and the field at 69998, the first two bytes are tail[2] and
          // tail[3], the others p[0] and p[1]. At most three bytes can lie in the earlier block,
          // so a tail of four is enough.
          field[k] = b >= blockStart ? p[b - blockStart] : tail[tailLength - (blockStart - b)];
        }
        if ((Get32(field) & kJamDeleted) == 0) ++count;
      }
      tailLength = std::min<size_t>(n, 4);
      std::memcpy(tail, p + n - tailLength, tailLength);
      blockStart = blockEnd;
    });
  }
  CloseAll({header, index, text, lastRead});
  return count;
}

int32_t MsgBaseline(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return -1;
  // One bit per number, since readdir promises no order. Names such as 7.msg and 007.msg set the
  // same bit and count once.
  std::vector<uint8_t> present(kFidoTableNumbers / 8, 0);
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    int32_t number = 0;
    size_t i = 0;
    while (name[i] >= '0' && name[i] <= '9' && number < kFidoTableNumbers) number = number * 10 + (name[i++] - '0');
    // The digit loop stops once the number reaches the table size, so an overlong name ends up out
    // of range here.
    if (i == 0 || number < 1 || number > kMsgLastNumber || strcasecmp(name + i, ".msg") != 0) continue;
    present[static_cast<size_t>(number) / 8] |= static_cast<uint8_t>(1u << (number % 8));
  }
  ::closedir(dir);
  int32_t mark = 0;
  const int lastRead = OpenRead(folder + "/lastread");
  uint8_t raw[2];
  if (lastRead >= 0 && ::read(lastRead, raw, 2) == 2) mark = raw[0] | raw[1] << 8;
  CloseAll({lastRead});
  int32_t count = 0;
  for (int32_t n = mark + 1; n <= kMsgLastNumber; ++n)
    if ((present[static_cast<size_t>(n) / 8] >> (n % 8)) & 1) ++count;
  return count;
}

}  // namespace

std::string TBenchBase::AreaPath() const {
  switch (Type) {
    case btSquish:
      return Stem + ".sqd";
    case btJam:
      return Stem + ".jhr";
    case btMSG:
      break;
  }
  return Stem;
}

int64_t TBenchBase::IndexBytes() const {
  switch (Type) {
    case btSquish:
      return int64_t{Messages} * kSqIndexRecordSize;
    case btJam:
      return int64_t{Messages} * 8;
    case btMSG:
      break;
  }
  return 0;
}

TBenchBase MakeSquishBase(const std::string& stem, int32_t messages) {
  // Room for the base header, which is filled in last: the final frame's offset and the end of
  // data are known only after the loop.
  TBytes data(kSqBaseHeaderSize, 0);
  TBytes index;
  index.reserve(static_cast<size_t>(messages) * kSqIndexRecordSize);
  uint32_t prev = 0;
  uint32_t last = 0;
  for (int32_t i = 1; i <= messages; ++i) {
    const uint32_t offset = static_cast<uint32_t>(data.size());
    const std::string control = "\x01MSGID: 2:5020/999 " + Hex8(static_cast<uint32_t>(i)) + std::string(1, '\0');
    std::string text = Body(i);
    text.push_back('\0');
    TSqMessageHeader m{};
    m.Attribute = kSqAttrUidValid | 0x0100;
    std::strncpy(m.From, SenderName(i).c_str(), sizeof m.From - 1);
    std::strncpy(m.To, ReceiverName(i), sizeof m.To - 1);
    std::strncpy(m.Subject, Subject(i).c_str(), sizeof m.Subject - 1);
    // Unique ids equal the message numbers, so a mark stored as an id means the same as in
    // ExpectedNewCount.
    m.UniqueId = static_cast<uint32_t>(i);
    TSqFrameHeader f{};
    f.FrameId = kSqFrameId;
    f.PrevFrame = prev;
    // Points past this frame's two headers, control text and body, to where the next frame begins;
    // 0 ends the chain. Both text sizes include their closing zero.
    f.NextFrame = i == messages ? 0
                                : offset + kSqFrameHeaderSize + kSqMessageHeaderSize +
                                      static_cast<uint32_t>(control.size() + text.size());
    f.MessageLength = kSqMessageHeaderSize + static_cast<uint32_t>(control.size() + text.size());
    f.FrameLength = f.MessageLength;
    f.ControlLength = static_cast<uint32_t>(control.size());
    f.FrameType = kSqFrameMessage;
    uint8_t raw[kSqFrameHeaderSize + kSqMessageHeaderSize];
    EncodeSqFrameHeader(f, raw);
    EncodeSqMessageHeader(m, raw + kSqFrameHeaderSize);
    data.insert(data.end(), raw, raw + sizeof raw);
    PutText(data, control);
    PutText(data, text);
    TSqIndexRecord r{offset, static_cast<uint32_t>(i), SquishHash(ReceiverName(i))};
    uint8_t rawIndex[kSqIndexRecordSize];
    EncodeSqIndexRecord(r, rawIndex);
    index.insert(index.end(), rawIndex, rawIndex + sizeof rawIndex);
    prev = offset;
    last = offset;
  }
  TSqBaseHeader h{};
  h.HeaderLength = kSqBaseHeaderSize;
  h.MessageCount = static_cast<uint32_t>(messages);
  h.HighestMessage = static_cast<uint32_t>(messages);
  h.NextUniqueId = static_cast<uint32_t>(messages) + 1;
  std::strncpy(h.BaseName, stem.substr(stem.rfind('/') + 1).c_str(), sizeof h.BaseName - 1);
  h.FirstFrame = messages > 0 ? kSqBaseHeaderSize : 0;
  h.LastFrame = last;
  h.EndOfData = static_cast<uint32_t>(data.size());
  h.MaximumMessages = 0;
  h.KeepDays = 0;
  h.FrameHeaderSize = kSqFrameHeaderSize;
  EncodeSqBaseHeader(h, data.data());
  WriteWhole(stem + ".sqd", data);
  WriteWhole(stem + ".sqi", index);
  TBenchBase base{btSquish, stem, messages};
  SetLastReadMark(base, 0);
  return base;
}

TBenchBase MakeJamBase(const std::string& stem, int32_t messages) {
  TBytes headers;
  TBytes index;
  TBytes text;
  headers.resize(kJamBaseHeaderSize, 0);
  index.reserve(static_cast<size_t>(messages) * 8);
  uint32_t active = 0;
  for (int32_t i = 1; i <= messages; ++i) {
    const uint32_t offset = static_cast<uint32_t>(headers.size());
    TBytes sub;
    auto subfield = [&](uint16_t id, const std::string& value) {
      Put16(sub, id);
      Put16(sub, 0);
      Put32(sub, static_cast<uint32_t>(value.size()));
      PutText(sub, value);
    };
    subfield(jamOAddress, "2:5020/999");
    subfield(jamSenderName, SenderName(i));
    subfield(jamReceiverName, ReceiverName(i));
    subfield(jamSubject, Subject(i));
    subfield(jamMsgId, "2:5020/999 " + Hex8(static_cast<uint32_t>(i)));
    const std::string body = Body(i);
    const bool deleted = JamDeleted(i);
    if (!deleted) ++active;
    PutText(headers, std::string("JAM\0", 4));
    Put16(headers, 1);                                          // Revision
    Put16(headers, 0);                                          // ReservedWord
    Put32(headers, static_cast<uint32_t>(sub.size()));          // SubfieldLen
    Put32(headers, 0);                                          // TimesRead
    Put32(headers, 0);                                          // MSGIDcrc
    Put32(headers, 0xFFFFFFFFu);                                // REPLYcrc
    Put32(headers, 0);                                          // ReplyTo
    Put32(headers, 0);                                          // Reply1st
    Put32(headers, 0);                                          // ReplyNext
    Put32(headers, 1700000000u + static_cast<uint32_t>(i));     // DateWritten
    Put32(headers, 1700000000u + static_cast<uint32_t>(i));     // DateReceived
    Put32(headers, 1700000000u + static_cast<uint32_t>(i));     // DateProcessed
    Put32(headers, static_cast<uint32_t>(i));                   // MessageNumber
    Put32(headers, 0x01000001u | (deleted ? kJamDeleted : 0));  // local echomail
    Put32(headers, 0);                                          // Attribute2
    // The body is appended only further down, so the size so far is where it will start.
    Put32(headers, static_cast<uint32_t>(text.size()));         // TxtOffset
    Put32(headers, static_cast<uint32_t>(body.size()));         // TxtLen
    Put32(headers, 0xFFFFFFFFu);                                // PasswordCRC
    Put32(headers, 0);                                          // Cost
    headers.insert(headers.end(), sub.begin(), sub.end());
    PutText(text, body);
    // Deleted messages get a record too: record i - 1 belongs to number i, and only the header
    // tells whether the message is deleted.
    Put32(index, TJamBase::NameCRC(ReceiverName(i)));
    Put32(index, offset);
  }
  TBytes base;
  PutText(base, std::string("JAM\0", 4));
  Put32(base, 1700000000u);                      // DateCreated
  Put32(base, static_cast<uint32_t>(messages));  // ModCounter
  Put32(base, active);
  Put32(base, 0xFFFFFFFFu);  // PasswordCRC
  Put32(base, 1);            // BaseMsgNum
  // These 24 bytes overwrite the start of the space set aside at the top; the rest stays zero, and
  // the message offsets already taken remain valid.
  std::copy(base.begin(), base.end(), headers.begin());
  WriteWhole(stem + ".jhr", headers);
  WriteWhole(stem + ".jdx", index);
  WriteWhole(stem + ".jdt", text);
  TBenchBase result{btJam, stem, messages};
  SetLastReadMark(result, 0);
  return result;
}

TBenchBase MakeMsgBase(const std::string& folder, int32_t messages) {
  MakeFolder(folder);
  for (int32_t i = 1; i <= messages; ++i) {
    // The fixed part comes to 190 bytes: 164 of text fields, then 13 words of 16 bits.
    TBytes m;
    PutField(m, SenderName(i), 36);
    PutField(m, ReceiverName(i), 36);
    PutField(m, Subject(i), 72);
    PutField(m, "01 Jan 24  12:00:00", 20);
    for (int k = 0; k < 10; ++k) Put16(m, 0);  // TimesRead .. OrigPoint
    Put16(m, 0);                               // ReplyTo
    Put16(m, 0x0100);                          // Attribute: local
    Put16(m, 0);                               // NextReply
    PutText(m, "\x01MSGID: 2:5020/999 " + Hex8(static_cast<uint32_t>(i)) + "\r" + Body(i));
    m.push_back(0);
    WriteWhole(folder + "/" + std::to_string(i) + ".msg", m);
  }
  TBenchBase base{btMSG, folder, messages};
  SetLastReadMark(base, 0);
  return base;
}

// Replaces the whole last-read file with a single entry, so marks of other users do not survive.
// *.MSG stores 16 bits: a mark must lie within 0 to 65535 to be read back unchanged.
void SetLastReadMark(const TBenchBase& base, int32_t mark) {
  TBytes b;
  switch (base.Type) {
    case btSquish:
      Put32(b, static_cast<uint32_t>(mark));
      WriteWhole(base.Stem + ".sql", b);
      break;
    case btJam:
      Put32(b, 0);  // UserCRC
      Put32(b, 0);  // UserID
      Put32(b, static_cast<uint32_t>(mark));
      Put32(b, static_cast<uint32_t>(mark));
      WriteWhole(base.Stem + ".jlr", b);
      break;
    case btMSG:
      Put16(b, static_cast<uint16_t>(mark));
      WriteWhole(base.Stem + "/lastread", b);
      break;
  }
}

int32_t ExpectedNewCount(const TBenchBase& base, int32_t mark) {
  const int32_t last = base.Type == btMSG ? std::min(base.Messages, kMsgLastNumber) : base.Messages;
  int32_t count = 0;
  // For JAM with 200 messages and a mark of 100, numbers 101 to 200 make 100, less the deleted
  // 150: 99. A negative mark starts at 1.
  for (int32_t n = std::max(mark + 1, 1); n <= last; ++n)
    if (base.Type != btJam || !JamDeleted(n)) ++count;
  return count;
}

int32_t BaselineCount(const TBenchBase& base) {
  switch (base.Type) {
    case btSquish:
      return SquishBaseline(base.Stem);
    case btJam:
      return JamBaseline(base.Stem);
    case btMSG:
      break;
  }
  return MsgBaseline(base.Stem);
}

void RemoveTree(const std::string& path) {
  if (DIR* dir = ::opendir(path.c_str())) {
    std::vector<std::string> folders;
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // A symbolic link does not have type DT_DIR, so the link itself is removed and its target
      // left alone.
      if (e->d_type == DT_DIR)
        folders.push_back(path + "/" + name);
      else
        ::unlink((path + "/" + name).c_str());
    }
    ::closedir(dir);
    // Subfolders wait until the listing is closed, so depth costs no open descriptors; rmdir comes
    // last since it needs an empty folder.
    for (const std::string& f : folders) RemoveTree(f);
  }
  ::rmdir(path.c_str());
}
