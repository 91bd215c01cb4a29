// fuzzcommon: input layout, the message walk and its bounds.

#include "fuzzcommon.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "core/zebcommon.h"
#include "twComnD3.h"
#include "twOpen.h"

// Present when the program runs under a sanitizer (both compilers'); the
// name is the sanitizer's own.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*)) __attribute__((weak));

namespace {

// Read by the allocation hook, which stays installed for the whole process; the flag limits the
// measuring to the part of a run that is of interest.
bool watchingAllocations = false;
size_t largestAllocation = 0;

// Runs inside the allocator, so it does no more than compare and store and must not allocate.
void OnMalloc(const volatile void*, size_t size) {
  if (watchingAllocations && size > largestAllocation) largestAllocation = size;
}

// The hooks are installed as a pair; frees are of no interest here because single allocations are
// measured, not the memory in use.
void OnFree(const volatile void*) {}

}  // namespace

void StartAllocationWatch() {
  largestAllocation = 0;
  watchingAllocations = true;
}

size_t LargestAllocation() { return largestAllocation; }

uint8_t TFuzzInput::Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

// Low byte first, on any machine. Bytes missing at the end count as zero: an input that ends after
// 01 02 gives 0x0201, 513.
uint32_t TFuzzInput::U32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
  return v;
}

std::string TFuzzInput::Bytes(size_t count) {
  // Cutting the count before the copy keeps pos_ from ever passing size_, which Remaining needs,
  // as it subtracts the two unsigned values.
  count = std::min(count, Remaining());
  std::string s(reinterpret_cast<const char*>(data_ + pos_), count);
  pos_ += count;
  return s;
}

std::optional<std::string> TFuzzInput::File() {
  if (Remaining() < 4) {
    // One to three leftover bytes cannot hold a length. They are dropped so that AtEnd turns true
    // and loops that run until then come to an end.
    pos_ = size_;
    return std::nullopt;
  }
  uint32_t length = U32();
  if (length == 0xFFFFFFFFu) return std::nullopt;
  // The length may promise more than is left: 1000 with 10 bytes remaining gives a file of 10
  // bytes, not a missing one.
  return Bytes(length);
}

std::string TFuzzInput::Rest() { return Bytes(Remaining()); }

void AppendU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An empty file is written as length 0 and a missing one as 0xFFFFFFFF, so File can tell the two
// apart when reading back.
void AppendFile(std::string& out, const std::optional<std::string>& file) {
  if (!file) {
    AppendU32(out, 0xFFFFFFFFu);
    return;
  }
  AppendU32(out, static_cast<uint32_t>(file->size()));
  out += *file;
}

void FuzzFail(const char* what, long long a, long long b) {
  std::fprintf(stderr, "fuzz rule broken: %s (%lld, %lld)\n", what, a, b);
  // abort ends the process by a signal, which the fuzzer reports as a crash and for which it keeps
  // the input.
  std::abort();
}

