/*
 * Checks the queue that carries worker messages to the GUI. Copies of one sender put messages in,
 * from one thread or several, and a single receiver drains them with try_receive, which gives an
 * empty result once nothing is left. The tests hold it to order per sender, one wake-up per
 * accepted message and the return of a refused message to its sender. The last test stands apart
 * and pins which message variants raise the data generation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nucleo/canal_trabalho.h"

using namespace nucleo;

TEST(WorkerChannel, DeliversInOrderPerSenderAndWakesTheGui) {
  std::atomic<int> wakes{0};
  auto ch = WorkerChannel::create([&] { ++wakes; });
  ASSERT_TRUE(ch.sender.send(BestSourceChosen{1, "Canal", 0}));
  ASSERT_TRUE(ch.sender.send(RemoteTextTyped{"a"}));
  auto a = ch.receiver.try_receive();
  auto b = ch.receiver.try_receive();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(message_number(*a), 26);
  EXPECT_EQ(message_number(*b), 28);
  EXPECT_FALSE(ch.receiver.try_receive());
  EXPECT_EQ(wakes.load(), 2);
}

TEST(WorkerChannel, ManySendersLoseNothing) {
  auto ch = WorkerChannel::create();
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([s = ch.sender, t] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(s.send(BestSourceChosen{uint64_t(t), "", uint64_t(i)}));
    });
  for (auto& t : threads) t.join();
  // Order is promised only within one sender, so each row has its own counter: after 0 and 1 from
  // row 2, the next message of row 2 must carry 2, whatever the others sent in between.
  std::vector<uint64_t> next(kThreads, 0);
  int total = 0;
  while (auto m = ch.receiver.try_receive()) {
    auto& b = std::get<BestSourceChosen>(*m);
    EXPECT_EQ(b.source_index, next[b.row]++) << "sender " << b.row << " out of order";
    ++total;
  }
  EXPECT_EQ(total, kThreads * kEach);
}

TEST(WorkerChannel, SendAfterTheReceiverIsGoneGivesTheMessageBack) {
  std::atomic<int> wakes{0};
  // Lives outside the block so that it outlasts the receiver, which goes with the channel at the
  // closing brace.
  WorkerSender sender;
  {
    auto ch = WorkerChannel::create([&] { ++wakes; });
    sender = ch.sender;
    ASSERT_TRUE(sender.send(RemoteTextTyped{"lost with the receiver"}));
  }
  auto r = sender.send(RemoteTextTyped{"late"});
  ASSERT_FALSE(r);
  EXPECT_EQ(std::get<RemoteTextTyped>(r.error()).text, "late");
  EXPECT_EQ(wakes.load(), 1) << "no wake-up for a message nobody will read";
  EXPECT_FALSE(WorkerSender{}.send(GuideUpdated{})) << "an empty sender delivers nothing";
}

TEST(WorkerMessage, OnlyImagesAndCacheNoticesLeaveTheDataGenerationAlone) {
  for (size_t n = 0; n < kWorkerMessageVariants; ++n) {
    bool expected = !(n == 4 || n == 5 || n == 30 || n == 31);
    EXPECT_EQ(raises_data_generation(n), expected) << "variant " << n;
  }
}
