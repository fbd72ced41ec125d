#include "host/content_type_probe.h"

#include <dlfcn.h>
#include <magic.h>

#include <cctype>
#include <mutex>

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

// The loaded database: one for the process, so that a daemon judging many
// messages at once holds it once (each load is megabytes and milliseconds).
// A cookie answers one question at a time, hence the lock; a question reads at
// most the byte bound below, so it is held briefly.
struct SharedCookie {
  std::mutex lock;
  magic_t cookie = nullptr;
  bool tried = false;
};

SharedCookie& Shared() {
  static SharedCookie shared;
  return shared;
}

// Opens and loads the database on the first question; null when there is none.
magic_t LoadedCookie(SharedCookie& shared) {
  if (shared.tried) return shared.cookie;
  shared.tried = true;
  const Magic& magic = LoadMagic();
  if (!magic.ok) return nullptr;
  // The outer type only: a compressed file is not looked into here (the
  // archive reader does that). Links are followed: an item without a name is
  // offered as /proc/self/fd/N, a link to it.
  magic_t cookie = magic.open(MAGIC_MIME_TYPE | MAGIC_ERROR | MAGIC_SYMLINK);
  if (cookie == nullptr) return nullptr;
  if (magic.load(cookie, nullptr) != 0) {
    magic.close(cookie);
    return nullptr;
  }
  // Bounds on the work one hostile file can cause the matcher.
  std::size_t bytes = 1 << 20;
  magic.setParam(cookie, MAGIC_PARAM_BYTES_MAX, &bytes);
  shared.cookie = cookie;
  return cookie;
}

}  // namespace

struct ContentTypeProbe::State {};

ContentTypeProbe::ContentTypeProbe() : state_(new State) {}

ContentTypeProbe::~ContentTypeProbe() = default;

std::string ContentTypeProbe::TypeOf(const std::string& path) {
  SharedCookie& shared = Shared();
  std::string text;
  {
    std::lock_guard<std::mutex> held(shared.lock);
    magic_t cookie = LoadedCookie(shared);
    if (cookie == nullptr) return std::string();
    const char* type = LoadMagic().file(cookie, path.c_str());
    if (type == nullptr) return std::string();
    text = type;
  }
  std::string::size_type semicolon = text.find(';');
  if (semicolon != std::string::npos) text.resize(semicolon);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace zel::host
