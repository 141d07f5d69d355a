#include "FileNames.h"

#include <cctype>
#include <filesystem>

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool IsGdalVirtualPath(const std::string& path) { return path.rfind("/vsi", 0) == 0; }

std::string ResolveStudyPath(const std::string& folder, const std::string& file) {
  namespace fs = std::filesystem;
  if (!IsGdalVirtualPath(file)) {
    const fs::path given(file);
    if (given.is_absolute()) return given.lexically_normal().string();
    return (fs::path(folder) / given).lexically_normal().string();
  }
  for (std::string_view prefix : kGdalArchivePrefixes) {
    if (file.rfind(prefix, 0) != 0) continue;
    const std::string rest = file.substr(prefix.size());
    if (IsGdalVirtualPath(rest)) return std::string(prefix) + ResolveStudyPath(folder, rest);
    if (!rest.empty() && rest.front() == '{') {
      const std::size_t close = rest.find('}');
      if (close == std::string::npos) return file;
      return std::string(prefix) + "{" + ResolveStudyPath(folder, rest.substr(1, close - 1)) +
             rest.substr(close);
    }
    if (rest.empty() || rest.front() == '/') return file;
    return std::string(prefix) + ResolveStudyPath(folder, rest);
  }
  return file;
}
