// A second station for the concurrency tests: a separate process that logs
// on and runs the commands it reads, one per line, answering one line each.
//   exec SQL        -> "<status>"
//   query SQL       -> "<status> <first column of each row, joined by ','>"
//   ocof | ocon | ocom | orol -> "<status>"
//   quit
// The test drives it step by step, so a silence of kCommandWait means the
// test is gone or stuck: the peer then ends by itself (status 3) rather than
// wait for ever. Its own database waits are bounded by the lock wait.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "ora803.h"

namespace {

constexpr std::chrono::seconds kCommandWait{60};

enum class Read { kLine, kEnd, kTimeout };

// The next line of standard input, without its end.
Read NextLine(std::string& pending, std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + kCommandWait;
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return Read::kLine;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Read::kTimeout;
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (pending.empty()) return Read::kEnd;
      line = pending;  // a last line without its end
      pending.clear();
      return Read::kLine;
    }
    pending.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  OraLda lda{};
  unsigned char hda[ORA_HDA_SIZE]{};
  int s = olog(&lda, hda, argv[1], -1, nullptr, -1, nullptr, -1, 1);
  std::cout << s << std::endl;
  if (s) return 1;
  OraCda cda{};
  oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1);
  std::string pending, line;
  int result = 0;
  for (;;) {
    Read r = NextLine(pending, line);
    if (r == Read::kEnd) break;
    if (r == Read::kTimeout) {
      std::fprintf(stderr, "oci_peer: no command within %lld s, ending\n",
                   static_cast<long long>(kCommandWait.count()));
      result = 3;
      break;
    }
    std::string verb = line.substr(0, line.find(' '));
    std::string rest = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
    if (verb == "quit") break;
    if (verb == "ocof")
      s = ocof(&lda);
    else if (verb == "ocon")
      s = ocon(&lda);
    else if (verb == "ocom")
      s = ocom(&lda);
    else if (verb == "orol")
      s = orol(&lda);
    else if (verb == "exec") {
      s = oparse(&cda, rest.c_str(), -1, 1, 2);
      if (!s) s = oexec(&cda);
    } else if (verb == "query") {
      char buf[256];
      int16_t ind;
      std::string out;
      s = oparse(&cda, rest.c_str(), -1, 1, 2);
      if (!s) s = odefin(&cda, 1, buf, sizeof buf, 5, 0, &ind, nullptr, -1, -1, nullptr, nullptr);
      if (!s) s = oexec(&cda);
      while (!s && (s = ofen(&cda, 1)) == 0)
        out += (out.empty() ? "" : ",") + std::string(ind < 0 ? "NULL" : buf);
      if (s == 4) s = 0;
      std::cout << s << " " << out << std::endl;
      continue;
    }
    std::cout << s << std::endl;
  }
  oclose(&cda);
  ologof(&lda);
  return result;
}
