// kortool run as a person runs it, from the tests of the tables it works on.
// KORTOOL_PATH is the tool the build made; a configuration without the tool
// is refused at configure time, so these tests never pass by skipping it.
#ifndef KOR_DRIVERS_DAT_TESTS_KORTOOL_RUN_H
#define KOR_DRIVERS_DAT_TESTS_KORTOOL_RUN_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

#ifndef KORTOOL_PATH
#error "KORTOOL_PATH names the kortool executable these tests run"
#endif

namespace kor::test {

struct ToolRun {
  ProcessEnd end;      // compare with ProcessEnd::Exit(0), (1) a finding, (2) a usage error
  std::string output;  // stdout and stderr
};

// Runs `kortool ARGS...` to its end. A tool ended by a signal fails the test
// at once, naming the signal and the command: it checked nothing.
inline ToolRun RunKortool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{KORTOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.merge_stderr = true;
  ToolRun run;
  run.end = RunToEnd(argv, options, &run.output);
  std::string command = "kortool";
  for (const std::string& a : args) command += " " + a;
  EXPECT_TRUE(run.end.exited()) << command << ": " << run.end.Text() << "\n" << run.output;
  return run;
}

}  // namespace kor::test

#endif
