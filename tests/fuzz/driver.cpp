// Stand-alone fuzz driver: feeds a target random inputs and mutations of earlier inputs for a
// bounded time, with a fixed seed so a failure repeats. Built in place of libFuzzer's main, so
// the same targets also run under `clang -fsanitize=fuzzer`.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
  double seconds = 10;
  unsigned seed = 12345;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0 && argv[i][10]) {
      seconds = std::atof(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--seed=", 7) == 0) {
      seed = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
    }
  }
  std::mt19937 rng(seed);
  std::vector<uint8_t> previous;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<uint8_t> input;
    if (!previous.empty() && rng() % 2) {
      input = previous;
      const unsigned edits = 1 + rng() % 8;
      for (unsigned e = 0; e < edits && !input.empty(); ++e) {
        const size_t at = rng() % input.size();
        switch (rng() % 4) {
          case 0: input[at] = static_cast<uint8_t>(rng()); break;
          case 1: input.insert(input.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
          case 2: input.erase(input.begin() + static_cast<long>(at)); break;
          default: input.insert(input.begin() + static_cast<long>(at), input.begin(), input.begin() + static_cast<long>(at)); break;
        }
      }
    } else {
      // Mostly printable bytes with line ends: the parsers under test read text protocols.
      static const char alphabet[] = "abcAZ09 :;<>@.=?\"\\/-_%+\r\n\t\x80\xb0\xff\x00";
      input.resize(rng() % 2048);
      for (auto &b : input) {
        b = rng() % 4 ? static_cast<uint8_t>(alphabet[rng() % (sizeof alphabet - 1)]) : static_cast<uint8_t>(rng());
      }
    }
    if (input.size() > 65536) {
      input.resize(65536);
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    previous.swap(input);
    ++runs;
  }
  std::printf("fuzz: %lu runs in %.0f s (seed %u)\n", runs, seconds, seed);
  return 0;
}
