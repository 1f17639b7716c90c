// The record loop shared by the testers, and each tester's test of one piece.

#include "DBEngine/Find/RecordTester.h"

#include <optional>

#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

constexpr int kStopped = 1;
constexpr int kFileGone = DBError::kFileMissing;
// GetData's read of every summary option.
constexpr unsigned short kAllSummaries = 0xFFFF;
// A read that reports an empty value as error 8.
constexpr unsigned long kReadEmptyAsError = 0xFF00;
constexpr int kEmptyValue = 8;

// Text is read in the language of its field's index, every other type in the user's locale.
Locale TesterLocale(const DBFileUser& user, const DBField& field) {
    if (field.GetDataType() == kDBText) return Locale(int32_t(field.GetIndexLanguage()));
    return user.GetLocale();
}

// For text the index language is tried first; other types, and text whose language yields nothing,
// use the user's locale. The result can still be null, so the code that splits text checks it
// before making an iterator.
const International* TesterLanguage(const DBFileUser& user, const DBField& field) {
    const International* language = nullptr;
    if (field.GetDataType() == kDBText)
        language = Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
    if (!language) language = user.GetLocale().GetInternational();
    return language;
}

// The bytes are copied by explicit length, so a zero byte inside a key does not cut the string
// short and two different keys cannot become equal that way.
std::string KeyBytes(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
}

}  // namespace

// The type, locale and language are all worked out from mField, so mField has to be declared
// before them in the class. The user, finder and result are kept as pointers and must outlive the
// tester.
RecordTester::RecordTester(const DBFileUser& fileUser, const DBFinder& finder, DBAbstractRidList& result)
    : mFileUser(&fileUser), mFinder(&finder), mResult(&result), mField(fileUser, finder.mFieldSpec),
      mType(mField.GetDataType()), mLocale(TesterLocale(fileUser, mField)),
      mLanguage(TesterLanguage(fileUser, mField)) {
    // Set under the same condition that IsWordless tests before it uses the weight.
    if (mType == kDBText && mLanguage) mFirstWordWeight = DBMetaTree::FirstWordWeight(*mLanguage);
}

RecordTester::~RecordTester() = default;

void RecordTester::Initialize() { mResult->Clear(); }

// Builds the key that the piece would be compared by. No language gives the invalid entry, and
// text without a value, or without a word in word scope, gives the null entry; these cases return
// true. Otherwise the result is that of MakeSortIndexKey. Only the first value, or its first word,
// goes into the key, which is enough because ProcessRecords passes one piece at a time in those
// scopes.
bool RecordTester::MakeValueKey(const TextBuffer& text, HBAbstractKey& key) const {
    if (!mLanguage) {
        key = DBMetaTree::KInvalidEntry;
        return true;
    }
    TextIterator it(text, *mLanguage);
    if (!it.GetNextValue()) {
        key = DBMetaTree::KNullEntry;
        return true;
    }
    if (mFinder->mScope == DBFinder::kWordScope) {
        if (!it.GetNextWord()) {
            key = DBMetaTree::KNullEntry;
            return true;
        }
        return DBMetaTree::MakeSortIndexKey(key, it, mType, mLanguage, DBMetaTree::kWordKey, false, 0);
    }
    return DBMetaTree::MakeSortIndexKey(key, it, mType, mLanguage, DBMetaTree::kValueKey, false, 0);
}

bool RecordTester::IsWordless(const HBAbstractKey& key) const {
    return mType == kDBText && mLanguage && DBMetaTree::IsWordlessText(key, mFirstWordWeight);
}

