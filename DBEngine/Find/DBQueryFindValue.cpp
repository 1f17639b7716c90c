// The text behind an index entry: the value (line) or the word of a record's field whose
// index key is known, for value lists that show what an entry stands for.

#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

constexpr int kFileMissing = 100;

// Walks the field's repetitions that hold data, from the first; visit answers true to
// stop the walk there. False when the walk ran out.
template <typename Visit>
bool WalkRepetitions(const DBRecordCursor& cursor, const DBFieldSpec& given, const DBField& field,
                     const Locale& locale, DBFieldIterator& repetitions, DBFieldSpec& spec, Visit visit) {
    spec = given;
    spec.SetRepetition(1);
    repetitions.Reset(cursor, spec, field);
    // The language the index keys its entries in, so that a key made here equals the
    // entry's key even when the value was typed under another locale.
    const International* language = Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
    for (;;) {
        DBData data;
        const DBError error = cursor.GetData(data, spec, field, 0, 0);
        if (error == kFileMissing) return false;
        if (error == 0 && !data.IsEmpty()) {
            data.Translate(nullptr, field.GetDataType(), locale);
            if (visit(data.GetAsText(), data.GetLocale(), language)) return true;
        }
        DBError step = 0;
        if (!repetitions.GetNextRepetition(spec, step)) return false;
    }
}

// Whether a non-empty value follows the iterator's current one.
bool NonEmptyValueFollows(const TextIterator& values) {
    TextIterator rest(values);
    Text value;
    while (rest.GetNextValue())
        if (rest.GetValue(value)) return true;
    return false;
}

}  // namespace

bool DBQuery::FindValue(const DBRecordCursor& cursor, const HBAbstractKey& indexKey, const DBFieldSpec& spec,
                        const DBField& field, Text& outText, unsigned long& outStart, unsigned long& outLength,
                        const Locale& locale, bool* outOnlyValue) {
    DBFieldIterator repetitions;
    DBFieldSpec at;
    int count = 0;
    HBKey<255> key{std::in_place, 0};
    const bool found = WalkRepetitions(
        cursor, spec, field, locale, repetitions, at,
        [&](const Text& text, const Locale& own, const International* language) {
            TextIterator values(text, own);
            Text value;
            while (values.GetNextValue()) {
                if (!values.GetValue(value)) continue;
                ++count;
                DBMetaTree::MakeSortIndexKey(key, values, field.GetDataType(), language, DBMetaTree::kValueKey,
                                             false, 0);
                if (key != indexKey) continue;
                if (outText.Set(value) != 0) return false;
                outStart = values.ValueStart();
                outLength = values.ValueEnd() - values.ValueStart();
                if (NonEmptyValueFollows(values)) ++count;
                return true;
            }
            return false;
        });
    if (!found) return false;
    if (count == 1) {
        // A later repetition holding data makes the value one of several.
        DBFieldSpec next = at;
        DBError error = 0;
        if (repetitions.GetNextRepetition(next, error)) count = 2;
    }
    if (outOnlyValue) *outOnlyValue = count < 2;
    return true;
}

bool DBQuery::FindWord(const DBRecordCursor& cursor, const HBAbstractKey& indexKey, const DBFieldSpec& spec,
                       const DBField& field, Text& outText, unsigned long& outStart, unsigned long& outLength,
                       const Locale& locale) {
    DBFieldIterator repetitions;
    DBFieldSpec at;
    HBKey<255> key{std::in_place, 0};
    return WalkRepetitions(
        cursor, spec, field, locale, repetitions, at,
        [&](const Text& text, const Locale& own, const International* language) {
            TextIterator values(text, own);
            Text value;
            while (values.GetNextValue()) {
                if (!values.GetValue(value)) continue;
                TextIterator words(values);
                Text word;
                while (words.GetNextWord()) {
                    if (!words.GetWord(word)) continue;
                    DBMetaTree::MakeSortIndexKey(key, words, field.GetDataType(), language, DBMetaTree::kWordKey,
                                                 false, 0);
                    if (key != indexKey) continue;
                    if (outText.Set(word) != 0) return false;
                    outStart = words.WordStart();
                    outLength = words.WordEnd() - words.WordStart();
                    return true;
                }
            }
            return false;
        });
}

}  // namespace Quarn
