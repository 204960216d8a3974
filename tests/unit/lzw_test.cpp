// LZW codec of the parse cache: exact stream bits for small inputs, round trips across the
// dictionary clear, and corrupt or truncated streams rejected without leaving the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "lzw.h"
#include "wrappers.h"

namespace {

// The parse cache's sizes: a 9,812-byte image and 55,724 bytes of room behind it.
constexpr int32_t kImage = 9812;
constexpr int32_t kRoom = 55724;

// Compresses data in a buffer of exactly the input plus room, expands the stream in a fresh
// buffer of exactly the stream plus the input's size, and returns what came out.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t> &data, int32_t *stream_len = nullptr) {
  std::vector<uint8_t> buf(data);
  buf.resize(data.size() + 2 * data.size() + 16);
  const int32_t n = zip(buf.data(), static_cast<int32_t>(data.size()), static_cast<int32_t>(buf.size()));
  EXPECT_GT(n, 0);
  if (stream_len != nullptr) {
    *stream_len = n;
  }
  if (n <= 0) {
    return {};
  }
  std::vector<uint8_t> back(buf.begin() + static_cast<long>(data.size()), buf.begin() + static_cast<long>(data.size()) + n);
  back.resize(static_cast<size_t>(n) + data.size());
  const int32_t m = unzip(back.data(), n, static_cast<int32_t>(back.size()));
  EXPECT_EQ(m, static_cast<int32_t>(data.size()));
  if (m < 0) {
    return {};
  }
  return std::vector<uint8_t>(back.begin() + n, back.begin() + n + m);
}

// Writes codes of the given widths, least significant bit first, as the decoder expects.
std::vector<uint8_t> Stream(const std::vector<std::pair<int32_t, int32_t>> &codes) {
  std::vector<uint8_t> out;
  size_t bit = 0;
  for (const auto &[code, width] : codes) {
    for (int32_t b = 0; b < width; ++b, ++bit) {
      if (bit / 8 >= out.size()) {
        out.push_back(0);
      }
      if ((code >> b) & 1) {
        out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (1u << (bit % 8)));
      }
    }
  }
  return out;
}

int32_t ReadCode(const uint8_t *stream, int64_t bit, int32_t width) {
  int32_t v = 0;
  for (int32_t b = 0; b < width; ++b, ++bit) {
    if ((stream[bit / 8] >> (bit % 8)) & 1) {
      v |= 1 << b;
    }
  }
  return v;
}

int32_t Expand(const std::vector<uint8_t> &stream, size_t room, std::vector<uint8_t> *out = nullptr) {
  std::vector<uint8_t> buf(stream);
  buf.resize(stream.size() + room);
  const int32_t n = unzip(buf.data(), static_cast<int32_t>(stream.size()), static_cast<int32_t>(buf.size()));
  if (out != nullptr && n >= 0) {
    out->assign(buf.begin() + static_cast<long>(stream.size()), buf.begin() + static_cast<long>(stream.size()) + n);
  }
  return n;
}

}  // namespace

TEST(Lzw, OneByteIsItsCodeAndTheEndCodeInEighteenBits) {
  uint8_t buf[8] = {'A', 0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(zip(buf, 1, sizeof buf), 3);
  // 'A' (0x41) in 9 bits, then 257 in 9 bits: bits 0x41 | 257 << 9.
  const uint32_t bits = 0x41u | (257u << 9);
  EXPECT_EQ(buf[1], bits & 0xFF);
  EXPECT_EQ(buf[2], (bits >> 8) & 0xFF);
  EXPECT_EQ(buf[3], (bits >> 16) & 0xFF);
  std::vector<uint8_t> out;
  EXPECT_EQ(Expand({buf + 1, buf + 4}, 1, &out), 1);
  EXPECT_EQ(out, std::vector<uint8_t>{'A'});
}

TEST(Lzw, StringDefinedByTheCodeThatUsesItExpands) {
  // "ababa": a, b, then code 258 ("ab") and code 260 ("aba") is used before the decoder has it.
  const std::vector<uint8_t> data = {'a', 'b', 'a', 'b', 'a', 'b', 'a'};
  std::vector<uint8_t> buf(data);
  buf.resize(64);
  const int32_t n = zip(buf.data(), 7, 64);
  ASSERT_GT(n, 0);
  const std::vector<uint8_t> want = Stream({{'a', 9}, {'b', 9}, {258, 9}, {260, 9}, {257, 9}});
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 7, buf.begin() + 7 + static_cast<long>(want.size())), want);
  EXPECT_EQ(RoundTrip(data), data);
}

TEST(Lzw, RoundTripsTheParseCacheImage) {
  std::vector<uint8_t> zeros(kImage, 0);
  int32_t n = 0;
  EXPECT_EQ(RoundTrip(zeros, &n), zeros);
  EXPECT_LT(n, 300);

  std::mt19937 rng(7);
  std::vector<uint8_t> noise(kImage);
  for (auto &b : noise) {
    b = static_cast<uint8_t>(rng());
  }
  EXPECT_EQ(RoundTrip(noise, &n), noise);
  // Random bytes fill the dictionary twice over and still fit the cache's room.
  EXPECT_LT(n, kRoom);
  std::vector<uint8_t> buf(noise);
  buf.resize(kImage + kRoom);
  EXPECT_EQ(zip(buf.data(), kImage, kImage + kRoom), n);
}

