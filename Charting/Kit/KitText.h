#pragma once
// Text from font files for the chart kit. A font specification is "file[|index][ Bold];
// ..." in order of preference: each character takes the first face that has its glyph,
// and each run of one face is shaped on its own. Files that cannot be loaded are skipped;
// with no face at all, text is empty and has width 0.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct hb_buffer_t hb_buffer_t;

namespace QXChart::Kit {

class FontSet;

// One line of shaped text at a pixel size.
class TextLayout {
public:
    double Width() const { return mWidth; }
    double Ascent() const { return mAscent; }
    double Descent() const { return mDescent; }
    double Height() const { return mAscent + mDescent; }
    // The face (its position among the font set's loaded faces) that drew each character.
    const std::vector<int>& CharFaces() const { return mCharFaces; }
    // Draws with the left end of the baseline at (x, y).
    void Draw(cairo_t* cr, double x, double y, int colour) const;

private:
    friend class FontSet;
    struct Glyph {
        unsigned index;
        double x, y;
    };
    struct Run {
        int face;
        std::vector<Glyph> glyphs;
    };
    std::shared_ptr<const FontSet> mFonts;
    double mSize = 0;
    double mWidth = 0, mAscent = 0, mDescent = 0;
    std::vector<Run> mRuns;
    std::vector<int> mCharFaces;
};

// The faces of one font specification. Not shared between threads: each chart has its own.
class FontSet : public std::enable_shared_from_this<FontSet> {
public:
    static std::shared_ptr<FontSet> Load(std::string_view specification);
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    size_t FaceCount() const { return mFaces.size(); }
    // Shapes UTF-8 text (invalid bytes become U+FFFD) at a pixel size.
    TextLayout Shape(std::string_view utf8, double pixelSize) const;

    struct Face;

private:
    FontSet() = default;
    friend class TextLayout;
    std::vector<std::unique_ptr<Face>> mFaces;
    mutable hb_buffer_t* mBuffer = nullptr;  // reused by every shaping
};

// Decodes UTF-8; each invalid or cut sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view utf8);

}  // namespace QXChart::Kit
