#pragma once

// File names as the study's files and maps are told apart: by their extension,
// and GDAL's virtual paths ("/vsizip/dados.zip/solo.tif") from files on disk.

#include <array>
#include <string>
#include <string_view>

// The extension of `path` in lower case, with its dot: ".tif"; empty without one.
std::string LowerExtension(const std::string& path);

// GDAL's virtual file systems that read a file out of an archive on disk.
inline constexpr std::array<std::string_view, 5> kGdalArchivePrefixes = {
    "/vsizip/", "/vsitar/", "/vsigzip/", "/vsi7z/", "/vsirar/"};

// Whether `path` is a GDAL virtual path ("/vsizip/...", "/vsicurl/...").
bool IsGdalVirtualPath(const std::string& path);

// `file` as written in a study file, resolved against the folder `folder` of the
// study: a relative path joins it; a GDAL virtual path keeps its form ("//" in
// "/vsicurl/http://..." stays), and a relative archive file in it joins the folder
// ("/vsizip/dados.zip/solo.tif").
std::string ResolveStudyPath(const std::string& folder, const std::string& file);
