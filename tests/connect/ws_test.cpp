// WebSocket framing: the reader's limits and fragment rules over in-memory bytes, the
// encoder's three length forms, and the writer thread on a real socket pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "connect/ws.h"
#include "plataforma/rede.h"

using namespace connect;

namespace {

bool make_pair(int (&sv)[2]) {
  auto p = plataforma::socket_pair();
  if (!p) return false;
  sv[0] = p->first;
  sv[1] = p->second;
  return true;
}

// A client frame: FIN and opcode, optional mask, any announced length (the payload may
// be shorter than announced, to show where reading stops).
std::string frame(uint8_t first, std::string_view payload, bool mask = true,
                  std::optional<uint64_t> announce = std::nullopt) {
  const uint64_t n = announce.value_or(payload.size());
  std::string out(1, static_cast<char>(first));
  const char m = mask ? char(0x80) : 0;
  if (n <= 125 && !announce) {
    out += static_cast<char>(m | static_cast<char>(n));
  } else if (n <= 65535 && !announce) {
    out += static_cast<char>(m | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n);
  } else {
    out += static_cast<char>(m | 127);
    for (int s = 56; s >= 0; s -= 8) out += static_cast<char>(n >> s);
  }
  if (mask) {
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    out.append(key, 4);
    for (size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
  } else {
    out += payload;
  }
  return out;
}

struct Bytes {
  std::string data;
  size_t pos = 0;
  ReadExact reader() {
    return [this](char* into, size_t n) {
      if (data.size() - pos < n) return false;
      std::memcpy(into, data.data() + pos, n);
      pos += n;
      return true;
    };
  }
};

// Every message the bytes give, then the error that ended them ("" at the end of input).
struct Read {
  std::vector<WsMessage> messages;
  std::string error;
  size_t consumed = 0;
};
Read read_all(std::string bytes) {
  Bytes b{std::move(bytes)};
  auto r = b.reader();
  WsPartial partial;
  Read out;
  for (;;) {
    auto m = read_ws_message(r, partial);
    if (!m) {
      out.error = m.error();
      break;
    }
    out.messages.push_back(*m);
  }
  out.consumed = b.pos;
  return out;
}

using K = WsMessage::Kind;

TEST(WsRead, MessagesAndLimits) {
  const std::string mib(kMaxWsPayload, 'a');
  const std::string half(kMaxWsPayload / 2, 'b');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<K, std::string>> want;
    std::string error;
  } cases[] = {
      {"masked hello", frame(0x81, "hello"), {{K::Text, "hello"}}, ""},
      {"unmasked hello", frame(0x81, "hello", false), {{K::Text, "hello"}}, ""},
      {"1 MiB announced in 64 bits", frame(0x81, mib, true, kMaxWsPayload), {{K::Text, mib}}, ""},
      {"three fragments",
       frame(0x01, "a") + frame(0x00, "b") + frame(0x80, "c"),
       {{K::Text, "abc"}},
       ""},
      {"ping between fragments",
       frame(0x01, "a") + frame(0x89, "p") + frame(0x80, "b"),
       {{K::Ping, "p"}, {K::Text, "ab"}},
       ""},
      {"new data frame drops the one in progress",
       frame(0x01, "old") + frame(0x01, "new") + frame(0x80, "!"),
       {{K::Text, "new!"}},
       ""},
      {"binary, opcodes 3 and 11 ignored",
       frame(0x82, "x") + frame(0x83, "x") + frame(0x8B, "x") + frame(0x02, "x") + frame(0x80, "y"),
       {{K::Ignored, ""}, {K::Ignored, ""}, {K::Ignored, ""}, {K::Ignored, ""}},
       ""},
      {"pong ignored, close payload kept",
       frame(0x8A, "z") + frame(0x88,
                                "\x03\xE8"
                                "bye"),
       {{K::Ignored, ""},
        {K::Close,
         "\x03\xE8"
         "bye"}},
       ""},
      {"invalid UTF-8 replaced", frame(0x81, "a\xFFz"), {{K::Text, "a\xEF\xBF\xBDz"}}, ""},
      {"stray continuation", frame(0x80, "x"), {}, std::string(kStrayContinuation)},
      {"fragments over 1 MiB",
       frame(0x01, half) + frame(0x00, half) + frame(0x80, "x"),
       {},
       std::string(kMessageTooBig)},
      {"truncated payload", frame(0x81, "hello").substr(0, 8), {}, ""},
  };
  for (auto& c : cases) {
    Read r = read_all(c.bytes);
    ASSERT_EQ(r.messages.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(r.messages[i].kind, c.want[i].first) << c.name << " #" << i;
      EXPECT_EQ(r.messages[i].data, c.want[i].second) << c.name << " #" << i;
    }
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST(WsRead, OversizeFrameFailsAtItsHeader) {
  for (uint64_t announce : {kMaxWsPayload + 1, uint64_t{1} << 63}) {
    // No payload follows: the reader must stop after the 10-byte header.
    Read r = read_all(frame(0x81, "", false, announce));
    EXPECT_EQ(r.error, kFrameTooBig) << announce;
    EXPECT_EQ(r.consumed, 10u) << announce;
    EXPECT_TRUE(r.messages.empty());
  }
}

TEST(WsRead, AnUnapprovedSessionsLimitHoldsInEveryLengthForm) {
  const std::string fits(kMaxUnapprovedPayload, 'h'), over(kMaxUnapprovedPayload + 1, 'h');
  Bytes ok{frame(0x81, fits)};
  auto r = ok.reader();
  WsPartial partial;
  auto m = read_ws_message(r, partial, kMaxUnapprovedPayload);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->data, fits);
  // The 16-bit form: refused after its 4 header bytes, the payload never read.
  Bytes big{frame(0x81, over)};
  r = big.reader();
  EXPECT_EQ(read_ws_message(r, partial, kMaxUnapprovedPayload).error(), kFrameTooBig);
  EXPECT_EQ(big.pos, 4u);
  // Small fragments that add up to more.
  Bytes parts{frame(0x01, fits) + frame(0x80, "h")};
  r = parts.reader();
  EXPECT_EQ(read_ws_message(r, partial, kMaxUnapprovedPayload).error(), kMessageTooBig);
}

TEST(WsRead, ControlFramesOver125BytesAreAProtocolError) {
  const std::string p125(125, 'c'), p126(126, 'c');
  for (uint8_t first : {0x88, 0x89, 0x8A, 0x09}) {
    Read ok = read_all(frame(first, p125));
    EXPECT_EQ(ok.error, "") << int(first);  // read to the end of the bytes
    ASSERT_EQ(ok.messages.size(), 1u) << int(first);
    // 126 bytes need the 16-bit length form: refused after those 4 bytes, payload unread.
    Read big = read_all(frame(first, p126));
    EXPECT_EQ(big.error, kControlTooBig) << int(first);
    EXPECT_EQ(big.consumed, 4u) << int(first);
    EXPECT_TRUE(big.messages.empty()) << int(first);
  }
  // Between the fragments of a message too.
  Read r = read_all(frame(0x01, "a") + frame(0x89, p126) + frame(0x80, "b"));
  EXPECT_EQ(r.error, kControlTooBig);
}

TEST(WsRead, FromASocket) {
  int sv[2];
  ASSERT_TRUE(make_pair(sv));
  const std::string bytes = frame(0x81, "hello") + frame(0x88, "");
  ASSERT_EQ(::write(sv[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  plataforma::shutdown_write(sv[1]);
  WsPartial partial;
  auto a = read_ws_message(sv[0], partial);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->data, "hello");
  auto b = read_ws_message(sv[0], partial);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, K::Close);
  EXPECT_FALSE(read_ws_message(sv[0], partial));  // end of stream
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(WsEncode, LengthForms) {
  const std::string p125(125, 'x'), p126(126, 'y'), p64k(65536, 'z');
  std::string f = ws_encode_frame(1, p125);
  EXPECT_EQ(f.size(), 127u);
  EXPECT_EQ(f.substr(0, 2), "\x81\x7D");
  EXPECT_EQ(ws_encode_frame(1, p126), std::string("\x81\x7E\x00\x7E", 4) + p126);
  EXPECT_EQ(ws_encode_frame(1, p64k),
            std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10) + p64k);
  EXPECT_EQ(ws_encode_frame(8, ""), std::string("\x88\x00", 2));
  EXPECT_EQ(ws_encode_frame(10, ""), std::string("\x8A\x00", 2));
  // What the server writes, the reader reads back.
  Read r = read_all(ws_encode_frame(1, p64k));
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].data, p64k);
}

// Reads server frames from a socket until EOF.
std::vector<std::string> read_frames(int fd) {
  std::vector<std::string> out;
  WsPartial partial;
  for (;;) {
    auto m = read_ws_message(fd, partial);
    if (!m) return out;
    out.push_back(m->data);
  }
}

TEST(WsWriter, ManyProducersKeepFramesWholeAndInOrder) {
  int sv[2];
  ASSERT_TRUE(make_pair(sv));
  plataforma::set_send_buffer(sv[0], 4096);
  auto queue = std::make_shared<FrameQueue>();
  std::thread writer(phone_socket_writer_thread, queue, sv[0]);
  std::vector<std::string> got;
  std::thread reader([&] { got = read_frames(sv[1]); });
  constexpr int kProducers = 8, kEach = 100;  // 2.4 MB: under the queue cap
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        // Long enough to need several writes through the small buffer.
        std::string text =
            std::to_string(p) + ":" + std::to_string(i) + ":" + std::string(3000, 'a' + p);
        EXPECT_TRUE(queue->push(std::make_shared<const std::string>(ws_encode_frame(1, text))));
      }
    });
  for (auto& t : producers) t.join();
  queue->close();
  writer.join();  // closes sv[0]
  reader.join();
  ASSERT_EQ(got.size(), size_t{kProducers * kEach});
  std::vector<int> next(kProducers, 0);
  for (const auto& text : got) {
    int p = std::stoi(text.substr(0, text.find(':')));
    int i = std::stoi(text.substr(text.find(':') + 1));
    EXPECT_EQ(i, next[p]++) << "producer " << p << " out of order";
    EXPECT_EQ(text.size(), text.find(':', text.find(':') + 1) + 1 + 3000);
  }
  ::close(sv[1]);
}

