#include "common/HandOver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/Settings.h"

namespace kv {

std::string HandOverDefaultPath() {
  if (const char* p = std::getenv("KORVAN_HANDOVER"); p && *p) return p;
  std::string dir;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    dir = std::string(r) + "/korvan";
  } else {
    dir = "/tmp/korvan-" + std::to_string(::getuid());
  }
  return dir + "/logdata.dat";
}

namespace {

// Whoever can replace files in the folder can hand the client a record of their own
// making (operator rights included): the folder must belong to this user (or root)
// and be closed to others' writes, unless the sticky bit keeps them from replacing
// our files.
bool TrustedFolder(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

bool HandOverWrite(const std::string& path, const uint8_t (&record)[kHandOverSize]) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && !MakeDirs(dir, 0700)) return false;
  if (!TrustedFolder(dir)) {
    errno = EPERM;
    return false;
  }
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < sizeof record) {
    ssize_t n = ::write(fd, record + done, sizeof record - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool HandOverConsume(const std::string& path, uint8_t (&record)[kHandOverSize]) {
  // Without O_NONBLOCK a FIFO put in the record's place would hold the start forever;
  // the type check below refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // Only a record this user wrote counts.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EPERM;
    return false;
  }
  std::memset(record, 0, sizeof record);
  size_t done = 0;
  while (done < sizeof record) {
    ssize_t n = ::read(fd, record + done, sizeof record - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}

int16_t HandOverAccessLevel(const uint8_t (&record)[kHandOverSize]) {
  return static_cast<int16_t>(record[kHandOverAccessOffset] | (record[kHandOverAccessOffset + 1] << 8));
}

}  // namespace kv
