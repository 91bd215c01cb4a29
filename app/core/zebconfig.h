// zebconfig: zeb.ctl, the configuration file: read, written, stamped with
// the identity of the file last read or written, and read again when it
// changed on disk. The settings and areas it fills are zebcommon's; the
// lines it cannot use are kept here, beside them, and written back where
// they stood.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum TBaseType : uint8_t;
struct TSettings;

// Set by ReadConfig when zeb.ctl cannot be read (the first start).
extern bool FirstRun;

// The configuration file's name, relative to the current directory.
inline constexpr char kConfigFileName[] = "zeb.ctl";

// No real zeb.ctl comes near this; a bigger file is refused unread.
inline constexpr int64_t kMaxConfigFileSize = 16 << 20;

// The longest line the reader takes, in bytes, and so the longest echotag
// or path: what is left of it after "Area " or "Path ".
inline constexpr int kMaxConfigLine = 255;
inline constexpr int kMaxAreaValueBytes = kMaxConfigLine - 5;

// Reads zeb.ctl (or another file, whose name then takes the place of
// zeb.ctl in the error texts), after completing a rewrite in place that a
// kill cut short. Sets FirstRun when the file cannot be read:
// missing, not a regular file (a FIFO is refused at once, never waited
// on), larger than kMaxConfigFileSize, or unreadable. A bad line gives one
// error box; the line, and the area it cut short, are kept and written back
// by the next save, and are not watched until the line is mended.
void ReadConfig(const std::string& fileName = kConfigFileName);

// What a save did. Saved is false after a failure, which has been shown in
// an error box and left the file byte for byte as it was. AreasReplaced:
// the file had changed on disk (another program saved it) and its changes
// were taken in before writing, so the area list now holds other TArea
// objects than before: whoever keeps pointers to areas must fetch them
// again.
struct TConfigSave {
  bool Saved = false;
  bool AreasReplaced = false;
};

// Writes the settings, the areas and the kept lines to zeb.ctl (or another
// file). One lock on the file serialises every writer of every process: a
// file that changed on disk since this process last read or wrote it is
// read again under that lock and merged (areas added or removed there stay
// added or removed; a setting changed there wins over the one in memory),
// so two saves never lose each other's areas. The new text goes to a new
// file of a unique name, renamed over the old one, when that keeps the
// file's owner, group, mode, ACLs, extended attributes and links;
// otherwise (a folder the user may not write, a hard link, a file owned by
// someone else, an attribute that cannot be copied) the file is rewritten
// in place: the old and new text are first stored in a journal (in
// $XDG_STATE_HOME/zeb, or beside the file), then a child process that no
// signal to the program's process group reaches rewrites the file; a
// rewrite cut short all the same is completed by the next reader or save.
// A text Zeb would refuse to read back (larger than kMaxConfigFileSize, a
// line too long) is not written: the save fails with a box saying so. The
// file keeps its line ends (LF or CR LF, as its first line has them); new
// files of saves killed before they got their name, older than a minute,
// are removed. A symbolic link stays a link, a dangling one included (its
// target is created). Takes AreaListMutex; the caller must not hold it.
TConfigSave WriteConfig(const std::string& fileName = kConfigFileName);

// Why fileName cannot be read as zeb.ctl ("No such file or directory",
// "not a regular file", ...); empty when it can. Never waits on a FIFO.
// missing is set when there is no file at all.
std::string ConfigProblem(const std::string& fileName, bool* missing = nullptr);

// The file a dangling symbolic link fileName points to (made absolute);
// empty when fileName is no dangling link.
std::string DanglingConfigLink(const std::string& fileName);

// The lines of zeb.ctl kept because Zeb cannot use them (a bad line and
// the area block it cut short), block by block, as the user wrote them.
// Caller holds AreaListMutex.
std::vector<std::vector<std::string>> KeptConfigBlocks();