TEST(WsWriter, FailedWriteShutsTheSocketDown) {
  int sv[2];
  ASSERT_TRUE(make_pair(sv));
  plataforma::set_socket_timeouts(sv[0], std::chrono::milliseconds(0),
                                  std::chrono::milliseconds(100));
  auto queue = std::make_shared<FrameQueue>();
  std::thread writer(phone_socket_writer_thread, queue, sv[0]);
  // Nobody reads: the socket buffer fills and the write times out.
  const auto big =
      std::make_shared<const std::string>(ws_encode_frame(1, std::string(1 << 20, 'x')));
  (void)queue->push(big);
  writer.join();
  EXPECT_TRUE(queue->stopped());
  EXPECT_FALSE(queue->push(big));  // later frames are refused
  // The peer drains what got through and then reads the end of the stream.
  char buf[65536];
  ssize_t n;
  size_t total = 0;
  while ((n = ::read(sv[1], buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
  EXPECT_EQ(n, 0);
  EXPECT_LT(total, big->size());
  ::close(sv[1]);
}

TEST(WsWriter, QueueOverflowStopsTheWriter) {
  int sv[2];
  ASSERT_TRUE(make_pair(sv));
  auto queue = std::make_shared<FrameQueue>();
  // No writer yet: the queue only grows.
  const auto mib = std::make_shared<const std::string>(std::string(1 << 20, 'p'));
  int accepted = 0;
  while (queue->push(mib)) ++accepted;
  EXPECT_EQ(accepted, 4);
  std::thread writer(phone_socket_writer_thread, queue, sv[0]);
  writer.join();
  char c;
  EXPECT_EQ(::read(sv[1], &c, 1), 0);  // shut down, nothing written
  ::close(sv[1]);
}

TEST(WsWriter, SharedBudgetStopsTheQueuesThatHoldMoreThanTheirShare) {
  QueueBudget budget;
  // One shared buffer: the budget counts queued bytes, not distinct copies.
  const auto mib = std::make_shared<const std::string>(std::string(1 << 20, 'p'));
  const auto small = std::make_shared<const std::string>(std::string(100, 's'));
  std::vector<std::shared_ptr<FrameQueue>> slow;
  for (size_t i = 0; i < kMaxQueuedBytesTotal / kMaxQueuedBytes; ++i) {
    slow.push_back(std::make_shared<FrameQueue>(&budget));
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(slow.back()->push(mib)) << i;
  }
  EXPECT_EQ(budget.bytes.load(), kMaxQueuedBytesTotal);
  // Over the total: a queue past its share is stopped, a nearly empty one still queues.
  auto late = std::make_shared<FrameQueue>(&budget);
  EXPECT_FALSE(late->push(mib));
  EXPECT_TRUE(late->stopped());
  auto brisk = std::make_shared<FrameQueue>(&budget);
  EXPECT_TRUE(brisk->push(small));
  // Stopped and destroyed queues give their bytes back.
  slow.clear();
  late.reset();
  EXPECT_EQ(budget.bytes.load(), small->size());
  auto fresh = std::make_shared<FrameQueue>(&budget);
  EXPECT_TRUE(fresh->push(mib));
}

TEST(WsWriter, StrangersBudgetIsSmallAndAnApprovedQueueMovesOut) {
  QueueBudget strangers{kMaxStrangerQueuedBytes, kMaxStrangerQueuedBytesTotal, kStrangerQueueShare};
  QueueBudget phones;
  const auto kib = std::make_shared<const std::string>(std::string(1024, 'k'));
  auto q = std::make_shared<FrameQueue>(&strangers);
  for (size_t i = 0; i < kMaxStrangerQueuedBytes / 1024; ++i) ASSERT_TRUE(q->push(kib)) << i;
  EXPECT_EQ(strangers.bytes.load(), kMaxStrangerQueuedBytes);
  // Approved: what it holds moves to the phones' budget, and their larger cap applies.
  q->move_to(&phones);
  EXPECT_EQ(strangers.bytes.load(), 0u);
  EXPECT_EQ(phones.bytes.load(), kMaxStrangerQueuedBytes);
  EXPECT_TRUE(q->push(kib));
  // A stranger's queue stops one frame past its cap.
  auto s = std::make_shared<FrameQueue>(&strangers);
  size_t accepted = 0;
  while (s->push(kib)) ++accepted;
  EXPECT_EQ(accepted, kMaxStrangerQueuedBytes / 1024);
  EXPECT_EQ(strangers.bytes.load(), 0u);
  q.reset();
  EXPECT_EQ(phones.bytes.load(), 0u);
}

TEST(WsWriter, WaitingForTheWriterEndsAtItsDeadline) {
  int sv[2];
  ASSERT_TRUE(make_pair(sv));
  auto queue = std::make_shared<FrameQueue>();
  // A peer that never reads: the writer blocks once the socket's buffers are full.
  const auto mib = std::make_shared<const std::string>(std::string(1 << 20, 'w'));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue->push(mib));
  std::thread writer(phone_socket_writer_thread, queue, sv[0]);
  queue->close();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue->wait_finished(start + std::chrono::milliseconds(200)));
  queue->stop();
  plataforma::shutdown_socket(sv[0]);
  EXPECT_TRUE(queue->wait_finished(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  writer.join();
  ::close(sv[1]);
}

}  // namespace
