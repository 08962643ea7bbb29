// The runtime's error state: codes, texts, file errors, and stopping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <set>
#include <thread>

#include "kor/services.h"
#include "kor/window.h"

namespace {

std::string pop_string() {
  KorStr* s = Kor$PopTemp();
  std::string out(s->text, static_cast<size_t>(s->len));
  Kor$freestr(s);
  return out;
}

class ErrorStateTest : public ::testing::Test {
 protected:
  void SetUp() override { Kor$clearerror(); }
  void TearDown() override { Kor$clearerror(); }
};

// Every code the drivers set has its own text, distinct from the generic one
// and from every other code's.
TEST_F(ErrorStateTest, EveryDocumentedCodeHasItsOwnText) {
  const int codes[] = {2,  5,  8,  30, 32, 33, 35, 36, 37, 40, 43, 45, 46, 47, 48, 54,
                       56, 57, 63, 73, 75, 76, 78, 80, 88, 89, 90, 93, 95, 96};
  const std::string generic = Kor$err_message(12345);
  ASSERT_FALSE(generic.empty());
  std::set<std::string> seen;
  for (int code : codes) {
    SCOPED_TRACE(code);
    const std::string text = Kor$err_message(code);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, generic);
    EXPECT_TRUE(seen.insert(text).second) << "shared text: " << text;
    EXPECT_EQ(text, Kor$IsfGetMsg(code));
  }
  EXPECT_STREQ(Kor$err_message(0), "");
  EXPECT_EQ(generic, Kor$err_message(-7));
}

TEST_F(ErrorStateTest, TextsAreTurkishUtf8) {
  EXPECT_STREQ(Kor$err_message(2), "Dosya bulunamadı");
  EXPECT_STREQ(Kor$err_message(35), "Kayıt bulunamadı");
}

TEST_F(ErrorStateTest, StackErrstrPushesCodeOrEmpty) {
  Kor$StackErrstr();
  EXPECT_EQ(pop_string(), "");
  Kor$seterror(33);
  Kor$StackErrstr();
  EXPECT_EQ(pop_string(), "33");
  EXPECT_EQ(Kor$StackDepth(), 0);
}

TEST_F(ErrorStateTest, DriverErrorKeepsItsOwnCodeAndMessage) {
  Kor$setfileerror("-1017", "ORA-01017: invalid username/password");
  Kor$seterror(90);
  EXPECT_EQ(Kor$ErrCodeVal(), 90);
  EXPECT_STREQ(Kor$FILEERRORCODE(), "-1017");
  EXPECT_STREQ(Kor$FILEERRORMSG(), "ORA-01017: invalid username/password");

  // Any other code drops the driver's text: its message is the runtime's.
  Kor$seterror(35);
  EXPECT_STREQ(Kor$FILEERRORCODE(), "");
  EXPECT_STREQ(Kor$FILEERRORMSG(), Kor$err_message(35));

  // 90 without a driver message falls back to the runtime's text.
  Kor$clearerror();
  Kor$seterror(90);
  EXPECT_STREQ(Kor$FILEERRORMSG(), Kor$err_message(90));
}

TEST_F(ErrorStateTest, FailingFileNameComesFromTheControlBlock) {
  struct Case {
    const char* text;
    int32_t len;
    const char* expect;
  };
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
  EXPECT_STREQ(Kor$ERRORFILE(), "");
}

TEST_F(ErrorStateTest, EachThreadHasItsOwnState) {
  Kor$seterror(40);
  int other = -1;
  std::thread t([&] {
    other = Kor$ErrCodeVal();
    Kor$seterror(5);
  });
  t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(Kor$ErrCodeVal(), 40);
}

TEST(ThreadNumberTest, MainIsOneOthersDistinctAndStable) {
  EXPECT_EQ(Kor$THREAD(), 1);
  int a1 = 0, a2 = 0, b = 0;
  std::thread ta([&] {
    a1 = Kor$THREAD();
    a2 = Kor$THREAD();
  });
  ta.join();
  std::thread tb([&] { b = Kor$THREAD(); });
  tb.join();
  EXPECT_GT(a1, 1);
  EXPECT_EQ(a1, a2);
  EXPECT_GT(b, 1);
  EXPECT_NE(a1, b);
  EXPECT_EQ(Kor$THREAD(), 1);
}

// Stopping shows the text through the window backend and ends the process.
class RecordingBackend : public kor::ui::ScriptedBackend {
 public:
  void fatal(const std::string& text, const std::string& caption) override {
    std::fprintf(stderr, "SHOWN[%s]\n", text.c_str());
  }
};

TEST(StopDeathTest, StopExitsWithThreeAfterShowingTheText) {
  EXPECT_EXIT(
      {
        kor::ui::set_backend(std::make_unique<RecordingBackend>());
        Kor$STOP("File A.DBF, xBase Error (4): no such file");
      },
      ::testing::ExitedWithCode(3), "SHOWN\\[File A.DBF, xBase Error \\(4\\): no such file\\]");
}

TEST(StopDeathTest, RuntimeErrorExitsWithItsNumber) {
  EXPECT_EXIT(
      {
        kor::ui::set_backend(std::make_unique<RecordingBackend>());
        Kor$rterr(48, "UNABLE TO START LOG");
      },
      ::testing::ExitedWithCode(48), "SHOWN\\[Hata 48: UNABLE TO START LOG\\]");
  // A number outside what an exit status can carry still fails the process.
  EXPECT_EXIT(Kor$rterr(1000, nullptr), ::testing::ExitedWithCode(255), "Hata 1000");
}

}  // namespace
