// Windows has no magic database: no type by content.
#include "host/content_type_probe.h"

namespace zel::host {

struct ContentTypeProbe::State {};

ContentTypeProbe::ContentTypeProbe() : state_(new State) {}
ContentTypeProbe::~ContentTypeProbe() = default;

std::string ContentTypeProbe::TypeOf(const std::string&) { return std::string(); }

}  // namespace zel::host
