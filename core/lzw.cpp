// The LZW codec of the parse cache (see lzw.h for the stream format and the results).
// Each call builds a fresh coder whose dictionary lives in one block taken at the start and
// released on every way out. The decoder trusts nothing in the stream: every code is checked
// against the dictionary and every read and write against the buffer.
#include "lzw.h"

#include <cstdlib>

#include "wrappers.h"

namespace {

constexpr int32_t kClearCode = 256;
constexpr int32_t kEndCode = 257;
constexpr int32_t kFirstCode = 258;
constexpr int32_t kCodes = 4096;
constexpr int32_t kStartWidth = 9;

}  // namespace

// ---- compressor ----

LZW::~LZW() { remove_dic(); }

void LZW::init_dic() {
  for (int32_t i = 0; i < 256; ++i) {
    DIC[i] = &pool[i];
    pool[i].asc = static_cast<uint8_t>(i);
    pool[i].code = i;
    pool[i].left = nullptr;
    pool[i].right = nullptr;
  }
  for (int32_t i = 256; i < kCodes; ++i) {
    DIC[i] = nullptr;
  }
  DIC_INX = kFirstCode;
  ENCODE = kStartWidth;
}

void LZW::remove_dic() {
  std::free(pool);
  pool = nullptr;
}

lzw_binary_node *LZW::find_node(uint8_t c) const {
  for (lzw_binary_node *n = CUR_NODE->left; n != nullptr; n = n->right) {
    if (n->asc == c) {
      return n;
    }
  }
  return nullptr;
}

void LZW::add_node(uint8_t c) {
  lzw_binary_node *n = &pool[DIC_INX];
  n->asc = c;
  n->code = DIC_INX;
  n->left = nullptr;
  n->right = nullptr;
  if (CUR_NODE->left == nullptr) {
    CUR_NODE->left = n;
  } else {
    lzw_binary_node *last = CUR_NODE->left;
    while (last->right != nullptr) {
      last = last->right;
    }
    last->right = n;
  }
  DIC[DIC_INX] = n;
  ++DIC_INX;
  if (DIC_INX == (1 << ENCODE)) {
    ++ENCODE;
  }
}

int LZW::write_code(int32_t code) {
  if (BIT_POS + ENCODE > capacity_bits) {
    return 0;
  }
  for (int32_t b = 0; b < ENCODE; ++b) {
    uint8_t &byte = DST[BIT_POS >> 3];
    const int shift = static_cast<int>(BIT_POS & 7);
    if (shift == 0) {
      byte = 0;
    }
    if ((code >> b) & 1) {
      byte = static_cast<uint8_t>(byte | (1u << shift));
    }
    ++BIT_POS;
  }
  return 1;
}

int32_t LZW::lzw(uint8_t *input, int32_t length, int32_t capacity) {
  if (input == nullptr || length < 0 || capacity <= length) {
    return -1;
  }
  // Codes 0..255 are the base nodes, 258..4095 the strings; 256 and 257 stay unused.
  pool = static_cast<lzw_binary_node *>(SafeMalloc(sizeof(lzw_binary_node) * kCodes));
  if (pool == nullptr) {
    return -1;
  }
  init_dic();
  DST = input;
  BIT_POS = int64_t{length} * 8;
  capacity_bits = int64_t{capacity} * 8;
  int ok = 1;
  int32_t i = 0;
  CUR_NODE = length > 0 ? DIC[input[i++]] : nullptr;
  while (ok && i < length) {
    const uint8_t c = input[i++];
    NEW_NODE = find_node(c);
    if (NEW_NODE != nullptr) {
      CUR_NODE = NEW_NODE;
      continue;
    }
    ok = write_code(CUR_NODE->code);
    add_node(c);
    CUR_NODE = DIC[c];
    if (DIC_INX == kCodes) {
      // The dictionary is full: the byte goes out as a literal, then the clear code, both at
      // the full width, and the next byte (if any) starts a fresh string.
      ok = ok && write_code(c) && write_code(kClearCode);
      init_dic();
      CUR_NODE = i < length ? DIC[input[i++]] : nullptr;
    }
  }
  if (ok && CUR_NODE != nullptr) {
    ok = write_code(CUR_NODE->code);
  }
  ok = ok && write_code(kEndCode);
  remove_dic();
  // The stream is counted one byte past its last whole byte; that byte must exist and be defined.
  const int64_t last = BIT_POS >> 3;
  if (!ok || last >= capacity) {
    return -1;
  }
  if ((BIT_POS & 7) == 0) {
    DST[last] = 0;
  }
  return static_cast<int32_t>(last - length + 1);
}

