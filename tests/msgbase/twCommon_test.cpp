// Tests of the common routines: strings, addresses, dates, numbers, CRC,
// serials, paths, the directory search, the shared copy loop, the hooks and
// the fatal end of abstract operations.

#include "twCommon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "testsupport.h"
#include "twComnD3.h"

using testsupport::TTempDir;

// Readable failure messages for the library's string type.
void PrintTo(const TStr255& s, std::ostream* os) { *os << '"' << s.ToString() << '"'; }

namespace {

// Runs a body with the current directory moved to dir, restoring it after.
class TCwdGuard {
 public:
  // The old folder is read before the move, and "/" stands in when getcwd fails, so the destructor
  // has a path to go back to. The check is an EXPECT because a fatal gtest assertion cannot be
  // used in a constructor.
  explicit TCwdGuard(const std::string& dir) {
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // The odd (void)! drops chdir's result without a compiler warning. Declare the guard after the
  // TTempDir it enters: it is then destroyed first, and the process has left the folder before the
  // TTempDir goes.
  ~TCwdGuard() { (void)!chdir(old_.c_str()); }

 private:
  std::string old_;
};

// Parameterised cases are named by their row number.
auto CaseName = [](const auto& info) { return "Row" + std::to_string(info.index); };

// Takes plain ints so that the tests can pass literals without casts. The milliseconds keep
// whatever a fresh TMsgDateTime holds.
TMsgDateTime Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  TMsgDateTime t;
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint16_t>(mo);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(h);
  t.minute = static_cast<uint16_t>(mi);
  t.second = static_cast<uint16_t>(s);
  return t;
}

// ---------------------------------------------------------------------------
// Strings

TEST(TStr255Test, EveryWayOfFillingCutsAt255Bytes) {
  const std::string big(300, 'x');
  EXPECT_EQ(TStr255(big).Length(), 255);
  EXPECT_EQ(TStr255(big.c_str()).Length(), 255);
  EXPECT_EQ(TStr255(big.data(), big.size()).Length(), 255);
  TStr255 s("abc");
  // 3 + 300 characters would be 303: the tail is cut and the text already there stays.
  s += big;
  EXPECT_EQ(s.Length(), 255);
  EXPECT_EQ(s.Sub(0, 3), "abc");
  // A full string drops a further character. The terminator at index 255 means the storage needs
  // 256 bytes.
  s += 'z';
  EXPECT_EQ(s.Length(), 255);
  EXPECT_EQ(s.CStr()[255], 0);
  // Appending a string to itself must not read what it is writing.
  TStr255 twice("ab");
  twice += twice;
  EXPECT_EQ(twice, "abab");
}

// The compact form keeps the same limit, and only the text's bytes.
TEST(TStr255Test, TheFittedFormCutsAt255BytesAndHoldsOnlyItsText) {
  const std::string big(300, 'x');
  for (const TFitStr255& fit :
       {TFitStr255(big), TFitStr255(big.c_str()), TFitStr255(std::string_view(big)), TFitStr255(TStr255(big))}) {
    EXPECT_EQ(fit.Length(), 255);
    EXPECT_EQ(fit.CStr()[255], 0);
  }
  const TFitStr255 tag("LINUX.GER");
  EXPECT_LT(sizeof tag, sizeof(TStr255) / 4);
  EXPECT_EQ(TStr255(tag), "LINUX.GER");
  EXPECT_EQ(tag + ".x", "LINUX.GER.x");
  EXPECT_EQ(tag, TStr255("LINUX.GER"));
  EXPECT_TRUE(TFitStr255().Empty());
}

TEST(TStr255Test, SubAndSetLengthClip) {
  TStr255 s("hello");
  EXPECT_EQ(s.Sub(1, 3), "ell");
  EXPECT_EQ(s.Sub(3), "lo");
  EXPECT_EQ(s.Sub(9), "");
  // A negative start moves up to 0 and the count stays 2, so the result is "he" and not an empty
  // string.
  EXPECT_EQ(s.Sub(-2, 2), "he");
  // SetLength can only shorten: 10 leaves the five characters alone, and below a negative length
  // counts as 0.
  s.SetLength(10);
  EXPECT_EQ(s, "hello");
  s.SetLength(2);
  EXPECT_EQ(s, "he");
  EXPECT_EQ(s.CStr()[2], 0);
  s.SetLength(-1);
  EXPECT_TRUE(s.Empty());
}

TEST(ZStringTest, SizedHelpersNeverOverrunTheBuffer) {
  char buf[8] = "ab";
  // Eight bytes hold seven characters and the NUL, so after "ab" only "cdefg" fits. The next
  // append finds the buffer full and changes nothing.
  ZAppend(buf, sizeof buf, "cdefghijk");
  EXPECT_STREQ(buf, "abcdefg");
  ZAppend(buf, sizeof buf, "x");
  EXPECT_STREQ(buf, "abcdefg");
  char small[8] = "";
  // The optional last argument limits how many characters are taken from the source, apart from
  // the limit of the buffer.
  ZAppend(small, sizeof small, "12345", 2);
  EXPECT_STREQ(small, "12");

  EXPECT_EQ(ZComparePrefix("abcX", "abcY", 3), 0);
  EXPECT_LT(ZComparePrefix("abcX", "abcY", 4), 0);
  EXPECT_EQ(ZComparePrefix("ab", "ab\0zz", 5), 0);  // stops at the NUL
  EXPECT_GT(ZComparePrefix("b", "a", 1), 0);

  const std::string big(300, 'q');
  EXPECT_EQ(FromZString(big.c_str()).Length(), 255);
  EXPECT_EQ(FromZString("short"), "short");
  // Six bytes are just enough for "hello" and its NUL. ToZString is given no size, so the caller
  // must provide the room; the '#' fill makes a missing terminator show.
  char out[6];
  std::memset(out, '#', sizeof out);
  ToZString(TStr255("hello"), out);
  EXPECT_STREQ(out, "hello");
  EXPECT_EQ(ZLength("four"), 4u);
}

// ---------------------------------------------------------------------------
// Addresses

TEST(AddressTest, TextOut) {
  // The plain form writes the point only when it is not 0, the 4D form writes it even then, and
  // the 3D form leaves it out even when it is 7.
  EXPECT_EQ(AddressToText({2, 5020, 100, 0}), "2:5020/100");
  EXPECT_EQ(AddressToText({2, 5020, 100, 7}), "2:5020/100.7");
  EXPECT_EQ(AddressToText4D({2, 5020, 100, 0}), "2:5020/100.0");
  EXPECT_EQ(AddressToText3D({2, 5020, 100, 7}), "2:5020/100");
  EXPECT_EQ(AddressToText({-1, 0, -5, 0}), "-1:0/-5");
}

// The address passed in matters as much as the text, because fields the text does not name can
// keep their old values. Hence each row gives the state before and after, also for a failed parse.
struct TAddressCase {
  const char* text;
  TAddress before;
  bool ok;
  TAddress after;
};

class TextToAddressTest : public ::testing::TestWithParam<TAddressCase> {};

TEST_P(TextToAddressTest, ParsesIntoTheNamedFields) {
  const TAddressCase& c = GetParam();
  // The parameter is const and TextToAddress changes its argument in place, so it works on a copy.
  TAddress a = c.before;
  EXPECT_EQ(TextToAddress(TStr255(c.text), a), c.ok) << c.text;
  EXPECT_EQ(a, c.after) << c.text << " -> " << AddressToText4D(a).ToString();
}

// Fields to the left of the first one given are kept: "100" on 2:5020/1.9 gives 2:5020/100.0.
// Naming a node resets the point to 0 unless one follows, while "2:5020" names no node and so
// keeps both node 7 and point 3. An empty node after the slash reads as 0, a leading slash is
// skipped, and '@' ends the address.
INSTANTIATE_TEST_SUITE_P(Cases, TextToAddressTest,
                         ::testing::Values(TAddressCase{"2:5020/100.5", {9, 9, 9, 9}, true, {2, 5020, 100, 5}},
                                           TAddressCase{"2:5020/100", {9, 9, 9, 9}, true, {2, 5020, 100, 0}},
                                           TAddressCase{"5020/100", {2, 1, 1, 9}, true, {2, 5020, 100, 0}},
                                           TAddressCase{"100", {2, 5020, 1, 9}, true, {2, 5020, 100, 0}},
                                           TAddressCase{".5", {2, 5020, 100, 0}, true, {2, 5020, 100, 5}},
                                           TAddressCase{"2:5020", {0, 0, 7, 3}, true, {2, 5020, 7, 3}},
                                           TAddressCase{"2:5020/100.5@fidonet", {0, 0, 0, 0}, true, {2, 5020, 100, 5}},
                                           TAddressCase{"/2:5020/100", {0, 0, 0, 9}, true, {2, 5020, 100, 0}},
                                           TAddressCase{"2:5020/", {0, 0, 7, 3}, true, {2, 5020, 0, 0}},
                                           TAddressCase{"", {1, 2, 3, 4}, false, {1, 2, 3, 4}},
                                           TAddressCase{"@fidonet", {1, 2, 3, 4}, false, {1, 2, 3, 4}},
                                           // The zone converted before the bad net keeps its value.
                                           TAddressCase{"2:abc/1", {7, 7, 7, 7}, false, {2, 0, 7, 7}}),
                         CaseName);

TEST(AddressTest, CompareOrdersSignedFieldByField) {
  EXPECT_EQ(CompareAddress({2, 5020, 100, 0}, {2, 5020, 100, 0}), 0);
  // The first field that differs decides: zone 1 is below zone 2 however large the rest is.
  EXPECT_EQ(CompareAddress({1, 9999, 9999, 9}, {2, 0, 0, 0}), -1);
  EXPECT_EQ(CompareAddress({2, 5020, 100, 1}, {2, 5020, 100, 0}), 1);
  // Read as an unsigned 16-bit word, -1 would be 65535 and sort above 1.
  EXPECT_EQ(CompareAddress({2, -1, 0, 0}, {2, 1, 0, 0}), -1);
  TAddress a{1, 2, 3, 4};
  ClearAddress(a);
  EXPECT_EQ(a, TAddress{});
}

// ---------------------------------------------------------------------------
// Dates

TEST(DateTest, DosWordsAndPackedForm) {
  TMsgDateTime t = Make(2000, 1, 31, 12, 34, 56);
  uint16_t time = 0;
  uint16_t date = 0;
  MsgDateTimeToDos(t, time, date);
  // The date word is (year - 1980) * 512 + month * 32 + day: 20 * 512 + 32 + 31 = 0x283F. The time
  // word is hour * 2048 + minute * 32 + second / 2: 0x6000 + 0x440 + 28 = 0x645C.
  EXPECT_EQ(date, 0x283F);
  EXPECT_EQ(time, 0x645C);
  uint32_t packed = 0;
  MsgDateTimeToPacked(t, packed);
  // The packed form holds the time in the high word and the date in the low one, the reverse of
  // the Time field of a directory search.
  EXPECT_EQ(packed, 0x645C283Fu);

  // Seconds are halved: 57 stores as 56.
  t.second = 57;
  MsgDateTimeToDos(t, time, date);
  EXPECT_EQ(time, 0x645C);

  TMsgDateTime back;
  // DOS words carry no milliseconds. The value set here shows that the conversion does not clear
  // the field.
  back.milliseconds = 321;
  DosToMsgDateTime(0x645C, 0x283F, back);
  EXPECT_EQ(back, [] {
    TMsgDateTime e = Make(2000, 1, 31, 12, 34, 56);
    e.milliseconds = 321;  // left as it was
    return e;
  }());
  TMsgDateTime fromPacked;
  PackedToMsgDateTime(0x645C283Fu, fromPacked);
  EXPECT_EQ(fromPacked, Make(2000, 1, 31, 12, 34, 56));
}

TEST(DateTest, JulianDayNumbers) {
  // The start of Unix time, 1 January 1970, ties the numbering to a known day; the checks after it
  // cover the leap rules, where 2000 has a 29 February and 1900 has none.
  EXPECT_EQ(DateToJulianDay(Make(1970, 1, 1)), 2440588);
  EXPECT_EQ(DateToJulianDay(Make(2000, 1, 1)), 2451545);
  EXPECT_EQ(DateToJulianDay(Make(2000, 3, 1)) - DateToJulianDay(Make(2000, 2, 28)), 2);  // leap year
  EXPECT_EQ(DateToJulianDay(Make(1900, 3, 1)) - DateToJulianDay(Make(1900, 2, 28)), 1);  // not one
  // Every day from 1901 to 2100 comes back as itself, one apart.
  int32_t first = DateToJulianDay(Make(1901, 1, 1));
  int32_t last = DateToJulianDay(Make(2100, 12, 31));
  uint16_t py = 0, pm = 0, pd = 0;
  // The day just before the range must cross back over a year's end, from 1 January 1901 to 31
  // December 1900.
  JulianDayToDate(first - 1, py, pm, pd);
  EXPECT_EQ(py, 1900);
  EXPECT_EQ(pm, 12);
  EXPECT_EQ(pd, 31);
  for (int32_t j = first; j <= last; ++j) {
    uint16_t y = 0, m = 0, d = 0;
    JulianDayToDate(j, y, m, d);
    // Fatal on purpose: a wrong formula would otherwise report up to some 73,000 days one by one.
    ASSERT_EQ(DateToJulianDay(Make(y, m, d)), j) << y << "-" << m << "-" << d;
    // The round trip alone would accept an impossible date, such as day 0 of a month, if it
    // happened to convert back to the same number.
    ASSERT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31);
  }
}

