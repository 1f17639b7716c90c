#pragma once
// Pictures for tests, written by Python's imaging library (an outside writer, so that our
// decoders are not checked against themselves): a grey field with a coloured mark in each
// corner, top left red, top right green, bottom left blue, bottom right white.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Quarn::PictureFixtures {

inline constexpr uint32_t kGrey = 0x808080, kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// The picture's bytes in the imaging library's format name ("PNG", "JPEG", "GIF",
// "TIFF", "BMP"), w × h pixels with marks of mark × mark; extra is Python appended
// after the picture `im` is drawn and before it is saved with keyword arguments `save`
// (e.g. "exif=..." or "tiffinfo={274: 3}"). Empty when the writer fails.
inline std::vector<uint8_t> MakePicture(const std::string& format, int w, int h, int mark = 1,
                                        const std::string& save = "", const std::string& extra = "") {
    char path[] = "/tmp/qx-picture-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    const std::string mode = format == "JPEG" || format == "BMP" ? "RGB" : "RGBA";
    std::string script =
        "import sys\nfrom PIL import Image\n"
        "w, h, m = " + std::to_string(w) + ", " + std::to_string(h) + ", " + std::to_string(mark) + "\n"
        "im = Image.new('" + mode + "', (w, h), (128, 128, 128" + (mode == "RGBA" ? ", 255" : "") + "))\n"
        "def block(x0, y0, c):\n"
        "    for y in range(y0, y0 + m):\n"
        "        for x in range(x0, x0 + m):\n"
        "            im.putpixel((x, y), c + ((255,) if im.mode == 'RGBA' else ()))\n"
        "block(0, 0, (255, 0, 0)); block(w - m, 0, (0, 255, 0))\n"
        "block(0, h - m, (0, 0, 255)); block(w - m, h - m, (255, 255, 255))\n" +
        extra + "\n"
        "im.save(sys.argv[1], '" + format + "'" + (save.empty() ? "" : ", " + save) + ")\n";
    char scriptPath[] = "/tmp/qx-picture-script-XXXXXX";
    const int sfd = mkstemp(scriptPath);
    if (sfd < 0) return {};
    close(sfd);
    std::ofstream(scriptPath) << script;
    const std::string command = std::string("/usr/bin/python3 ") + scriptPath + " " + path;
    const int rc = std::system(command.c_str());
    std::vector<uint8_t> bytes;
    if (rc == 0) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path);
    std::remove(scriptPath);
    return bytes;
}

}  // namespace Quarn::PictureFixtures
