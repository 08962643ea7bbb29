// Work sent to the thread that owns a target: run there while it pumps, the
// sender waiting; a direct call on the owner; refused once the owner is gone.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/thread_call.h"

namespace kor::platform {
namespace {

// Kernel thread id from the raw gettid syscall, so ids taken on different std::threads compare as
// plain integers.
pid_t Tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Caps the owner's pump loop, so a Send that never returns fails the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(30);

TEST(PlatformThreadCall, OwnerCallsDirectly) {
  ThreadCallTarget target;
  EXPECT_TRUE(target.OwnedByCaller());
  EXPECT_EQ(target.owner(), Tid());
  pid_t ran_on = 0;
  // Called on the owner thread, Send runs the work at once, so ran_on is already set when it
  // returns.
  EXPECT_TRUE(target.Send([&] { ran_on = Tid(); }));
  EXPECT_EQ(ran_on, Tid());
}

TEST(PlatformThreadCall, OtherThreadWaitsForTheOwnersPump) {
  ThreadCallTarget target;
  const pid_t owner = Tid();
  std::atomic<pid_t> ran_on{0};
  std::atomic<bool> sent{false};
  std::atomic<bool> answered{false};
  std::thread sender([&] {
    EXPECT_FALSE(target.OwnedByCaller());
    answered = target.Send([&] { ran_on = Tid(); });
    sent = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  int ran = 0;
  // The owner keeps pumping in 20 ms slices until the sender reports that Send returned; ran sums
  // the calls run and should reach exactly one.
  while (!sent && std::chrono::steady_clock::now() < deadline)
    ran += PumpThreadCalls(std::chrono::milliseconds(20));
  sender.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ran_on.load(), owner);
}

TEST(PlatformThreadCall, NothingSentPumpsNothing) {
  // With nothing queued, a 1 ms pump runs no call.
  EXPECT_EQ(PumpThreadCalls(std::chrono::milliseconds(1)), 0);
}

TEST(PlatformThreadCall, SendToAnEndedThreadIsRefused) {
  std::unique_ptr<ThreadCallTarget> target;
  // The owning thread ends at join, so Send below targets an owner that no longer exists.
  std::thread owner([&] { target = std::make_unique<ThreadCallTarget>(); });
  owner.join();
  bool ran = false;
  EXPECT_FALSE(target->Send([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kor::platform