namespace {

// Reads the whole text of the open message line by line. Each line read
// must move the position, so the loop ends after at most size + 1 reads.
int64_t ReadAllLines(TMessageBase& base, int64_t maxTextBytes) {
  const int32_t size = base.GetTextSize();
  if (size < 0) FuzzFail("negative text size", size);
  if (size > maxTextBytes) FuzzFail("text larger than the base's files allow", size, maxTextBytes);
  char line[256];
  base.SetTextPos(0);
  int64_t reads = 0;
  while (!base.EndOfText()) {
    const int32_t before = base.GetTextPos();
    base.ReadLineZ(line, sizeof line);
    if (std::strlen(line) >= sizeof line) FuzzFail("line longer than its buffer");
    if (base.GetTextPos() <= before) FuzzFail("a line read did not move", before, base.GetTextPos());
    // Every read moves by at least one byte, so a text of 10 bytes can never need more than the 11
    // reads allowed here.
    if (++reads > int64_t{size} + 1) FuzzFail("more lines than bytes", reads, size);
  }
  // The first line is read once more through ReadLine, so that both line readers see each text.
  base.SetTextPos(0);
  base.ReadLine();
  return size;
}

// The values are not checked, since a damaged header may hold anything; the calls only have to
// return.
void ReadHeader(TMessageBase& base) {
  static const uint32_t kAttrs[] = {attrPrivate,
                                    attrCrash,
                                    attrReceived,
                                    attrSent,
                                    attrFileAttached,
                                    attrInTransit,
                                    attrOrphan,
                                    attrKillSent,
                                    attrLocal,
                                    attrHold,
                                    attrFileRequest,
                                    attrReturnReceiptRequest,
                                    attrIsReturnReceipt,
                                    attrAuditRequest,
                                    attrFileUpdateRequest,
                                    attrScanned,
                                    attrTypeLocal,
                                    attrTypeEcho,
                                    attrTypeNet};
  base.GetFrom();
  base.GetTo();
  base.GetSubject();
  base.GetWrittenDate();
  base.GetArrivedDate();
  for (uint32_t a : kAttrs) base.GetAttribute(a);
  base.IsRead();
}

void ReadKludges(TMessageBase& base) {
  static const char* const kPrefixes[] = {"\001MSGID:", "\001REPLY:", "\001INTL",   "\001FMPT", "\001TOPT",
                                          "SEEN-BY:",   "\001PATH:",  " * Origin:", "\001",     ""};
  TStr255 line;
  // The last two prefixes, a lone \001 and an empty one, are the loosest searches. The same
  // TStr255 is used for all of them, so it still holds the previous result when a search begins.
  for (const char* p : kPrefixes) {
    base.FindKludge(p, line);
    if (line.Length() > 254) FuzzFail("found kludge longer than 254 bytes", line.Length());
  }
  char small[8];
  base.FindKludgeZ("\001", small, sizeof small);
  const int32_t bodyStart = base.GetBodyStart();
  if (bodyStart < 0 || bodyStart > base.GetTextSize()) FuzzFail("body start outside the text", bodyStart);
  TAddress from, to;
  base.GetFromAndToAddress(from, to);
  base.GetFromAddress();
  base.GetToAddress();
}

}  // namespace

TWalkResult WalkBase(TMessageBase& base, int64_t maxMessages, int64_t maxTextBytes) {
  TWalkResult result;
  base.GetHighest();
  base.GetCount();
  // User 0 is the ordinary case; -1 and 1000000 ask for users before and far beyond the records a
  // last-read file is likely to hold.
  base.GetLastRead(0);
  base.GetLastRead(-1);
  base.GetLastRead(1000000);

  base.Seek(0);
  // Starting from 0 makes the first comparison demand a positive message number as well.
  int32_t previous = 0;
  while (base.SeekFound()) {
    const int32_t current = base.GetCurrent();
    if (current <= previous) FuzzFail("SeekNext did not move up", previous, current);
    // The limit comes from the file sizes, so a damaged index that leads the walk on and on is
    // stopped here.
    if (++result.Messages > maxMessages)
      FuzzFail("more messages than the files can hold", result.Messages, maxMessages);
    previous = current;
    if (!base.MessageExists(current)) FuzzFail("walked to a message that does not exist", current);
    // Taken before the message is opened and set again after the reading, to prove that a location
    // leads back to the same message number before SeekNext goes on from it.
    const int32_t location = base.GetLocation();
    if (base.OpenMessage()) {
      ReadHeader(base);
      result.TextBytes += ReadAllLines(base, maxTextBytes);
      ReadKludges(base);
      base.CloseMessage();
    }
    // The same message is opened a second time by its header alone. Its text is read under the
    // same limits but not added to TextBytes, which would otherwise count it twice.
    if (base.OpenMessageHeader()) {
      ReadHeader(base);
      ReadAllLines(base, maxTextBytes);
      base.CloseMessage();
    }
    base.SetLocation(location);
    if (base.GetCurrent() != current) FuzzFail("SetLocation lost the message", current, base.GetCurrent());
    base.SeekNext();
  }

  // Down from the highest number; the highest itself may name a message
  // that is gone, so start at the first one found at or below it.
  const int32_t highest = base.GetHighest();
  base.Seek(highest);
  if (!base.SeekFound()) {
    // If the highest is 7 but gone, the current number becomes 8 and SeekPrev looks below it. For
    // INT32_MAX, where adding 1 would overflow, and for numbers not above 0, the current number is
    // set to 0 and SeekPrev is skipped.
    base.SetCurrent(highest > 0 && highest < INT32_MAX ? highest + 1 : 0);
    if (base.GetCurrent() != 0) base.SeekPrev();
  }
  int64_t down = 0;
  // Larger than any 32-bit message number, so the first message found on the way down passes the
  // comparison.
  int64_t above = INT64_MAX;
  while (base.SeekFound()) {
    const int32_t current = base.GetCurrent();
    if (current >= above) FuzzFail("SeekPrev did not move down", above, current);
    if (++down > maxMessages) FuzzFail("more messages down than the files can hold", down, maxMessages);
    above = current;
    base.SeekPrev();
  }
  return result;
}

