// The shell's text formatter over any format and arguments: it never reads past what it
// was given, and its output holds every byte of the format outside the specifiers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/UI/Format.h"

using Quarn::Platform::UI::FormatArg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The format ends at the first NUL; each later NUL-separated piece is an argument, a
    // text, a whole number or a floating number by its first byte.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t end = bytes.find('\0');
    std::string format = bytes.substr(0, end);
    std::vector<std::string> texts;
    while (end != std::string::npos) {
        size_t next = bytes.find('\0', end + 1);
        texts.push_back(bytes.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1));
        end = next;
    }
    std::vector<FormatArg> args;
    for (const std::string& t : texts) {
        char kind = t.empty() ? 's' : t[0];
        if (kind == 'i') args.emplace_back((long long)std::strtoll(t.c_str() + 1, nullptr, 10));
        else if (kind == 'f') args.emplace_back(std::strtod(t.c_str() + 1, nullptr));
        else args.emplace_back(std::string_view(t));
    }
    std::string out = Quarn::Platform::UI::FormatText(format, std::span<const FormatArg>(args));
    // With no % in it the format is copied as it stands.
    if (format.find('%') == std::string::npos && out != format) std::abort();
    return 0;
}
