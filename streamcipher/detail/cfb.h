#pragma once
// CFB with the feedback segment equal to the cipher's block (CFB-128 for AES, CFB-64 for
// Blowfish, CAST5 and DES). Both directions run on across calls byte by byte.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>

#include "streamcipher/detail/stream.h"

namespace zq::streamcipher::detail {

// cfb is the cipher's CFB form; nullptr when OpenSSL refuses key or IV.
std::unique_ptr<Stream> newCfbEncrypter(const EVP_CIPHER* cfb, std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> iv);

// ecb is the cipher's ECB form. Decryption is not serial: the key stream of a whole chunk
// comes from one bulk ECB call over the ciphertext blocks already known.
std::unique_ptr<Stream> newCfbDecrypter(const EVP_CIPHER* ecb, std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> iv);

}  // namespace zq::streamcipher::detail
