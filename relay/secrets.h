// Random identifiers, token digests and password hashes, all from libsodium.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace murvel::relay {

// Makes libsodium ready; false when it cannot be (no random source).
bool initSecrets();

// `bytes` random bytes as lower-case hexadecimal.
std::string randomHex(size_t bytes);

// The SHA-256 digest of a token in hexadecimal: tokens are stored only as this.
std::string tokenDigest(std::string_view token);

// Argon2id costs; the defaults are libsodium's interactive ones.
struct PasswordCost {
  unsigned long long ops;
  size_t memory;
  static PasswordCost interactive();
  static PasswordCost minimal();  // for tests only
};

Result<std::string> hashPassword(std::string_view password, PasswordCost cost);
bool verifyPassword(const std::string& hash, std::string_view password);

// Compares without an early exit, for secrets.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace murvel::relay