TEST(DateTest, UnixSeconds) {
  // Starts away from 0, so that a conversion that wrote nothing would not pass the first check.
  int32_t s = 123;
  MsgDateTimeToUnix(Make(1970, 1, 1), s);
  EXPECT_EQ(s, 0);
  // The billionth second is 01:46:40 in UTC, so the fields are converted as they stand, with no
  // shift for the local time zone.
  MsgDateTimeToUnix(Make(2001, 9, 9, 1, 46, 40), s);
  EXPECT_EQ(s, 1000000000);
  // The 2038 date is 2147483647, the last second an int32_t can hold, and the 1965 date gives a
  // negative count, so both signs and the upper limit make the round trip.
  for (TMsgDateTime t : {Make(2026, 12, 22, 23, 59, 59), Make(1999, 2, 28, 0, 0, 1), Make(2038, 1, 19, 3, 14, 7),
                         Make(1965, 6, 15, 13, 5, 9)}) {
    MsgDateTimeToUnix(t, s);
    TMsgDateTime back;
    UnixToMsgDateTime(s, back);
    EXPECT_EQ(back, t) << t.year << "-" << t.month << "-" << t.day << " " << s;
  }
}

TEST(DateTest, NowIsPlausibleLocalTime) {
  TMsgDateTime now;
  NowToMsgDateTime(now);
  time_t t = time(nullptr);
  struct tm lt;
  localtime_r(&t, &lt);
  // Only the year is compared with the C library's local time, where tm_year counts from 1900. The
  // other fields are just held to their ranges, because the clock runs on between the two calls.
  EXPECT_EQ(now.year, lt.tm_year + 1900);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LT(now.milliseconds, 1000);
  EXPECT_LT(now.hour, 24);
}

