// The value stack: LIFO order, blank padding, bytes with NULs, ownership.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kor/services.h"
#include "kor/test/deadline.h"

namespace {

// Pops the top entry as a temporary string and copies exactly len bytes, so embedded NULs survive.
// It then checks that the runtime still placed a NUL just past those bytes, and frees the
// temporary. Every pop in these tests goes through here, so the terminator rule is checked on each
// one.
std::string PopString() {
  KorStr* s = Kor$PopTemp();
  std::string out(s->text, static_cast<size_t>(s->len));
  EXPECT_EQ(s->text[s->len], '\0');
  Kor$freestr(s);
  return out;
}

// A C string is measured up to its NUL, while an explicit length is taken as given: 5 bytes of
// "third-cut" keep only "third".
TEST(ValueStackTest, PopsInReverseOrderOfPushes) {
  Kor$PushCString("first");
  Kor$PushString("second", 6);
  Kor$PushString("third-cut", 5);
  EXPECT_EQ(Kor$StackDepth(), 3);
  EXPECT_EQ(PopString(), "third");
  EXPECT_EQ(PopString(), "second");
  EXPECT_EQ(PopString(), "first");
  EXPECT_EQ(Kor$StackDepth(), 0);
}

TEST(ValueStackTest, StringsAreBytesAndKeepNuls) {
  const char bytes[] = {'A', '\0', 'B', '\xFE', '\0'};
  Kor$PushString(bytes, 5);
  // The popped string carries its own length, so both NULs and the high byte are data. The NUL at
  // index 5 is the terminator past len, not part of the string.
  KorStr* s = Kor$PopTemp();
  ASSERT_EQ(s->len, 5);
  EXPECT_EQ(std::memcmp(s->text, bytes, 5), 0);
  EXPECT_EQ(s->text[5], '\0');
  Kor$freestr(s);
}

// Each of the three pops must give an empty string. That holds whether a bad push left an empty
// entry or left nothing, because popping an empty stack also gives "".
TEST(ValueStackTest, EmptyStackAndBadArgumentsGiveEmptyStrings) {
  ASSERT_EQ(Kor$StackDepth(), 0);
  EXPECT_EQ(PopString(), "");
  Kor$PushString(nullptr, 4);
  Kor$PushString("abc", -1);
  Kor$PushCString(nullptr);
  EXPECT_EQ(PopString(), "");
  EXPECT_EQ(PopString(), "");
  EXPECT_EQ(PopString(), "");
}

// Kor$PopString fills exactly size bytes. A shorter string is padded with blanks, a longer one is
// cut, and no terminator is written. The extra '#' byte past size catches any write beyond the
// buffer. For example, "AB" into 5 gives "AB" plus three blanks. The embedded NUL in "A\0B" counts
// as one of its 3 bytes, so padding starts at byte 3.
TEST(ValueStackTest, PopStringPadsWithBlanksOrCuts) {
  struct Case {
    std::string pushed;
    int32_t size;
    std::string expect;
  };
  const Case cases[] = {
      {"AB", 5, "AB   "},
      {"ABCDEFG", 4, "ABCD"},
      {"", 3, "   "},
      {std::string("A\0B", 3), 4, std::string("A\0B ", 4)},
  };
  for (const Case& c : cases) {
    Kor$PushString(c.pushed.data(), static_cast<int32_t>(c.pushed.size()));
    std::string buffer(static_cast<size_t>(c.size) + 1, '#');
    Kor$PopString(buffer.data(), c.size);
    EXPECT_EQ(buffer.substr(0, static_cast<size_t>(c.size)), c.expect);
    EXPECT_EQ(buffer.back(), '#') << "wrote past the buffer";
  }
  // A pop into no buffer still takes the string off.
  Kor$PushCString("x");
  // With no buffer and size 0 nothing is copied, but the entry is still removed, so depth drops to
  // zero.
  Kor$PopString(nullptr, 0);
  EXPECT_EQ(Kor$StackDepth(), 0);
}

TEST(ValueStackTest, StoredStringsAreIndependentCopies) {
  char text[] = "DEĞER";
  // strlen gives the byte length, so a character encoded in several bytes counts as several. The
  // stored string must not share the caller's array, so changing text afterwards leaves it intact.
  KorStr* s = Kor$storestr(text, static_cast<int32_t>(std::strlen(text)));
  text[0] = 'X';
  EXPECT_EQ(std::string(s->text, static_cast<size_t>(s->len)), "DEĞER");
  Kor$freestr(s);
  // Freeing null must be accepted without effect.
  Kor$freestr(nullptr);
}

TEST(ValueStackTest, EachThreadHasItsOwnStack) {
  // The worker starts on a fresh stack, so it sees depth 0. Its own push stays on its stack, so
  // the main thread's only entry is still "main". depth_there is read only after RunThread
  // returns.
  Kor$PushCString("main");
  int32_t depth_there = -1;
  kor::test::RunThread("the worker thread", [&] {
    depth_there = Kor$StackDepth();
    Kor$PushCString("worker");
  });
  EXPECT_EQ(depth_there, 0);
  EXPECT_EQ(PopString(), "main");
}

// The count is what tells: a string still referenced by the heap's list is
// reachable, so the leak checker alone would never see one that is kept.
TEST(ValueStackTest, StackHeapStringsAreReleasedByTheNextStatement) {
  // Kor$clearerror also marks the start of a statement, which releases every string held by the
  // stack heap. Calling it first makes the count start at zero.
  Kor$clearerror();
  ASSERT_EQ(Kor$StackHeapCount(), 0);
  for (const char* result : {"first", "second"}) {
    char* text = static_cast<char*>(std::malloc(8));
    std::strcpy(text, result);
    // Kor$StackHeap takes the malloc'd text and holds it until the next statement. The test never
    // frees it itself.
    Kor$StackHeap(text);
  }
  // A null pointer is not counted, so the count stays at the two strings kept above.
  Kor$StackHeap(nullptr);  // nothing to keep
  EXPECT_EQ(Kor$StackHeapCount(), 2);
  Kor$clearerror();  // the next statement starts
  EXPECT_EQ(Kor$StackHeapCount(), 0);
}

// Each thread has its own stack-heap list. The worker counts only its own string, and its
// clearerror empties only its own list. The main thread's string therefore survives until the main
// thread's own clearerror.
TEST(ValueStackTest, EachThreadHasItsOwnStackHeap) {
  Kor$clearerror();
  Kor$StackHeap(static_cast<char*>(std::malloc(1)));
  int32_t count_there = -1, count_after_statement_there = -1;
  kor::test::RunThread("the worker thread", [&] {
    Kor$StackHeap(static_cast<char*>(std::malloc(1)));
    count_there = Kor$StackHeapCount();
    Kor$clearerror();
    count_after_statement_there = Kor$StackHeapCount();
  });
  EXPECT_EQ(count_there, 1);
  EXPECT_EQ(count_after_statement_there, 0);
  EXPECT_EQ(Kor$StackHeapCount(), 1) << "another thread's statement released this thread's strings";
  Kor$clearerror();
  EXPECT_EQ(Kor$StackHeapCount(), 0);
}

}  // namespace
