// SHA-256 digests of extracted items for the trace. One implementation per
// system behind this interface.
#ifndef ZEL_HOST_SHA256_H_
#define ZEL_HOST_SHA256_H_

#include <cstddef>
#include <memory>
#include <string>

namespace zel::host {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of everything given so far, as 64 lower-case hex digits. Ends
  // the digest; Update must not follow.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zel::host

#endif  // ZEL_HOST_SHA256_H_
