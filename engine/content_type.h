// The parsed Content-Type of a message or body part: type, subtype and an
// ordered list of parameters, with the parser that builds it from an unfolded
// "Content-Type:" header line and the formatter that writes it back as one
// line. Types, subtypes and parameter names compare without regard to the
// case of ASCII letters; they are stored as written.
#ifndef ZEL_ENGINE_CONTENT_TYPE_H_
#define ZEL_ENGINE_CONTENT_TYPE_H_

#include <optional>
#include <string>
#include <vector>

#include "engine/ascii.h"

namespace zel {

struct ContentTypeParam {
  std::string name;
  std::string value;
};

struct ContentType {
  std::string type;
  std::string subtype;
  std::vector<ContentTypeParam> params;  // in parse or insertion order; duplicates allowed
};

// A record with copies of both and no parameters; none when either is null.
[[nodiscard]] std::optional<ContentType> CreateContentType(const char* type, const char* subtype);

// None when the line does not begin with "Content-Type:" or has no usable type and subtype.
[[nodiscard]] std::optional<ContentType> ParseContentType(const char* line);

// For a "Content-Type:" line that ParseContentType refuses: what a reader
// takes such a part for, application/octet-stream, with whatever parameters
// can be read after the line's first ";". None when the line does not begin
// with "Content-Type:".
[[nodiscard]] std::optional<ContentType> ParseContentTypeAsData(const char* line);

// The parameters of another header line of the same form ("Name: value;
// p=v; ..."; Content-Disposition), read as ParseContentType reads its own,
// into `params`. Returns the line written again from them when reading
// joined RFC 2231 forms or dropped a later parameter of a name, so that
// readers of the output find what the engine read; none when the line can
// stay as it is.
std::optional<std::string> NormalizeParamLine(const std::string& line,
                                              std::vector<ContentTypeParam>& params);

// "Content-Type: type/subtype; name=value..." without line end; values quoted where needed.
// None when the type or the subtype is empty.
[[nodiscard]] std::optional<std::string> FormatContentType(const ContentType& record);

// The value of the first parameter of that name, borrowed from the record, or null.
const char* GetParam(const ContentType& record, const char* name);
// The value of the first parameter of that name in a list, or null.
const char* FindParam(const std::vector<ContentTypeParam>& params, const char* name);
[[nodiscard]] bool AddParam(ContentType& record, const char* name, const char* value);
[[nodiscard]] bool PrependParam(ContentType& record, const char* name, const char* value);
// Removes the first parameter of that name; false when none matches.
bool RemoveParam(ContentType& record, const char* name);

}  // namespace zel

#endif  // ZEL_ENGINE_CONTENT_TYPE_H_
