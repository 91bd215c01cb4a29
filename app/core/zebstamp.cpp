// zebstamp: file stamps from stat.
#include "core/zebstamp.h"

#include <sys/stat.h>

TFileStamp FileStampOf(const struct stat& st) {
  TFileStamp s;
  s.Exists = true;
  s.Size = st.st_size;
  s.MtimeNs = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.CtimeNs = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  s.Inode = st.st_ino;
  s.Device = st.st_dev;
  return s;
}

TFileStamp StatFile(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? FileStampOf(st) : TFileStamp();
}
