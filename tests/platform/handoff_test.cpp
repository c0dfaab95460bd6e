// Waiting for another thread's progress: a value passed back and forth between two threads
// arrives every time, in order, whether the waiters watch before they sleep or sleep at once.
#include "platform/handoff.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace korvan {
namespace {

// The ball and whose turn it is, guarded by h.lock.
struct Court {
  Handoff h;
  pthread_cond_t turned = PTHREAD_COND_INITIALIZER;
  int turn = 0;  // 0: the main thread's, 1: the other's
  long long ball = 0;
  bool out_of_order = false;
};

constexpr long long VOLLEYS = 5000;

// Takes the ball on its turn, adds one and hands it back, VOLLEYS times.
void play(Court& c, int me) NO_THREAD_SAFETY_ANALYSIS {
  c.h.lock.lock();
  for (long long k = 0; k < VOLLEYS; ++k) {
    wait_until(c.h, c.turned, [&c, me] { return c.turn == me; });
    if (c.ball != 2 * k + me) c.out_of_order = true;
    ++c.ball;
    c.turn = 1 - me;
    c.h.changed();
    pthread_cond_signal(&c.turned);
  }
  c.h.lock.unlock();
}

void* other_player(void* court) {
  play(*static_cast<Court*>(court), 1);
  return nullptr;
}

TEST(Handoff, EveryHandOverArrivesInOrderWatchingOrNot) {
  for (bool watch : {false, true}) {
    SCOPED_TRACE(watch ? "watching" : "sleeping");
    set_handoff_watch(watch);
    Court c;
    pthread_t other;
    ASSERT_EQ(pthread_create(&other, nullptr, other_player, &c), 0);
    play(c, 0);
    pthread_join(other, nullptr);
    EXPECT_EQ(c.ball, 2 * VOLLEYS);
    EXPECT_FALSE(c.out_of_order);
  }
  set_handoff_watch(false);
}

}  // namespace
}  // namespace korvan