// Walks the base records and drives the tester's hooks: BeforeRecord, then PerValue for each piece
// of each repetition, then AfterRecord. PerValue returning true ends the record at once, while a
// tester that has to see every piece returns false throughout. The scope decides whether a piece
// is a word, a value or the whole text of a repetition.
DBError RecordTester::ProcessRecords(const DBAbstractRidList& base, Task& task) {
    DBError error = 0;
    DBError lastRead = 0;
    const bool relaxed = (mFinder->mFlags & DBFinder::kRelaxed) != 0;
    Initialize();
    DBRecordCursor cursor(*mFileUser, mFinder->mFieldSpec.GetTableKey(), DBRow::MakeKey(KBegin));
    if (mFileUser->IsUserSpoofed())
        cursor.SetAccessFlags(short(cursor.GetAccessFlags() | DBCursor::kCursorDirectFileAccess));
    DBData value;
    TextBuffer piece;
    DBRidListIter records(&base, true, false);
    records.GetBegin();
    HBSerialKey<9> rid{std::in_place, 0};
    // A missing file ends the walk, since no further record could be read; other read errors cost
    // only the record they occur in.
    while (lastRead != kFileGone && records.NextRid(rid)) {
        cursor.Set(rid);
        BeforeRecord();
        DBFieldSpec spec(mFinder->mFieldSpec.GetTableKey(), mFinder->mFieldSpec.GetFieldKey(), 1);
        DBFieldIterator repetitions;
        repetitions.Reset(cursor, spec, mField);
        DBError stepError = 0;
        bool present = repetitions.GetRepetition(spec, stepError);
        bool done = false;
        while (present && !done) {
            lastRead = cursor.GetData(value, spec, mField, 0, kAllSummaries);
            if (lastRead != 0) {
                // One unreadable repetition drops the whole record, whatever its earlier
                // repetitions gave. The break leaves the repetition loop only, so AfterRecord
                // still runs.
                ExcludeRecord();
                break;
            }
            // The value's own text unless it is relaxed first.
            const bool relax = relaxed && mLanguage;
            // Declared outside the if because text may refer to it until the last piece of this
            // repetition has been tested.
            std::optional<TextBuffer> relaxedText;
            if (relax) {
                relaxedText.emplace(value.GetAsText().GetTextBuffer());
                relaxedText->RelaxText(*mLanguage);
            }
            const TextBuffer& text = relax ? *relaxedText : value.GetAsText().GetTextBuffer();
            if (mFinder->mScope == DBFinder::kWordScope || mFinder->mScope == DBFinder::kValueScope) {
                if (mLanguage) {
                    TextIterator values(text, *mLanguage);
                    while (!done && values.GetNextValue()) {
                        if (mFinder->mScope == DBFinder::kValueScope) {
                            // The length is held at 0 when the end is not past the start, as the
                            // subtraction would otherwise give a wrong length. PerValue then gets
                            // an empty piece.
                            piece.Set(text, values.ValueStart(),
                                      values.ValueEnd() > values.ValueStart() ? values.ValueEnd() - values.ValueStart()
                                                                              : 0);
                            done = PerValue(piece);
                            continue;
                        }
                        // The words are walked with an iterator of their own, so the outer one
                        // keeps its place and can go on to the next value.
                        TextIterator words(values);
                        while (!done && words.GetNextWord()) {
                            piece.Set(text, words.WordStart(), words.WordEnd() - words.WordStart());
                            done = PerValue(piece);
                        }
                    }
                }
            } else {
                done = PerValue(text);
            }
            if (!done) present = repetitions.GetNextRepetition(spec, stepError);
        }
        // Runs for every record taken from the list, also one without repetitions or one just
        // excluded, so a tester can settle its per-record state here.
        AfterRecord(rid);
        // Asked once per record, after its result is filed. A stop therefore leaves the records
        // found so far in the result.
        if (!task.Continue(task.GetCurrentValue())) {
            error = kStopped;
            break;
        }
    }
    // A stop takes precedence when both happen on the same record.
    if (error == 0 && lastRead == kFileGone) error = kFileGone;
    return error;
}

