// kortool — the command-line tool for tables: inspect, create, load, dump and
// check tables through the runtime and their drivers, and administer the
// embedded Oracle database.
#include "command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace kor::tool {
namespace {
struct Entry {
  const char* usage;
  const char* summary;
  Handler handler;
};
std::map<std::string, Entry>& table() {
  static std::map<std::string, Entry> commands;
  return commands;
}
}  // namespace

Command::Command(const char* verb, const char* usage, const char* summary, Handler handler) {
  table()[verb] = Entry{usage, summary, handler};
}

}  // namespace kor::tool

static void usage(FILE* out) {
  std::fprintf(out, "usage: kortool COMMAND [ARGS]\n\ncommands:\n");
  for (const auto& [verb, e] : kor::tool::table())
    std::fprintf(out, "  kortool %-40s %s\n", e.usage, e.summary);
}

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "help") || !std::strcmp(argv[1], "--help")) {
    usage(stdout);
    return argc < 2 ? 2 : 0;
  }
  auto it = kor::tool::table().find(argv[1]);
  if (it == kor::tool::table().end()) {
    std::fprintf(stderr, "kortool: unknown command '%s'\n", argv[1]);
    usage(stderr);
    return 2;
  }
  kor::tool::Args args(argv + 2, argv + argc);
  return it->second.handler(args);
}
