#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"

#include <map>

#include "Platform/Fonts/FontMatch.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

namespace {

unistring FromUtf8(const char* text) {
    unistring out;
    out.ConvertFromPlatformString(text);
    return out;
}

// The Japanese family names of the two Hiragino faces and their English names.
const unistring kHiraMin = FromUtf8("\u30D2\u30E9\u30AE\u30CE\u660E\u671D");
const unistring kHiraKaku = FromUtf8("\u30D2\u30E9\u30AE\u30CE\u89D2\u30B4");
const unistring kHiraMinUS = FromUtf8("Hiragino Mincho");
const unistring kHiraKakuUS = FromUtf8("Hiragino Kaku Gothic");
// The face the Hiragino names are drawn with here.
constexpr const char* kHiraginoStandIn = "WenQuanYi Micro Hei";

std::map<unistring, std::string>& FontMapping() {
    static auto* mapping = new std::map<unistring, std::string>;  // lives for the process
    return *mapping;
}

Mutex& FontMappingMutex() {
    static auto* mutex = new Mutex;
    return *mutex;
}

}  // namespace

const std::string& GetFontFamilyName(const unistring& name) {
    MutexHolder hold(FontMappingMutex());
    std::map<unistring, std::string>& mapping = FontMapping();
    if (auto found = mapping.find(name); found != mapping.end()) return found->second;
    unistring n = name;
    if (name.length() > 5) {
        const unistring head = name.substr(0, 6), rest = name.substr(6);
        if (head == kHiraMin)
            n = kHiraMinUS, n += rest;
        else if (head == kHiraKaku)
            n = kHiraKakuUS, n += rest;
    }
    const std::string asked = n.ConvertToPlatformString();
    const std::string family =
        Platform::Fonts::BestFamily(asked.rfind("Hiragino", 0) == 0 ? std::string(kHiraginoStandIn) : asked);
    return mapping.emplace(name, family).first->second;
}

void FontCacheInitializer::initializeCache() {
    for (const char* name : {"Times", "Lucida Sans", "Lucida Grande"}) (void)GetFontFamilyName(FromUtf8(name));
}

}  // namespace Quarn