void IncludeTester::AfterRecord(const HBSerialKey<9>& rid) {
    // The record loop ends at the first piece that matches, so a later piece cannot overwrite a
    // true mMatched.
    if (mMatched) mResult->Add(rid);
}

// ---- text patterns ----

struct FindMatchTester::Matcher {
    Matcher(const DBFinder& finder, const Locale& locale) : mMatcher(finder, locale) {}
    DBFindMatcher mMatcher;
};

// The base class is constructed first, so mLocale is already chosen when the matcher is built from
// it.
FindMatchTester::FindMatchTester(const DBFileUser& fileUser, const DBFinder& finder, DBAbstractRidList& result)
    : IncludeTester(fileUser, finder, result), mMatcher(std::make_unique<Matcher>(finder, mLocale)) {}

// Defined here because Matcher is complete only in this file, and the unique_ptr needs the
// complete type to delete it.
FindMatchTester::~FindMatchTester() = default;

bool FindMatchTester::PerValue(const TextBuffer& text) {
    mMatched = mMatcher->mMatcher.IsMatch(text);
    return mMatched;
}

// ---- keys ----

bool KeyMatchTester::PerValue(const TextBuffer& text) {
    HBKey<255> key{std::in_place, 0};
    MakeValueKey(text, key);
    // The invalid entry asks for every value the field cannot hold, text without words
    // among them; any other key for its own value.
    mMatched = key == mFinder->mBeginKey || (mFinder->mBeginKey == DBMetaTree::KInvalidEntry && IsWordless(key));
    return mMatched;
}

bool KeyRangeTester::PerValue(const TextBuffer& text) {
    HBKey<255> key{std::in_place, 0};
    MakeValueKey(text, key);
    // Text without words is invalid, which ranges leave out.
    if (IsWordless(key)) {
        mMatched = false;
        return false;
    }
    // A value equal to the begin key is decided by kIncludeBegin alone; the end key is compared
    // only for values above it. With bounds 10 and 20 and just kIncludeBegin set, 10 and 15 match
    // while 20 and 5 do not.
    const int begin = key.Compare(mFinder->mBeginKey);
    if (begin > 0) {
        const int end = key.Compare(mFinder->mEndKey);
        mMatched = end < 0 || (end == 0 && (mFinder->mFlags & DBFinder::kIncludeEnd) != 0);
    } else {
        mMatched = begin == 0 && (mFinder->mFlags & DBFinder::kIncludeBegin) != 0;
    }
    return mMatched;
}

// ---- duplicates ----

DuplicateTester::DuplicateTester(bool skipFirst, const DBFileUser& fileUser, const DBFinder& finder,
                                 DBAbstractRidList& result)
    : RecordTester(fileUser, finder, result), mSkipFirst(skipFirst) {}

// A key moves from pending to first owner to known duplicate. If records 1, 2 and 3 hold the same
// value, record 1 becomes its owner; record 2 finds that owner, adds record 1 unless mSkipFirst is
// set, and marks the key as duplicate; record 3 finds the mark. The result is 1, 2, 3, or 2, 3
// with mSkipFirst. It returns false even on a hit, so that the record's remaining values are
// registered too.
bool DuplicateTester::PerValue(const TextBuffer& text) {
    if (text.IsEmpty()) return false;
    HBKey<255> key{std::in_place, 0};
    MakeValueKey(text, key);
    // Values the index files under no ordinary key, and text without words, are no one's
    // duplicates.
    if (key == DBMetaTree::KNullEntry || key == DBMetaTree::KInvalidEntry || IsWordless(key)) return false;
    std::string bytes = KeyBytes(key);
    if (mDuplicateKeys.count(bytes)) {
        mHasDuplicate = true;
        return false;
    }
    auto owner = mFirstOwners.find(bytes);
    if (owner != mFirstOwners.end()) {
        // One owner can be added more than once, for instance when two of its values turn up again
        // in later records.
        if (!mSkipFirst) mResult->Add(HBSerialKey<9>(owner->second));
        mFirstOwners.erase(owner);
        mDuplicateKeys.insert(std::move(bytes));
        mHasDuplicate = true;
        return false;
    }
    mPendingKeys.push_back(std::move(bytes));
    return false;
}

