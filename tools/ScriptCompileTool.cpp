// kvtool script compile / dump / decompile.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/ScriptFile.h"
#include "tools/ScriptTool.h"
#include "tools/script/ScriptCompiler.h"

namespace fs = std::filesystem;

namespace kv::tool {
namespace {

// Every usage error exits with status 2, after a single usage line for the verb.
int Usage(const char* usage) {
  std::fprintf(stderr, "usage: kvtool script %s\n", usage);
  return 2;
}

// Fails only if the file cannot be opened or a hard read error occurs; an empty file is read as
// empty text.
bool ReadAll(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteAll(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes the stream, so a failed final write is still reflected in the returned state.
  out.close();
  return static_cast<bool>(out);
}

// ARGS: verb, one file, optionally "-o OUT". False on anything else.
bool FileAndOut(const std::vector<std::string>& args, std::string* file, std::string* out) {
  // ARGS[0] is the verb itself. For "compile a.kvs -o b.scr", file is a.kvs and out is b.scr. A
  // second file, a repeated -o, or any other word starting with '-' is refused.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-o") {
      if (i + 1 >= args.size() || !out->empty()) return false;
      *out = args[++i];
    } else if (file->empty() && !args[i].empty() && args[i][0] != '-') {
      *file = args[i];
    } else {
      return false;
    }
  }
  return !file->empty();
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "kvtool script: %s\n", message.c_str());
  return 1;
}

const char kCompileUsage[] = "compile SRC [-o OUT]   (OUT defaults to SRC with the extension .scr)";
const char kDumpUsage[] = "dump FILE.scr";
const char kDecompileUsage[] = "decompile FILE.scr [-o OUT]";

int CompileMain(const std::vector<std::string>& args) {
  std::string src, out;
  if (!FileAndOut(args, &src, &out)) return Usage(kCompileUsage);
  // "quest.kvs" and "quest" both default to "quest.scr".
  if (out.empty()) out = fs::path(src).replace_extension(".scr").string();
  // A source named x.scr would otherwise be overwritten by its own compiled output.
  if (out == src) return Fail(src + ": the source already has the extension .scr; give -o OUT");
  std::string text;
  if (!ReadAll(src, &text)) return Fail(src + ": cannot be read");
  SScriptTree tree;
  std::string error;
  // The compiler receives only the file name, not the directory part of SRC.
  if (!ScriptCompile(text, fs::path(src).filename().string(), &tree, &error)) return Fail(src + ": " + error);
  std::vector<uint8_t> bytes = ScriptWrite(tree);
  if (!WriteAll(out, bytes.data(), bytes.size())) return Fail(out + ": cannot be written");
  return 0;
}

// Loads FILE for dump and decompile; the loader's refusal is the message.
bool Load(const std::string& file, SScriptTree* tree, int* status) {
  // On failure *STATUS receives Fail's exit code 1, so callers can return it directly.
  std::string data;
  if (!ReadAll(file, &data)) {
    *status = Fail(file + ": cannot be read");
    return false;
  }
  std::string error;
  if (!ScriptParse(reinterpret_cast<const uint8_t*>(data.data()), data.size(), file.c_str(), tree, &error)) {
    *status = Fail(error);
    return false;
  }
  return true;
}

int DumpMain(const std::vector<std::string>& args) {
  // Takes exactly one argument, and it must not look like an option.
  if (args.size() != 2 || args[1].empty() || args[1][0] == '-') return Usage(kDumpUsage);
  SScriptTree tree;
  int status = 0;
  if (!Load(args[1], &tree, &status)) return status;
  std::fputs(ScriptDump(tree).c_str(), stdout);
  return 0;
}

int DecompileMain(const std::vector<std::string>& args) {
  std::string file, out;
  if (!FileAndOut(args, &file, &out)) return Usage(kDecompileUsage);
  SScriptTree tree;
  int status = 0;
  if (!Load(file, &tree, &status)) return status;
  std::string text = ScriptDecompile(tree);
  if (out.empty()) {
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  if (!WriteAll(out, text.data(), text.size())) return Fail(out + ": cannot be written");
  return 0;
}

}  // namespace

KV_SCRIPT_VERB("compile", kCompileUsage, CompileMain);
KV_SCRIPT_VERB("dump", kDumpUsage, DumpMain);
KV_SCRIPT_VERB("decompile", kDecompileUsage, DecompileMain);

}  // namespace kv::tool