TEST(DateTest, MonthNamesAndTwoDigitYears) {
  EXPECT_EQ(MonthFromName(TStr255("jan")), 1);
  EXPECT_EQ(MonthFromName(TStr255("DeC")), 12);
  EXPECT_EQ(MonthFromName(TStr255("January")), 0);
  EXPECT_EQ(MonthFromName(TStr255("")), 0);
  EXPECT_EQ(MonthName(1), "Jan");
  EXPECT_EQ(MonthName(12), "Dec");
  EXPECT_EQ(MonthName(0), "???");
  EXPECT_EQ(MonthName(13), "???");
  EXPECT_EQ(YearToTwoDigits(1999), 99);
  EXPECT_EQ(YearToTwoDigits(2005), 5);
  // The century changes between 70 and 71: 71 is read as 1971, but 70 as 2070.
  EXPECT_EQ(TwoDigitsToYear(71), 1971);
  EXPECT_EQ(TwoDigitsToYear(70), 2070);
  EXPECT_EQ(TwoDigitsToYear(0), 2000);
}

// ---------------------------------------------------------------------------
// Numbers, CRC and serials

TEST(NumberTest, HexAndIntText) {
  EXPECT_EQ(HexString8(0xABCD), "0000abcd");
  EXPECT_EQ(HexString8(0xFFFFFFFFu), "ffffffff");
  EXPECT_EQ(IntToText(0), "0");
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToText(42), "42");
}

