#pragma once
// Styled text: the characters of a text buffer with character, paragraph and spelling run
// tables kept in step with every edit, and a selection. Every edit is announced through a
// Begin and an End hook; the base hooks do nothing, an editor's text overrides them.

#include <cstdint>

#include "Support/Runtime/Errors.h"
#include "Support/Text/StyleBuffer.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {

class SwapIStream;
class SwapOStream;
class unistring;
class IUnicodeStreamShim;
class FontMapper;

class Text {
public:
    // Options of SetStyle: 0 set with the default style as base, 1 set without base,
    // 2 replace.
    using SetStyleOption = int32_t;

    Text();
    explicit Text(const unistring& text);
    Text(const Text& source);
    Text(const Text& source, unsigned long from, unsigned long count);
    Text& operator=(const Text&) = delete;
    virtual ~Text();

    virtual void SetUpdateVisualSpelling() {}
    virtual bool IsDrawingEnabled() const { return false; }
    virtual void SetDrawingEnabled(bool) const {}
    virtual void Reset_Begin() {}
    virtual void Reset_End() {}
    virtual void Set_Begin() {}
    virtual void Set_End() {}
    virtual void Add_Begin(unsigned long) {}
    virtual bool Add_End(unsigned long, unsigned long) { return true; }
    virtual void Insert_Begin(unsigned long, unsigned long) {}
    virtual void Insert_End(unsigned long, unsigned long, unsigned long) {}
    virtual void Replace_Begin(unsigned long, unsigned long, unsigned long) {}
    virtual void Replace_End(unsigned long, unsigned long, unsigned long) {}
    virtual void Delete_Begin(unsigned long, unsigned long) {}
    virtual void Delete_End(unsigned long, unsigned long, unsigned long) {}
    virtual void SetSelection_Begin() {}
    virtual void SetSelection_End() {}
    virtual void SetStyle_Begin(const CharacterStyle&, unsigned long, unsigned long) {}
    virtual void SetStyle_End(const CharacterStyle&, unsigned long, unsigned long) {}
    virtual void SetStyle_Begin(const ParagraphStyle&, unsigned long, unsigned long) {}
    virtual void SetStyle_End(const ParagraphStyle&, unsigned long, unsigned long) {}
    virtual void SetStyle_Begin(const SpellingStyle&, unsigned long, unsigned long) {}
    virtual void SetStyle_End(const SpellingStyle&, unsigned long, unsigned long) {}
    virtual bool GetUpdateVisualSpelling() const { return false; }

    // Edits; each answers the buffer's error (0 for success) unless said otherwise.
    Error Set(const unsigned short* units, unsigned long count);
    Error Set(const TextBuffer& buffer);
    Error Set(const TextBuffer& buffer, unsigned long from, unsigned long count);
    Error Set(const Text& source);
    Error Set(const Text& source, unsigned long from, unsigned long count);
    Error Reset(IUnicodeStreamShim* stream);
    Error Append(const unsigned short* units, unsigned long count);
    // 0, or 1 when Add_End answered false.
    Error Append(const Text& source);
    Error Append(const Text& source, unsigned long from, unsigned long count);
    Error Insert(const unsigned short* units, unsigned long position, unsigned long count);
    Error Insert(const CharacterStyle& style, const unsigned short* units, unsigned long position,
                 unsigned long count);
    Error Insert(const Text& source, unsigned long position);
    Error Replace(const unsigned short* units, unsigned long count, unsigned long position, unsigned long removed);
    Error Replace(const Text& source, unsigned long position, unsigned long removed);
    Error Delete(unsigned long position, unsigned long count) { return InternalDelete(position, count, false); }
    Error InternalDelete(unsigned long position, unsigned long count, bool keepInsertionStyle);
    Error EraseSelection(bool dropStylesWhenEmpty);
    Error InputSelection(const unsigned short* units, unsigned long count);
    Error InputSelection(const Text& source);
    void SetSelection(unsigned long start, unsigned long end);
    // Escapes the text in place: as the body of a quoted calculation string, or (forFind)
    // so that every character meaning something in a find request is taken literally.
    void MakeLiteral(bool forFind);

    // Export: the CSS declarations of two styles appended to out; the text as CSS spans,
    // as a style list with its data, and as URL-encoded UTF-8 in place of its characters.
    void GetCSSStyles(Text& out, const FontMapper& fonts, const CharacterStyle& style,
                      const ParagraphStyle& paragraph) const;
    void GetAsCSS(Text& out, const FontMapper& fonts, const unistring& extra) const;
    void GetAsSVG(Text& out, const FontMapper& fonts) const;
    void URLEncode();

