#pragma once
// Placeholders in layout text: merge fields between doubled angle brackets (by name, by
// stored field key, or naming a merge variable), symbols made of a doubled character
// (date, time, user name, page and record number) and tabs. The scanner finds them from
// left to right, tells their type, reads a tokenized field's key and a variable's name,
// and replaces a placeholder by other text, resuming after what it inserted.

#include <cstdint>
#include <memory>

namespace Quarn {

class DBFieldSpec;
class DBFileUser;
class Text;
class unistring;

class QXTextSymbolScanner {
public:
    enum SymbolType : int {
        kTab = 0,
        kDate = 1,
        kTime = 2,
        kUserName = 3,
        kPageNumber = 4,
        kRecordNumber = 5,
        kMergeField = 6,
        kTokenizedMergeField = 7,
        kMergeVariable = 8,
    };

    // Scans text from its start; the text stays the caller's.
    explicit QXTextSymbolScanner(Text& text);
    // Scans a text of its own, which the user fills before scanning.
    QXTextSymbolScanner();
    QXTextSymbolScanner(const QXTextSymbolScanner&) = delete;
    QXTextSymbolScanner& operator=(const QXTextSymbolScanner&) = delete;
    ~QXTextSymbolScanner();

    Text& GetText() const { return *mText; }
    // Starts the scan again at position 0.
    void Reset();

    // Finds the next placeholder after the scan position; whether one is current now.
    bool GetNextSymbol() const;
    // Steps on to the next placeholder of the type; false at the end of the text.
    bool GetNextSymbolType(SymbolType type) const;
    // The current placeholder's type; 0 also when none is current.
    SymbolType GetSymbolType() const;
    bool HaveSymbol() const { return mHaveSymbol; }
    uint32_t GetSymbolStart() const { return mSymbolStart; }
    // The last position of the current placeholder, inclusive.
    uint32_t GetSymbolEnd() const { return mSymbolEnd; }
    uint32_t GetScanPos() const { return mScanPos; }

    // The field of a current tokenized merge field; false for any other placeholder, a key
    // text shorter than two characters or one that is no key.
    bool GetTokenizedMergeFieldSpec(DBFieldSpec& spec) const;
    // The text between the brackets of the current merge field ("$" and the name of a
    // variable); false with none current or one shorter than four characters.
    bool GetMergeVariable(unistring& name) const;

    // Replaces what stands between the brackets of the current merge field (an empty text
    // removes the field with its brackets); the scan resumes after the new text. Whether
    // the text changed.
    bool ReplaceMergeField(const unistring& text);
    // Replaces the whole current placeholder; an empty replacement of one that fills its
    // line takes the line's return with it. Whether the text changed.
    bool ReplaceSymbolText(const unistring& text);
    bool ReplaceSymbolText(const Text& text);
    // Replaces the key of the current tokenized merge field by the field's name as the
    // user sees it (the text of error 102 when the key names no field).
    bool ConvertMergeFieldKeyToName(const DBFileUser& fileUser);

    // Moves position onto the next placeholder start at or after it; false at the end.
    bool LookForNextSymbol(unsigned long& position) const;

private:
    bool IsMergeFieldCurrent() const;
    unsigned short At(unsigned long position) const;
    bool ReplaceInner(const unsigned short* units, unsigned long count);
    bool ReplaceWhole(const Text* styled, const unsigned short* units, unsigned long count);

    Text* mText;
    mutable uint32_t mScanPos = 0;
    mutable uint32_t mSymbolStart = 0;
    mutable uint32_t mSymbolEnd = 0;
    mutable bool mHaveSymbol = false;
    bool mOwnsText = false;
};

// The key of a field from its text form: sub-keys in hexadecimal digits (either case)
// separated by "." or U+E000, an odd count of digits giving a leading byte of one digit.
// Refused: any other character, a sub-key over 220 bytes, a key over capacity bytes (its
// count bytes included). The empty text is the empty key. bytes receives the key with its
// length byte first.
bool ParseFieldKeyText(const unsigned short* units, unsigned long count, unsigned char* bytes, unsigned capacity);

}  // namespace Quarn
