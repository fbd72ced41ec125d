// Whether what an item says it is (its declared Content-Type, the extension
// of its name) agrees with its type by content. Types are compared by kind,
// not by spelling: "image/jpg" and "image/jpeg" agree, any two text types
// agree, and so do the several names of a Windows executable. A generic or
// unknown type on either side never disagrees.
#ifndef ZEL_HOST_TYPE_MISMATCH_H_
#define ZEL_HOST_TYPE_MISMATCH_H_

#include <string>
#include <vector>

namespace zel::host {

// What disagrees with `trueType`: "declared" (the Content-Type field in
// `headers`, a header block or the one line, which may be null), "name" (the
// extension of `name`), in that order; empty when nothing does.
std::vector<std::string> TypeMismatches(const std::string& trueType, const char* headers,
                                        const std::string& name);

// The declared type in a header block (or a single Content-Type line): the
// first Content-Type field's type, lower case, without parameters; "" when
// there is none.
std::string DeclaredType(const char* headers);

// Whether `type` names an executable program (PE, ELF, Mach-O).
bool IsExecutableType(const std::string& type);

}  // namespace zel::host

#endif  // ZEL_HOST_TYPE_MISMATCH_H_