// The value is checked for failed conversions too, since the output then holds what had been read
// up to the bad character.
struct TIntCase {
  const char* text;
  bool ok;
  int32_t value;
};

class TextToIntTest : public ::testing::TestWithParam<TIntCase> {};

TEST_P(TextToIntTest, Converts) {
  const TIntCase& c = GetParam();
  // No row expects 777, so a conversion that leaves its output unset fails on every row.
  int32_t v = 777;
  EXPECT_EQ(TextToInt(TStr255(c.text), v), c.ok) << '"' << c.text << '"';
  EXPECT_EQ(v, c.value) << '"' << c.text << '"';
}

// Empty text succeeds as 0, but blanks alone fail. Leading blanks are skipped and trailing ones
// are an error. A '$' starts a hex number, which may fill all 32 bits, so $FFFFFFFF is -1. On
// overflow the value stays as it was before the digit that did not fit: 2147483648 leaves
// 214748364, and $100000000 leaves 0x10000000.
INSTANTIATE_TEST_SUITE_P(Cases, TextToIntTest,
                         ::testing::Values(TIntCase{"", true, 0}, TIntCase{" 12", true, 12}, TIntCase{"12 ", false, 12},
                                           TIntCase{"-17", true, -17}, TIntCase{"+5", true, 5},
                                           TIntCase{"$ff", true, 255}, TIntCase{"-$10", true, -16},
                                           TIntCase{"$FFFFFFFF", true, -1}, TIntCase{"2147483647", true, 2147483647},
                                           TIntCase{"-2147483648", true, -2147483647 - 1},
                                           TIntCase{"2147483648", false, 214748364},
                                           TIntCase{"$100000000", false, 0x10000000}, TIntCase{"12x3", false, 12},
                                           TIntCase{"abc", false, 0}, TIntCase{"-", false, 0}, TIntCase{"$", false, 0},
                                           TIntCase{"   ", false, 0}, TIntCase{"0x10", false, 0}),
                         CaseName);

// Works through the 32-bit value and keeps its low 16 bits: 65537 is 0x10001 and gives 1, and -1
// gives 0xFFFF. Text that breaks off, like "300x", still stores the digits before the bad
// character.
TEST(NumberTest, TextToWordCutsTo16Bits) {
  uint16_t w = 1;
  TextToWord(TStr255("65537"), w);
  EXPECT_EQ(w, 1);
  TextToWord(TStr255("300x"), w);
  EXPECT_EQ(w, 300);
  TextToWord(TStr255("-1"), w);
  EXPECT_EQ(w, 0xFFFF);
}

TEST(CrcTest, StandardVector) {
  // Crc32Update does one raw step per byte. The caller supplies the starting value of all ones and
  // inverts the result at the end; the usual CRC-32 check value comes out only with both.
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : std::string("123456789")) crc = Crc32Update(static_cast<uint8_t>(c), crc);
  EXPECT_EQ(~crc, 0xCBF43926u);
  // A zero byte on a zero register stays zero, which shows that no inversion is hidden inside the
  // step.
  EXPECT_EQ(Crc32Update(0, 0), 0u);
}

TEST(CaseTest, LowerAsciiFoldsOnlyCapitals) {
  EXPECT_EQ(LowerAscii('A'), 'a');
  EXPECT_EQ(LowerAscii('Z'), 'z');
  // '@' and '[' are the neighbours of 'A' and 'Z', where a range test off by one would show. Bytes
  // from 0x80 up must pass through unchanged, whatever letter a code page gives them.
  for (uint8_t c : {uint8_t{'['}, uint8_t{'@'}, uint8_t{'0'}, uint8_t{'a'}, uint8_t{0xC4}, uint8_t{0xFF}})
    EXPECT_EQ(LowerAscii(c), c);
}

