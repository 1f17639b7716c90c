#pragma once
// The engine's value: one data type of its own, held in one current representation and
// made into the others on demand (text, number, date, time, timestamp, container). The
// value carries the locale its text is read and written in and the files it belongs to,
// so that its text can be translated when it moves between files. A value is used by one
// thread at a time; the pool of temporary values is shared by all threads.

#include <cstdint>
#include <string>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/LockableList.h"

namespace Quarn {

class DBBinaryData;
class DBFileUser;
class HBCharOStream;
class HBEntryCache;
class HBPosition;
class International;
class Text;
class TextBuffer;
class unistring;

// The data type of a value, field or result. Other numbers occur (7 is read like a number
// by the text, number and native conversions); each operation says how it takes them.
enum DBDataType : int32_t {
    kDBNone = 0,
    kDBText = 1,
    kDBNumber = 2,
    kDBDate = 3,
    kDBTime = 4,
    kDBTimeStamp = 5,
    kDBContainer = 6,
    kDBNumber7 = 7,
};

class DBData {
public:
    // Rewrites a find criterion typed in one locale for another, keeping its operators;
    // answers false when it could not. Registered by the find code; none by default.
    using FindRequestTranslator = bool (*)(Text& criterion, const Locale& from, DBDataType type, const Locale& to);

    // Empty, own type text, no Text object, the system locale.
    DBData();
    // Wraps a borrowed text (not owned) of the file, or an empty value without one.
    DBData(const DBFileUser& fileUser, Text* text, DBDataType type);
    // The same; a null file gives the system locale and no file users.
    DBData(const DBFileUser* fileUser, Text* text, DBDataType type);
    DBData(const DBData& other);
    DBData& operator=(const DBData& other);
    // Take the other's value as the copies give it, handing over its text, container and
    // a number of many digits where both sides own theirs (a borrowed text is copied: ours
    // is written in place, theirs stays its owner's). The other is left empty, its own type
    // kept, where anything was handed over, and keeps its value otherwise.
    DBData(DBData&& other);
    DBData& operator=(DBData&& other);
    ~DBData();

    // Setters. Where a type argument names the own type, 0 keeps the present one unless
    // said otherwise.
    void Clear(DBDataType type = kDBNone);
    void SetLocale(const Locale& locale);
    // Declares that the Text now holds the value as text for the file (type 0 included).
    void SetTextState(const DBFileUser* fileUser, DBDataType type);
    void SetTextPtr(Text* text, bool takeOwnership, const DBFileUser* fileUser, DBDataType type);
    DBError SetAsText(const unistring& text, const Locale& locale, DBDataType type);
    Error SetAsText(const Text& text, const Locale& locale, DBDataType type);
    DBError SetAsText(const unsigned short* units, unsigned long count, const Locale& locale, DBDataType type);
    // The platform string: UTF-8. Malformed UTF-8 is refused with 4 and changes nothing.
    DBError SetAsText(const std::string& utf8, const Locale& locale, DBDataType type);
    DBError SetAsText(const Text& text, const DBFileUser* fileUser, DBDataType type);
    void SetAsNumber(const FixPt& number, DBDataType type = kDBNone);
    // The same, taking the number over.
    void SetAsNumber(FixPt&& number, DBDataType type = kDBNone);
    void SetDateTime(const DateTime& value, DBDataType slotType, DBDataType type = kDBNone);

    // Accessors; they convert lazily and remember what they made.
    const Text& GetAsText() const;
    const FixPt& GetAsNumber() const;
    // The number GetAsNumber gives, to be changed where it is and set back with
    // SetAsNumber(std::move(...)): an operation on the value's own number copies nothing.
    FixPt& NumberToChange() {
        GetAsNumber();
        return mNumber;
    }
    const DateTime& GetAsDate() const;
    const DateTime& GetAsTime() const;
    const DateTime& GetAsTimeStamp() const;
    const DateTime& GetAsDateType(DBDataType type) const;
    // The text for editing in place; the value becomes a text-current value.
    Text* operator->();
    // The container: the value's own when it is a container value, otherwise an empty one.
    // With makeContainer the value becomes a container value.
    DBBinaryData* GetBinaryData(bool makeContainer);
    DBBinaryData* GetBinaryData() const;
    bool IsEmpty() const;
    bool GetAsBoolean() const;
    bool IsValid() const;

    DBDataType GetDataType() const { return mDataType; }
    DBDataType GetCurrentType() const { return mCurrentType; }
    bool IsTextValid() const { return mTextValid; }
    bool IsNativeValid() const { return mNativeValid; }
    bool OwnsText() const { return mOwnsText; }
    bool HasText() const { return mText != nullptr; }
    bool HasBinaryData() const { return mBinaryData != nullptr; }
    bool IsFindRequest() const { return mIsFindRequest; }
    void SetIsFindRequest(bool isFindRequest) { mIsFindRequest = isFindRequest; }
    const Locale& GetLocale() const { return mLocale; }
    const DBFileUser* GetFileUser() const { return mFileUser; }
    const DBFileUser* GetFontFileUser() const { return mFontFileUser; }

