// The type of an item by its bytes, as a MIME type ("application/x-dosexec"),
// whatever its name or its declared Content-Type say. One implementation per
// system: on POSIX the system's magic database through libmagic, opened on the
// first question and held once for the process; where there is none, every
// answer is "" (unknown). Probes may be used from several threads at once.
#ifndef ZEL_HOST_CONTENT_TYPE_PROBE_H_
#define ZEL_HOST_CONTENT_TYPE_PROBE_H_

#include <memory>
#include <string>

namespace zel::host {

class ContentTypeProbe {
 public:
  ContentTypeProbe();
  ~ContentTypeProbe();
  ContentTypeProbe(const ContentTypeProbe&) = delete;
  ContentTypeProbe& operator=(const ContentTypeProbe&) = delete;

  // The type of the file at `path`, lower case, without parameters; "" when
  // it cannot be told (no database, an unreadable file).
  std::string TypeOf(const std::string& path);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zel::host

#endif  // ZEL_HOST_CONTENT_TYPE_PROBE_H_
