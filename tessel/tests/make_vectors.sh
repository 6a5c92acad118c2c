#!/usr/bin/env bash
# Prints the tunnel's key and stream vectors from the openssl tool alone, for
# cipher_vectors_test.cpp. The key: per 16-byte block, the first 15 bytes of
# MD5(secret repeated i+1 times) and a zero byte. The aes-256-cfb IV: the key's first
# 16 bytes. RC4 needs OpenSSL's legacy provider.
set -euo pipefail
secret=${1:-0123456789abcdef0123456789abcdef}
plain=${2:-'CONNECT loop.test:443 HTTP/1.1\r\nHost: loop.test:443\r\n\r\n'}

md5of() { openssl dgst -md5 -r | cut -c1-30; }
d1=$(printf '%s' "$secret" | md5of)
d2=$(printf '%s%s' "$secret" "$secret" | md5of)
rc4key=${d1}00
aeskey=${d1}00${d2}00
iv=${aeskey:0:32}
hex() { od -An -tx1 -v | tr -d ' \n'; }

echo "rc4 key     $rc4key"
echo "aes key     $aeskey"
echo "aes iv      $iv"
echo "rc4 cipher  $(printf "$plain" | openssl enc -rc4 -provider legacy -provider default -K "$rc4key" | hex)"
echo "aes cipher  $(printf "$plain" | openssl enc -aes-256-cfb -K "$aeskey" -iv "$iv" | hex)"
