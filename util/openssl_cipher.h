#pragma once
// Cipher objects from OpenSSL 3. Blowfish, CAST5, DES and RC4 live in its legacy
// provider, so the ciphers are fetched from a library context of our own that loads the
// default and legacy providers; the rest of the process keeps OpenSSL's usual setup.
#include <openssl/evp.h>

namespace zq {

// The named cipher ("AES-256-CFB", "BF-ECB", "RC4", ...), or nullptr when the provider
// that has it cannot be loaded. Fetched once per name and kept for the process.
const EVP_CIPHER* FetchCipher(const char* name);

}  // namespace zq