int32_t zip(uint8_t *buffer, int32_t length, int32_t capacity) {
  LZW coder;
  return coder.lzw(buffer, length, capacity);
}

// ---- decompressor ----

UNLZW::~UNLZW() { remove_dic(); }

void UNLZW::init_dic() {
  DIC_INX = kFirstCode;
  ENCODE = kStartWidth;
}

void UNLZW::remove_dic() {
  std::free(DIC);
  DIC = nullptr;
}

int UNLZW::read_bits(int32_t *code) {
  if (BIT_POS + ENCODE > stream_bits) {
    return 0;
  }
  int32_t v = 0;
  for (int32_t b = 0; b < ENCODE; ++b) {
    if ((SRC[BIT_POS >> 3] >> (BIT_POS & 7)) & 1) {
      v |= 1 << b;
    }
    ++BIT_POS;
  }
  *code = v;
  return 1;
}

uint8_t UNLZW::find_first_code(const unlzw_binary_node *node) const {
  while (node->pre != nullptr) {
    node = node->pre;
  }
  return node->code;
}

int UNLZW::call_node(const unlzw_binary_node *node) {
  int64_t len = 0;
  for (const unlzw_binary_node *n = node; n != nullptr; n = n->pre) {
    ++len;
  }
  if (len > end - dp) {
    return 0;
  }
  int64_t at = dp + len;
  for (const unlzw_binary_node *n = node; n != nullptr; n = n->pre) {
    SRC[--at] = n->code;
  }
  dp += len;
  return 1;
}

int32_t UNLZW::unlzw(uint8_t *input, int32_t length, int32_t capacity) {
  if (input == nullptr || length < 0 || capacity < length) {
    return -1;
  }
  DIC = static_cast<unlzw_binary_node *>(SafeMalloc(sizeof(unlzw_binary_node) * kCodes));
  if (DIC == nullptr) {
    return -1;
  }
  for (int32_t i = 0; i < 256; ++i) {
    DIC[i].code = static_cast<uint8_t>(i);
    DIC[i].pre = nullptr;
  }
  SRC = input;
  stream_bits = int64_t{length} * 8;
  dp = length;
  end = capacity;
  BIT_POS = 0;
  init_dic();
  int32_t code = 0;
  for (;;) {
    // The first code of a segment must be a byte (or another clear, or the end).
    if (!read_bits(&code)) {
      return -1;
    }
    if (code == kEndCode) {
      return static_cast<int32_t>(dp - length);
    }
    if (code == kClearCode) {
      init_dic();
      continue;
    }
    if (code > 255) {
      return -1;
    }
    CUR_NODE = &DIC[code];
    for (;;) {
      if (!call_node(CUR_NODE) || !read_bits(&code)) {
        return -1;
      }
      if (code == kEndCode) {
        return static_cast<int32_t>(dp - length);
      }
      if (code == kClearCode) {
        init_dic();
        break;
      }
      uint8_t first;
      if (code < 256) {
        first = static_cast<uint8_t>(code);
      } else if (code < DIC_INX) {
        first = find_first_code(&DIC[code]);
      } else if (code == DIC_INX) {
        first = find_first_code(CUR_NODE);  // the string being defined by this very code
      } else {
        return -1;
      }
      if (DIC_INX >= kCodes) {
        return -1;
      }
      NEW_NODE = &DIC[DIC_INX];
      NEW_NODE->code = first;
      NEW_NODE->pre = CUR_NODE;
      ++DIC_INX;
      if (DIC_INX + 1 == (1 << ENCODE)) {
        ++ENCODE;
      }
      CUR_NODE = &DIC[code];
    }
  }
}

int32_t unzip(uint8_t *buffer, int32_t length, int32_t capacity) {
  UNLZW coder;
  return coder.unlzw(buffer, length, capacity);
}
