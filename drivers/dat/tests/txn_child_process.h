// The scenario station (dat_txn_child, txn_child.cc) as the transaction tests
// start it: a program of its own, its stdout read line by line and its stdin
// kept open until Finish, every wait with a deadline (child_process.h).
#ifndef KOR_DRIVERS_DAT_TESTS_TXN_CHILD_PROCESS_H
#define KOR_DRIVERS_DAT_TESTS_TXN_CHILD_PROCESS_H

#include <string>
#include <vector>

#include "child_process.h"

#ifndef TXN_CHILD_PATH
#error "TXN_CHILD_PATH names the dat_txn_child executable"
#endif

namespace kor::dat::txn::test {

using kor::test::ProcessEnd;

class Child {
 public:
  // args after the program's name; env: NAME=VALUE entries. The test's own
  // fault switch settings are never passed on.
  explicit Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : process_(Argv(args), Options(env)) {}

  // The next line the child printed; "" at the end of its output (or, with a
  // failure, when none came before the deadline).
  std::string ReadLine() {
    return process_.ReadLine("a line from " + process_.name()).value_or("");
  }
  // Everything it prints until its end.
  std::string ReadToEnd() { return process_.ReadToEnd("the output of " + process_.name()); }
  // Closes its stdin (a waiting child goes on) and waits for its end.
  ProcessEnd Finish() { return process_.Finish("the end of " + process_.name()); }
  ProcessEnd Kill() { return process_.Kill(); }

 private:
  static std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TXN_CHILD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  static kor::test::ChildOptions Options(const std::vector<std::string>& env) {
    kor::test::ChildOptions o;
    o.env = env;
    o.unset_prefixes = {"KOR_FAULT_"};
    return o;
  }
  kor::test::ChildProcess process_;
};

// Runs the child to its end: how it ended and, through *output, what it printed.
inline ProcessEnd RunChild(const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {},
                           std::string* output = nullptr) {
  Child child(args, env);
  std::string all = child.ReadToEnd();
  if (output != nullptr) *output = std::move(all);
  return child.Finish();
}

}  // namespace kor::dat::txn::test

#endif
