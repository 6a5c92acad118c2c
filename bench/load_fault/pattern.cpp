/*
 * Generates the relay byte stream: first the seed's eight bytes, low byte first, then xorshift
 * words emitted low byte first, with a new word every eight bytes. check walks the same stream to
 * compare. StreamHash folds bytes into a running FNV-1a value.
 */
#include "bench/load_fault/pattern.h"

namespace zq::loadfault {

// ORing in 1 keeps the xorshift state nonzero, including for seed 0.
Pattern::Pattern(std::uint64_t seed) : seed_(seed), state_(seed * 0x9e3779b97f4a7c15ull | 1) {}

std::uint8_t Pattern::next() {
  const std::size_t at = position_++;
  if (at < kSeedBytes) return std::uint8_t(seed_ >> (8 * at));
  const std::size_t inWord = (at - kSeedBytes) % 8;
  // Offset 8 refills word_, offsets 9 to 15 take its next bytes, and offset 16 refills again.
  if (inWord == 0) {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    word_ = state_ * 0x2545f4914f6cdd1dull;
  }
  return std::uint8_t(word_ >> (8 * inWord));
}

void Pattern::fill(std::span<std::uint8_t> out) {
  for (auto& b : out) b = next();
}

std::size_t Pattern::check(std::span<const std::uint8_t> in) {
  std::size_t bad = npos;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Keep the stream in step even past a difference, so later reads stay comparable.
    if (next() != in[i] && bad == npos) bad = i;
  }
  return bad;
}

void StreamHash::add(std::span<const std::uint8_t> bytes) {
  for (auto b : bytes) {
    h_ ^= b;
    h_ *= 0x100000001b3ull;
  }
}

std::uint64_t SeedOf(std::span<const std::uint8_t, Pattern::kSeedBytes> head) {
  std::uint64_t seed = 0;
  for (std::size_t i = 0; i < Pattern::kSeedBytes; ++i) seed |= std::uint64_t(head[i]) << (8 * i);
  return seed;
}

}  // namespace zq::loadfault