    // Styles.
    void SetStyle(const CharacterStyle& style, SetStyleOption option, unsigned long position, unsigned long count);
    void GetStyle(CharacterStyle& out, unsigned long position) const;
    void GetStyle(ParagraphStyle& out, unsigned long position) const;
    void GetInsertionStyle(CharacterStyle& out, unsigned long position) const;
    const CharacterStyle& GetDefaultCharacterStyle() const { return mCharacterStyleBuffer.GetDefaultStyle(); }
    const ParagraphStyle& GetDefaultParagraphStyle() const { return mParagraphStyleBuffer.GetDefaultStyle(); }
    void SetDefaultStyle(const CharacterStyle& style);
    void SetDefaultStyle(const ParagraphStyle& style);
    void ApplyDefaultStyles();
    void RemoveStyle(const CharacterStyle& style);
    // Bit 1: a character entry sets attributes; bit 2: a paragraph entry does.
    int HasNonDefaultStyle(bool cleanUp);
    unsigned long CountNonDefaultCharacterStyleRuns() const;
    void CleanseForLayoutPaste();
    void TranslateCharacterStyles(StyleTranslator& translator);
    void ResetAllStyleBuffers();
    bool SaveCharacterStyles(SwapOStream& stream, bool strip) const;
    bool SaveParagraphStyles(SwapOStream& stream, bool strip) const;
    bool LoadCharacterStyles(SwapIStream& stream);
    bool LoadParagraphStyles(SwapIStream& stream);

    unsigned long GetLength() const { return mTextBuffer.GetLength(); }
    // Whether the text is as Reset(nullptr) leaves it, hooks aside: empty, at rest, no
    // style in any table.
    bool IsClear() const {
        return mTextBuffer.IsAtRest() && mCharacterStyleBuffer.GetRunCount() == 0 &&
               mCharacterStyleBuffer.GetStyleCount() == 0 && mParagraphStyleBuffer.GetRunCount() == 0 &&
               mParagraphStyleBuffer.GetStyleCount() == 0 && mSpellingStyleBuffer.GetRunCount() == 0 &&
               mSpellingStyleBuffer.GetStyleCount() == 0;
    }
    unsigned long GetSelectionStart() const { return mSelectionPositionStart; }
    unsigned long GetSelectionEnd() const { return mSelectionPositionEnd; }
    const TextBuffer& GetTextBuffer() const { return mTextBuffer; }
    TextBuffer& GetTextBuffer() { return mTextBuffer; }
    const StyleBuffer<CharacterStyle>& GetCharacterStyleBuffer() const { return mCharacterStyleBuffer; }
    const StyleBuffer<ParagraphStyle>& GetParagraphStyleBuffer() const { return mParagraphStyleBuffer; }
    const StyleBuffer<SpellingStyle>& GetSpellingStyleBuffer() const { return mSpellingStyleBuffer; }
    int32_t GetFontContext() const { return mFontContext; }
    void SetFontContext(int32_t context) { mFontContext = context; }

protected:
    bool mIsDrawingEnabled = false;
    bool mUpdateVisualSpelling = false;

private:
    // Whether position starts a line: not 0, below limit, and after a line or paragraph break.
    bool IsLineStart(unsigned long position, unsigned long limit) const;
    // Whether two runs of the table begin at position (a pending style stands there).
    template <class T>
    static bool HasPending(const StyleBuffer<T>& table, unsigned long position);
    template <class T>
    static void DropPending(StyleBuffer<T>& table, unsigned long position);
    void EmptyTables();
    // Whether the source's paragraph styles travel with its text: it holds a break and
    // some paragraph entry sets attributes.
    static bool CarriesParagraphs(const Text& source);
    unsigned long MergeParagraphsOfInsert(const Text& source, unsigned long position, unsigned long n);
    // The stretches of the export, [p, e) from one character run start to the next.
    template <class Visit>
    void ForEachStretch(Visit visit) const;
    // Appends [from, from + count) of this text's characters to out, HTML-encoded.
    void AppendEncoded(Text& out, unsigned long from, unsigned long count) const;
    unsigned long AppendRuns(const Text& source, unsigned long len, unsigned long n, bool range,
                             unsigned long from);

    StyleBuffer<CharacterStyle> mCharacterStyleBuffer;
    StyleBuffer<ParagraphStyle> mParagraphStyleBuffer;
    StyleBuffer<SpellingStyle> mSpellingStyleBuffer;
    TextBuffer mTextBuffer;
    int32_t mFontContext = 0;
    uint32_t mSelectionPositionStart = 0;
    uint32_t mSelectionPositionEnd = 0;
};

}  // namespace Quarn
