#include "tessel/detail/cfb_decrypter.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zq::tessel::detail {

std::unique_ptr<cfbDecrypter> cfbDecrypter::make(const char* ecbName, std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> iv) {
  const EVP_CIPHER* ecb = FetchCipher(ecbName);
  if (ecb == nullptr || EVP_CIPHER_get_block_size(ecb) != int(blockSize) || iv.size() != blockSize) return nullptr;
  auto blocks = evpStream::make(ecbName, true, key, {});
  if (!blocks) return nullptr;
  std::unique_ptr<cfbDecrypter> d(new cfbDecrypter(std::move(blocks)));
  std::memcpy(d->last_.data(), iv.data(), blockSize);
  return d;
}

std::uint8_t cfbDecrypter::shiftIn(std::uint8_t c) {
  std::uint8_t plain = ks_[num_] ^ c;
  last_[num_] = c;
  num_ = (num_ + 1) % blockSize;
  return plain;
}

void cfbDecrypter::XORKeyStream(std::span<std::uint8_t> dstSpan, std::span<const std::uint8_t> srcSpan) {
  assert(dstSpan.size() >= srcSpan.size());
  std::uint8_t* dst = dstSpan.data();
  const std::uint8_t* src = srcSpan.data();
  std::size_t n = srcSpan.size();

  while (num_ != 0 && n > 0) {  // finish the block an earlier call left open
    *dst++ = shiftIn(*src++);
    --n;
  }

  // Whole blocks, a scratch-sized chunk at a time: the key stream goes to scratch first,
  // since in place the ciphertext is still needed after it is made.
  constexpr std::size_t scratchSize = 4096;
  std::array<std::uint8_t, scratchSize> ks;
  while (n >= blockSize) {
    std::size_t len = std::min(n / blockSize * blockSize, scratchSize);
    ecb_->XORKeyStream(std::span(ks.data(), blockSize), last_);
    if (len > blockSize)
      ecb_->XORKeyStream(std::span(ks.data() + blockSize, len - blockSize), std::span(src, len - blockSize));
    std::memcpy(last_.data(), src + len - blockSize, blockSize);
    for (std::size_t i = 0; i < len; ++i) dst[i] = src[i] ^ ks[i];
    dst += len;
    src += len;
    n -= len;
  }

  if (n > 0) {  // a partial last block: its key stream waits in ks_ for the next call
    ecb_->XORKeyStream(ks_, last_);
    while (n > 0) {
      *dst++ = shiftIn(*src++);
      --n;
    }
  }
}

}  // namespace zq::tessel::detail