// The 3,000 calls follow each other far faster than one a second, so a serial taken from the
// clock's seconds alone would repeat here.
TEST(SerialTest, NewMsgIdSerialNeverRepeatsWithinTheProcess) {
  std::set<std::string> seen;
  std::string previous;
  for (int i = 0; i < 3000; ++i) {
    std::string s = NewMsgIdSerial().ToString();
    ASSERT_EQ(s.size(), 8u);
    ASSERT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
    // insert reports false in second when the serial was already in the set, so each serial is
    // compared with all earlier ones, not only with the last.
    ASSERT_TRUE(seen.insert(s).second) << "repeated serial " << s << " after " << i << " calls";
    ASSERT_NE(s, previous);
    previous = s;
  }
}

// ---------------------------------------------------------------------------
// Words

struct TWordCase {
  int n;
  const char* text;
  const char* word;
};

class ExtractWordTest : public ::testing::TestWithParam<TWordCase> {};

TEST_P(ExtractWordTest, TakesTheNthRun) {
  const TWordCase& c = GetParam();
  // A run of separators counts as one and those at either end are ignored: in ", ,one,,two ," the
  // second word is "two". Number 0, or one past the last word, gives an empty string.
  EXPECT_EQ(ExtractWord(c.n, TStr255(c.text), TCharSet{' ', ','}), c.word) << c.n << " of '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractWordTest,
                         ::testing::Values(TWordCase{3, "a  b c", "c"}, TWordCase{4, "a b c", ""},
                                           TWordCase{1, "  a", "a"}, TWordCase{2, ", ,one,,two ,", "two"},
                                           TWordCase{1, "", ""}, TWordCase{1, "   ", ""}, TWordCase{0, "a b", ""},
                                           TWordCase{1, "word", "word"}),
                         CaseName);

// ---------------------------------------------------------------------------
// Paths

TEST(PathTest, ExpandAndExtractDirWithSlashes) {
  TTempDir tmp;
  TCwdGuard cwd(tmp.Path());
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  // Compared with what getcwd reports and not with tmp.Path(), as the two spellings differ when
  // the temporary folder is reached through a symbolic link.
  const std::string here = buf;
  EXPECT_EQ(ExpandPath(TStr255("sub/../x.jhr")), here + "/sub/../x.jhr");  // nothing normalised
  EXPECT_EQ(ExpandPath(TStr255("/abs/y")), "/abs/y");
  EXPECT_EQ(ExpandPath(TStr255("")), here);
  // A bare file name belongs to the current folder, so its directory is the full current path. A
  // file directly under the root gives an empty string, not "/".
  EXPECT_EQ(ExtractDir(TStr255("base.sqd")), here);
  EXPECT_EQ(ExtractDir(TStr255("/var/spool/ftn/base.sqd")), "/var/spool/ftn");
  EXPECT_EQ(ExtractDir(TStr255("/top")), "");
}

