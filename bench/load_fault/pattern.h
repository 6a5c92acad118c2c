#pragma once
// The byte stream a relay sends: its 8-byte seed, then xorshift output from that seed.
// The echo end reads the seed from the stream itself, so both ends check every byte
// without sharing any state.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zq::loadfault {

class Pattern {
 public:
  static constexpr std::size_t kSeedBytes = 8;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  explicit Pattern(std::uint64_t seed);

  // The next bytes of the stream.
  void fill(std::span<std::uint8_t> out);
  // Compares `in` with the next bytes of the stream: the offset in `in` of the first
  // difference, or npos.
  std::size_t check(std::span<const std::uint8_t> in);
  std::size_t position() const { return position_; }

 private:
  std::uint8_t next();

  std::uint64_t seed_;
  std::uint64_t state_;
  std::uint64_t word_ = 0;
  std::size_t position_ = 0;
};

// FNV-1a, 64 bits, fed in pieces.
class StreamHash {
 public:
  void add(std::span<const std::uint8_t> bytes);
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ull;
};

// The seed held by the first kSeedBytes of a stream (little-endian).
std::uint64_t SeedOf(std::span<const std::uint8_t, Pattern::kSeedBytes> head);

}  // namespace zq::loadfault
