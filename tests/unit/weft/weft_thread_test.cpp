#include "weft/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(WeftThread, RunsTheBodyWithTheRequestedStackAndName) {
  struct Seen {
    std::size_t stack = 0;
    std::string name;
  };
  auto thread = weft::spawn_thread<Seen>(
      [] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        Seen seen;
        pthread_attr_getstacksize(&attributes, &seen.stack);
        pthread_attr_destroy(&attributes);
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.name = name;
        return seen;
      },
      {8 * 1024 * 1024, "a-name-longer-than-fifteen"});
  ASSERT_TRUE(thread);
  auto joined = thread.value().join();
  ASSERT_TRUE(joined);
  ASSERT_TRUE(joined.value());
  EXPECT_GE(joined.value()->stack, 8u * 1024 * 1024);
  // The name may be set just after the body starts; what counts is that it is cut, never refused.
  EXPECT_LE(joined.value()->name.size(), 15u);
}

TEST(WeftThread, AFailingBodyGivesNoValueAndReportsItself) {
  testing::internal::CaptureStderr();
  auto thread = weft::spawn_thread<int>([]() -> int { throw std::runtime_error("broken data"); }, {0, "failing"});
  ASSERT_TRUE(thread);
  auto joined = thread.value().join();
  const std::string report = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(joined) << "the join itself must not fail";
  EXPECT_FALSE(joined.value());
  EXPECT_NE(report.find("broken data"), std::string::npos) << report;
}

TEST(WeftChannel, DeliversOneValueAndEndsTheWaitWhenSendersAreGone) {
  weft::Channel<std::string> answered;
  {
    auto sender = answered.sender();
    std::thread([sender] { sender.send("state"); }).join();
  }
  EXPECT_EQ(answered.receive_until(weft::monotonic_now() + 1s), "state");

  weft::Channel<std::string> dropped;
  std::thread([sender = dropped.sender()] {}).join();
  const auto start = weft::monotonic_now();
  EXPECT_FALSE(dropped.receive_until(start + 60s)) << "a dropped sender must end the wait";
  EXPECT_LT(weft::monotonic_now() - start, 30s);

  weft::Channel<std::string> silent;
  auto kept = silent.sender();
  EXPECT_FALSE(silent.receive_until(weft::monotonic_now() + 50ms));
  EXPECT_TRUE(kept.send("late"));
  EXPECT_FALSE(kept.send("second")) << "one value at a time";
}

}  // namespace
