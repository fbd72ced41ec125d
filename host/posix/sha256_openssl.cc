/*
 * Computes SHA-256 with libcrypto functions looked up at run time. Each object owns one digest
 * context: the constructor starts it, Update feeds it any number of times, and FinishHex ends it.
 * Without the library or a context, Update does nothing and FinishHex returns an empty string,
 * which is where callers learn of the failure.
 */
#include "host/sha256.h"

#include <dlfcn.h>
#include <openssl/evp.h>

namespace zel::host {
namespace {

// libcrypto is loaded on the first digest, not at start: most runs ask for
// none, and mapping the library costs more resident memory than the whole
// pass. The table is filled once and only read afterwards.
struct Crypto {
  // decltype takes the pointer types from the OpenSSL header without using the functions, so the
  // program needs no link to the library.
  decltype(&EVP_MD_CTX_new) ctxNew = nullptr;
  decltype(&EVP_MD_CTX_free) ctxFree = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  bool ok = false;
};

template <typename F>
bool Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

const Crypto& LoadCrypto() {
  // A local static is initialised once even with several threads. A failed load is kept too, and
  // not tried again.
  static const Crypto crypto = [] {
    Crypto c;
    void* library = ::dlopen(ZEL_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return c;
    // The chain stops at the first name not found, so ok means that all six pointers are set.
    c.ok = Bind(library, "EVP_MD_CTX_new", c.ctxNew) && Bind(library, "EVP_MD_CTX_free", c.ctxFree) &&
           Bind(library, "EVP_sha256", c.sha256) && Bind(library, "EVP_DigestInit_ex", c.init) &&
           Bind(library, "EVP_DigestUpdate", c.update) && Bind(library, "EVP_DigestFinal_ex", c.final);
    return c;
  }();
  return crypto;
}

}  // namespace

struct Sha256::State {
  const Crypto& crypto = LoadCrypto();
  EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(new State) {
  const Crypto& c = state_->crypto;
  if (!c.ok) return;
  state_->context = c.ctxNew();
  if (state_->context != nullptr) c.init(state_->context, c.sha256(), nullptr);
}

Sha256::~Sha256() {
  if (state_->context != nullptr) state_->crypto.ctxFree(state_->context);
}

void Sha256::Update(const void* data, std::size_t size) {
  if (state_->context != nullptr) state_->crypto.update(state_->context, data, size);
}

std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (state_->context == nullptr || state_->crypto.final(state_->context, digest, &length) != 1) {
    return std::string();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // SHA-256 gives 32 bytes, hence 64 digits, high half first: 0xa7 becomes "a7".
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace zel::host
