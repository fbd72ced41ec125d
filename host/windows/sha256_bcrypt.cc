// SHA-256 from the system's cryptography provider (CNG).
#include "host/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

namespace zel::host {

// A null `hash` marks a digest that cannot be had, whether setup or a later update failed; Update
// and FinishHex test it before doing anything.
struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(new State) {
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM,
                                                    nullptr, 0))) {
    state_->algorithm = nullptr;
    return;
  }
  // No object buffer: the provider allocates the hash state itself.
  if (!BCRYPT_SUCCESS(
          ::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    state_->hash = nullptr;
  }
}

Sha256::~Sha256() {
  // The hash goes before the provider it was created from.
  if (state_->hash != nullptr) ::BCryptDestroyHash(state_->hash);
  if (state_->algorithm != nullptr) ::BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::Update(const void* data, std::size_t size) {
  if (state_->hash == nullptr) return;
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    // BCryptHashData takes a 32-bit length while size_t may be 64 bits wide, so data goes in
    // pieces of at most 1 GiB: 2.5 GiB is hashed as 1, 1 and 0.5.
    ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash, bytes, chunk, 0))) {
      ::BCryptDestroyHash(state_->hash);
      state_->hash = nullptr;  // FinishHex then reports no digest
      return;
    }
    bytes += chunk;
    size -= chunk;
  }
}

// Returns 64 hex digits, or an empty string on failure. Call it once, after the last Update: the
// hash was not created as reusable, so finishing it ends its use.
std::string Sha256::FinishHex() {
  UCHAR digest[32];
  if (state_->hash == nullptr ||
      !BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) {
    return std::string();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (UCHAR byte : digest) {
    // High half first, so the byte 0xA7 becomes "a7".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

}  // namespace zel::host
