// zebconfig: zeb.ctl read, written, stamped and read again when it changed
// on disk.
#include "core/zebconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/Wizard3.h"
#include "core/zebcommon.h"

namespace {

// The identity of zeb.ctl as this process last read or wrote it.
struct TConfigStamp {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  int64_t MTimeNs = 0;

  static TConfigStamp Of(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_size, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  }
  bool operator==(const TConfigStamp&) const = default;
};

// Touched by ReadConfig and WriteConfig (user-interface thread) and the
// scanner's reload, all under AreaListMutex or before the scanner runs.
std::string stampedFile;
TConfigStamp stamp;
int areasPinned = 0;  // guarded by AreaListMutex

void Stamp(const std::string& fileName, const TConfigStamp& s) {
  stampedFile = fileName;
  stamp = s;
}

TConfigStamp StampOnDisk(const std::string& fileName) {
  struct stat st;
  return ::stat(fileName.c_str(), &st) == 0 ? TConfigStamp::Of(st) : TConfigStamp();
}

// Sets one of the new-mail settings under their lock.
template <typename T>
void SetNewMailSetting(T TNewMailSettings::*setting, T value) {
  TNewMailSettings s = NewMailSettings();
  s.*setting = std::move(value);
  PutNewMailSettings(s);
}

}  // namespace

void ForgetConfigStamp() {
  Stamp("", TConfigStamp());
  areasPinned = 0;
}

// ---------------------------------------------------------------------------
// Reading zeb.ctl

namespace {

// Splits a file into lines: a line ends at CR (a LF right after it belongs
// to the same line end) or at a lone LF, as hand-edited files have them;
// Ctrl-Z ends the text. A line keeps at most 255 bytes; the rest of it is
// skipped. Reads in fixed chunks, so the file's size costs no memory.
class TConfigLineReader {
 public:
  explicit TConfigLineReader(int fd) : fd_(fd) {}

  // False at the end of the text or after a failed read (then Failed()).
  bool Next(TStr255& line) {
    line = TStr255();
    if (ended_) return false;
    bool any = false;
    for (;;) {
      int c = Get();
      if (c < 0 || c == 26) {
        ended_ = true;
        return any && !failed_;
      }
      if (skipLf_) {
        skipLf_ = false;
        if (c == '\n') continue;
      }
      any = true;
      if (c == '\r') {
        skipLf_ = true;
        return true;
      }
      if (c == '\n') return true;
      if (line.Length() < TStr255::kMaxLength) line += static_cast<char>(c);
    }
  }

  bool Failed() const { return failed_; }

 private:
  int Get() {
    if (pos_ == end_) {
      ssize_t n;
      do {
        n = ::read(fd_, buffer_, sizeof buffer_);
      } while (n < 0 && errno == EINTR);
      if (n < 0) failed_ = true;
      if (n <= 0) return -1;
      pos_ = 0;
      end_ = static_cast<size_t>(n);
    }
    return static_cast<uint8_t>(buffer_[pos_++]);
  }

  int fd_;
  char buffer_[4096];
  size_t pos_ = 0;
  size_t end_ = 0;
  bool skipLf_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

// A whole decimal number with an optional sign that fits 32 bits.
bool ParseWholeNumber(const TStr255& text, int32_t& value) {
  std::string_view v = text.View();
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  if (i == v.size()) return false;
  int64_t n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    n = n * 10 + (v[i] - '0');
    if (n > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) n = -n;
  if (n > INT32_MAX || n < INT32_MIN) return false;
  value = static_cast<int32_t>(n);
  return true;
}

int32_t SettingValue(const TStr255& text, int32_t fallback, int32_t minimum) {
  int32_t n = 0;
  if (!ParseWholeNumber(text, n)) n = fallback;
  return n < minimum ? minimum : n;
}

struct TPendingArea {
  TStr255 Echotag;
  TStr255 Path;
  TBaseType Type = btSquish;

