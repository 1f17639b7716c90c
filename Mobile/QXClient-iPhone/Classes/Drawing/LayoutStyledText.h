#pragma once
// Styled text of layouts: the process-wide map from the font names files store to the
// installed families they are drawn with, filled on first use and warmed once at launch.

#include <string>

#include "Support/Text/unistring.h"

namespace Quarn {

// The family a font name of a file is drawn with, cached under the name asked for. The
// Japanese and English Hiragino names stand for the CJK face the machine has. The result
// stays valid for the process: entries are never removed.
const std::string& GetFontFamilyName(const unistring& name);

// Looks up the families the first drawings need, so that they find them in the map.
class FontCacheInitializer {
public:
    void initializeCache();
};

}  // namespace Quarn
