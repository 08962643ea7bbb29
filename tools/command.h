// kortool's command table: each family of commands lives in its own file
// (kortool_<family>.cc) and registers its verbs with a static Command object,
// so adding a family never touches the others.
#ifndef KOR_TOOLS_COMMAND_H
#define KOR_TOOLS_COMMAND_H
#include <string>
#include <vector>

namespace kor::tool {

using Args = std::vector<std::string>;
// A command answers the process exit status: 0 success, 1 a finding (check),
// 2 a usage or input error.
using Handler = int (*)(const Args& args);

struct Command {
  Command(const char* verb, const char* usage, const char* summary, Handler handler);
};

}  // namespace kor::tool

#endif