  // Path and Type are kept: a block without its own lines inherits them.
  void Finish() {
    if (!Echotag.Empty() && !Path.Empty()) {
      Areas.Append(Echotag, std::make_unique<TArea>(Echotag, Type, Path));
    }
    Echotag = TStr255();
  }
};

}  // namespace

namespace {

// ReadConfig's body; false when the file cannot be opened or read. Error
// texts go to errors when given, else to error boxes.
bool ReadConfigFile(const std::string& fileName, std::vector<std::string>* errors) {
  TPendingArea pending;
  int fd;
  do {
    fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Stamp(fileName, TConfigStamp());
    return false;
  }
  struct stat st;
  Stamp(fileName, ::fstat(fd, &st) == 0 ? TConfigStamp::Of(st) : TConfigStamp());

  TConfigLineReader reader(fd);
  int lineNumber = 0;
  auto report = [&](const std::string& message) {
    const std::string text = fileName + "(" + std::to_string(lineNumber) + "): " + message;
    if (errors)
      errors->push_back(text);
    else
      ShowErrorBox(text);
    pending.Echotag = TStr255();
  };

  TStr255 line;
  while (reader.Next(line)) {
    ++lineNumber;
    TrimSpaces(line);
    if (line.Empty()) continue;
    size_t space = line.View().find(' ');
    TStr255 keyword = UpperAscii(TStr255(line.View().substr(0, space)));
    TStr255 value = CopyAfterWords(line, 1);
    TrimSpaces(value);

    if (keyword == "CHECKINGINTERVAL") {
      CheckingInterval = SettingValue(value, kDefaultCheckingInterval, kMinCheckingInterval);
    } else if (keyword == "POPUPBOXWIDTH") {
      PopupBoxWidth = SettingValue(value, kDefaultPopupBoxWidth, kMinPopupBoxSide);
    } else if (keyword == "POPUPBOXHEIGHT") {
      PopupBoxHeight = SettingValue(value, kDefaultPopupBoxHeight, kMinPopupBoxSide);
    } else if (keyword == "NOTIFY") {
      TStr255 flag = UpperAscii(value);
      if (flag == "YES") {
        SetNewMailSetting(&TNewMailSettings::Notify, true);
      } else if (flag == "NO") {
        SetNewMailSetting(&TNewMailSettings::Notify, false);
      } else {
        report("unknown NOTIFY value \"" + flag.ToString() + "\"");
      }
    } else if (keyword == "READERCOMMAND") {
      SetNewMailSetting(&TNewMailSettings::ReaderCommand, value.ToString());
    } else if (keyword == "NEWMAILCOMMAND") {
      SetNewMailSetting(&TNewMailSettings::NewMailCommand, value.ToString());
    } else if (keyword == "AREA") {
      pending.Finish();
      pending.Echotag = value;
    } else if (keyword == "PATH") {
      pending.Path = value;
    } else if (keyword == "TYPE") {
      TStr255 type = UpperAscii(value);
      if (type == "SQUISH") {
        pending.Type = btSquish;
      } else if (type == "JAM") {
        pending.Type = btJam;
      } else if (type == "MSG") {
        pending.Type = btMSG;
      } else {
        report("unknown TYPE value \"" + type.ToString() + "\"");
      }
    } else if (keyword == "USERNAME") {
      LastReadUser.Name = value;
    } else if (keyword == "USERALIAS") {
      if (!value.Empty()) LastReadUser.Aliases.push_back(value);
    } else if (keyword == "ICONCOUNT") {
      TStr255 flag = UpperAscii(value);
      if (flag == "YES" || flag == "NO")
        IconCount = flag == "YES";
      else
        report("unknown ICONCOUNT value \"" + flag.ToString() + "\"");
    } else if (keyword == "USERNUMBER") {
      LastReadUser.Number = SettingValue(value, 0, 0);
    } else if (keyword == "JAMLASTREAD") {
      TStr255 where = UpperAscii(value);
      if (where == "JLR" || where == "SQL")
        LastReadUser.JamSql = where == "SQL";
      else
        report("unknown JAMLASTREAD value \"" + where.ToString() + "\"");
    } else {
      report("unknown keyword \"" + keyword.ToString() + "\"");
    }
  }
  ::close(fd);

  if (reader.Failed()) return false;
  pending.Finish();
  return true;
}

}  // namespace

void ReadConfig() { ReadConfig(kConfigFileName); }

void ReadConfig(const std::string& fileName) {
  if (!ReadConfigFile(fileName, nullptr)) FirstRun = true;
}

// ---------------------------------------------------------------------------
// Writing zeb.ctl

const char* BaseTypeKeyword(TBaseType type) {
  switch (type) {
    case btJam:
      return "Jam";
    case btMSG:
      return "MSG";
    case btSquish:
    default:
      return "Squish";
  }
}

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file that is really replaced: the target of a symbolic link, so that
// a linked zeb.ctl stays a link.
std::string ReplacedFile(const std::string& fileName) {
  struct stat st;
  if (::lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(fileName.c_str(), nullptr)) {
      std::string target(real);
      std::free(real);
      return target;
    }
  }
  return fileName;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file's name as the user should see it in a message: absolute.
std::string FullName(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  if (char* cwd = ::getcwd(nullptr, 0)) {
    std::string full(cwd);
    std::free(cwd);
    return full + (full.ends_with('/') ? "" : "/") + path;
  }
  return path;
}

// The caller holds AreaListMutex.
std::string ConfigText() {
  std::string text;
  text += "CheckingInterval " + std::to_string(CheckingInterval.load()) + "\r\n";
  text += "PopupBoxWidth " + std::to_string(PopupBoxWidth.load()) + "\r\n";
  text += "PopupBoxHeight " + std::to_string(PopupBoxHeight.load()) + "\r\n";
  // Only what differs from the defaults, so that a file with the defaults
  // stays as it was.
  if (!Notify) text += "Notify No\r\n";
  if (!ReaderCommand.empty()) text += "ReaderCommand " + ReaderCommand + "\r\n";
  if (!NewMailCommand.empty()) text += "NewMailCommand " + NewMailCommand + "\r\n";
  if (!LastReadUser.Name.Empty()) text += "UserName " + LastReadUser.Name.ToString() + "\r\n";
  if (LastReadUser.Number != 0) text += "UserNumber " + std::to_string(LastReadUser.Number) + "\r\n";
  if (LastReadUser.JamSql) text += "JamLastRead Sql\r\n";
  for (const TStr255& alias : LastReadUser.Aliases) text += "UserAlias " + alias.ToString() + "\r\n";
  if (IconCount) text += "IconCount Yes\r\n";
  text += "\r\n";
  for (int i = 0; i < Areas.Count(); ++i) {
    const TArea& area = Areas.At(i);
    text += "Area " + area.Echotag.ToString() + "\r\n";
    text += "Path " + area.Path.ToString() + "\r\n";
    text += std::string("Type ") + BaseTypeKeyword(area.BaseType) + "\r\n";
    text += "\r\n";
  }
  return text;
}

enum class TSaved { Done, Failed, NotHere };

// The new text goes to a file beside the old one, which is replaced only
// once the new one is complete on disk: a failure at any point (a full
// disk) leaves the old file as it was. NotHere when that cannot be done
// without changing what the file is: no new file can be made in its folder,
// or the new one cannot take the old one's owner and group. On Done,
// written holds the new file's identity, as the rename keeps it.
TSaved ReplaceWhole(const std::string& target, const struct stat* old, const std::string& text, int& error,
                    struct stat& written) {
  const std::string temp = target + ".tmp";
  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return TSaved::NotHere;
  if (old) {
    struct stat made;
    if (::fstat(fd, &made) != 0 ||
        ((made.st_uid != old->st_uid || made.st_gid != old->st_gid) && ::fchown(fd, old->st_uid, old->st_gid) != 0)) {
      ::close(fd);
      ::unlink(temp.c_str());
      return TSaved::NotHere;
    }
    ::fchmod(fd, old->st_mode & 07777);
  }
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  error = errno;
  if (ok && ::fstat(fd, &written) != 0) written = {};
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return TSaved::Failed;
  }
  // Make the rename itself durable; a failure here loses nothing written.
  int dir = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return TSaved::Done;
}

}  // namespace

