// The text formatting functions of the value node: the face-style and script constants,
// setting and removing faces, colours, fonts and sizes on a text, and Rgb.

#include <memory>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBCalcTextSupport.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Schema/DBFontCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {

using namespace CalcText;

namespace {

// CodeSetOf also falls back to this number when a script argument lies outside 0 to 255.
constexpr uint16_t kPlainCodeSet = 9;  // the code set of a font named without a script

// The colour word of a colour number: red, green, blue from the low 24 bits, channel on.
uint32_t ColorWord(const DBDataArg& color) {
    // LowBitsOf reports a negative number through the flag, and such a number becomes black with
    // the channel on instead of being cut to 24 bits.
    bool negative = false;
    const uint32_t n = LowBitsOf(color, 24, negative);
    if (negative) return CharacterStyle::kColorChannel_ON;
    // The number's three bytes move up by one to leave the lowest byte for the channel: 0x112233
    // becomes 0x11223300 with kColorChannel_ON added. Rgb builds its number in the same red,
    // green, blue order, so its result can be passed straight to TextColor.
    return ((n >> 16) & 0xFF) << 24 | ((n >> 8) & 0xFF) << 16 | (n & 0xFF) << 8 | CharacterStyle::kColorChannel_ON;
}

// Null covers three cases alike: too few arguments, an empty slot, and a node that is not a plain
// value. Index 1 is the first argument after the text itself, so a call with one extra argument
// has a list of size 2.
const DBDataArg* ValueArg(const DBCalcList& args, size_t i) {
    return i < args.size() && args[i] ? args[i]->AsDataArg() : nullptr;
}

// The id of the font with the name and code set in the file's table; false when none.
bool FindFont(DBFontCatalog& catalog, const unistring& name, uint16_t codeSet, uint16_t& id) {
    return catalog.SearchForNameAndCodeSet(name, codeSet, id);
}

// The code set a script argument names: its integer part, as the table stores one byte.
uint16_t CodeSetOf(const DBDataArg& script) {
    // The range is tested before the cast, so a number such as 256 falls back to kPlainCodeSet and
    // does not wrap round to code set 0.
    const int32_t value = Int32Of(script);
    return value >= 0 && value <= 0xFF ? static_cast<uint16_t>(value) : kPlainCodeSet;
}

}  // namespace

// ---- Constants ---------------------------------------------------------------------------

#define QX_NUMBER_CONSTANT(Name, value)                   \
    DBError DBDataArg::Name() {                           \
        StoreNumber(FixPt(long(value), FixPt::kMinPrecision)); \
        return 0;                                         \
    }

// Every line of this table defines a method that stores its number in the node and returns 0.
// Plain stores 0, which TextStyleAdd takes as a request to turn the faces off, not as a face to
// add.
QX_NUMBER_CONSTANT(Plain, 0)
QX_NUMBER_CONSTANT(Strikethrough, CharacterStyle::kFaceStrikethrough)
QX_NUMBER_CONSTANT(SmallCaps, CharacterStyle::kFaceSmallCaps)
QX_NUMBER_CONSTANT(Superscript, CharacterStyle::kFaceSuperscript)
QX_NUMBER_CONSTANT(Subscript, CharacterStyle::kFaceSubscript)
QX_NUMBER_CONSTANT(Uppercase, CharacterStyle::kFaceUpperCase)
QX_NUMBER_CONSTANT(Lowercase, CharacterStyle::kFaceLowerCase)
QX_NUMBER_CONSTANT(Titlecase, CharacterStyle::kFaceTitleCase)
QX_NUMBER_CONSTANT(WordUnderline, CharacterStyle::kFaceWordUnderline)
QX_NUMBER_CONSTANT(DoubleUnderline, CharacterStyle::kFaceDoubleUnderline)
QX_NUMBER_CONSTANT(Bold, CharacterStyle::kFaceBold)
QX_NUMBER_CONSTANT(Italic, CharacterStyle::kFaceItalic)
QX_NUMBER_CONSTANT(Underline, CharacterStyle::kFaceUnderline)
QX_NUMBER_CONSTANT(HighlightYellow, CharacterStyle::kFaceHighlight)
QX_NUMBER_CONSTANT(Condense, CharacterStyle::kFaceCondense)
QX_NUMBER_CONSTANT(Extend, CharacterStyle::kFaceExtend)
QX_NUMBER_CONSTANT(AllStyles, 0x7FFF)
QX_NUMBER_CONSTANT(Roman, DBFontEntry::kRoman)
QX_NUMBER_CONSTANT(Greek, DBFontEntry::kGreek)
QX_NUMBER_CONSTANT(Cyrillic, DBFontEntry::kCyrillic)
QX_NUMBER_CONSTANT(CentralEurope, DBFontEntry::kCentralEuropeanRoman)
QX_NUMBER_CONSTANT(Shift_JIS, DBFontEntry::kJapanese)
QX_NUMBER_CONSTANT(TraditionalChinese, DBFontEntry::kTraditionalChinese)
QX_NUMBER_CONSTANT(SimplifiedChinese, DBFontEntry::kSimplifiedChinese)
QX_NUMBER_CONSTANT(OEM, 7)
QX_NUMBER_CONSTANT(Symbol, 8)
QX_NUMBER_CONSTANT(Other, 10)