// The word of zeb.ctl's Type line for a base type: "Squish", "Jam", "MSG".
const char* BaseTypeKeyword(TBaseType type);

// The setting lines a save writes for settings, in the order it writes
// them: every keyword's lines, none for a field at its default unless the
// keyword is always written. Two settings are the same when their lines
// are.
std::string SettingsText(const TSettings& settings);

// The keywords of zeb.ctl as its reader knows them, in the order settings
// are written, then the area keywords.
enum class TKeywordKind {
  Number,  // a whole number, at least Minimum; one that cannot be read is the default
  Choice,  // one of Words, in any case
  Text,    // the rest of the line as written
  List,    // the rest of the line, one entry per line
  Area,    // Area, Path and Type: a part of an area block
};
struct TKeywordInfo {
  std::string Name;
  TKeywordKind Kind;
  int32_t Minimum = 0;
  bool Always = false;   // written at its default too
  bool Checked = false;  // Text: not every value is taken
  std::string Default;   // the default value as written ("" for none)
  // Choice: every value; a checked Text: some values it takes; Type: the
  // base types.
  std::vector<std::string> Words;
};
std::vector<TKeywordInfo> ConfigKeywords();

// ---------------------------------------------------------------------------
// zeb.ctl changed on disk. Zeb remembers the size, modification and change
// times and inode of the file it last read or wrote; a file that differs
// from that (edited by hand, written by zebimport) is read again before it
// could be overwritten. A read during which the file changed, or while
// another Zeb program writes it, is not taken: the next check reads again.

// True when fileName on disk is not the file this process last read or
// wrote (a file that vanished counts as unchanged: the next save writes it
// back).
bool ConfigChangedOnDisk(const std::string& fileName = kConfigFileName);

// When the file changed on disk, its settings, reader keywords and areas
// replace those in memory (an area that is still there keeps its count);
// a file that cannot be read, or not read whole, leaves everything as it
// was. The caller holds AreaListMutex; error texts are added to errors, to
// be shown once the mutex is released. True when the file was read.
bool ReloadConfigIfChangedLocked(std::vector<std::string>& errors, const std::string& fileName = kConfigFileName);

// A changed file is taken only once it has been seen unchanged for the
// watch's settle time (kSettleMs): an editor that writes in several steps
// is done by then. The check waits for that, at most about a second; a
// file still being written after it is left to the next check.
//
// WaitUntilConfigQuiet is that wait: true once the file (or its absence)
// has been quiet that long. The scanner calls it before it takes
// AreaListMutex, so that its check finds the editor done.
bool WaitUntilConfigQuiet(const std::string& fileName = kConfigFileName);

// The same, taking AreaListMutex, then showing the error boxes.
bool ReloadConfigIfChanged(const std::string& fileName = kConfigFileName);

// The scanner's check before each scan (it holds AreaListMutex): reloads
// unless areas are pinned, and hands any error boxes to the
// user-interface thread.
void ReloadConfigBeforeScan();

// While pinned (the options dialog holds pointers to the areas), nothing
// but the pinning dialog replaces the area list. Caller holds AreaListMutex.
void PinAreas(bool on);

// Forgets the stamp, the kept lines and the pinning: the state of a fresh
// process (ResetCommonState). Caller holds AreaListMutex.
void ForgetConfigStamp();

// The areas of the file last read or written that are not watched for a
// bad line: "1 area not watched: zeb.ctl line 12." or "3 areas not
// watched: zeb.ctl lines 12, 40, 77." (the first five line numbers, then
// " and more"), empty
// when there are none. The reader and the writer note them (NoteUnwatched);
// any thread may ask.
std::string UnwatchedHint();
void NoteUnwatched(std::vector<int> lines, const std::string& fileName);

// The texts of the lines a read could not use as one box: in file order,
// at most kMaxBoxLines of them, then how many more there are.
inline constexpr size_t kMaxBoxLines = 25;
std::string BadLinesBox(const std::vector<std::string>& errors);
