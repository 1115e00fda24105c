#pragma once
// What the fuzz targets share: a check that stops the run with the input that broke it, and
// the layout of their inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

// An input: a byte placing a split in the bytes under test, a byte giving a size from 1 to
// 256 (a read, a buffer or a limit, as the target uses it), then the bytes under test.
struct FuzzInput {
  std::string_view bytes;
  std::size_t split = 0;  // from 0 to bytes.size()
  std::size_t size = 1;
};

inline std::optional<FuzzInput> ReadFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  return FuzzInput{bytes, data[0] * bytes.size() / 255, 1u + data[1]};
}