namespace {

// Swallows the error boxes of the core.
class TQuietScreen final : public TScreen {
 public:
  void ErrorBox(const std::string&) override {}
  void ShowTrayIcon(TTrayImage, const std::string&) override {}
  void StartNewMessageAnimation(const std::string&) override {}
};

}  // namespace

void CheckAndWalk(TMemFileSet& files, const std::string& areaPath, uint8_t baseType, const TStr255& id,
                  int64_t maxMessages, int64_t maxTextBytes) {
  static TQuietScreen screen;
  SetScreen(&screen);
  const std::map<std::string, std::string> before = files.Files;
  files.Changes = 0;
  int64_t fileBytes = 0;
  for (const auto& [name, content] : files.Files) fileBytes += static_cast<int64_t>(content.size());
  StartAllocationWatch();

  TArea area("AREA", static_cast<TBaseType>(baseType), TStr255(areaPath));
  area.NewCount = 0;
  CheckArea(area);
  if (area.NewCount < kCountNoBase) FuzzFail("area count below the states a check can give", area.NewCount);
  if (area.NewCount == -2) FuzzFail("the area check caught an exception");
  if (area.NewCount == kCountBusy || area.Stale) FuzzFail("a base nobody writes reads as busy");
  if (area.NewCount > maxMessages) FuzzFail("more new messages than the files can hold", area.NewCount, maxMessages);

  // The check opens a base to count it; a second such open agrees, and so
  // does the step-by-step walk of the same base.
  TMessageBasePtr counted;
  const bool countOpened = OpenBaseToCount(counted, id);
  if (countOpened != (area.NewCount >= 0))
    FuzzFail("the check and a second open to count disagree", countOpened, area.NewCount);
  if (countOpened) {
    const int32_t mark = counted->GetUserLastRead(Core().Settings.Get().User);
    const int32_t fast = counted->CountAbove(mark);
    const int32_t walked = counted->TMessageBase::CountAbove(mark);
    if (fast != area.NewCount) FuzzFail("the count changed between two reads", area.NewCount, fast);
    if (fast != walked) FuzzFail("the count and the walk disagree", fast, walked);
    CloseBase(counted);
  }
  TMessageBasePtr base;
  const bool opened = OpenBase(base, id);
  if (!opened && std::getenv("ZEB_FUZZ_VERBOSE")) std::fprintf(stderr, "%s: open error %d\n", id.CStr(), OpenError);
  if (opened && !countOpened) FuzzFail("a base that opens cannot be opened to count");
  if (opened) {
    const int32_t count = CountNewMessages(*base);
    if (count != area.NewCount) FuzzFail("the count changed between two reads", area.NewCount, count);
    // The count of mail to the user reads headers where receiver keys
    // match: "All" matches what most seeds hold.
    TUserNames names;
    names.Add("All");
    names.Add("Sysop");
    std::vector<TMailSummary> latest;
    const int32_t personal = base->CountAddressedTo(0, names, 8, &latest);
    if (personal < 0 || personal > maxMessages) FuzzFail("a personal count outside the files", personal, maxMessages);
    if (latest.size() > 8 || latest.size() > static_cast<size_t>(personal))
      FuzzFail("more latest mail than kept or counted", static_cast<long long>(latest.size()), personal);
    const TWalkResult walk = WalkBase(*base, maxMessages, maxTextBytes);
    if (std::getenv("ZEB_FUZZ_VERBOSE"))
      std::fprintf(stderr, "%s: %d new, %d messages, %lld text bytes\n", id.CStr(), count, walk.Messages,
                   static_cast<long long>(walk.TextBytes));
    CloseBase(base);
  }
  watchingAllocations = false;
  if (std::getenv("ZEB_FUZZ_VERBOSE"))
    std::fprintf(stderr, "%s: largest allocation %zu for %lld file bytes\n", id.CStr(), LargestAllocation(),
                 static_cast<long long>(fileBytes));
  // Fixed buffers (a text block, a subfield area, a line) are allowed;
  // anything else must be paid for by the files' bytes.
  if (static_cast<int64_t>(LargestAllocation()) > (128 << 10) + 8 * fileBytes)
    FuzzFail("an allocation larger than the files allow", static_cast<long long>(LargestAllocation()), fileBytes);
  if (files.Changes != 0 || files.Files != before) FuzzFail("a reader changed the base", files.Changes);
  SetScreen(nullptr);
}

