// Fuzz target: the text and kludge operations of the abstract base on a
// fuzzed text, and the common routines on fuzzed lines. Layout: the text as
// a TFuzzInput file, then operations, each a code byte and its arguments.

#include <cstring>
#include <memory>
#include <vector>

#include "fuzzcommon.h"
#include "twGexvmb.h"

namespace {

// Only the base's own text and kludge operations are used on it.
// The text operations alone: the operations of a base of messages are
// never reached from them, and end the process if they were.
class TTextOnlyBase final : public TMessageBase {
 public:
  bool Open(const TStr255&) override { AbstractCall("TTextOnlyBase.Open"); }
  bool Create(const TStr255&) override { AbstractCall("TTextOnlyBase.Create"); }
  bool Exists(const TStr255&) override { AbstractCall("TTextOnlyBase.Exists"); }
  void Close() override { AbstractCall("TTextOnlyBase.Close"); }
  bool MessageExists(int32_t) override { AbstractCall("TTextOnlyBase.MessageExists"); }
  int32_t GetLocation() override { AbstractCall("TTextOnlyBase.GetLocation"); }
  void SetLocation(int32_t) override { AbstractCall("TTextOnlyBase.SetLocation"); }
  bool OpenMessage() override { AbstractCall("TTextOnlyBase.OpenMessage"); }
  bool OpenMessageHeader() override { AbstractCall("TTextOnlyBase.OpenMessageHeader"); }
  bool CloseMessage() override { AbstractCall("TTextOnlyBase.CloseMessage"); }
  int32_t GetHighest() override { AbstractCall("TTextOnlyBase.GetHighest"); }
  int32_t GetCount() override { AbstractCall("TTextOnlyBase.GetCount"); }
  TStr255 GetFrom() override { AbstractCall("TTextOnlyBase.GetFrom"); }
  TStr255 GetTo() override { AbstractCall("TTextOnlyBase.GetTo"); }
  TStr255 GetSubject() override { AbstractCall("TTextOnlyBase.GetSubject"); }
  void SetFrom(const TStr255&) override { AbstractCall("TTextOnlyBase.SetFrom"); }
  void SetTo(const TStr255&) override { AbstractCall("TTextOnlyBase.SetTo"); }
  void SetSubject(const TStr255&) override { AbstractCall("TTextOnlyBase.SetSubject"); }
  bool GetAttribute(uint32_t) override { AbstractCall("TTextOnlyBase.GetAttribute"); }
  void SetAttribute(uint32_t, bool) override { AbstractCall("TTextOnlyBase.SetAttribute"); }
  TMsgDateTime GetWrittenDate() override { AbstractCall("TTextOnlyBase.GetWrittenDate"); }
  TMsgDateTime GetArrivedDate() override { AbstractCall("TTextOnlyBase.GetArrivedDate"); }
  void SetWrittenDate(const TMsgDateTime&) override { AbstractCall("TTextOnlyBase.SetWrittenDate"); }
  void SetArrivedDate(const TMsgDateTime&) override { AbstractCall("TTextOnlyBase.SetArrivedDate"); }
  bool WriteMessage() override { AbstractCall("TTextOnlyBase.WriteMessage"); }
  bool WriteHeader() override { AbstractCall("TTextOnlyBase.WriteHeader"); }
  bool CreateMessage() override { AbstractCall("TTextOnlyBase.CreateMessage"); }
  bool KillMessage() override { AbstractCall("TTextOnlyBase.KillMessage"); }
  int32_t GetLastRead(int32_t) override { AbstractCall("TTextOnlyBase.GetLastRead"); }
  void SetLastRead(int32_t, int32_t) override { AbstractCall("TTextOnlyBase.SetLastRead"); }
};

// Kludge tags, two plain-text markers and two extremes: a lone \001 and an empty prefix. MSGID and
// INTL come twice, so they are tried with and without a trailing blank.
const char* const kPrefixes[] = {"\001MSGID:", "\001INTL", "\001FMPT",   "\001TOPT",    "\001",
                                 "",           "SEEN-BY:", " * Origin:", "\001MSGID: ", "\001INTL "};

TStr255 Piece(TFuzzInput& in) { return TStr255(in.Bytes(in.Byte())); }

// A first byte below 0x80 picks a table entry modulo the 10 entries: 0x0C is 12, so entry 2,
// \001FMPT. From 0x80 up, the low four bits are the length of a raw prefix, so 0x83 takes the next
// 3 input bytes.
TStr255 Prefix(TFuzzInput& in) {
  const uint8_t pick = in.Byte();
  if (pick < 0x80) return TStr255(kPrefixes[pick % std::size(kPrefixes)]);
  return TStr255(in.Bytes(pick & 15));
}

// Takes 16 input bytes, and the casts to signed let negative and huge parts through to the base.
TAddress Address(TFuzzInput& in) {
  TAddress a;
  a.zone = static_cast<int32_t>(in.U32());
  a.net = static_cast<int32_t>(in.U32());
  a.node = static_cast<int32_t>(in.U32());
  a.point = static_cast<int32_t>(in.U32());
  return a;
}

// The results are dropped: these calls only have to come back from whatever line and number they
// are given.
void CommonRoutines(const TStr255& line, uint8_t n) {
  TAddress addr;
  TextToAddress(line, addr);
  AddressToText(addr);
  int32_t value = 0;
  TextToInt(line, value);
  uint16_t word = 0;
  TextToWord(line, word);
  ExtractWord(n, line, TCharSet{' ', ':', '/'});
  MonthFromName(line);
  // n is at most 255, so the start runs from -20 to 235, before the text as well as past a short
  // one; n = 5 gives start -15 and count 5.
  line.Sub(n % 300 - 20, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput in(data, size);
  const std::string text = in.File().value_or(std::string());
  TTextOnlyBase base;
  TStreamPtr stream = NewMemStream(kTextBufferSize);
  // Write takes a 16-bit count, so the text goes in by blocks of at most 65535 bytes: 70000 bytes
  // become 65535 and 4465.
  for (size_t i = 0; i < text.size(); i += 65535) {
    const size_t n = std::min<size_t>(65535, text.size() - i);
    stream->Write(text.data() + i, static_cast<uint16_t>(n));
  }
  stream->Seek(0);
  base.SetTextStream(std::move(stream));

  const int64_t textSize = static_cast<int64_t>(text.size());
  // Upper bound on the bytes the operations may have added. It is raised whether or not an
  // operation did add text and never lowered when text is cut, so the check after each operation
  // is a ceiling, not an exact size.
  int64_t growth = 0;
  for (int ops = 0; ops < 64 && !in.AtEnd(); ++ops) {
    const uint8_t code = in.Byte();
    switch (code % 22) {
      case 0: {
        const uint16_t room = in.Byte();
        std::vector<char> buffer(room);
        // A room of 0 goes with a null pointer, so the reader must not store even a NUL then. With
        // any other room the NUL has to lie inside the buffer.
        base.ReadLineZ(room ? buffer.data() : nullptr, room);
        if (room && std::memchr(buffer.data(), 0, room) == nullptr) FuzzFail("ReadLineZ left no NUL");
        break;
      }
      case 1:
        base.ReadLine(static_cast<int8_t>(in.Byte()));
        break;
      case 2: {
        const TStr255 prefix = Prefix(in);
        const uint16_t room = in.Byte();
        std::vector<char> buffer(room);
        base.FindKludgeZ(prefix.CStr(), room ? buffer.data() : nullptr, room);
        break;
      }
      case 3: {
        TStr255 line;
        base.FindKludge(Prefix(in), line, static_cast<int8_t>(in.Byte()));
        break;
      }
      case 4: {
        // The prefix is read into a local first, because C++ leaves the order of evaluating call
        // arguments open and the input bytes must be taken in a fixed order.
        const TStr255 prefix = Prefix(in);
        base.SetKludge(prefix, Piece(in));
        // A prefix has at most 15 bytes and a piece at most 255, 270 together, so 512 leaves room
        // for separators.
        growth += 512;
        break;
      }
      case 5:
        base.DeleteKludge(Prefix(in));
        break;
      case 6:
        base.AddKludge(Piece(in));
        growth += 512;
        break;
      case 7: {
        const int32_t start = base.GetBodyStart();
        if (start < 0 || start > base.GetTextSize()) FuzzFail("body start outside the text", start);
        break;
      }
      case 8: {
        TAddress from, to;
        base.GetFromAndToAddress(from, to);
        break;
      }
      case 9: {
        const TAddress a = Address(in);
        base.SetFromAddress(a, in.Byte() & 1);
        growth += 1024;
        break;
      }
      case 10:
        base.SetToAddress(Address(in));
        growth += 1024;
        break;
      case 11: {
        const TAddress a = Address(in);
        base.WriteOrigin(a, Piece(in));
        growth += 512;
        break;
      }
      case 12: {
        // Positions near the text, a little before and after it.
        const int64_t span = base.GetTextSize() + 33;
        // With 100 bytes of text the span is 133, so the remainder is 0 to 132 and the position
        // -16 to 116. The 33 also keeps the divisor above zero for an empty text.
        base.SetTextPos(static_cast<int32_t>(static_cast<int64_t>(in.U32() % span) - 16));
        break;
      }
      case 13:
        base.TruncateText();
        break;
      case 14: {
        char buffer[256];
        base.ReadText(buffer, in.Byte());
        break;
      }
      case 15: {
        const std::string bytes = in.Bytes(in.Byte());
        base.WriteText(bytes.data(), static_cast<uint16_t>(bytes.size()));
        growth += 256;
        break;
      }
      case 16: {
        const uint8_t kind = in.Byte();
        base.SetBaseType(kind);
        base.SetFlags(kind >> 4, kind & 8);
        break;
      }
      case 17: {
        TAddress a = Address(in);
        const TStr255 line = Piece(in);
        base.ParseFromKludge(line, a);
        base.ParseToKludge(line, a);
        break;
      }
      case 18:
        CommonRoutines(Piece(in), in.Byte());
        break;
      case 19: {
        // The line reader over a borrowed stream, at the stream's position.
        if (!base.GetTextStream()) break;
        TStreamMessageBase reader(base.GetTextStream());
        char line[128];
        for (int i = 0; i < 4 && !reader.EndOfText(); ++i) reader.ReadLineZ(line, sizeof line);
        break;
      }
      case 20:
        // Every operation must also work on no text at all.
        base.SetTextStream(nullptr);
        break;
      case 21: {
        // The old text is replaced, but its size stays in the limit below, so only the new bytes,
        // at most 255, need to be added to growth.
        TStreamPtr fresh = NewMemStream(kTextBufferSize);
        const std::string bytes = in.Bytes(in.Byte());
        fresh->Write(bytes.data(), static_cast<uint16_t>(bytes.size()));
        fresh->Seek(0);
        base.SetTextStream(std::move(fresh));
        growth += 256;
        break;
      }
    }
    const int32_t now = base.GetTextSize();
    if (now < 0 || now > textSize + growth + 64) FuzzFail("text grew beyond what was written", now, textSize + growth);
  }
  return 0;
}
