#include "streamcipher/detail/cfb.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "streamcipher/detail/openssl.h"
#include "streamcipher/detail/xor.h"

namespace zq::streamcipher::detail {

namespace {

constexpr std::size_t maxBlock = 16;

// Encryption is serial (each block's key stream needs the ciphertext before it), so
// OpenSSL's own CFB mode does it, keeping the position inside a block across calls.
class cfbEncrypter final : public Stream {
 public:
  explicit cfbEncrypter(cipherCtx ctx) : ctx_(std::move(ctx)) {}
  void XORKeyStream(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) override {
    assert(dst.size() >= src.size());
    cipherUpdate(ctx_.get(), dst.data(), src.data(), src.size());
  }

 private:
  cipherCtx ctx_;
};

// Key-stream block i is E(C[i-1]), with C[-1] the IV, so all blocks of a chunk whose
// ciphertext is at hand are computed in one ECB call and then XORed in one pass.
class cfbDecrypter final : public Stream {
 public:
  cfbDecrypter(cipherCtx ecb, std::size_t blockSize, std::span<const std::uint8_t> iv)
      : ecb_(std::move(ecb)), bs_(blockSize) {
    std::memcpy(reg_.data(), iv.data(), bs_);
  }

  void XORKeyStream(std::span<std::uint8_t> dstSpan, std::span<const std::uint8_t> srcSpan) override {
    assert(dstSpan.size() >= srcSpan.size());
    std::uint8_t* dst = dstSpan.data();
    const std::uint8_t* src = srcSpan.data();
    std::size_t n = srcSpan.size();

    // Finish a block that an earlier call left open.
    while (num_ != 0 && n > 0) {
      n--;
      *dst++ = shiftIn(*src++);
    }

    std::size_t blocks = n / bs_;
    if (blocks > 0) {
      std::size_t len = blocks * bs_;
      if (dst == src)
        inPlace(dst, blocks);
      else
        disjoint(dst, src, blocks);
      dst += len;
      src += len;
      n -= len;
    }

    if (n > 0) {
      // A partial last block: its key stream waits in reg_ for the next call.
      encryptBlocks(reg_.data(), reg_.data(), 1);
      while (n > 0) {
        n--;
        *dst++ = shiftIn(*src++);
      }
    }
  }

 private:
  // When num_ > 0, reg_ holds the current block's ciphertext in [0, num_) and its key
  // stream in [num_, bs_); when num_ == 0 it holds the previous ciphertext block.
  std::uint8_t shiftIn(std::uint8_t c) {
    std::uint8_t plain = reg_[num_] ^ c;
    reg_[num_] = c;
    num_ = (num_ + 1) % bs_;
    return plain;
  }

  void encryptBlocks(std::uint8_t* out, const std::uint8_t* in, std::size_t blocks) {
    cipherUpdate(ecb_.get(), out, in, blocks * bs_);
  }

  // The key stream goes straight into dst, then src is XORed over it.
  void disjoint(std::uint8_t* dst, const std::uint8_t* src, std::size_t blocks) {
    std::size_t len = blocks * bs_;
    encryptBlocks(dst, reg_.data(), 1);
    if (blocks > 1) encryptBlocks(dst + bs_, src, blocks - 1);
    std::memcpy(reg_.data(), src + len - bs_, bs_);
    xorBytes(dst, dst, src, len);
  }

  // dst == src: the ciphertext is needed after the key stream is made, so the key stream
  // goes to a small scratch buffer, a chunk at a time.
  void inPlace(std::uint8_t* buf, std::size_t blocks) {
    constexpr std::size_t scratchSize = 4096;
    std::array<std::uint8_t, scratchSize> ks;
    std::size_t perChunk = scratchSize / bs_;
    while (blocks > 0) {
      std::size_t k = std::min(blocks, perChunk);
      std::size_t len = k * bs_;
      encryptBlocks(ks.data(), reg_.data(), 1);
      if (k > 1) encryptBlocks(ks.data() + bs_, buf, k - 1);
      std::memcpy(reg_.data(), buf + len - bs_, bs_);
      xorBytes(buf, buf, ks.data(), len);
      buf += len;
      blocks -= k;
    }
  }

  cipherCtx ecb_;
  std::size_t bs_;
  std::array<std::uint8_t, maxBlock> reg_{};
  std::size_t num_ = 0;
};

}  // namespace

std::unique_ptr<Stream> newCfbEncrypter(const EVP_CIPHER* cfb, std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> iv) {
  cipherCtx ctx = newEncryptCtx(cfb, key, iv);
  if (!ctx) return nullptr;
  return std::make_unique<cfbEncrypter>(std::move(ctx));
}

std::unique_ptr<Stream> newCfbDecrypter(const EVP_CIPHER* ecb, std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> iv) {
  if (ecb == nullptr) return nullptr;
  std::size_t bs = size_t(EVP_CIPHER_get_block_size(ecb));
  if (bs == 0 || bs > maxBlock || iv.size() != bs) return nullptr;
  cipherCtx ctx = newEncryptCtx(ecb, key, {});
  if (!ctx) return nullptr;
  return std::make_unique<cfbDecrypter>(std::move(ctx), bs, iv);
}

}  // namespace zq::streamcipher::detail
