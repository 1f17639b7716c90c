#pragma once
// The fonts of the chart kit's tests: a private fontconfig configuration that knows only
// the DejaVu and WenQuanYi Micro Hei files, linked into a folder whose name is not ASCII,
// made once per test program and removed at its exit.

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Fonts/FontFiles.h"

namespace QXChart::KitTest {

class Fonts {
public:
    static const Fonts& Get() {
        static const Fonts fonts;
        return fonts;
    }
    std::string dir;      // the folder of the font files (not ASCII)
    std::string dejavu;   // DejaVu Sans
    std::string dejavuBold;
    std::string wqy;      // the WenQuanYi Micro Hei collection (two faces)
    bool ok = false;

private:
    Fonts() {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/qx-kitfonts-XXXXXX";
        if (!mkdtemp(pattern)) return;
        mRoot = pattern;
        dir = mRoot + "/Schriftarten-\xC3\xA4\xE5\xAD\x97";
        std::error_code ec;
        fs::create_directories(dir, ec);
        for (const char* from : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/wqy"})
            for (const auto& entry : fs::directory_iterator(from, ec))
                fs::create_symlink(entry.path(), fs::path(dir) / entry.path().filename(), ec);
        dejavu = dir + "/DejaVuSans.ttf";
        dejavuBold = dir + "/DejaVuSans-Bold.ttf";
        wqy = dir + "/wqy-microhei.ttc";
        const std::string conf = mRoot + "/fonts.conf";
        std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" << dir << "</dir>\n<cachedir>" << mRoot
                            << "/cache</cachedir>\n"
                            << "<alias><family>sans-serif</family><prefer><family>DejaVu Sans</family>"
                               "<family>WenQuanYi Micro Hei</family></prefer></alias>\n</fontconfig>\n";
        setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        ok = Quarn::Platform::Fonts::UseFontConfigFile(conf) && fs::exists(dejavu) && fs::exists(wqy);
    }
    ~Fonts() {
        std::error_code ec;
        if (!mRoot.empty()) std::filesystem::remove_all(mRoot, ec);
    }
    std::string mRoot;
};

// A PNG decoded by libpng into 8-bit RGBA rows.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    bool Decode(const void* data, size_t size) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, data, size)) return false;
        image.format = PNG_FORMAT_RGBA;
        rgba.assign(PNG_IMAGE_SIZE(image), 0);
        if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
        width = int(image.width), height = int(image.height);
        return true;
    }
    // 0xAARRGGBB with AA the opacity as PNG has it.
    unsigned Pixel(int x, int y) const {
        const unsigned char* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return unsigned(p[3]) << 24 | unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
    }
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string SourceDir() {
    const char* dir = std::getenv("QX_SOURCE_DIR");
    return dir ? dir : ".";
}

// Compares an image and its map with the goldens of that name; QX_UPDATE_GOLDENS=1 writes
// them instead, for a person to look at. At most 0.5% of the pixels may differ, each by at
// most 8 per channel.
inline void ExpectGolden(const std::string& png, const std::string& map, const std::string& name) {
    const std::string base = SourceDir() + "/Charting/Kit/tests/golden/" + name;
    if (const char* update = std::getenv("QX_UPDATE_GOLDENS"); update && std::string(update) == "1") {
        std::ofstream(base + ".png", std::ios::binary) << png;
        std::ofstream(base + ".html", std::ios::binary) << map;
        GTEST_SKIP() << "golden written: " << base;
    }
    Image got, want;
    ASSERT_TRUE(got.Decode(png.data(), png.size())) << name;
    const std::string golden = ReadFile(base + ".png");
    ASSERT_TRUE(want.Decode(golden.data(), golden.size())) << base << ".png";
    ASSERT_EQ(got.width, want.width) << name;
    ASSERT_EQ(got.height, want.height) << name;
    size_t differing = 0;
    int worst = 0;
    for (size_t i = 0; i < got.rgba.size(); i += 4) {
        int d = 0;
        for (size_t c = 0; c < 4; ++c) d = std::max(d, std::abs(int(got.rgba[i + c]) - int(want.rgba[i + c])));
        if (d > 0) ++differing;
        worst = std::max(worst, d);
    }
    EXPECT_LE(differing * 200, size_t(got.width) * size_t(got.height)) << name;
    EXPECT_LE(worst, 8) << name;
    EXPECT_EQ(map, ReadFile(base + ".html")) << name;
}

}  // namespace QXChart::KitTest
