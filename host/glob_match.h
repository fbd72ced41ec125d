// Shell-style wildcard matching of display names for --drop: "*" matches any
// run of bytes ("/" included), "?" one byte, "[...]" one byte of a set
// ("[!...]" or "[^...]" one byte outside it, "a-z" a range, "]" first is
// literal). There is no escape character, and a "[" without its "]" is an
// ordinary byte. ASCII letters match either case; other bytes match
// themselves.
#ifndef ZEL_HOST_GLOB_MATCH_H_
#define ZEL_HOST_GLOB_MATCH_H_

#include <string_view>

namespace zel::host {

bool GlobMatch(std::string_view pattern, std::string_view name);

}  // namespace zel::host

#endif  // ZEL_HOST_GLOB_MATCH_H_