TEST(PathTest, MakeDirAndMakePath) {
  TTempDir tmp;
  // MakeDir accepts a trailing slash and makes one level only. As it returns true even on failure,
  // the tests look at the disk to learn what happened.
  EXPECT_TRUE(MakeDir(TStr255(tmp.File("one/"))));
  EXPECT_TRUE(testsupport::FileExists(tmp.File("one")));
  EXPECT_TRUE(MakeDir(TStr255(tmp.File("missing/parent"))));  // fails quietly, still true
  EXPECT_FALSE(testsupport::FileExists(tmp.File("missing")));
  // Unlike MakeDir, MakePath makes the missing parents too: here a, then a/b, then a/b/c.
  EXPECT_TRUE(MakePath(TStr255(tmp.File("a/b/c/"))));
  struct stat st;
  ASSERT_EQ(stat(tmp.File("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(MakePath(TStr255(tmp.File("a/b/c"))));  // already there
  EXPECT_TRUE(MakePath(TStr255("/")));
  {
    // The inner block limits the move to this one call. The check after it uses a full path, so it
    // does not depend on the current folder.
    TCwdGuard cwd(tmp.Path());
    EXPECT_TRUE(MakePath(TStr255("rel/deep")));
  }
  EXPECT_TRUE(testsupport::FileExists(tmp.File("rel/deep")));
}

TEST(PathTest, FilesAreFoundWhateverTheCaseOfTheirExtension) {
  TTempDir tmp;
  testsupport::WriteFileBytes(tmp.File("Area.JHR"), "x");
  testsupport::WriteFileBytes(tmp.File("LastRead"), "y");
  testsupport::WriteFileBytes(tmp.File("exact.sqd"), "z");
  // A folder with a base's extension, used below to show that ExistsFile and EraseFile accept
  // files only.
  MakeDir(TStr255(tmp.File("dir.jdt")));

  EXPECT_EQ(ResolveFileName(TStr255(tmp.File("Area.jhr"))), tmp.File("Area.JHR"));
  EXPECT_EQ(ResolveFileName(TStr255(tmp.File("Area.Jhr"))), tmp.File("Area.JHR"));
  // Only the extension's case may differ.
  EXPECT_EQ(ResolveFileName(TStr255(tmp.File("area.jhr"))), tmp.File("area.jhr"));
  // A name without an extension matches as a whole.
  EXPECT_EQ(ResolveFileName(TStr255(tmp.File("lastread"))), tmp.File("LastRead"));
  EXPECT_EQ(ResolveFileName(TStr255(tmp.File("exact.sqd"))), tmp.File("exact.sqd"));
  EXPECT_EQ(ResolveFileName(TStr255(tmp.File("none.sqd"))), tmp.File("none.sqd"));
  {
    // A relative name is resolved against the current folder and comes back relative, with no
    // folder put in front.
    TCwdGuard cwd(tmp.Path());
    EXPECT_EQ(ResolveFileName(TStr255("Area.jhr")), "Area.JHR");
  }

  // ExistsFile follows the same rule as ResolveFileName: the extension's case is free, the case of
  // the rest must match.
  EXPECT_TRUE(ExistsFile(TStr255(tmp.File("Area.jhr"))));
  EXPECT_FALSE(ExistsFile(TStr255(tmp.File("area.jhr"))));
  EXPECT_TRUE(ExistsFile(TStr255(tmp.File("LASTREAD"))));
  EXPECT_FALSE(ExistsFile(TStr255(tmp.File("area.jdt"))));
  EXPECT_FALSE(ExistsFile(TStr255(tmp.File("dir.jdt"))));  // a directory is not a file
  EXPECT_FALSE(ExistsFile(TStr255("")));

  EXPECT_FALSE(EraseFile(TStr255(tmp.File("area.jhr"))));
  // Asked for Area.jhr, it removes Area.JHR. The same call two lines on returns false because the
  // file is gone.
  EXPECT_TRUE(EraseFile(TStr255(tmp.File("Area.jhr"))));
  EXPECT_FALSE(testsupport::FileExists(tmp.File("Area.JHR")));
  EXPECT_FALSE(EraseFile(TStr255(tmp.File("Area.jhr"))));
  EXPECT_FALSE(EraseFile(TStr255(tmp.File("dir.jdt"))));
}

// Several case forms of one name: the smallest wins, whether the forms are
// tried one by one (a short extension) or the folder is listed (a long one,
// or a name without extension), so the choice never depends on the lookup.
TEST(PathTest, SeveralCaseFormsResolveToTheSmallest) {
  // The names below are separate files only on a file system that tells capitals from small
  // letters.
  TTempDir tmp;
  for (const char* name : {"b.jhr", "b.jHr", "b.JhR", "b.dat1", "b.DaT1", "notes", "NoTeS", "b.sq_x", "b.SQ_x"})
    testsupport::WriteFileBytes(tmp.File(name), "x");
  MakeDir(TStr255(tmp.File("b.JHR")));  // a folder never counts

  // Asking for b.JHR hits the folder of that name, which is passed over. Of b.jhr, b.jHr and b.JhR
  // the last is smallest, as 'J' sorts before 'j', so it is the answer.
  const struct {
    const char* asked;
    const char* found;
  } cases[] = {
      {"b.jhr", "b.jhr"},  // the exact name first
      {"b.JHR", "b.JhR"},  // capitals sort before small letters
      {"b.Jhr", "b.JhR"}, {"b.dat1", "b.dat1"}, {"b.DAT1", "b.DaT1"},
      {"NOTES", "NoTeS"}, {"b.sq_X", "b.SQ_x"}, {"b.jdx", "b.jdx"},  // nothing matches: the name as asked
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveFileName(TStr255(tmp.File(c.asked))), tmp.File(c.found)) << c.asked;
}

TEST(PathTest, DirectoryHasEntries) {
  TTempDir tmp;
  // A new, empty folder already counts as having entries, so in effect the answer says whether the
  // folder can be listed.
  EXPECT_TRUE(DirectoryHasEntries(TStr255(tmp.Path())));  // "." and ".." count
  EXPECT_TRUE(DirectoryHasEntries(TStr255(tmp.Path() + "/")));
  EXPECT_FALSE(DirectoryHasEntries(TStr255(tmp.File("nothing-here"))));
}

// ---------------------------------------------------------------------------
// Directory search

std::set<std::string> FindAll(const std::string& pattern, int32_t mask) {
  // A set, because a directory is listed in no fixed order; the expected names can then be written
  // in any order.
  std::set<std::string> names;
  TDirSearchPtr s = NewDirSearch();
  for (bool found = s->FindFirst(TStr255(pattern), mask); found; found = s->FindNext())
    names.insert(s->Name.ToString());
  s->FindClose();
  return names;
}

// gtest builds a new fixture for each test, so each one starts with its own folder and these
// entries: plain files with both cases of extension, a hidden one, a read-only one and a folder.
class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::WriteFileBytes(tmp.File("1.msg"), "12345");
    testsupport::WriteFileBytes(tmp.File("2.MSG"), "");
    testsupport::WriteFileBytes(tmp.File("lastread"), "ab");
    testsupport::WriteFileBytes(tmp.File(".hidden.msg"), "");
    testsupport::WriteFileBytes(tmp.File("ro.msg"), "");
    chmod(tmp.File("ro.msg").c_str(), 0444);
    MakeDir(TStr255(tmp.File("sub.msg")));
  }
  TTempDir tmp;
};

TEST_F(DirSearchTest, MasksSelectEntries) {
  using S = std::set<std::string>;
  // With mask 33 the read-only file is listed, but the hidden file and the folder are left out; 63
  // lets both in.
  EXPECT_EQ(FindAll(tmp.File("*.msg"), 33), (S{"1.msg", "2.MSG", "ro.msg"}));
  EXPECT_EQ(FindAll(tmp.File("*.MSG"), 33), (S{"1.msg", "2.MSG", "ro.msg"}));
  EXPECT_EQ(FindAll(tmp.File("*.msg"), 63), (S{"1.msg", "2.MSG", "ro.msg", ".hidden.msg", "sub.msg"}));
  // "*.*" also matches a name without a dot, such as lastread, and with this mask the "." and ".."
  // entries as well.
  EXPECT_EQ(FindAll(tmp.File("*.*"), 63),
            (S{".", "..", "1.msg", "2.MSG", "ro.msg", ".hidden.msg", "sub.msg", "lastread"}));
  EXPECT_EQ(FindAll(tmp.File("*.*"), 33), (S{"1.msg", "2.MSG", "ro.msg", "lastread"}));
  // '?' stands for one character, so ro.msg does not match.
  EXPECT_EQ(FindAll(tmp.File("?.msg"), 33), (S{"1.msg", "2.MSG"}));
  // Ordinary files are found even with mask 0: the mask admits special entries and is not a list
  // of bits a file must have.
  EXPECT_EQ(FindAll(tmp.File("LASTREAD"), 0), (S{"lastread"}));
  EXPECT_EQ(FindAll(tmp.File("*.jhr"), 63), S{});
  // A folder that does not exist gives an empty result, just like a pattern that matches nothing.
  EXPECT_EQ(FindAll(tmp.File("gone/*.*"), 63), S{});
}

TEST_F(DirSearchTest, FieldsDescribeTheEntry) {
  // A known local modification time: 2021-03-04 05:06:08.
  struct tm lt = {};
  // struct tm counts years from 1900 and months from 0, so 121 and 2 mean March 2021.
  lt.tm_year = 121;
  lt.tm_mon = 2;
  lt.tm_mday = 4;
  lt.tm_hour = 5;
  lt.tm_min = 6;
  // An even second, because DOS time stores seconds halved and an odd one would not come back.
  lt.tm_sec = 8;
  // -1 lets mktime work out whether summer time applies; a fixed 0 would move the hour in zones
  // where it does.
  lt.tm_isdst = -1;
  time_t when = mktime(&lt);
  struct timeval tv[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(tmp.File("1.msg").c_str(), tv), 0);

  TDirSearchPtr s = NewDirSearch();
  // The pattern's case differs from the file's: the match ignores case, and Name holds the
  // spelling on disk.
  ASSERT_TRUE(s->FindFirst(TStr255(tmp.File("1.MSG")), 33));
  EXPECT_EQ(s->Name, "1.msg");
  EXPECT_EQ(s->Size, 5);
  EXPECT_EQ(s->Attr, faArchive);
  uint16_t time = 0;
  uint16_t date = 0;
  MsgDateTimeToDos(Make(2021, 3, 4, 5, 6, 8), time, date);
  // The date goes in the high word, so later times compare greater. It is widened before the shift
  // because a uint16_t would become a signed int, which 16 places could overflow.
  EXPECT_EQ(static_cast<uint32_t>(s->Time), static_cast<uint32_t>(date) << 16 | time);
  EXPECT_FALSE(s->FindNext());
  s->FindClose();

  ASSERT_TRUE(s->FindFirst(TStr255(tmp.File("ro.msg")), 33));
  EXPECT_EQ(s->Attr, faArchive | faReadOnly);
  // FindFirst starts a new search on the same object, here with no FindClose after the previous
  // one. Attr reports faArchive although the mask did not ask for it.
  ASSERT_TRUE(s->FindFirst(TStr255(tmp.File(".hidden.msg")), faHidden));
  EXPECT_EQ(s->Attr, faArchive | faHidden);
  ASSERT_TRUE(s->FindFirst(TStr255(tmp.File("sub.msg")), faDirectory));
  EXPECT_EQ(s->Attr & faDirectory, faDirectory);
  s->FindClose();
  s->FindClose();  // harmless twice
  EXPECT_FALSE(s->FindNext());
}

// ---------------------------------------------------------------------------
// The shared copy loop

// A source that delivers a fixed number of bytes per Read and scribbles over
// the rest of the caller's buffer, so any byte it did not deliver that
// reaches the destination shows up.
class TShortSource final : public TByteStream {
 public:
  // perRead is the most one Read delivers, whatever is asked for. The base class gets an empty
  // name and mode 0, as no file is behind this stream.
  TShortSource(std::string bytes, int perRead)
      : TByteStream(TStr255(), 0), bytes_(std::move(bytes)), perRead_(perRead) {}
  void Read(void* buffer, uint16_t count) override {
    std::memset(buffer, 0xEE, count);
    // The smallest of the request, the limit and what is left. With 1,500 bytes and a limit of
    // 1024, large requests deliver 1024, then 476, then 0.
    int n = std::min<int>({count, perRead_, static_cast<int>(bytes_.size() - pos_)});
    std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    // This count is the caller's only sign of how much of the buffer is real; the rest holds 0xEE.
    lastReadCount_ = n;
  }
  int32_t GetPos() override { return static_cast<int32_t>(pos_); }
  int32_t GetSize() override { return static_cast<int32_t>(bytes_.size()); }

 private:
  std::string bytes_;
  int perRead_;
  size_t pos_ = 0;
};

// Moves the stream's position and leaves it at the end. Read takes a 16-bit count, so this works
// only for streams of up to 65,535 bytes.
std::string Contents(TByteStream& s) {
  int32_t size = s.GetSize();
  std::string out(static_cast<size_t>(size), '\0');
  s.Seek(0);
  if (size > 0) s.Read(out.data(), static_cast<uint16_t>(size));
  return out;
}

TEST(CopyFromTest, ShortSourceWritesOnlyWhatItDelivered) {
  // A source at its end: 1,500 bytes asked for 4,000.
  std::string data;
  for (int i = 0; i < 1500; ++i) data += static_cast<char>('a' + i % 26);
  // The limit must not be below the chunk size CopyFrom asks for, because a short read ends the
  // copy: the stream below that gives 100 bytes a time is copied no further than its first read.
  TShortSource atEnd(data, 1024);
  TStreamPtr dst = NewMemStream(0);
  dst->CopyFrom(atEnd, 4000);
  EXPECT_EQ(dst->GetSize(), 1500);
  EXPECT_EQ(Contents(*dst), data);

  // A source that stalls mid-chunk stops the copy there.
  TShortSource stalling(data, 100);
  TStreamPtr dst2 = NewMemStream(0);
  dst2->CopyFrom(stalling, 1500);
  EXPECT_EQ(Contents(*dst2), data.substr(0, 100));

  // Through the shared loop of a disk stream too.
  TTempDir tmp;
  TShortSource again(data, 1024);
  TStreamPtr disk = NewDiskStream(TStr255(tmp.File("copy.bin")), smCreate);
  ASSERT_EQ(disk->Status, 0);
  disk->CopyFrom(again, 3000);
  // The stream is destroyed first, so the file is read back only after its writer has finished
  // with it.
  disk.reset();
  EXPECT_EQ(testsupport::ReadFileBytes(tmp.File("copy.bin")), data);
}

TEST(CopyFromTest, DiskSourceAtItsEnd) {
  TTempDir tmp;
  std::string data(2100, 'k');
  testsupport::WriteFileBytes(tmp.File("src"), data);
  TStreamPtr src = NewDiskStream(TStr255(tmp.File("src")), smRead | smDenyNone);
  ASSERT_EQ(src->Status, 0);
  // Starting at 100 leaves 2,000 of the 2,100 bytes, so the copy must begin at the source's
  // position and not at its start.
  src->Seek(100);
  TStreamPtr dst = NewMemStream(0);
  // 100,000 is more than the 16-bit count of a single Read can express, so the request has to be
  // split up.
  dst->CopyFrom(*src, 100000);
  EXPECT_EQ(dst->GetSize(), 2000);
  // One growth, never beyond what the source could deliver.
  EXPECT_EQ(static_cast<TMemStream&>(*dst).Capacity(), 2000);
  EXPECT_EQ(Contents(*dst), data.substr(100));
  // A count of zero or less copies nothing and leaves the size as it is.
  dst->CopyFrom(*src, 0);
  dst->CopyFrom(*src, -5);
  EXPECT_EQ(dst->GetSize(), 2000);
}

// ---------------------------------------------------------------------------
// Hooks and abstract operations

std::vector<std::string> hookLog;

TEST(HookTest, CreationAndDestructionAreReported) {
  TStreamCreatedFunc oldCreated = StreamCreatedHook;
  TStreamDestroyedFunc oldDestroyed = StreamDestroyedHook;
  hookLog.clear();
  StreamCreatedHook = [](const TStr255& name, int32_t mode, TByteStream*) {
    hookLog.push_back("new '" + name.ToString() + "' " + std::to_string(mode));
  };
  StreamDestroyedHook = [](TByteStream*) { hookLog.push_back("done"); };
  TTempDir tmp;
  {
    TStreamPtr m = NewMemStream(65536);
    TStreamPtr d = NewDiskStream(TStr255(tmp.File("missing")), smDenyWrite | smReadWrite);
    EXPECT_EQ(d->Status, -1);  // a failed open still yields an object
  }
  StreamCreatedHook = oldCreated;
  StreamDestroyedHook = oldDestroyed;
  EXPECT_EQ(hookLog, (std::vector<std::string>{"new '' 0", "new '" + tmp.File("missing") + "' 8194", "done", "done"}));
}

TEST(AbstractDeathTest, AbstractOperationsEndTheProcess) {
  // In this style gtest starts the test program afresh for each death check, rather than going on
  // in a bare fork of the running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TStreamPtr m = NewMemStream(0);
  EXPECT_DEATH(m->ClearError(), "fatal: abstract operation TByteStream.ClearError called");
  // TShortSource does not override Write, so the call reaches the base class version, which ends
  // the process.
  TShortSource s("", 1);
  EXPECT_DEATH(s.Write("x", 1), "fatal: abstract operation TByteStream.Write called");
  EXPECT_DEATH(AbstractCall("Thing"), "fatal: abstract operation Thing called");
}

}  // namespace
