// Another station for the sharing tests: the dat_station program
// (dat_station.cc), started afresh with exec, so that it shares no loaded
// state and no open file with the test -- only the files on disk, as another
// program on the network would. The test tells it commands one line at a
// time and hears one answer line for each; every wait has a deadline
// (child_process.h).
#ifndef KOR_DRIVERS_DAT_TESTS_DAT_STATION_H
#define KOR_DRIVERS_DAT_TESTS_DAT_STATION_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "dat_harness.h"

#ifndef DAT_STATION_PATH
#error "DAT_STATION_PATH names the dat_station executable"
#endif

namespace dat_test {

using kor::test::ProcessEnd;

// A station's answer: the runtime's error code after the command, and the
// value the command gave (or the file error text). -1: no answer came.
struct Answer {
  int error = -1;
  std::string value;
  friend void PrintTo(const Answer& a, std::ostream* out) {
    *out << "error " << a.error << (a.value.empty() ? "" : " (" + a.value + ")");
  }
};

class Station {
 public:
  // A station working on the tables of the declaration in decl_path.
  explicit Station(const std::string& decl_path) : child_({DAT_STATION_PATH, decl_path}) {}

  bool started() const { return child_.started(); }

  // Sends a command without waiting for its answer.
  void Tell(const std::string& command) { (void)child_.Send(command); }
  // The answer to the command told before.
  Answer Hear(const std::string& command) {
    Answer a;
    const std::optional<std::string> line =
        child_.ReadLine("the station's answer to \"" + command + "\"");
    if (!line) {
      a.value = "no answer: the station's output ended";
      return a;
    }
    const size_t blank = line->find(' ');
    a.error = std::atoi(line->substr(0, blank).c_str());
    if (blank != std::string::npos) a.value = line->substr(blank + 1);
    return a;
  }
  Answer Do(const std::string& command) {
    Tell(command);
    return Hear(command);
  }
  // The error code of a command.
  int Err(const std::string& command) { return Do(command).error; }

  // Ends its input: it closes its tables and exits 0.
  ProcessEnd Finish() { return child_.Finish("the station to close its tables and end"); }
  // Its end, which the test knows is coming (a fault-injected crash).
  ProcessEnd Wait() { return child_.Wait("the station's end"); }
  // Ends it as a power cut or a killed task would.
  ProcessEnd Kill() { return child_.Kill(); }

 private:
  kor::test::ChildProcess child_;
};

// Writes a declaration for stations into dir; its path.
inline std::string WriteDeclaration(const std::string& dir, const std::string& text,
                                    const std::string& name = "station.decl") {
  const std::string path = dir + "/" + name;
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  return path;
}

// An access/share mode as a station command takes it.
inline std::string Mode(int mode) { return std::to_string(mode); }

}  // namespace dat_test

#endif
