// The broker's configuration file: any bytes read without harm, the options agree with a
// second reader written straight from the file's rules, every stored key and value is
// fit to become a broker argument, and the options written back as quoted lines read
// back unchanged.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HBAM/Network/ORBConfig.h"

using namespace Quarn;

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Quote(char c) { return c == '"' || c == '\''; }

// The file's rules, line by line, without sharing code with the reader under test.
std::map<std::string, std::string> Reference(const std::string& bytes) {
    std::map<std::string, std::string> options;
    // Reading stops after the size bound, dropping the line it falls in.
    std::string text = bytes;
    if (text.size() > ORBConfig::kMaxFileSize) {
        text.resize(ORBConfig::kMaxFileSize);
        size_t lastLineFeed = text.rfind('\n');
        text.resize(lastLineFeed == std::string::npos ? 0 : lastLineFeed + 1);
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.size() > ORBConfig::kMaxLineLength) continue;
        size_t stop = 0;
        while (stop < line.size() && line[stop] != '#' && line[stop] != '\r') ++stop;
        line.resize(stop);
        size_t i = 0;
        while (i < line.size() && Blank(line[i])) ++i;
        size_t equals = line.find('=', i);
        if (equals == std::string::npos) continue;
        size_t keyEnd = i;
        while (keyEnd < equals && !Blank(line[keyEnd])) ++keyEnd;
        std::string key = line.substr(i, keyEnd - i);
        std::string value = line.substr(equals + 1);
        while (!value.empty() && Blank(value.front())) value.erase(value.begin());
        while (!value.empty() && Blank(value.back())) value.pop_back();
        for (size_t q = 0; q < value.size(); ++q) {
            if (!Quote(value[q])) continue;
            value.erase(0, q + 1);
            for (size_t r = value.size(); r-- > 0;) {
                if (Quote(value[r])) {
                    value.resize(r);
                    break;
                }
            }
            break;
        }
        bool usable = !key.empty() && !value.empty();
        for (unsigned char c : key) usable = usable && c > 0x20 && c < 0x7F;
        for (unsigned char c : value) usable = usable && (c == '\t' || (c >= 0x20 && c != 0x7F));
        if (usable) options[key] = value;
    }
    return options;
}

std::map<std::string, std::string> Read(const std::string& bytes) {
    ORBConfig config{unistring()};
    std::istringstream in(bytes);
    config.ReadConfiguration(in);
    return config.mOptions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::map<std::string, std::string> options = Read(bytes);

    if (options != Reference(bytes)) std::abort();

    std::string written;
    bool fits = true;
    for (const auto& [key, value] : options) {
        for (unsigned char c : key)
            if (c <= 0x20 || c >= 0x7F || c == '=' || c == '#') std::abort();
        if (value.empty() || value.find_first_of("#\r\n") != std::string::npos) std::abort();
        std::string line = key + "='" + value + "'";
        fits = fits && line.size() <= ORBConfig::kMaxLineLength;
        written += line + "\n";
    }
    if (fits && Read(written) != options) std::abort();

    // The argument list: each option as "-ORB"+key and value, in key order, after what was there.
    ORBConfig config{unistring()};
    config.mOptions = options;
    std::vector<std::string> arguments = {"program"};
    config.MergeORBConfig(arguments);
    if (arguments.size() != 1 + 2 * options.size()) std::abort();
    size_t i = 1;
    for (const auto& [key, value] : options) {
        if (arguments[i] != ORBConfig::sCfgPrefix + key || arguments[i + 1] != value) std::abort();
        i += 2;
    }
    return 0;
}