#undef QX_NUMBER_CONSTANT

// ---- Faces, colours, sizes ---------------------------------------------------------------

DBError DBDataArg::TextStyleAdd(const DBDataArg& styles) {
    bool negative = false;
    const auto face = static_cast<uint16_t>(LowBitsOf(styles, 16, negative));
    CharacterStyle style;
    if (negative || face == 0)
        style.mMask.mBits = CharacterStyle::kMaskFace;  // every face explicitly off
    else
        style.AddFace(face);
    // The pattern of this group: EditText gives the node's text for editing, the style goes over
    // the range from 0 to the full length, and SetValue then stores that text as the result under
    // the file user the value already had.
    Text& text = EditText(*this);
    text.SetStyle(style, 1, 0, text.GetLength());
    SetValue(text, mData->GetFileUser());
    return 0;
}

// The faces to take away go into mFace, while the mask covers the whole face attribute whatever
// number was given. A negative number is treated as face 0, the same as Plain.
DBError DBDataArg::TextStyleRemove(const DBDataArg& styles) {
    bool negative = false;
    const auto face = static_cast<uint16_t>(LowBitsOf(styles, 16, negative));
    CharacterStyle style;
    style.mFace = negative ? 0 : face;
    style.mMask.mBits = CharacterStyle::kMaskFace;
    Text& text = EditText(*this);
    text.RemoveStyle(style);
    SetValue(text, mData->GetFileUser());
    return 0;
}

// The mask names the colour alone, so the style handed to SetStyle carries no font, size or face
// to apply.
DBError DBDataArg::TextColor(const DBDataArg& color) {
    CharacterStyle style;
    style.mColor.mPixel = ColorWord(color);
    style.mMask.mBits = CharacterStyle::kMaskColor;
    Text& text = EditText(*this);
    text.SetStyle(style, 1, 0, text.GetLength());
    SetValue(text, mData->GetFileUser());
    return 0;
}

// Works in two ways. Without a colour argument the whole text is set to its default colour; with
// one, RemoveStyle is given that colour to take away.
DBError DBDataArg::TextColorRemove(DBCalcSolver&, const DBCalcList& args) {
    Text& text = EditText(*this);
    CharacterStyle style;
    style.mMask.mBits = CharacterStyle::kMaskColor;
    // A size of 2 means the text and one colour. Any other count takes the default-colour path.
    if (args.size() != 2) {
        style.mColor = text.GetDefaultCharacterStyle().mColor;
        text.SetStyle(style, 0, 0, text.GetLength());
    } else {
        const DBDataArg* color = ValueArg(args, 1);
        // A colour argument that is not a value node counts as black, which is also what ColorWord
        // makes of a negative number.
        style.mColor.mPixel = color ? ColorWord(*color) : CharacterStyle::kColorChannel_ON;
        text.RemoveStyle(style);
    }
    SetValue(text, mData->GetFileUser());
    return 0;
}

