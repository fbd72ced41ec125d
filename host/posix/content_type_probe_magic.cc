#include "host/content_type_probe.h"

#include <dlfcn.h>
#include <magic.h>

#include <cctype>

namespace zel::host {
namespace {

// libmagic and its database are loaded on the first question, not at start:
// a pass that judges nothing by content never maps them. The table is filled
// once and only read afterwards.
struct Magic {
  decltype(&magic_open) open = nullptr;
  decltype(&magic_close) close = nullptr;
  decltype(&magic_load) load = nullptr;
  decltype(&magic_file) file = nullptr;
  decltype(&magic_setparam) setParam = nullptr;
  bool ok = false;
};

template <typename F>
bool Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

const Magic& LoadMagic() {
  static const Magic magic = [] {
    Magic m;
    void* library = ::dlopen(ZEL_MAGIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return m;
    m.ok = Bind(library, "magic_open", m.open) && Bind(library, "magic_close", m.close) &&
           Bind(library, "magic_load", m.load) && Bind(library, "magic_file", m.file) &&
           Bind(library, "magic_setparam", m.setParam);
    return m;
  }();
  return magic;
}

}  // namespace

struct ContentTypeProbe::State {
  const Magic* magic = nullptr;
  magic_t cookie = nullptr;
  bool tried = false;
};

ContentTypeProbe::ContentTypeProbe() : state_(new State) {}

ContentTypeProbe::~ContentTypeProbe() {
  if (state_->cookie != nullptr) state_->magic->close(state_->cookie);
}

std::string ContentTypeProbe::TypeOf(const std::string& path) {
  State& s = *state_;
  if (!s.tried) {
    s.tried = true;
    s.magic = &LoadMagic();
    if (!s.magic->ok) return std::string();
    // The outer type only: a compressed file is not looked into here (the
    // archive reader does that), and links are not followed.
    s.cookie = s.magic->open(MAGIC_MIME_TYPE | MAGIC_ERROR);
    if (s.cookie == nullptr) return std::string();
    if (s.magic->load(s.cookie, nullptr) != 0) {
      s.magic->close(s.cookie);
      s.cookie = nullptr;
      return std::string();
    }
    // Bounds on the work one hostile file can cause the matcher.
    std::size_t bytes = 1 << 20;
    s.magic->setParam(s.cookie, MAGIC_PARAM_BYTES_MAX, &bytes);
  }
  if (s.cookie == nullptr) return std::string();
  const char* type = s.magic->file(s.cookie, path.c_str());
  if (type == nullptr) return std::string();
  std::string text(type);
  std::string::size_type semicolon = text.find(';');
  if (semicolon != std::string::npos) text.resize(semicolon);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace zel::host
