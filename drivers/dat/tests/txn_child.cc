// A station for the transaction tests, run as its own process:
//   scenario DIR commit|rollback  a scripted transaction over two tables; at
//                                 its end prints "writes N" (writes counted by
//                                 the platform's fault switch)
//   forever DIR                   the same start, then changes without end;
//                                 prints "ready" once inside the transaction
//   hold DIR                      LOGOUT and one write; prints "ready", waits
//                                 for stdin to close, then COMMIT
//   recover DIR                   the next station: recovers both tables; at
//                                 its end prints "writes N"
// The journal is DIR/KOLVARI.TR$. Exit 0 done, 2 an unexpected answer,
// 3 a fatal stop; a fault-injected crash ends it with 86.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/file.h"
#include "txn/txn.h"
#include "txn_test_util.h"

namespace p = kor::platform;
namespace t = kor::dat::txn;
using kor::dat::txn::test::Pattern;

namespace {

std::string g_dir;
t::Transaction& T() { return t::Library(); }

[[noreturn]] void Fail(const std::string& what, int rc) {
  std::fprintf(stderr, "txn child: %s answered %d\n", what.c_str(), rc);
  std::exit(2);
}

void Check(const std::string& what, int rc) {
  if (rc != 0) Fail(what, rc);
}

p::File Open(const char* name) { return kor::dat::txn::test::OpenFile(g_dir + "/" + name); }

void W(p::File& f, uint64_t offset, const std::vector<uint8_t>& bytes) {
  p::Status st = T().Write(f, offset, bytes);
  if (!st.ok()) Fail("write " + f.path(), t::ErrorCode(st));
}

void Cut(p::File& f, uint64_t size) {
  p::Status st = T().SetSize(f, size);
  if (!st.ok()) Fail("set size " + f.path(), t::ErrorCode(st));
}

struct Tables {
  p::File a_dat = Open("A.DAT"), a_k01 = Open("A.K01"), a_k02 = Open("A.K02"),
          a_mem = Open("A.MEM");
  p::File b_dat = Open("B.DAT"), b_k01 = Open("B.K01");
};

constexpr uint64_t kRec = 45;
uint64_t RecA(int n) { return 85 + (n - 1) * kRec; }

// The scripted transaction: what ADD, PUT and DELETE do to a data file, its
// keys and its memo, on two tables, plus the shapes of change the journal
// must undo (a write across the end, one past it, cutting and growing, a
// change longer than one before-image, a member closed before the end).
void Scenario(Tables& x) {
  p::File* a_members[] = {&x.a_k01, &x.a_k02, &x.a_mem};
  Check("logout A", T().Logout(x.a_dat, a_members));
  // PUT of record 3 with its header and a key node.
  W(x.a_dat, RecA(3), Pattern(kRec, 1));
  W(x.a_k01, 512, Pattern(512, 2));
  W(x.a_dat, 0, Pattern(85, 3));
  // ADD with a memo: the memo's new block at the end and the link to it, the
  // record at the end, a key header and a node split.
  W(x.a_mem, 6 + 4 * 256, Pattern(256, 4));
  W(x.a_mem, 6 + 1 * 256, Pattern(4, 5));
  W(x.a_dat, RecA(21), Pattern(kRec, 6));
  W(x.a_k02, 0, Pattern(35, 7));
  W(x.a_k02, 1024, Pattern(512, 8));

  p::File* b_members[] = {&x.b_k01};
  Check("logout B", T().Logout(x.b_dat, b_members));
  W(x.b_dat, 85 + 10 * kRec, Pattern(kRec, 9));  // ADD
  W(x.b_dat, 0, Pattern(85, 10));
  W(x.b_dat, 85 + 3 * kRec, Pattern(kRec, 11));  // PUT
  W(x.b_dat, 85 + 6 * kRec, Pattern(5, 12));     // DELETE: the prefix only
  W(x.b_k01, 900, Pattern(300, 13));             // across the end
  W(x.b_k01, 2000, Pattern(100, 14));            // past the end
  Cut(x.b_k01, 700);
  Cut(x.b_k01, 1536);

  // A member closed while the transaction runs.
  T().Closing(x.a_k02);
  (void)x.a_k02.Close();

  W(x.a_mem, 100, Pattern(70000, 15));     // longer than one before-image, and across the end
  W(x.a_dat, RecA(3), Pattern(kRec, 16));  // the same record again
  Cut(x.a_mem, 200);
  W(x.a_dat, 0, Pattern(85, 17));
}

int RunScenario(bool commit) {
  Tables x;
  Scenario(x);
  Check(commit ? "commit" : "rollback", commit ? T().Commit() : T().Rollback());
  std::printf("writes %llu\n", static_cast<unsigned long long>(p::FaultWriteCount()));
  return 0;
}

int RunForever() {
  Tables x;
  Scenario(x);
  std::printf("ready\n");
  std::fflush(stdout);
  p::File* files[] = {&x.a_dat, &x.a_k01, &x.a_mem, &x.b_dat, &x.b_k01};
  for (uint32_t i = 0;; ++i) {
    p::File& f = *files[i % 5];
    uint64_t size = 0;
    (void)f.Size(&size);
    uint32_t r = Pattern(4, i)[0] | (Pattern(4, i)[1] << 8);
    if (size > 200000) {
      Cut(f, 1000 + r % 1000);
    } else {
      W(f, r % (size + 100), Pattern(1 + r % 700, i));
    }
  }
}

int RunHold() {
  Tables x;
  Check("logout A", T().Logout(x.a_dat));
  W(x.a_dat, RecA(2), Pattern(kRec, 1));
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  Check("commit", T().Commit());
  return 0;
}

int RunRecover() {
  t::Transaction station([](int code, std::string_view text) {
    std::fprintf(stderr, "fatal %d %.*s\n", code, static_cast<int>(text.size()), text.data());
    _exit(3);
  });
  for (const char* table : {"A.DAT", "B.DAT"}) {
    bool found = false;
    int rc = station.Recover(g_dir + "/" + table, {}, &found);
    std::printf("%s %d %d\n", table, rc, found ? 1 : 0);
    if (rc != 0) return 4;
  }
  std::printf("writes %llu\n", static_cast<unsigned long long>(p::FaultWriteCount()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: dat_txn_child scenario|forever|hold|recover DIR [commit|rollback]\n");
    return 1;
  }
  std::string mode = argv[1];
  g_dir = argv[2];
  T().SetProgramPath(g_dir + "/KOLVARI");
  T().SetFatalStop([](int code, std::string_view text) {
    std::fprintf(stderr, "fatal %d %.*s\n", code, static_cast<int>(text.size()), text.data());
    _exit(3);
  });
  try {
    if (mode == "scenario") return RunScenario(argc > 3 && std::string(argv[3]) == "commit");
    if (mode == "forever") return RunForever();
    if (mode == "hold") return RunHold();
    if (mode == "recover") return RunRecover();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "txn child: %s\n", e.what());
    return 2;
  }
  return 1;
}
