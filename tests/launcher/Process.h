// Running the installed programs from tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Programs.h"

namespace kv::test {

struct SRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end with INPUT on its standard input; WORK holds the files.
SRun Run(const std::vector<std::string>& args, const std::string& input, const std::filesystem::path& work,
         std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace kv::test