void WriteConfig() { WriteConfig(kConfigFileName); }

void WriteConfig(const std::string& fileName) {
  const std::string target = ReplacedFile(fileName);
  // Held until the file is written and its identity noted, so that the
  // scanner's check for a changed zeb.ctl never takes Zeb's own save for
  // somebody else's edit. Released before any box.
  std::unique_lock<std::mutex> lock(AreaListMutex);
  const std::string text = ConfigText();
  auto report = [&](const char* firstLine, int error) {
    if (lock.owns_lock()) lock.unlock();
    ShowErrorBox(std::string(firstLine) + "\n" + FullName(target) + ": " + std::strerror(error));
  };

  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  int error = 0;
  struct stat written = {};
  if (!exists || (S_ISREG(old.st_mode) && old.st_nlink == 1)) {
    switch (ReplaceWhole(target, exists ? &old : nullptr, text, error, written)) {
      case TSaved::Done:
        if (written.st_ino != 0) Stamp(fileName, TConfigStamp::Of(written));
        return;
      case TSaved::Failed:
        report(std::strerror(error), error);
        return;
      case TSaved::NotHere:
        break;
    }
  }

  // Rewritten in place, as a folder that only lets the file itself be
  // written needs, and keeping its links, owner and everything else about
  // it. The old text is cut only after the new one is written.
  int fd;
  do {
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    report("Unable to create configuration file", errno);
    return;
  }
  bool ok = WriteAll(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
  error = errno;
  if (ok && ::fstat(fd, &written) == 0) Stamp(fileName, TConfigStamp::Of(written));
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) report(std::strerror(error), error);
}

