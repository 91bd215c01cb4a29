// Fuzz target: the input is a zeb.ctl. It is read, the settings and areas
// are checked against their limits, written back, and read again: the
// second reading must give the same settings, areas and error boxes (the
// lines Zeb cannot use are written back as they were), and a second save
// the same text.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/zebcommon.h"
#include "fuzzcommon.h"

namespace {

class TCountingScreen final : public TScreen {
 public:
  int Boxes = 0;
  void ErrorBox(const std::string&) override { ++Boxes; }
  void ShowTrayIcon(TTrayImage, const std::string&) override {}
  void StartNewMessageAnimation(const std::string&) override {}
};

// The folder the inputs are written to, made at the first input and removed
// with everything in it when the process ends.
class TWorkDir {
 public:
  TWorkDir() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zebfuzzctl.XXXXXX";
    if (!mkdtemp(path_.data())) FuzzFail("cannot make a work folder");
  }
  TWorkDir(const TWorkDir&) = delete;
  TWorkDir& operator=(const TWorkDir&) = delete;
  ~TWorkDir() {
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          ::unlink((path_ + "/" + e->d_name).c_str());
      closedir(d);
    }
    ::rmdir(path_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const std::string& WorkDir() {
  static const TWorkDir dir;
  return dir.Path();
}

using TAreaRow = std::tuple<std::string, std::string, int, std::string>;

std::vector<TAreaRow> AreaRows() {
  std::vector<TAreaRow> rows;
  for (int i = 0; i < Areas.Count(); ++i) {
    const TArea& a = Areas.At(i);
    rows.emplace_back(a.Echotag.ToString(), a.Path.ToString(), a.BaseType, Areas.KeyAt(i).ToString());
  }
  return rows;
}

void WriteWholeFile(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) FuzzFail("cannot write the work file");
  if (size > 0 && std::fwrite(data, 1, size, f) != size) FuzzFail("short write of the work file");
  std::fclose(f);
}

std::string ReadWholeFile(const std::string& name) {
  std::string bytes;
  if (FILE* f = std::fopen(name.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = WorkDir() + "/in.ctl";
  const std::string output = WorkDir() + "/out.ctl";
  WriteWholeFile(input, data, size);

  TCountingScreen screen;
  SetScreen(&screen);
  ResetCommonState();
  ReadConfig(input);

  int64_t lines = 1;
  for (size_t i = 0; i < size; ++i) lines += data[i] == '\r' || data[i] == '\n';
  if (screen.Boxes > lines) FuzzFail("more error boxes than lines", screen.Boxes, lines);
  if (Areas.Count() > lines) FuzzFail("more areas than lines", Areas.Count(), lines);
  const TSettings read = Core().Settings.Get();
  if (read.CheckingInterval < 10) FuzzFail("checking interval below 10", read.CheckingInterval);
  if (read.PopupBoxWidth < 25 || read.PopupBoxHeight < 25)
    FuzzFail("popup box side below 25", read.PopupBoxWidth, read.PopupBoxHeight);
  if (FirstRun) FuzzFail("a readable file counted as a first run");
  for (int i = 0; i < Areas.Count(); ++i) {
    const TArea& a = Areas.At(i);
    if (a.Echotag.Empty() || a.Path.Empty()) FuzzFail("an area without echotag or path", i);
    if (a.BaseType > btMSG) FuzzFail("an area of no known type", a.BaseType);
  }

  const std::string before = SettingsText(Core().Settings.Get());
  const std::vector<TAreaRow> rows = AreaRows();
  const int boxes = screen.Boxes;
  // A fresh file each time: an old one would be merged with as another
  // program's save.
  ::unlink(output.c_str());
  if (!WriteConfig(output).Saved) FuzzFail("the written file could not be saved");
  const std::string written = ReadWholeFile(output);
  ResetCommonState();
  screen.Boxes = 0;
  ReadConfig(output);
  if (screen.Boxes != boxes) FuzzFail("a written file gave other error boxes", boxes, screen.Boxes);
  if (SettingsText(Core().Settings.Get()) != before) FuzzFail("settings changed on a round trip");
  if (AreaRows() != rows) FuzzFail("areas changed on a round trip", static_cast<long long>(rows.size()), Areas.Count());
  if (!WriteConfig(output).Saved || ReadWholeFile(output) != written) FuzzFail("a second save wrote another text");

  ResetCommonState();
  SetScreen(nullptr);
  return 0;
}
