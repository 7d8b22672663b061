// The packet queue's serials and abort, the frame queue's keep-last ring, and the clocks.
#include "media/player/Clock.h"
#include "media/player/FrameQueue.h"
#include "media/player/PacketQueue.h"
#include "media/player/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace lumenote {
namespace {

// The fixture's eof packet points its data at this array and is given to each queue as its end
// marker.
const char kEof[] = "EOF";

struct PacketQueueTest : ::testing::Test {
  AVPacket eof{};
  // One packet is reused by every step and freed in TearDown.
  AVPacket* pkt = av_packet_alloc();
  void SetUp() override { eof.data = reinterpret_cast<uint8_t*>(const_cast<char*>(kEof)); }
  void TearDown() override { av_packet_free(&pkt); }
  void PutData(TAVPacketQueue& q, int size) {
    ASSERT_EQ(av_new_packet(pkt, size), 0);
    ASSERT_EQ(q.Put(pkt), 0);
    EXPECT_EQ(pkt->data, nullptr) << "Put leaves the caller's packet empty";
  }
};

TEST_F(PacketQueueTest, CreatedAbortedAndGetsFailAtOnce) {
  TAVPacketQueue q(&eof);
  // A queue starts aborted until Start is called, so Put refuses and Get fails without blocking.
  EXPECT_TRUE(q.AbortRequest());
  ASSERT_EQ(av_new_packet(pkt, 10), 0);
  EXPECT_LT(q.Put(pkt), 0);
  EXPECT_EQ(pkt->data, nullptr) << "a refused packet is released, not leaked";
  EXPECT_EQ(q.Get(pkt, true, nullptr), -1) << "a blocking get on an aborted queue returns at once";
  q.Start();
  EXPECT_EQ(q.Get(pkt, false, nullptr), -1) << "non-blocking get on an empty running queue";
}

TEST_F(PacketQueueTest, CountsSizesAndStampsSerials) {
  TAVPacketQueue q(&eof);
  q.Start();
  const int serial = q.Serial();
  PutData(q, 100);
  PutData(q, 50);
  EXPECT_EQ(q.NbPackets(), 2);
  // Each packet counts its payload plus 16, so packets of 100 and 50 bytes give 182.
  EXPECT_EQ(q.Size(), 100 + 16 + 50 + 16);
  q.Flush();
  EXPECT_EQ(q.NbPackets(), 0);
  EXPECT_EQ(q.Size(), 0);
  // Flush empties the queue and raises the serial by one, so packets put before it can be told
  // from those put after.
  EXPECT_EQ(q.Serial(), serial + 1);
  PutData(q, 10);
  int got = -1;
  // Get returns 1 when it delivered a packet and writes that packet's serial into the last
  // argument.
  ASSERT_EQ(q.Get(pkt, true, &got), 1);
  EXPECT_EQ(pkt->size, 10);
  EXPECT_EQ(got, serial + 1) << "packets carry the serial current when put";
  av_packet_unref(pkt);
}

TEST_F(PacketQueueTest, AbortWakesABlockedConsumer) {
  TAVPacketQueue q(&eof);
  q.Start();
  int result = 0;
  std::thread consumer([&] { result = q.Get(pkt, true, nullptr); });
  // The 50 ms sleep gives the consumer time to block in Get before Abort, so the test covers
  // waking a waiting thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  q.Abort();
  consumer.join();
  EXPECT_EQ(result, -1);
}

TEST_F(PacketQueueTest, TellsTheEndMarkerFromAnEmptyPacket) {
  TAVPacketQueue q(&eof);
  q.Start();
  pkt->data = eof.data;
  ASSERT_EQ(q.Put(pkt), 0);
  // put_nullpacket queues an empty packet for stream 3, which must not be taken for the end
  // marker.
  ASSERT_EQ(q.put_nullpacket(pkt, 3), 0);
  ASSERT_EQ(q.Get(pkt, false, nullptr), 1);
  EXPECT_TRUE(q.IsEndMarker(pkt));
  av_packet_unref(pkt);
  ASSERT_EQ(q.Get(pkt, false, nullptr), 1);
  EXPECT_FALSE(q.IsEndMarker(pkt));
  EXPECT_EQ(pkt->stream_index, 3);
}

TEST(FrameQueueTest, KeepLastHoldsTheShownSlotUntilTheNextIsTaken) {
  TAVPacketQueue pq(nullptr);
  pq.Start();
  // With three slots and keep-last, the slot shown last stays readable through peek_last until
  // next moves on again.
  TFrameQueue fq(&pq, 3, true);
  for (int i = 0; i < 3; ++i) {
    TVideoFrame* vp = fq.peek_writable();
    ASSERT_NE(vp, nullptr);
    vp->pts = i;
    fq.push();
  }
  EXPECT_EQ(fq.peek_readable(false)->pts, 0);
  fq.next();  // slot 0 is shown and kept
  EXPECT_EQ(fq.nb_remaining(), 2);
  EXPECT_EQ(fq.peek_last()->pts, 0);
  EXPECT_EQ(fq.peek()->pts, 1);
  fq.next();
  EXPECT_EQ(fq.peek_last()->pts, 1);
  EXPECT_EQ(fq.nb_remaining(), 1);
  // The ring is full only while the kept slot and the unshown ones fill it.
  TVideoFrame* vp = fq.peek_writable();
  ASSERT_NE(vp, nullptr);
  vp->pts = 3;
  fq.push();
  // flush drops the unshown frames, while peek_last still gives the frame with pts 3.
  fq.flush();
  EXPECT_EQ(fq.nb_remaining(), 0);
  EXPECT_EQ(fq.peek_last()->pts, 3);
}

TEST(FrameQueueTest, WaitsEndWhenThePacketQueueAborts) {
  TAVPacketQueue pq(nullptr);
  pq.Start();
  TFrameQueue fq(&pq, 1, false);
  fq.peek_writable();
  fq.push();
  // Starting from a non-null value makes the null check below prove that peek_writable returned
  // null.
  TVideoFrame* result = reinterpret_cast<TVideoFrame*>(1);
  std::thread producer([&] { result = fq.peek_writable(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // With the single slot full, the producer is waiting; Abort ends the queue and signal wakes the
  // producer, which then gets null.
  pq.Abort();
  fq.signal();
  producer.join();
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(fq.peek_readable(true), nullptr);
}

TEST(ClockTest, ValidOnlyWhileTheWatchedSerialMatches) {
  std::atomic<int> queueSerial{5};
  TClock c;
  // The clock watches queueSerial: its time counts only while the serial it was set with equals
  // the queue's.
  ClockInit(c, &queueSerial);
  EXPECT_TRUE(std::isnan(ClockGet(c))) << "a fresh clock is unknown";
  ClockSet(c, 10.0, 5);
  EXPECT_NEAR(ClockGet(c), 10.0, 0.05);
  queueSerial = 6;  // a seek flushed the queue
  EXPECT_TRUE(std::isnan(ClockGet(c)));
  ClockSetPaused(c, true);
  // The paused clock gives exactly 10.0, with no elapsed time added, even though the serials still
  // differ.
  EXPECT_EQ(ClockGet(c), 10.0) << "a paused clock tells its time as set";
}

TEST(ClockTest, RunsAtItsSpeedAndFollowsADistantSlave) {
  TClock master, slave;
  ClockInit(master, nullptr);
  ClockInit(slave, nullptr);
  // Setting 100 s as of one second ago makes the clock read about 101 now.
  ClockSetAt(master, 100.0, 0, NowSeconds() - 1.0);
  EXPECT_NEAR(ClockGet(master), 101.0, 0.05);
  ClockSetSpeed(master, 0.5);
  const double before = ClockGet(master);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // At speed 0.5, 200 ms of wall time move the clock on by about 0.1 s.
  EXPECT_NEAR(ClockGet(master) - before, 0.1, 0.04);

  ClockSet(slave, 50.0, 7);
  ClockFollow(master, slave);  // 50 s apart: jump
  EXPECT_NEAR(ClockGet(master), 50.0, 0.05);
  // The jump also takes over the slave's serial.
  EXPECT_EQ(ClockSerial(master), 7);
  ClockSet(slave, 55.0, 8);
  ClockFollow(master, slave);  // 5 s apart: stay
  EXPECT_NEAR(ClockGet(master), 50.0, 0.05);
}

TEST(WorkerThreadTest, ABodyThatDestroysItsOwnWorkerEndsCleanly) {
  // The body lets go of its own worker object and then goes on: nothing it uses may have gone
  // with the object (the sanitizers tell), and the thread is still joined later.
  std::unique_ptr<TWorkerThread> worker;
  std::atomic<bool> started{false}, done{false};
  worker = std::make_unique<TWorkerThread>("self", [&] {
    while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done.store(true);
  });
  worker->Start();
  started.store(true);  // the body may take the object only once Start has returned
  while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  TWorkerThread next("next", [] {});
  next.Start();  // joins the finished orphan on its way
  next.WaitFor();
  EXPECT_TRUE(next.Finished());
}

TEST(WorkerThreadTest, AnExceptionThatEndsTheBodyReachesTheErrorHandler) {
  std::string reported;
  TWorkerThread worker(
      "decode", [] { throw std::runtime_error("out of frames"); },
      [&](const std::string& message) { reported = message; });
  worker.Start();
  worker.WaitFor();
  EXPECT_TRUE(worker.Finished());
  // The error handler gets the thread's name and the exception's message in one line.
  EXPECT_EQ(reported, "decode thread ended: out of frames");
}

}  // namespace
}  // namespace lumenote
