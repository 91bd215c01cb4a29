// lockhold: holds the writers' lock of a base file (an exclusive lock on
// byte 0, as a tosser takes it while it writes) for a while, then exits.
//   lockhold FILE MS
// Prints "held" once the lock is taken; exit 1 when it cannot be had.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lockhold FILE MS\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  if (fd < 0 || ::fcntl(fd, F_SETLKW, &lock) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(argv[2], nullptr, 10)));
  return 0;
}
