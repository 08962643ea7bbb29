// The runtime's error state: codes, texts, file errors, and stopping.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kor/services.h"
#include "kor/test/deadline.h"
#include "kor/window.h"

namespace {

// Takes the top string off the runtime stack, copies exactly len bytes so embedded NULs survive,
// and frees the temporary; a string must be on top.
std::string PopString() {
  KorStr* s = Kor$PopTemp();
  std::string out(s->text, static_cast<size_t>(s->len));
  Kor$freestr(s);
  return out;
}

// Clearing before and after each test keeps one test's error state from reaching the next on the
// same thread.
class ErrorStateTest : public ::testing::Test {
 protected:
  void SetUp() override { Kor$clearerror(); }
  void TearDown() override { Kor$clearerror(); }
};

// Every code the drivers set has its own text, distinct from the generic one
// and from every other code's.
TEST_F(ErrorStateTest, EveryDocumentedCodeHasItsOwnText) {
  const KorError codes[] = {KOR_ERR_NOT_FOUND,
                            KOR_ERR_ACCESS_DENIED,
                            KOR_ERR_NO_MEMORY,
                            KOR_ERR_QUEUE_ENTRY,
                            KOR_ERR_LOCKED,
                            KOR_ERR_NO_RECORD,
                            KOR_ERR_RECORD_NOT_FOUND,
                            KOR_ERR_INVALID_DATA,
                            KOR_ERR_NOT_OPEN,
                            KOR_ERR_DUPLICATE_KEY,
                            KOR_ERR_HELD,
                            KOR_ERR_BAD_NAME,
                            KOR_ERR_INVALID_KEY_FILE,
                            KOR_ERR_MISMATCH,
                            KOR_ERR_JOURNAL,
                            KOR_ERR_NO_CREATE,
                            KOR_ERR_TXN_ACTIVE,
                            KOR_ERR_INVALID_MEMO,
                            KOR_ERR_NEEDS_LOCK,
                            KOR_ERR_MEMO_MISSING,
                            KOR_ERR_BAD_DESCRIPTION,
                            KOR_ERR_BAD_COMPONENT,
                            KOR_ERR_NO_SAVED_STATE,
                            KOR_ERR_NOT_SERVED,
                            KOR_ERR_KEY_TOO_LONG,
                            KOR_ERR_CHANGED,
                            KOR_ERR_DRIVER,
                            KOR_ERR_CANCELLED,
                            KOR_ERR_NO_REMOTE_DRIVER,
                            KOR_ERR_NO_REMOTE_FILE};
  // 12345 has no text of its own, so its text is the generic baseline every listed code must
  // differ from; -7 must give the same generic text.
  const std::string generic = Kor$err_message(12345);
  ASSERT_FALSE(generic.empty());
  std::set<std::string> seen;
  for (KorError code : codes) {
    SCOPED_TRACE(code);
    const std::string text = Kor$err_message(code);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, generic);
    // set::insert reports false in second when the text was already seen, catching two codes that
    // share a message.
    EXPECT_TRUE(seen.insert(text).second) << "shared text: " << text;
    // Kor$IsfGetMsg must give the same text as Kor$err_message for each code.
    EXPECT_EQ(text, Kor$IsfGetMsg(code));
  }
  // Code 0, no error, has an empty text, not the generic one.
  EXPECT_STREQ(Kor$err_message(0), "");
  EXPECT_EQ(generic, Kor$err_message(-7));
}

TEST_F(ErrorStateTest, TextsAreTurkishUtf8) {
  EXPECT_STREQ(Kor$err_message(KOR_ERR_NOT_FOUND), "Dosya bulunamadı");
  EXPECT_STREQ(Kor$err_message(KOR_ERR_RECORD_NOT_FOUND), "Kayıt bulunamadı");
}

TEST_F(ErrorStateTest, StackErrstrPushesCodeOrEmpty) {
  Kor$StackErrstr();
  EXPECT_EQ(PopString(), "");
  Kor$seterror(KOR_ERR_NO_RECORD);
  Kor$StackErrstr();
  // The pushed string is the code in decimal; with no error it is empty rather than "0".
  EXPECT_EQ(PopString(), "33");
  EXPECT_EQ(Kor$StackDepth(), 0);
}

TEST_F(ErrorStateTest, DriverErrorKeepsItsOwnCodeAndMessage) {
  // Driver code and text are recorded first, then the runtime code; both stay readable alongside
  // KOR_ERR_DRIVER.
  Kor$setfileerror("-1017", "ORA-01017: invalid username/password");
  Kor$seterror(KOR_ERR_DRIVER);
  EXPECT_EQ(Kor$ErrCodeVal(), KOR_ERR_DRIVER);
  EXPECT_STREQ(Kor$FILEERRORCODE(), "-1017");
  EXPECT_STREQ(Kor$FILEERRORMSG(), "ORA-01017: invalid username/password");

  // Any other code drops the driver's text: its message is the runtime's.
  Kor$seterror(KOR_ERR_RECORD_NOT_FOUND);
  EXPECT_STREQ(Kor$FILEERRORCODE(), "");
  EXPECT_STREQ(Kor$FILEERRORMSG(), Kor$err_message(KOR_ERR_RECORD_NOT_FOUND));

  // KOR_ERR_DRIVER without a driver message falls back to the runtime's text.
  Kor$clearerror();
  Kor$seterror(KOR_ERR_DRIVER);
  EXPECT_STREQ(Kor$FILEERRORMSG(), Kor$err_message(KOR_ERR_DRIVER));
}

