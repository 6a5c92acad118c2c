#pragma once
// CFB-128 decryption of AES without its serial chain: key-stream block i is E(C[i-1])
// (C[-1] the IV), and every ciphertext block of a chunk is at hand, so one bulk ECB call
// makes the key stream of the whole chunk. The line's encrypter is serial; the
// daemon's decrypter need not be.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "tessel/detail/evp_stream.h"

namespace zq::tessel::detail {

class cfbDecrypter final : public stream {
 public:
  // ecbName is the ECB form of a 16-byte block cipher ("AES-256-ECB"); nullptr when
  // OpenSSL refuses it, the key or an IV that is not one block.
  static std::unique_ptr<cfbDecrypter> make(const char* ecbName, std::span<const std::uint8_t> key,
                                            std::span<const std::uint8_t> iv);
  void XORKeyStream(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) override;

 private:
  static constexpr std::size_t blockSize = 16;
  explicit cfbDecrypter(std::unique_ptr<evpStream> ecb) : ecb_(std::move(ecb)) {}
  std::uint8_t shiftIn(std::uint8_t c);

  std::unique_ptr<evpStream> ecb_;  // encrypts whole blocks
  // num_ == 0: last_ is the previous ciphertext block. num_ > 0: ks_ is the current
  // block's key stream and last_[0, num_) its ciphertext so far.
  std::array<std::uint8_t, blockSize> last_{};
  std::array<std::uint8_t, blockSize> ks_{};
  std::size_t num_ = 0;
};

}  // namespace zq::tessel::detail
