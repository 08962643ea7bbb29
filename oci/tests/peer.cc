// A second station for the concurrency tests: a separate process that logs
// on and runs the commands it reads, one per line, answering one line each.
//   exec SQL        -> "<status>"
//   query SQL       -> "<status> <first column of each row, joined by ','>"
//   ocof | ocon | ocom | orol -> "<status>"
//   quit
#include <cstdio>
#include <iostream>
#include <string>

#include "ora803.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  OraLda lda{};
  unsigned char hda[ORA_HDA_SIZE]{};
  int s = olog(&lda, hda, argv[1], -1, nullptr, -1, nullptr, -1, 1);
  std::cout << s << std::endl;
  if (s) return 1;
  OraCda cda{};
  oopen(&cda, &lda, nullptr, -1, -1, nullptr, -1);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string verb = line.substr(0, line.find(' '));
    std::string rest = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
    if (verb == "quit") break;
    if (verb == "ocof") s = ocof(&lda);
    else if (verb == "ocon") s = ocon(&lda);
    else if (verb == "ocom") s = ocom(&lda);
    else if (verb == "orol") s = orol(&lda);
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
      while (!s && (s = ofen(&cda, 1)) == 0) out += (out.empty() ? "" : ",") + std::string(ind < 0 ? "NULL" : buf);
      if (s == 4) s = 0;
      std::cout << s << " " << out << std::endl;
      continue;
    }
    std::cout << s << std::endl;
  }
  oclose(&cda);
  ologof(&lda);
  return 0;
}