// Kor$SetErrorFile reads the block's name by its length convention: a C string, a length-prefixed
// string, or a fixed width whose trailing blanks are dropped; an embedded NUL ends the name, and a
// null name gives an empty one.
TEST_F(ErrorStateTest, FailingFileNameComesFromTheControlBlock) {
  struct Case {
    const char* text;
    int32_t len;
    const char* expect;
  };
  // The prefix byte gives length 7, so the trailing "xx" is not part of the name.
  const char pascal[] = "\x07KIMLIK1xx";
  const Case cases[] = {
      {"ogr.KIMLIK1", KOR_LEN_CSTRING, "ogr.KIMLIK1"},
      {pascal, KOR_LEN_PSTRING, "KIMLIK1"},
      {"C:\\DATA\\A.DAT    ", 16, "C:\\DATA\\A.DAT"},
      {"AB\0CD", 5, "AB"},
      {nullptr, 4, ""},
  };
  for (const Case& c : cases) {
    KorFileBlock fcb{};
    fcb.name = c.text;
    fcb.name_len = c.len;
    Kor$SetErrorFile(&fcb);
    EXPECT_STREQ(Kor$ERRORFILE(), c.expect);
  }
  Kor$clearerror();
  // Clearing the error also clears the failing file name.
  EXPECT_STREQ(Kor$ERRORFILE(), "");
}

// The second thread starts with no error, and its own setting does not reach the main thread's
// code.
TEST_F(ErrorStateTest, EachThreadHasItsOwnState) {
  Kor$seterror(KOR_ERR_DUPLICATE_KEY);
  int other = -1;
  // Reading other afterwards relies on RunThread having finished the thread.
  kor::test::RunThread("the second thread", [&] {
    other = Kor$ErrCodeVal();
    Kor$seterror(KOR_ERR_ACCESS_DENIED);
  });
  EXPECT_EQ(other, 0);
  EXPECT_EQ(Kor$ErrCodeVal(), KOR_ERR_DUPLICATE_KEY);
}

// Kor$THREAD numbers the main thread 1 and each other thread above 1, the number staying the same
// across calls in one thread and differing between threads.
TEST(ThreadNumberTest, MainIsOneOthersDistinctAndStable) {
  EXPECT_EQ(Kor$THREAD(), 1);
  int a1 = 0, a2 = 0, b = 0;
  kor::test::RunThread("thread a", [&] {
    a1 = Kor$THREAD();
    a2 = Kor$THREAD();
  });
  kor::test::RunThread("thread b", [&] { b = Kor$THREAD(); });
  EXPECT_GT(a1, 1);
  EXPECT_EQ(a1, a2);
  EXPECT_GT(b, 1);
  EXPECT_NE(a1, b);
  EXPECT_EQ(Kor$THREAD(), 1);
}

// Stopping shows the text through the window backend and ends the process.
class RecordingBackend : public kor::ui::ScriptedBackend {
 public:
  // Writes the text to stderr with a SHOWN marker so the death tests can match it in the child's
  // output; the caption is ignored.
  void fatal(const std::string& text, const std::string& caption) override {
    std::fprintf(stderr, "SHOWN[%s]\n", text.c_str());
  }
};

// EXPECT_EXIT runs the block in a child process, so installing the backend there leaves the
// parent's untouched. Kor$STOP must show its text unchanged and exit with status 3; the regex
// escapes the brackets and parentheses.
TEST(StopDeathTest, StopExitsWithThreeAfterShowingTheText) {
  EXPECT_EXIT(
      {
        kor::ui::SetBackend(std::make_unique<RecordingBackend>());
        Kor$STOP("File A.DBF, xBase Error (4): no such file");
      },
      ::testing::ExitedWithCode(3), "SHOWN\\[File A.DBF, xBase Error \\(4\\): no such file\\]");
}

// A runtime error shows "Hata" and its number before the text and exits with that number as
// status. An exit status holds 0 to 255, so 1000 ends with 255; no backend is installed for that
// case, so the match relies on the default output containing "Hata 1000".
TEST(StopDeathTest, RuntimeErrorExitsWithItsNumber) {
  EXPECT_EXIT(
      {
        kor::ui::SetBackend(std::make_unique<RecordingBackend>());
        Kor$rterr(KOR_ERR_JOURNAL, "UNABLE TO START LOG");
      },
      ::testing::ExitedWithCode(48), "SHOWN\\[Hata 48: UNABLE TO START LOG\\]");
  // A number outside what an exit status can carry still fails the process.
  EXPECT_EXIT(Kor$rterr(1000, nullptr), ::testing::ExitedWithCode(255), "Hata 1000");
}

}  // namespace
