/*
 * Wraps libsodium for random hex identifiers, SHA-256 token digests, Argon2id password hashing and
 * a length-checked constant-time comparison. Hashing and verifying each hold a Slot for the whole
 * call, so at most two of them run in the process at once and the rest wait. initSecrets must have
 * succeeded before the others are used.
 */
#include "secrets.h"

#include <sodium.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace murvel::relay {
namespace {

// sodium_bin2hex writes a terminating NUL, hence the extra byte that pop_back removes: 20 bytes
// give a 41-byte buffer and a 40-character string.
std::string hex(const unsigned char* data, size_t size) {
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();
  return out;
}

// Argon2id takes its memory for each hash: only a few run at once, so that a burst of log-ins
// cannot take the machine's memory.
class HashSlots {
 public:
  void acquire() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return busy_ < kSlots; });
    ++busy_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    freed_.notify_one();
  }

 private:
  static constexpr int kSlots = 2;
  std::mutex mutex_;
  std::condition_variable freed_;
  int busy_ = 0;
};

HashSlots& slots() {
  static HashSlots instance;
  return instance;
}

// Acquires on construction and releases on destruction, so every return path of a hashing call
// frees its slot.
struct Slot {
  Slot() { slots().acquire(); }
  ~Slot() { slots().release(); }
};

}  // namespace

// sodium_init returns 1 when already initialised and -1 on failure, so both 0 and 1 count as
// ready.
bool initSecrets() { return sodium_init() >= 0; }

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  randombytes_buf(buf.data(), buf.size());
  return hex(buf.data(), buf.size());
}

std::string tokenDigest(std::string_view token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return hex(digest, sizeof digest);
}

PasswordCost PasswordCost::interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}
PasswordCost PasswordCost::minimal() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

Result<std::string> hashPassword(std::string_view password, PasswordCost cost) {
  char out[crypto_pwhash_STRBYTES];
  Slot slot;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.ops, cost.memory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return Error("hashing a password: out of memory");
  }
  return std::string(out);
}

bool verifyPassword(const std::string& hash, std::string_view password) {
  Slot slot;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Differing lengths return false at once; only equal lengths reach the constant-time compare.
bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace murvel::relay