// A zero or negative size leaves the styles as they are, yet the value still passes through
// SetValue, so the result is a text in that case too.
DBError DBDataArg::TextSize(const DBDataArg& size) {
    bool negative = false;
    const auto points = static_cast<uint16_t>(LowBitsOf(size, 16, negative));
    Text& text = EditText(*this);
    if (!negative && points != 0) {
        CharacterStyle style;
        style.mSize = static_cast<int16_t>(points);
        style.mMask.mBits = CharacterStyle::kMaskSize;
        text.SetStyle(style, 1, 0, text.GetLength());
    }
    SetValue(text, mData->GetFileUser());
    return 0;
}

// Has the same two forms as TextColorRemove, but a missing, zero or negative size removes nothing,
// whereas a missing colour counts as black.
DBError DBDataArg::TextSizeRemove(DBCalcSolver&, const DBCalcList& args) {
    Text& text = EditText(*this);
    CharacterStyle style;
    style.mMask.mBits = CharacterStyle::kMaskSize;
    if (args.size() != 2) {
        style.mSize = text.GetDefaultCharacterStyle().mSize;
        // A default size of 0 gives nothing to set, so the sizes in the text stay.
        if (style.mSize != 0) text.SetStyle(style, 0, 0, text.GetLength());
    } else if (const DBDataArg* size = ValueArg(args, 1)) {
        bool negative = false;
        const auto points = static_cast<uint16_t>(LowBitsOf(*size, 16, negative));
        if (!negative && points != 0) {
            style.mSize = static_cast<int16_t>(points);
            text.RemoveStyle(style);
        }
    }
    SetValue(text, mData->GetFileUser());
    return 0;
}

// ---- Fonts -------------------------------------------------------------------------------

DBError DBDataArg::TextFont(DBCalcSolver& solver, const DBCalcList& args) {
    // Without a file user or its font catalog there is no table to take a font id from, so the
    // value is left untouched and no error is raised.
    const DBFileUser* user = solver.GetFileUser();
    if (!user) return 0;
    RefCountedObjPtr<DBFontCatalog> catalog(user->GetFontCatalog());
    if (!catalog) return 0;
    unistring name;
    if (const DBDataArg* font = ValueArg(args, 1)) {
        const TextBuffer& buffer = font->Value().GetAsText().GetTextBuffer();
        buffer.Get(name, 0, buffer.GetLength());
    }
    // The script counts only in a call of exactly three arguments; otherwise the font is looked up
    // under kPlainCodeSet.
    const DBDataArg* script = args.size() == 3 ? ValueArg(args, 2) : nullptr;
    const uint16_t codeSet = script ? CodeSetOf(*script) : kPlainCodeSet;
    uint16_t id = 0;
    // A font the table lacks is added to it, so this calculation can change the file's font
    // catalog. When the entry cannot be created the id is 0, and the text is still styled with
    // that.
    if (!FindFont(*catalog, name, codeSet, id)) {
        DBFontEntry added(*catalog, KNull);
        id = added.CreateNewEntry(name, codeSet) == 0 ? added.GetFontId() : 0;
    }
    // A font id has meaning only within one file's table. The ids already in the text must be
    // brought over to this user's table before an id from it is mixed in, or the old runs would
    // name the wrong fonts.
    mData->TranslateFonts(*user);
    CharacterStyle style;
    style.mFont = static_cast<int16_t>(id);
    style.mMask.mBits = CharacterStyle::kMaskFont;
    Text& text = EditText(*this);
    text.SetStyle(style, 1, 0, text.GetLength());
    // The solver's user is stored, not the value's former one, because the ids now in the text
    // belong to the solver's table.
    SetValue(text, user);
    return 0;
}