// ---------------------------------------------------------------------------
// zeb.ctl changed on disk

namespace {

TNewMailSettings NewMailSettingsLocked() { return {Notify, ReaderCommand, NewMailCommand}; }

std::string AreaKey(const TArea& a) {
  return std::string(1, static_cast<char>('0' + a.BaseType)) + a.Path.ToString() + '\n' + a.Echotag.ToString();
}

}  // namespace

bool ConfigChangedOnDisk(const std::string& fileName) {
  const TConfigStamp now = StampOnDisk(fileName);
  if (!now.Exists) return false;
  return stampedFile != fileName || !(now == stamp);
}

bool ReloadConfigIfChangedLocked(std::vector<std::string>& errors, const std::string& fileName) {
  if (!ConfigChangedOnDisk(fileName)) return false;
  const int32_t interval = CheckingInterval, width = PopupBoxWidth, height = PopupBoxHeight;
  const TLastReadUser user = LastReadUser;
  const bool iconCount = IconCount;
  const TNewMailSettings newMail = NewMailSettingsLocked();
  TAreaList old = std::move(Areas);
  Areas.Clear();
  CheckingInterval = kDefaultCheckingInterval;
  PopupBoxWidth = kDefaultPopupBoxWidth;
  PopupBoxHeight = kDefaultPopupBoxHeight;
  LastReadUser = TLastReadUser();
  IconCount = false;
  PutNewMailSettings({true, "", ""});
  std::vector<std::string> found;
  if (!ReadConfigFile(fileName, &found)) {
    // Half a file is worse than the old state; the next change tries again.
    Areas = std::move(old);
    CheckingInterval = interval;
    PopupBoxWidth = width;
    PopupBoxHeight = height;
    LastReadUser = user;
    IconCount = iconCount;
    PutNewMailSettings(newMail);
    return false;
  }
  std::unordered_map<std::string, const TArea*> counts;
  for (int j = 0; j < old.Count(); ++j) counts.emplace(AreaKey(old.At(j)), &old.At(j));
  for (int i = 0; i < Areas.Count(); ++i) {
    auto it = counts.find(AreaKey(Areas.At(i)));
    if (it == counts.end()) continue;
    Areas.At(i).NewCount = it->second->NewCount;
    Areas.At(i).PersonalCount = it->second->PersonalCount;
    Areas.At(i).PersonalMail = it->second->PersonalMail;
  }
  MarkChanged();
  errors.insert(errors.end(), found.begin(), found.end());
  return true;
}

bool ReloadConfigIfChanged(const std::string& fileName) {
  std::vector<std::string> errors;
  bool read;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    read = ReloadConfigIfChangedLocked(errors, fileName);
  }
  for (const std::string& text : errors) ShowErrorBox(text);
  return read;
}

void ReloadConfigBeforeScan() {
  if (areasPinned > 0) return;
  std::vector<std::string> errors;
  ReloadConfigIfChangedLocked(errors);
  for (const std::string& text : errors) {
    if (TScreen* s = GetScreen()) {
      s->ErrorBoxLater(text);
    } else {
      std::fprintf(stderr, "%s\n", text.c_str());
    }
  }
}

void PinAreas(bool on) { areasPinned += on ? 1 : -1; }
