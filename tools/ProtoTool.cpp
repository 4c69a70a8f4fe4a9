// kvtool proto: game connection streams as text and back.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "common/ProtocolCodec.h"
#include "common/ProtocolFramer.h"
#include "tools/Tool.h"

namespace kv::tool {
namespace {

// Converts captured game streams between bytes and text lines, for either direction of the
// connection. ProtoMain parses the verb, direction, optional output and one input, then reads the
// whole input into memory. Decode feeds the bytes through a CCommandFramer and formats each
// complete command. Encode parses each line into command bytes and writes them only after every
// line has succeeded.
const char kUsage[] =
    "usage: kvtool proto decode [--to client|--to server] FILE|-\n"
    "       kvtool proto encode [--to client|--to server] [-o OUT] FILE|-\n"
    "\n"
    "  decode   cut a captured game stream into commands and print one line per command:\n"
    "           NUMBER NAME field=value ...; stops at the first invalid command with\n"
    "           'error: invalid command after N' (N the previous command, -1 none)\n"
    "  encode   read lines of that form (blank lines and lines starting with # are\n"
    "           skipped) and write the command bytes to OUT or standard output\n"
    "\n"
    "  --to client   the stream the server sends (default)\n"
    "  --to server   the stream the client sends\n"
    "\n"
    "Values: numbers in decimal (or 0x hex); texts in double quotes, shown in UTF-8 and\n"
    "stored in code page 949, with \\\" \\\\ \\n \\t \\r \\0 \\xNN escapes; raw bytes as hex:0a1b;\n"
    "lists as [a b] and entries as {field=value ...}.\n"
    "\n"
    "Exit status: 0 success, 1 invalid input, 2 usage error.\n";

int Usage(FILE* out, int status) {
  std::fputs(kUsage, out);
  return status;
}

// "-" reads standard input; only a stream error, not reaching the end of input, counts as failure.
bool ReadInput(const std::string& path, std::string* data) {
  if (path == "-") {
    data->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Decode(proto::EDir dir, const std::string& data) {
  proto::CCommandFramer framer(dir);
  size_t pos = 0;
  // Serves the framer from the buffer: it copies at most n bytes and returns fewer, down to 0,
  // once the data runs out.
  auto read = [&](uint8_t* dst, size_t n) {
    size_t k = data.size() - pos < n ? data.size() - pos : n;
    std::memcpy(dst, data.data() + pos, k);
    pos += k;
    return static_cast<int>(k);
  };
  std::string line;
  while (true) {
    // Invalid stops decoding at once; any result other than Complete ends the loop, after which
    // leftover bytes are checked.
    auto r = framer.Assemble(read);
    if (r == proto::CCommandFramer::EResult::Invalid) {
      std::printf("error: invalid command after %d\n", framer.PreviousCode());
      return 1;
    }
    if (r != proto::CCommandFramer::EResult::Complete) break;
    if (!proto::FormatCommand(dir, framer.Command(), framer.CommandSize(), &line)) {
      // The body does not match its layout (a relay kind or field code without one):
      // the client stops here just the same.
      std::printf("error: invalid command after %d\n", framer.PreviousCode());
      return 1;
    }
    std::printf("%s\n", line.c_str());
  }
  // A stream that ends inside a command is an error, even though every earlier command has already
  // been printed.
  if (framer.Partial()) {
    std::printf("error: incomplete command at end of input after %d\n", framer.PreviousCode());
    return 1;
  }
  return 0;
}

int Encode(proto::EDir dir, const std::string& text, const std::string& outPath) {
  std::vector<uint8_t> bytes;
  size_t start = 0;
  int lineNo = 0;
  // Lines are split on \n and counted from 1 for messages. A final line without a newline is still
  // parsed, and a trailing newline adds no empty line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++lineNo;
    size_t b = line.find_first_not_of(" \t\r");
    // Leading spaces, tabs and carriage returns are ignored when spotting blank lines and #
    // comment lines.
    if (b == std::string_view::npos || line[b] == '#') continue;
    std::string error;
    // Every line feeds the same byte buffer; the first bad line stops the run with its number, and
    // nothing is written.
    if (!proto::ParseCommandLine(dir, line, &bytes, &error)) {
      std::fprintf(stderr, "kvtool proto: line %d: %s\n", lineNo, error.c_str());
      return 1;
    }
  }
  // With no -o, or with -o -, the bytes go to standard output.
  if (outPath.empty() || outPath == "-") {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  // A failed write sets the stream state, which the flush result also reports.
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "kvtool proto: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}

int ProtoMain(const std::vector<std::string>& args) {
  // No arguments is a usage error printed to stderr; --help prints to stdout with status 0.
  if (args.size() < 2 || args[1] == "--help" || args[1] == "-h")
    return Usage(args.size() < 2 ? stderr : stdout, args.size() < 2 ? 2 : 0);
  const std::string& verb = args[1];
  if (verb != "decode" && verb != "encode") return Usage(stderr, 2);
  proto::EDir dir = proto::EDir::ToClient;
  std::string input, output;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--to" && i + 1 < args.size()) {
      const std::string& d = args[++i];
      if (d == "client")
        dir = proto::EDir::ToClient;
      else if (d == "server")
        dir = proto::EDir::ToServer;
      else
        return Usage(stderr, 2);
    } else if (args[i] == "-o" && i + 1 < args.size() && verb == "encode") {
      output = args[++i];
    } else if (input.empty() && (args[i] == "-" || args[i][0] != '-')) {
      input = args[i];
    } else {
      return Usage(stderr, 2);
    }
  }
  if (input.empty()) return Usage(stderr, 2);
  std::string data;
  if (!ReadInput(input, &data)) {
    std::fprintf(stderr, "kvtool proto: cannot read %s\n", input.c_str());
    return 1;
  }
  return verb == "decode" ? Decode(dir, data) : Encode(dir, data, output);
}

}  // namespace

KV_TOOL("proto", "decode game connection streams into text lines and encode them back", ProtoMain);

}  // namespace kv::tool