    // Conversions between representations.
    void ConvertToNative() const;
    void ConvertToText() const;
    void ConvertToNumber() const;
    void ConvertToDate() const;
    void ConvertToTime() const;
    void ConvertToTimeStamp() const;
    // Changes the own type, converting the value.
    void ConvertData(DBDataType type);
    // Re-expresses the text in the target locale and the fonts in the file's fonts.
    void Translate(const DBFileUser* fileUser, DBDataType type, const Locale& target);
    void Translate(const DBFileUser* fileUser, DBDataType type, Locale::Type target);
    // Rewrites a number or date text in place from one locale's format to another's.
    static void TranslateToLocale(Text& text, const Locale& source, const Locale& target, DBDataType type);
    void TranslateFonts(const DBFileUser& fileUser);
    static void SetFindRequestTranslator(FindRequestTranslator translator);

    // Comparison.
    static int Compare(const DBData& a, const DBData& b, DBDataType type);
    static bool Equal(const DBData& a, const DBData& b, DBDataType type);
    static bool ExactEqual(const DBData& a, const DBData& b, DBDataType type);
    static bool IndexEqual(const DBData& a, const DBData& b, DBDataType type);
    static int IndexCompare(const DBData& a, const Text& b, DBDataType type, const International& international);
    int FindValueInList(const DBData& sought, int& index, bool remove, bool indexMatch);

    // Stored form.
    DBError Save(const DBFileUser& fileUser, HBPosition& position, const HBAbstractKey& key, DBDataType type,
                 const HBSerialKey<5>& tableKey);
    // A cache of the entries below the position's anchor, when given, answers the look at
    // the value's entry.
    DBError Load(const DBFileUser& fileUser, HBPosition& position, const HBAbstractKey& key, DBDataType type,
                 unsigned long loadMask, const HBSerialKey<5>& tableKey, HBEntryCache* cache = nullptr);
    void WriteText(HBPosition& position, const HBAbstractKey& key);
    // The position the last stored text went through (null before the first).
    const HBPosition* WrittenThrough() const;
    DBError ReadText(HBPosition& position, const HBAbstractKey& key, unsigned long loadMask,
                     HBEntryCache* cache = nullptr);

    // Validation of a value's text against a type.
    static DBError ValidateNumber(const FixPt& number, bool strict);
    static DBError ValidateAsNumber(const TextBuffer& text, const Locale& locale, bool strict);
    static DBError ValidateDate(Text& text, DateTime& date, const Locale& locale, bool strict, bool trim);
    static DBError ValidateTime(Text& text, DateTime& time, const Locale& locale, bool strict, bool trim);
    static DBError ValidateTimeStamp(Text& text, DateTime& timeStamp, const Locale& locale, bool strict);
    static DBError Validate(Text& text, const Locale& locale, DBDataType type, bool strict, bool trim);
    DBError Validate(DBDataType type, bool strict, bool trim);

    // The pool of temporary values, shared by every thread. A grabbed value belongs to its
    // taker until released; the pool keeps at most kMaxPooledValues values.
    static constexpr unsigned kMaxPooledValues = 64;
    static DBData* GrabTempBuffer();
    static void ReleaseTempBuffer(DBData* value);
    static void ClearCachedTempBuffers();
    static unsigned CountCachedTempBuffers();

    // The keys naming the character and paragraph style runs of a stored text.
    static const HBKey<3> KCharacterRunKey;
    static const HBKey<3> KParagraphRunKey;

    // Representation. Conversions change these through const access: a value's
    // representations are caches of one value.
    mutable DBDataType mCurrentType = kDBNone;
    mutable DBDataType mDataType = kDBText;
    mutable bool mIsFindRequest = false;
    mutable bool mTextValid = false;
    mutable bool mNativeValid = false;
    mutable bool mOwnsText = true;
    // The own text is empty and unstyled as the last clear left it: the next clear need not
    // look at it. Dropped wherever the text is handed out or written.
    mutable bool mTextClear = false;
    mutable Text* mText = nullptr;
    mutable FixPt mNumber;
    mutable DateTime mDate;
    mutable DateTime mTime;
    mutable DateTime mTimeStamp;
    mutable DBBinaryData* mBinaryData = nullptr;
    const DBFileUser* mFontFileUser = nullptr;
    const DBFileUser* mFileUser = nullptr;
    mutable Locale mLocale;
    mutable HBCharOStream* mTextStream = nullptr;

    static LockableList<DBData> sTempBufferCache;

private:
    // The Text, made empty and owned when missing.
    Text& MakeText() const;
    bool BorrowsText() const { return mText != nullptr && !mOwnsText; }
    // The container, made empty when missing, emptied and unbound unless it holds the
    // value (steps 1 and 2 of GetBinaryData).
    DBBinaryData& PrepareBinaryData() const;
    // Empties and unbinds a container holding any stream.
    void ResetBinaryDataIfFilled() const;
    void CopyDataBuffer(const DBData& other, DBDataType type);
    // Whether the slot was handed over rather than copied.
    bool MoveDataBuffer(DBData& other, DBDataType type);
    // What other is besides its text and buffers: its file users, locale, types and flags.
    void CopyDescriptionFrom(const DBData& other);
    // Makes the slot of the type current through its conversion, unless it already is.
    void MakeCurrent(DBDataType type, void (DBData::*convert)() const) const;
    // The text made current for editing, as operator-> makes it.
    void MakeTextCurrent() const;
};

}  // namespace Quarn
