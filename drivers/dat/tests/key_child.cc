// Another station for the key-file tests: a program of its own that opens a
// key file shared (deny none) and changes it, as another program on the
// network would.
//
//   dat_key_child FILE LENGTH OP...
//
// The key is one string component of LENGTH bytes (key_values.h). Each OP:
//   remove V R        removes value V of record R
//   insert V R        inserts value V for record R
//   insert-run V N R  inserts values V .. V+N-1 for records R .. R+N-1
// then the file is flushed. Exit 0 when every step answered 0, else 1 (and
// the step and its answer on stderr), 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dat/keyfile.h"
#include "key_values.h"

namespace {

uint32_t Number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  namespace d = kor::dat;
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: dat_key_child FILE LENGTH [remove V R | insert V R | insert-run V N R]...\n");
    return 2;
  }
  const d::KeyDecl decl = d::test::StringKey(static_cast<uint8_t>(Number(argv[2])));
  kor::platform::OpenOptions rw{kor::platform::Access::kReadWrite, kor::platform::Share::kDenyNone};
  d::KeyFile key;
  int rc = d::KeyFile::Open(argv[1], decl, rw, &key);
  if (rc != 0) {
    std::fprintf(stderr, "dat_key_child: open %s answered %d\n", argv[1], rc);
    return 1;
  }
  for (int i = 3; i < argc; ++i) {
    const std::string op = argv[i];
    const int operands = op == "insert-run" ? 3 : 2;
    if ((op != "remove" && op != "insert" && op != "insert-run") || i + operands >= argc) {
      std::fprintf(stderr, "dat_key_child: bad step %s\n", op.c_str());
      return 2;
    }
    const uint32_t v = Number(argv[i + 1]);
    if (op == "remove") rc = key.Remove(d::test::Value(decl, v), Number(argv[i + 2]));
    if (op == "insert") rc = key.Insert(d::test::Value(decl, v), Number(argv[i + 2]));
    if (op == "insert-run") {
      const uint32_t n = Number(argv[i + 2]), first = Number(argv[i + 3]);
      for (uint32_t k = 0; rc == 0 && k < n; ++k)
        rc = key.Insert(d::test::Value(decl, v + k), first + k);
    }
    if (rc != 0) {
      std::fprintf(stderr, "dat_key_child: %s %s answered %d\n", op.c_str(), argv[i + 1], rc);
      return 1;
    }
    i += operands;
  }
  rc = key.Flush();
  if (rc != 0) {
    std::fprintf(stderr, "dat_key_child: flush answered %d\n", rc);
    return 1;
  }
  return 0;
}
