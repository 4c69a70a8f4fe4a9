/*
 * Runs one program to its end. INPUT is written to a file in WORK, made readable and writable by
 * the owner only, and given to the program as its standard input. Its standard output and error
 * are read back from files in the same folder, and the input file is deleted afterwards.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace kv::test {

namespace fs = std::filesystem;

SRun Run(const std::vector<std::string>& args, const std::string& input, const fs::path& work,
         std::chrono::seconds limit) {
  fs::path in = work / "stdin", out = work / "stdout", err = work / "stderr";
  {
    std::ofstream f(in, std::ios::binary);
    f << input;
  }
  fs::permissions(in, fs::perms::owner_read | fs::perms::owner_write);
  SRun r;
  r.status = WaitFor(Spawn(args, in, out, err), limit);
  fs::remove(in);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  return r;
}

}  // namespace kv::test