// Failed steps are not reported, since a broken base may refuse any of them. The rules tested are
// that every call returns and that the final walk keeps its limits.
void WriteAndWalk(TMemFileSet& files, const TStr255& id) {
  TMessageBasePtr base;
  if (OpenBase(base, id)) {
    base->SetBaseType(1);
    if (base->CreateMessage()) {
      base->SetFrom("Writer");
      base->SetTo("All");
      base->SetSubject("Written into a broken base");
      base->SetFromAddress(TAddress{2, 5020, 100, 0}, true);
      base->WriteLine("Body");
      base->WriteMessage();
      base->CloseMessage();
    }
    // Goes back to the first message and changes that one; the kill further down is aimed at the
    // message after it, so the two edits fall on different messages.
    base->Seek(0);
    if (base->SeekFound() && base->OpenMessage()) {
      base->SetSubject("Changed");
      base->SetAttribute(attrReceived, true);
      base->WriteHeader();
      base->CloseMessage();
    }
    base->SeekNext();
    if (base->SeekFound()) base->KillMessage();
    // User 0 gets the highest number, user 3 a low one, with users 1 and 2 never set here.
    base->SetLastRead(0, base->GetHighest());
    base->SetLastRead(3, 1);
    CloseBase(base);
  }
  // The sizes are added up after CloseBase, because the writing has changed them and the limits
  // must fit the files as they are now.
  int64_t bytes = 0;
  for (const auto& [name, content] : files.Files) bytes += static_cast<int64_t>(content.size());
  if (OpenBase(base, id)) {
    // Two files of 800 bytes in all allow 100 + 2 + 2 = 104 messages and 2 * 800 + 4096 = 5696
    // text bytes. The eighth part matches the 8 bytes the JAM target counts per index record; the
    // number of files covers a directory with one message per file.
    WalkBase(*base, bytes / 8 + static_cast<int64_t>(files.Files.size()) + 2, 2 * bytes + 4096);
    CloseBase(base);
  }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallStreams();
  // The symbol is declared weak, so its address is null in a build without a sanitizer. The hooks
  // are then left out and LargestAllocation stays 0.
  if (__sanitizer_install_malloc_and_free_hooks) __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  return 0;
}
