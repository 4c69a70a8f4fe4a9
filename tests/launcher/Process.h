// Running the installed programs from tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {

// Starts ARGS[0] with standard input from IN (nothing when empty) and output and
// errors into files. Returns the process id, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& in,
            const std::filesystem::path& out, const std::filesystem::path& err);

// The exit status, or -1 when the program had to be stopped after LIMIT.
int Wait(pid_t pid, std::chrono::seconds limit);

std::string ReadWholeFile(const std::filesystem::path& p);

struct SRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end with INPUT on its standard input; WORK holds the files.
SRun Run(const std::vector<std::string>& args, const std::string& input, const std::filesystem::path& work,
         std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace kv::test
