// The LZW codec of the parse cache: a byte-oriented compressor and decompressor of the program's
// own stream format (9- to 13-bit codes, least significant bit first; 256 clears the dictionary,
// 257 ends the stream, 258..4095 are dictionary strings).
//
// Both directions work inside one caller buffer of `capacity` bytes: the input lies at its start
// and the output is written directly behind it. Results: bytes of output, or -1 when memory for
// the dictionary cannot be had, the output would not fit in the buffer, or (decompressing) the
// stream is corrupt: an undefined code, a dictionary overflow or no end code before its end.
#pragma once

#include <cstdint>

// Compresses buffer[0, length) into buffer[length, capacity). Returns the stream length: one byte
// more than the whole bytes the stream fills.
[[nodiscard]] int32_t zip(uint8_t *buffer, int32_t length, int32_t capacity);
// Expands the stream buffer[0, length) into buffer[length, capacity). Returns the bytes written.
[[nodiscard]] int32_t unzip(uint8_t *buffer, int32_t length, int32_t capacity);

struct lzw_binary_node {
  uint8_t asc;             // last byte of the string
  int32_t code;            // the string's code
  lzw_binary_node *left;   // first string one byte longer
  lzw_binary_node *right;  // next string with the same prefix
};

class LZW {
 public:
  LZW() = default;
  ~LZW();
  LZW(const LZW &) = delete;
  LZW &operator=(const LZW &) = delete;
  // The compressor behind zip.
  [[nodiscard]] int32_t lzw(uint8_t *input, int32_t length, int32_t capacity);

 private:
  void init_dic();
  void remove_dic();
  lzw_binary_node *find_node(uint8_t c) const;
  void add_node(uint8_t c);
  [[nodiscard]] int write_code(int32_t code);

  lzw_binary_node *DIC[4096] = {};
  lzw_binary_node *pool = nullptr;
  lzw_binary_node *CUR_NODE = nullptr;
  lzw_binary_node *NEW_NODE = nullptr;
  int32_t DIC_INX = 0;
  int64_t BIT_POS = 0;
  int32_t ENCODE = 0;
  uint8_t *DST = nullptr;
  int64_t capacity_bits = 0;
};

struct unlzw_binary_node {
  uint8_t code;             // last byte of the string
  unlzw_binary_node *pre;   // the prefix, null for a single byte
};

class UNLZW {
 public:
  UNLZW() = default;
  ~UNLZW();
  UNLZW(const UNLZW &) = delete;
  UNLZW &operator=(const UNLZW &) = delete;
  // The decompressor behind unzip.
  [[nodiscard]] int32_t unlzw(uint8_t *input, int32_t length, int32_t capacity);

 private:
  void init_dic();
  void remove_dic();
  [[nodiscard]] int read_bits(int32_t *code);
  [[nodiscard]] int call_node(const unlzw_binary_node *node);
  uint8_t find_first_code(const unlzw_binary_node *node) const;

  uint8_t *SRC = nullptr;
  int64_t dp = 0;
  int64_t end = 0;
  unlzw_binary_node *DIC = nullptr;
  int32_t DIC_INX = 0;
  unlzw_binary_node *CUR_NODE = nullptr;
  unlzw_binary_node *NEW_NODE = nullptr;
  int64_t BIT_POS = 0;
  int64_t stream_bits = 0;
  int32_t ENCODE = 0;
};