TEST(Lzw, DictionaryFullRoundTripsAlsoWhenItFillsAtTheLastByte) {
  // Random bytes define a code almost every byte, so the 3,838 codes run out near byte 4,000.
  // Every length around that point is tried; for one of them the dictionary fills exactly at
  // the last byte, and that stream must end with the literal and the clear (13 bits each) and
  // the end code (9 bits) and nothing between them.
  std::mt19937 rng(11);
  std::vector<uint8_t> data(4600);
  for (auto &b : data) {
    b = static_cast<uint8_t>(rng());
  }
  int fills_at_end = 0;
  for (size_t len = 3700; len <= data.size(); ++len) {
    const std::vector<uint8_t> d(data.begin(), data.begin() + static_cast<long>(len));
    int32_t n = 0;
    ASSERT_EQ(RoundTrip(d, &n), d) << len;
    std::vector<uint8_t> buf(d);
    buf.resize(3 * len);
    ASSERT_EQ(zip(buf.data(), static_cast<int32_t>(len), static_cast<int32_t>(buf.size())), n);
    const uint8_t *stream = buf.data() + len;
    for (int64_t end = 8 * int64_t{n - 1}; end < 8 * int64_t{n}; ++end) {
      if (end >= 35 && ReadCode(stream, end - 9, 9) == 257 && ReadCode(stream, end - 22, 13) == 256 &&
          ReadCode(stream, end - 35, 13) == d.back()) {
        ++fills_at_end;
      }
    }
  }
  EXPECT_GE(fills_at_end, 1);
}

TEST(Lzw, CorruptStreamsAreRejected) {
  const struct {
    const char *what;
    std::vector<uint8_t> stream;
  } cases[] = {
      {"empty", {}},
      {"no end code", Stream({{'a', 9}, {'b', 9}})},
      {"cut inside a code", std::vector<uint8_t>{0x41, 0x00}},
      {"first code is a string", Stream({{258, 9}, {257, 9}})},
      {"code beyond the next one", Stream({{'a', 9}, {'b', 9}, {300, 9}, {257, 9}})},
      {"code far beyond the dictionary", Stream({{'a', 9}, {511, 9}, {257, 9}})},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Expand(c.stream, 4096), -1) << c.what;
  }
  // A stream whose output would not fit its buffer.
  EXPECT_EQ(Expand(Stream({{'a', 9}, {'a', 9}, {258, 9}, {257, 9}}), 3), -1);
  EXPECT_EQ(Expand(Stream({{'a', 9}, {'a', 9}, {258, 9}, {257, 9}}), 4), 4);
  // More than 4096 codes without a clear: keep using the last defined code.
  std::vector<std::pair<int32_t, int32_t>> codes = {{'a', 9}};
  for (int32_t next = 258; next <= 4096; ++next) {
    const int32_t width = next + 1 < 512 ? 9 : next + 1 < 1024 ? 10 : next + 1 < 2048 ? 11 : next + 1 < 4096 ? 12 : 13;
    codes.push_back({'a', width});
  }
  codes.push_back({257, 13});
  EXPECT_EQ(Expand(Stream(codes), 1 << 16), -1);
}

TEST(Lzw, EmptyInputIsJustTheEndCode) {
  uint8_t buf[4] = {};
  ASSERT_EQ(zip(buf, 0, sizeof buf), 2);
  EXPECT_EQ(Expand({buf, buf + 2}, 4), 0);
}

TEST(Lzw, BufferTooSmallFailsInsteadOfOverrunning) {
  std::vector<uint8_t> buf(130, 'x');
  EXPECT_EQ(zip(buf.data(), 100, 110), -1);
  EXPECT_GT(zip(buf.data(), 100, 130), 0);
  EXPECT_EQ(zip(nullptr, 10, 100), -1);
  EXPECT_EQ(unzip(nullptr, 10, 100), -1);
}

TEST(Lzw, NoMemoryForTheDictionaryGivesMinusOne) {
  const AllocHooks saved = g_alloc_hooks;
  g_alloc_hooks.alloc = [](size_t) -> void * { return nullptr; };
  g_alloc_hooks.pause = [](uint32_t) {};
  uint8_t buf[16] = {'a', 'b'};
  const int32_t zipped = zip(buf, 2, sizeof buf);
  const std::vector<uint8_t> stream = Stream({{'a', 9}, {257, 9}});
  std::vector<uint8_t> in(stream);
  in.resize(stream.size() + 4);
  const int32_t unzipped = unzip(in.data(), static_cast<int32_t>(stream.size()), static_cast<int32_t>(in.size()));
  g_alloc_hooks = saved;
  EXPECT_EQ(zipped, -1);
  EXPECT_EQ(unzipped, -1);
}
