// Throughput of every method on 16 KiB chunks, the size a relay hands over at most.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "streamcipher/cipher.h"
#include "streamcipher/table.h"

namespace sc = zq::streamcipher;

namespace {

// The chunk size is 16 KiB.
constexpr std::size_t chunk = 16 * 1024;

// Builds a template with NewCipher and copies it the way a connection would. For block methods,
// initEncrypt overwrites the zeroed IV with random bytes, and initDecrypt then uses those same
// bytes. rc4 and table have IV length 0, and their copies are ready to use.
std::shared_ptr<sc::Cipher> connectionCipher(const std::string& method) {
  auto [tmpl, err] = sc::NewCipher(method, "bench-secret");
  if (err) return nullptr;
  auto c = tmpl->Copy();
  if (c->ivLen() > 0) {
    std::vector<std::uint8_t> iv(c->ivLen());
    // Any failure returns null, and the benchmark then skips itself.
    if (c->initEncrypt(iv) || c->initDecrypt(iv)) return nullptr;
  }
  return c;
}

void encrypt(benchmark::State& state, const std::string& method) {
  auto c = connectionCipher(method);
  if (!c) return state.SkipWithError("no cipher");
  std::vector<std::uint8_t> in(chunk, 0x5a), out(chunk);
  for (auto _ : state) {
    // The cipher keeps its state across iterations, so each pass continues the stream instead of
    // restarting it.
    c->encrypt(out, in);
    benchmark::DoNotOptimize(out.data());
  }
  // Reporting bytes processed lets the output show throughput per method.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(chunk));
}

// In place, as Conn::Read decrypts what the socket put in the caller's buffer.
void decrypt(benchmark::State& state, const std::string& method) {
  auto c = connectionCipher(method);
  if (!c) return state.SkipWithError("no cipher");
  std::vector<std::uint8_t> buf(chunk, 0x5a);
  for (auto _ : state) {
    c->decrypt(buf, buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(chunk));
}

// Into a second buffer.
void decryptCopy(benchmark::State& state, const std::string& method) {
  auto c = connectionCipher(method);
  if (!c) return state.SkipWithError("no cipher");
  std::vector<std::uint8_t> in(chunk, 0x5a), out(chunk);
  for (auto _ : state) {
    c->decrypt(out, in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(chunk));
}

// Times NewCipher for "table" as a whole, including key derivation and building the tables.
void tableTemplate(benchmark::State& state) {
  for (auto _ : state) {
    auto [c, err] = sc::NewCipher("table", "bench-secret");
    benchmark::DoNotOptimize(c.get());
  }
}

// Runs during static initialization, so every method is registered before BENCHMARK_MAIN starts.
// Only block methods get the separate-buffer decrypt benchmark.
const int registered = [] {
  for (const auto& [name, info] : sc::cipherMethod()) {
    benchmark::RegisterBenchmark(("encrypt/" + name).c_str(), encrypt, name);
    benchmark::RegisterBenchmark(("decrypt/" + name).c_str(), decrypt, name);
    if (info.kind == sc::cipherKind::block)
      benchmark::RegisterBenchmark(("decrypt_copy/" + name).c_str(), decryptCopy, name);
  }
  // Building the template is slow enough to report in milliseconds.
  benchmark::RegisterBenchmark("table_template", tableTemplate)->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
