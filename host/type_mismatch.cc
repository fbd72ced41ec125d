/*
 * Compares an item's true type with the type its headers declare and with what the extension of
 * its name promises. TypeMismatches drives the check: DeclaredType takes the type out of the
 * header text, Kind folds the many names of one format into one, and NameDisagrees looks the
 * extension up. Kinds are compared as plain strings, so a kind must be spelt the same in the alias
 * table and the extension table. A generic true type ends the check at once with no mismatch.
 */
#include "host/type_mismatch.h"

#include <cctype>
#include <cstring>

namespace zel::host {

namespace {

std::string Lower(std::string text) {
  // The cast matters because tolower is undefined for most negative values, which a plain char
  // above 0x7F can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
  // A text shorter than the prefix simply compares unequal, and position 0 is valid even in an
  // empty string.
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// One name for each kind of content that has several.
std::string Kind(const std::string& type) {
  // Matching here and below is exact and case-sensitive. DeclaredType lower-cases its answer, but
  // the true type is used as given, so it must arrive in lower case.
  if (IsExecutableType(type)) return "executable";
  if (StartsWith(type, "text/") || StartsWith(type, "message/")) return "text";
  static const char* const kAliases[][2] = {
      {"image/jpg", "image/jpeg"},
      {"image/pjpeg", "image/jpeg"},
      {"image/x-ms-bmp", "image/bmp"},
      {"image/x-bmp", "image/bmp"},
      {"application/x-zip-compressed", "application/zip"},
      {"application/x-zip", "application/zip"},
      {"application/java-archive", "application/zip"},
      {"application/x-pdf", "application/pdf"},
      {"application/x-gzip", "application/gzip"},
      {"application/vnd.rar", "application/x-rar"},
      {"application/x-rar-compressed", "application/x-rar"},
      {"application/ms-tnef", "application/vnd.ms-tnef"},
      {"application/x-tar", "application/x-tar"},
      // The old Office formats are all one compound file.
      {"application/msword", "ole"},
      {"application/vnd.ms-excel", "ole"},
      {"application/vnd.ms-powerpoint", "ole"},
      {"application/vnd.ms-outlook", "ole"},
      {"application/x-ole-storage", "ole"},
      {"application/cdfv2", "ole"},
  };
  // The lookup is not repeated on its result, so the second column must hold the final name and
  // not another alias.
  for (const auto& alias : kAliases) {
    if (type == alias[0]) return alias[1];
  }
  // The new ones are zip files, which older databases call so.
  if (StartsWith(type, "application/vnd.openxmlformats-officedocument.")) return "application/zip";
  // A type without an alias is its own kind and agrees only with the same spelling.
  return type;
}

// Types that say nothing about the content, so that a disagreement with them would mean nothing.
bool Generic(const std::string& type) {
  return type.empty() || type == "application/octet-stream" || type == "inode/x-empty" ||
         type == "application/x-empty" || type == "application/unknown";
}

// The kind an extension promises; "" for one that promises nothing known.
std::string KindOfExtension(const std::string& extension) {
  static const char* const kExtensions[][2] = {
      {"exe", "executable"}, {"dll", "executable"}, {"scr", "executable"},
      {"com", "executable"}, {"sys", "executable"}, {"cpl", "executable"},
      {"ocx", "executable"}, {"pif", "executable"}, {"pdf", "application/pdf"},
      {"zip", "application/zip"}, {"7z", "application/x-7z-compressed"},
      {"rar", "application/x-rar"}, {"gz", "application/gzip"}, {"tgz", "application/gzip"},
      {"tar", "application/x-tar"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"png", "image/png"}, {"gif", "image/gif"}, {"bmp", "image/bmp"},
      {"txt", "text"}, {"csv", "text"}, {"htm", "text"}, {"html", "text"}, {"eml", "text"},
      {"doc", "ole"}, {"xls", "ole"}, {"ppt", "ole"}, {"msg", "ole"},
      {"docx", "application/zip"}, {"xlsx", "application/zip"}, {"pptx", "application/zip"},
  };
  for (const auto& entry : kExtensions) {
    // Expects the extension in lower case and without its dot.
    if (extension == entry[0]) return entry[1];
  }
  return std::string();
}

bool NameDisagrees(const std::string& trueKind, const std::string& trueType,
                   const std::string& name) {
  std::string::size_type slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // The last dot counts: "invoice.pdf.exe" gives "exe". A name without a dot gives an empty
  // extension, which promises nothing.
  std::string::size_type dot = base.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : Lower(base.substr(dot + 1));
  std::string promised = KindOfExtension(extension);
  // For a true type of application/zip, "a.docx" agrees, while "a.doc" promises "ole" and
  // disagrees.
  if (!promised.empty()) return promised != trueKind;
  // A program under a name that does not say so is the case that matters.
  return IsExecutableType(trueType);
}

}  // namespace

// Both Kind and NameDisagrees rest on this list: a program type missing from it is compared under
// its own name, and is not reported under a name with an unknown extension.
bool IsExecutableType(const std::string& type) {
  static const char* const kExecutables[] = {
      "application/x-dosexec", "application/vnd.microsoft.portable-executable",
      "application/x-msdownload", "application/x-msdos-program", "application/x-ms-dos-executable",
      "application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
      "application/x-mach-binary", "application/x-elf",
  };
  for (const char* executable : kExecutables) {
    if (type == executable) return true;
  }
  return false;
}

std::string DeclaredType(const char* headers) {
  if (headers == nullptr) return std::string();
  static const char kField[] = "content-type:";
  // Without the terminating NUL this is 13 characters, colon included, so a blank before the colon
  // does not match.
  const std::size_t fieldLength = sizeof kField - 1;
  for (const char* line = headers; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
    if (length >= fieldLength && Lower(std::string(line, fieldLength)) == kField) {
      std::string value;
      for (std::size_t i = fieldLength; i < length; ++i) {
        char c = line[i];
        // Parameters are left out: "Image/JPG; name=a.jpg" ends up as "image/jpg".
        if (c == ';' || c == '\r') break;
        if (c != ' ' && c != '\t') value += c;
      }
      // A value folded onto the next line.
      if (value.empty() && end != nullptr && (end[1] == ' ' || end[1] == '\t')) {
        // Reads a single continuation line, and only when the field's own line gave no value.
        for (const char* p = end + 1; *p != '\0' && *p != ';' && *p != '\r' && *p != '\n'; ++p) {
          if (*p != ' ' && *p != '\t') value += *p;
        }
      }
      // The first Content-Type line decides, even when its value is empty.
      return Lower(value);
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return std::string();
}

std::vector<std::string> TypeMismatches(const std::string& trueType, const char* headers,
                                        const std::string& name) {
  std::vector<std::string> mismatches;
  if (Generic(trueType)) return mismatches;
  const std::string trueKind = Kind(trueType);
  const std::string declared = DeclaredType(headers);
  // An absent or generic declaration claims nothing, so it is not reported.
  if (!Generic(declared) && Kind(declared) != trueKind) mismatches.push_back("declared");
  // Runs whatever the check before it found, so one item can get both marks: application/x-dosexec
  // declared as application/pdf and named "a.pdf" gives "declared" and "name", in that order.
  if (NameDisagrees(trueKind, trueType, name)) mismatches.push_back("name");
  return mismatches;
}

}  // namespace zel::host