void DuplicateTester::AfterRecord(const HBSerialKey<9>& rid) {
    if (mHasDuplicate) mResult->Add(rid);
    // A value held twice by one record is not a duplicate by itself; once the record is
    // done its new values are the first owner's.
    for (std::string& key : mPendingKeys) {
        // When the record held the value twice, the second emplace finds the key already there and
        // changes nothing.
        if (!mDuplicateKeys.count(key)) mFirstOwners.emplace(std::move(key), rid.GetSerialKeyValue());
    }
    mPendingKeys.clear();
}

// ---- empty fields ----

FindEmptyTester::FindEmptyTester(const DBFileUser& fileUser, const DBFinder& finder, DBAbstractRidList& result)
    : mFileUser(&fileUser), mFinder(&finder), mResult(&result), mField(fileUser, finder.mFieldSpec) {}

// Adds the records in which every repetition is empty. Field scope leaves the judgement to the
// read itself; other scopes split the text and look for a value that is not empty.
DBError FindEmptyTester::ProcessRecords(const DBAbstractRidList& base, Task& task) {
    DBError error = 0;
    DBError lastRead = 0;
    mResult->Clear();
    const International* language = TesterLanguage(*mFileUser, mField);
    DBRecordCursor cursor(*mFileUser, mFinder->mFieldSpec.GetTableKey(), DBRow::MakeKey(KBegin));
    if (mFileUser->IsUserSpoofed())
        cursor.SetAccessFlags(short(cursor.GetAccessFlags() | DBCursor::kCursorDirectFileAccess));
    const bool fieldScope = mFinder->mScope == DBFinder::kFieldScope;
    DBData value;
    DBRidListIter records(&base, true, false);
    records.GetBegin();
    HBSerialKey<9> rid{std::in_place, 0};
    while (lastRead != kFileGone && records.NextRid(rid)) {
        cursor.Set(rid);
        DBFieldSpec spec(mFinder->mFieldSpec.GetTableKey(), mFinder->mFieldSpec.GetFieldKey(), 1);
        DBFieldIterator repetitions;
        repetitions.Reset(cursor, spec, mField);
        DBError stepError = 0;
        // Emptiness is assumed until a repetition disproves it, so a record without any repetition
        // counts as empty.
        bool empty = true;
        for (bool present = repetitions.GetRepetition(spec, stepError); present && empty;
             present = repetitions.GetNextRepetition(spec, stepError)) {
            if (fieldScope) {
                lastRead = cursor.GetData(value, spec, mField, kReadEmptyAsError, kAllSummaries);
                // Here the error is the expected answer for an empty value, so it is cleared and
                // the next repetition is read. Every other outcome, a failed read included, makes
                // the record not empty.
                if (lastRead == kEmptyValue) {
                    lastRead = 0;
                    continue;
                }
                empty = false;
            } else {
                lastRead = cursor.GetData(value, spec, mField, 0, kAllSummaries);
                if (lastRead != 0) {
                    // A value that cannot be read is not reported as empty.
                    empty = false;
                    break;
                }
                if (!language) continue;
                TextIterator values(value.GetAsText().GetTextBuffer(), *language);
                if (values.HasNonEmptyValues()) empty = false;
            }
            if (lastRead == kFileGone) break;
        }
        // The file check matters when the file went missing at an earlier point: a record that was
        // not really read must not be added.
        if (empty && lastRead != kFileGone) mResult->Add(rid);
        if (!task.Continue(task.GetCurrentValue())) {
            error = kStopped;
            break;
        }
    }
    if (error == 0 && lastRead == kFileGone) error = kFileGone;
    return error;
}

}  // namespace Quarn