// Chooses between three jobs by its arguments: back to the default font, removal of one script's
// font, or removal of the font in every script.
DBError DBDataArg::TextFontRemove(DBCalcSolver& solver, const DBCalcList& args) {
    const DBFileUser* user = solver.GetFileUser();
    RefCountedObjPtr<DBFontCatalog> catalog(user ? user->GetFontCatalog() : nullptr);
    CharacterStyle style;
    style.mMask.mBits = CharacterStyle::kMaskFont;
    const auto removeFont = [&](uint16_t id) {
        style.mFont = static_cast<int16_t>(id);
        EditText(*this).RemoveStyle(style);
    };
    // This is the one path where the user may be null. Past this block a catalog exists, which
    // implies a user, so the later uses of *user rely on this test.
    if (!catalog || (args.size() != 2 && args.size() != 3)) {
        if (user) mData->TranslateFonts(*user);
        Text& text = EditText(*this);
        style.mFont = text.GetDefaultCharacterStyle().mFont;
        text.SetStyle(style, 0, 0, text.GetLength());
        SetValue(text, user);
        return 0;
    }
    unistring name;
    if (const DBDataArg* font = ValueArg(args, 1)) {
        const TextBuffer& buffer = font->Value().GetAsText().GetTextBuffer();
        buffer.Get(name, 0, buffer.GetLength());
    }
    const DBDataArg* script = args.size() == 3 ? ValueArg(args, 2) : nullptr;
    // A third argument that is an empty value means every script, the same as leaving it out. One
    // that is not a value node still means a single script, kPlainCodeSet.
    if (args.size() == 3 && (!script || !script->Value().IsEmpty())) {
        // One script of the font.
        const uint16_t codeSet = script ? CodeSetOf(*script) : kPlainCodeSet;
        uint16_t id = 0;
        // A font that is not in the table has no id to remove, so the text is not translated or
        // edited.
        if (FindFont(*catalog, name, codeSet, id)) {
            mData->TranslateFonts(*user);
            removeFont(id);
        }
    } else {
        // The font in every script: every entry of exactly that name.
        bool translated = false;
        std::unique_ptr<DBMemberTypedIterator<DBFontEntry>> entries(catalog->MakeFontIterator());
        while (entries && entries->Next(1)) {
            const DBFontEntry* entry = entries->Current();
            if (!entry || entry->GetName() != name) continue;
            // Translation has to come before the first removal so that the ids compare within one
            // table. It runs once, and not at all when no entry has the name.
            if (!translated) {
                mData->TranslateFonts(*user);
                translated = true;
            }
            removeFont(entry->GetFontId());
        }
    }
    SetValue(EditText(*this), user);
    return 0;
}

// The fonts are translated first, while the style runs that hold their ids still exist; after the
// reset there is nothing left to translate.
DBError DBDataArg::TextFormatRemove() {
    if (const DBFileUser* user = mData->GetFileUser()) mData->TranslateFonts(*user);
    Text& text = EditText(*this);
    text.ResetAllStyleBuffers();
    SetValue(text, mData->GetFileUser());
    return 0;
}

// This node holds the red part, and the result is red * 65536 + green * 256 + blue. For 255, 128
// and 0 that is 16711680 + 32768 + 0 = 16744448. Parts are not limited to 255: a green of 256 adds
// 65536, the same as one more step of red.
DBError DBDataArg::Rgb(const DBDataArg& green, const DBDataArg& blue) {
    FixPt red(mData->GetAsNumber());
    // One part that is not a number makes the whole result not a number, before any arithmetic
    // starts.
    if (red.IsNaN() || green.Value().GetAsNumber().IsNaN() || blue.Value().GetAsNumber().IsNaN()) {
        StoreNumber(FixPt::kNaN);
        return 0;
    }
    FixPt result(red.GetPrecision());
    FixPt part(red);
    // The multiplication works on a copy and the sum collects in result, which starts at red's
    // precision. The node's own number is not replaced until StoreNumber.
    part *= FixPt(65536L, FixPt::kMinPrecision);
    result += part;
    FixPt g(green.Value().GetAsNumber());
    g *= FixPt(256L, FixPt::kMinPrecision);
    result += g;
    result += blue.Value().GetAsNumber();
    StoreNumber(std::move(result));
    return 0;
}

}  // namespace Quarn
