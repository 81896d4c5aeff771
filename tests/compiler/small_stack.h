#pragma once
// Runs a piece of a test on a thread with a small stack, to prove that the
// compiler's nesting bounds hold on the smallest stack it must survive.

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

inline constexpr std::size_t kOneMiB = 1024 * 1024;

// The smallest stack the compiler must survive. Sanitizer builds take about
// three times the stack per level, so they get more.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kSmallStack = 4 * kOneMiB;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::size_t kSmallStack = 4 * kOneMiB;
#else
inline constexpr std::size_t kSmallStack = kOneMiB;
#endif
#else
inline constexpr std::size_t kSmallStack = kOneMiB;
#endif

// Runs `fn` on a thread with a stack of `bytes` and waits for it. Fails the
// test when the thread cannot be made, so `fn`'s checks never go unrun.
inline void RunWithStack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const int made = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(made, 0) << "cannot start a thread with a stack of " << bytes << " bytes";
  pthread_join(thread, nullptr);
}
