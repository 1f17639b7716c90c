#pragma once
// Font files by fontconfig: the file and face that stand for a family with a weight,
// slant, width and language, and the fonts fontconfig knows.

#include <string>
#include <vector>

namespace Quarn::Platform::Fonts {

struct FontFileQuery {
    std::string family;  // empty: "sans-serif"
    bool bold = false, italic = false, condensed = false, expanded = false;
    std::string language;  // an RFC 3066 tag such as "ja" or "zh-tw"; empty: any
    double size = 0;       // points; 0: any
};

struct FontFile {
    std::string path;  // UTF-8 as fontconfig reports it
    int index = 0;     // face in a collection file
    std::string family, fullName, postScriptName;
    bool bold = false, italic = false, condensed = false, expanded = false;
    // The match has the asked family among its families (case and spaces ignored).
    bool familyMatched = false;
    // The match covers the asked language (true when none was asked).
    bool languageMatched = true;
};

// fontconfig's best match; false when it has none (or no file for it).
bool MatchFontFile(const FontFileQuery& query, FontFile& found);

// Every face of the fonts fontconfig knows (file, index, PostScript name).
std::vector<FontFile> ListFontFiles();

// Makes the configuration of this file the current one (tests use a private one); false
// when it cannot be read.
bool UseFontConfigFile(const std::string& path);

// Adds configuration rules (aliases) from a text to the current configuration.
bool AddFontConfigText(const std::string& text);

}  // namespace Quarn::Platform::Fonts
