// kortool rebuild commands: build (BUILD_FILE / BUILD_KEY) and pack (PACK).
//
// Both work through the runtime and the table's driver as a program would.
// The tool stands in for a program's window loop: it asks for progress
// (property 29446), which defers the operation, then resumes it at once
// (RESUME_DEFERRED) and prints the progress events the driver sends while it
// works.
#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "kor/decl.h"
#include "kor/statements.h"
#include "kor/window.h"
#include "tables.h"

namespace kor::tool {
namespace {

// Prints the driver's progress events; a tool has no user to cancel.
class ProgressPrinter final : public kor::ui::Backend {
 public:
  kor::ui::UserEvent WaitEvent(kor::ui::Window&) override {
    return kor::ui::UserEvent::of(kor::ui::UserEvent::Kind::kClose);
  }
  int32_t MessageBox(const kor::ui::MessageRequest& m) override { return m.default_button; }
  int32_t progress(kor::ui::Window*, int32_t event, intptr_t param) override {
    const char* phase = event == KOR_EVENT_PROGRESS_START ? "copying records"
                        : event == KOR_EVENT_PROGRESS     ? "building keys"
                                                          : nullptr;
    if (phase == nullptr) return 0;  // the end event: the caller reports the outcome
    if (event != last_event_ || param < last_percent_ || param / 10 != last_percent_ / 10) {
      std::printf("%s: %ld%%\n", phase, static_cast<long>(param));
      std::fflush(stdout);
    }
    last_event_ = event;
    last_percent_ = param;
    return 0;
  }

 private:
  int32_t last_event_ = 0;
  intptr_t last_percent_ = -1;
};

// Runs `work` as a deferred operation and reports its outcome: 0, or 1 when
// the operation failed. BUILD_FILE and PACK work on the closed table (the
// driver opens it for the duration and does not hold stale keys against it);
// BUILD_KEY needs it open, with IGNORECORRUPTIONS so that the very keys to
// be rebuilt do not keep it from opening.
template <class Work>
int RunRebuild(kor::Table& t, const char* what, bool open_first, Work work) {
  kor::ui::SetBackend(std::make_unique<ProgressPrinter>());
  KorFileBlock* b = t.block();
  if (open_first) {
    Kor$FILE_OPEN(b, KOR_ACCESS_READWRITE | KOR_SHARE_DENY_WRITE);
    if (Kor$ErrCodeVal() != 0) {
      std::fprintf(stderr, "kortool: open %s: error %d: %s\n", t.label().c_str(), Kor$ErrCodeVal(),
                   Kor$FILEERRORMSG());
      return 1;
    }
  }
  // Progress at every 1 % (the most often the setting allows).
  Kor$FILE_SET_PROPERTY(b, 29446, 0, "100", -1);
  work(b);
  int code = Kor$ErrCodeVal();
  if (code == 0) {
    Kor$FILE_RESUME(b);
    code = Kor$ErrCodeVal();
  }
  const std::string name = t.instance().name();
  if (code == KOR_ERR_DUPLICATE_KEY) {
    std::printf("%s: duplicate keys; the record numbers are listed in the .BLD file beside it\n",
                name.c_str());
    return 1;
  }
  if (code != 0) {
    std::fprintf(stderr, "kortool: %s %s: error %d: %s\n", what, t.label().c_str(), code,
                 Kor$FILEERRORMSG());
    return 1;
  }
  if (!open_first) Kor$FILE_OPEN(b, KOR_ACCESS_READ | KOR_SHARE_DENY_NONE);
  const intptr_t records = Kor$FILE_RECORDSf(b);
  std::printf("%s: %s done, %ld records\n", name.c_str(), what, static_cast<long>(records));
  return 0;
}

int Build(const Args& args) {
  if (args.size() != 2 && args.size() != 3) {
    std::fprintf(stderr, "usage: kortool build DECL TABLE [KEY]\n");
    return 2;
  }
  Loaded l;
  if (!LoadTable(args[0], args[1], &l)) return 2;
  kor::Table& t = *l.table;
  KorKeyBlock* key = nullptr;
  if (args.size() == 3) {
    const int k = t.KeyIndex(args[2]);
    if (k < 0) {
      std::fprintf(stderr, "kortool: %s has no key %s\n", t.label().c_str(), args[2].c_str());
      Unbind(t);
      return 2;
    }
    key = t.instance().key(k);
  }
  if (key != nullptr) {
    const std::string& options = t.options();
    t.instance().SetOptions(options.empty() ? "IGNORECORRUPTIONS=ON"
                                            : options + ",IGNORECORRUPTIONS=ON");
  }
  const int status = RunRebuild(t, "build", key != nullptr, [key](KorFileBlock* b) {
    if (key != nullptr)
      Kor$FILE_BUILDk(b, key);
    else
      Kor$FILE_BUILD(b);
  });
  Unbind(t);
  return status;
}

int Pack(const Args& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: kortool pack DECL TABLE\n");
    return 2;
  }
  Loaded l;
  if (!LoadTable(args[0], args[1], &l)) return 2;
  kor::Table& t = *l.table;
  const int status = RunRebuild(t, "pack", false, [](KorFileBlock* b) { Kor$FILE_PACK(b); });
  Unbind(t);
  return status;
}

const Command kBuild("build", "build DECL TABLE [KEY]",
                     "rebuild every key of a table (or one key), printing progress", Build);
const Command kPack("pack", "pack DECL TABLE",
                    "squeeze deleted records out of a table and rebuild its keys", Pack);

}  // namespace
}  // namespace kor::tool
