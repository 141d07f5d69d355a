#include "TestSupport.h"

#include <linux/capability.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "BmpFormat.h"

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavtest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Folders a test made read-only must be writable again to be removed.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

ScopedCurrentDirectory::ScopedCurrentDirectory(const std::string& dir)
    : saved_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(saved_, ignored);
}

namespace {

bool WriteProcFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

bool EnterOwnMounts(std::string& why) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      why = std::string("no mount namespace: ") + std::strerror(errno);
      return false;
    }
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      why = std::string("no user namespace: ") + std::strerror(errno);
      return false;
    }
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      why = "the user namespace takes no map of the user";
      return false;
    }
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("the mounts cannot be made private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool MountSmallDisk(const std::string& folder, std::size_t bytes, bool readOnly) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  return ::mount("tmpfs", folder.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
}

bool DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes MakeBmp(const BmpLayout& layout,
              const std::function<Colour(std::int32_t, std::int32_t)>& colourAt) {
  const std::size_t stride =
      static_cast<std::size_t>(StrideFor24Bit(static_cast<std::uint64_t>(layout.width)));
  const std::size_t headers = bmp::kFileHeaderSize + layout.infoHeaderSize;
  const std::size_t imageSize = stride * static_cast<std::size_t>(layout.height);
  Bytes file(headers + imageSize, 0);
  file[0] = 'B';
  file[1] = 'M';
  bmp::WriteU32(&file[bmp::kOffFileSize], static_cast<std::uint32_t>(file.size()));
  bmp::WriteU32(&file[bmp::kOffPixelOffset], static_cast<std::uint32_t>(headers));
  std::uint8_t* info = &file[bmp::kFileHeaderSize];
  bmp::WriteU32(info + bmp::kOffHeaderSize, layout.infoHeaderSize);
  bmp::WriteI32(info + bmp::kOffWidth, layout.width);
  bmp::WriteI32(info + bmp::kOffHeight, layout.topDown ? -layout.height : layout.height);
  bmp::WriteU16(info + bmp::kOffPlanes, 1);
  bmp::WriteU16(info + bmp::kOffBitCount, 24);
  bmp::WriteU32(info + bmp::kOffImageSize, static_cast<std::uint32_t>(imageSize));
  bmp::WriteI32(info + bmp::kOffXPelsPerMeter, layout.xPelsPerMeter);
  bmp::WriteI32(info + bmp::kOffYPelsPerMeter, layout.yPelsPerMeter);
  bmp::WriteU32(info + bmp::kOffColoursImportant, layout.coloursImportant);
  for (std::int32_t y = 0; y < layout.height; ++y) {
    const std::int32_t stored = layout.topDown ? y : layout.height - 1 - y;
    std::uint8_t* row = &file[headers + static_cast<std::size_t>(stored) * stride];
    for (std::int32_t x = 0; x < layout.width; ++x) {
      const Colour c = colourAt(x, y);
      row[3 * x] = BlueOf(c);
      row[3 * x + 1] = GreenOf(c);
      row[3 * x + 2] = RedOf(c);
    }
  }
  return file;
}

Colour PositionColour(std::int32_t x, std::int32_t y) {
  return MakeColour(static_cast<std::uint8_t>(10 + x), static_cast<std::uint8_t>(100 + y),
                    static_cast<std::uint8_t>(200 + x + y));
}

Bytes MakeLayerBmp(const GradeGrid& grades) {
  BmpLayout layout;
  layout.height = static_cast<std::int32_t>(grades.size());
  layout.width = grades.empty() ? 0 : static_cast<std::int32_t>(grades[0].size());
  return MakeBmp(layout, [&](std::int32_t x, std::int32_t y) {
    return MakeColour(
        static_cast<std::uint8_t>(grades[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]),
        static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y));
  });
}

void WriteBasin(const std::string& folder, const std::vector<GradeGrid>& layers,
                Colour baseColour) {
  std::filesystem::create_directories(folder);
  for (int k = 0; k < kLayerKindCount; ++k) {
    WriteFileBytes(folder + "/" + LayerFileName(static_cast<LayerKind>(k)),
                   MakeLayerBmp(layers[static_cast<std::size_t>(k)]));
  }
  BmpLayout layout;
  layout.height = static_cast<std::int32_t>(layers[0].size());
  layout.width = layers[0].empty() ? 0 : static_cast<std::int32_t>(layers[0][0].size());
  WriteFileBytes(folder + "/" + kBaseMapFileName,
                 MakeBmp(layout, [&](std::int32_t, std::int32_t) { return baseColour; }));
}

void WriteUniformBasin(const std::string& folder, const GradeGrid& grades, Colour baseColour) {
  WriteBasin(folder, std::vector<GradeGrid>(kLayerKindCount, grades), baseColour);
}

namespace {

template <typename Grid, typename ColourOf>
RasterImage RasterFromGrid(const Grid& grid, ColourOf colourOf) {
  const std::size_t height = grid.size();
  const std::size_t width = grid.empty() ? 0 : grid[0].size();
  for (const auto& row : grid) {
    if (row.size() != width) throw std::invalid_argument("the rows of a grid differ in length");
  }
  RasterImage raster;
  raster.SetWidth(static_cast<std::int32_t>(width));
  raster.SetHeight(static_cast<std::int32_t>(height));
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      raster.SetPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                      colourOf(grid[y][x], x, y));
    }
  }
  return raster;
}

}  // namespace

RasterImage LayerFromGrades(const GradeGrid& grades) {
  return RasterFromGrid(grades, [](int grade, std::size_t x, std::size_t y) {
    if (grade < 0 || grade > 255) throw std::invalid_argument("a grade outside 0 to 255");
    return MakeColour(static_cast<std::uint8_t>(grade), static_cast<std::uint8_t>(x),
                      static_cast<std::uint8_t>(y));
  });
}

RasterImage RasterFromColours(const ColourGrid& colours) {
  return RasterFromGrid(colours, [](Colour colour, std::size_t, std::size_t) { return colour; });
}

ColourGrid ColoursOf(const RasterImage& raster) {
  ColourGrid rows(static_cast<std::size_t>(raster.Height()));
  for (std::int32_t y = 0; y < raster.Height(); ++y) {
    for (std::int32_t x = 0; x < raster.Width(); ++x)
      rows[static_cast<std::size_t>(y)].push_back(raster.PixelAt(x, y));
  }
  return rows;
}
