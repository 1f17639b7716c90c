// Building find requests: filing finders into sub-rows, preparing a criterion (its scope,
// the forms an index answers directly, the index prefilters put before a text pattern)
// and ordering a sub-row's finders so that index lookups run first.

#include <algorithm>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {

// The highest sort weight: joined to a key, it bounds every key that begins with it.
constexpr unsigned char kMaxSortWeightKey[2] = {0xFF, 0xFE};

// The remote host's version; a local file reports the newest.
uint32_t HostVersion(const DBFileUser& user) {
    // A user without a file counts as local, so the version tests in ChooseScope and Add pass.
    const DBFile* file = user.GetDatabaseFile();
    return file && file->IsHosted() ? file->GetRemoteHostVersion() : 15;
}

// key with the highest sort weight joined to its last sub-key; false when that does not
// fit in a finder's key.
bool PrefixEnd(const HBAbstractKey& key, HBAbstractKey& end) {
    // A key is a total length byte followed by sub-keys, each a length byte and its data. The
    // bytes 3, 2, x, y become 5, 4, x, y, FF, FE. The two added bytes must fit in the capacity,
    // and a key without sub-keys has nothing to extend.
    if (key.Length() + 2 > DBFinder::kKeyCapacity || key.SubKeyCount() == 0) return false;
    HBKey<255> joined{std::in_place, 0};
    joined = key;
    unsigned char* bytes = joined.Bytes();
    // The last sub-key's length byte grows by two and the weight follows its data.
    unsigned last = 1;
    // Hops from one length byte to the next. In 5, 2, a, b, 1, c it visits positions 1 and 4, so
    // last ends at 4.
    for (unsigned pos = 1; pos <= bytes[0]; pos += 1u + bytes[pos]) last = pos;
    // Above 253 the sub-key's length byte would overflow when two is added.
    if (bytes[last] > 253) return false;
    bytes[last] = static_cast<unsigned char>(bytes[last] + 2);
    // The weights are placed by the old total length, so bytes[0] may only be raised after both
    // are written.
    bytes[bytes[0] + 1] = kMaxSortWeightKey[0];
    bytes[bytes[0] + 2] = kMaxSortWeightKey[1];
    bytes[0] = static_cast<unsigned char>(bytes[0] + 2);
    end = joined;
    return true;
}

// Builds the keys that bound ranges, feed prefilters and reveal invalid or empty entries. The
// exact lookup in Add passes 0 instead of 1 as the last argument.
bool MakeLevelOneKey(HBAbstractKey& key, const TextIterator& it, DBDataType type, const International* language,
                     bool word) {
    return DBMetaTree::MakeSortIndexKey(key, it, type, language, word ? DBMetaTree::kWordKey : DBMetaTree::kValueKey,
                                        false, 1);
}

bool IsWordBreakException(const International& international, unsigned short ch, bool numeric) {
    return numeric ? international.IsNumericWordBreakException(ch)
                   : international.IsAlphabeticWordBreakException(ch);
}

// Compared with the results of Unicode::GetWordBreakClass, so they have to agree with its
// numbering.
constexpr int kProlongedSound = 6;
constexpr int kNumbers = 2;

}  // namespace

// ---- filing ----

void DBFindRow::OnlyAdd(std::unique_ptr<DBFinder> owned) {
    if (!owned) return;
    // A prefilter that must keep its order is dropped and destroyed here, and mLastAdded stays as
    // it was. It merely narrows the records, so the pattern it was made for still decides the
    // result.
    if ((owned->mFlags & DBFinder::kPrefilter) != 0 && (owned->mFlags & DBFinder::kKeepOrder) != 0) return;
    // The find takes ownership; the sub-rows hold plain pointers, so they must not be used after
    // the find is gone.
    DBFinder* f = mFind->Own(std::move(owned));
    mLastAdded = f;
    const DBFileUser& user = mFind->GetFileUser();
    if (f->mFieldSpec.GetTableKey() == mTableFinders.mTableKey) {
        const DBField field(user, f->mFieldSpec);
        const unsigned long options = field.GetOptions();
        const DBTableProxy* proxy = user.GetTableProxy(mTableFinders.mTableKey);
        const bool foreign = proxy && proxy->GetForeignDataSource() != nullptr;
        // Outside data alone does not force local evaluation: the field must also be global or
        // unstored, or its table must come from a foreign data source. Such finders go to the
        // deferred list instead of the table's own.
        if ((options & DBField::kUsesOutsideData) != 0 &&
            ((options & (DBField::kGlobal | DBField::kUnstored)) != 0 || foreign))
            f->mFlags |= DBFinder::kEvaluateLocally;
        ((f->mFlags & DBFinder::kEvaluateLocally) ? mDeferredFinders : mTableFinders).mFinders.push_back(f);
        return;
    }
    const bool local = (f->mFlags & DBFinder::kEvaluateLocally) != 0;
    for (DBFindSubRow& subRow : mRelatedSubRows) {
        if (subRow.mTableKey != f->mFieldSpec.GetTableKey()) continue;
        // The first finder speaks for its sub-row, because finders join here just when table and
        // local flag both agree. One related table can therefore have two sub-rows, one local and
        // one not.
        const bool subRowLocal =
            !subRow.mFinders.empty() && (subRow.mFinders.front()->mFlags & DBFinder::kEvaluateLocally) != 0;
        if (subRowLocal != local) continue;
        subRow.mFinders.push_back(f);
        return;
    }
    mRelatedSubRows.emplace_back(*mFind, f->mFieldSpec.GetTableKey());
    mRelatedSubRows.back().mFinders.push_back(f);
}

// ---- scope of a text pattern ----

bool DBFindRow::IsContextSensitiveWordBreak(const TextIterator& it) {
    // Tells whether the start of the iterator's current word depends on text the operand does not
    // contain. An operand can match in the middle of a longer text, where other characters before
    // it may cut the words differently, so callers do not rely on such a word.
    const TextBuffer& text = *it.mBuffer;
    const International* international = it.mInternational;
    const unsigned long p = it.WordStart();
    const unsigned short c = text.GetChar(p);
    if (p == 0) {
        if (Unicode::GetWordBreakClass(c) == kProlongedSound) return true;
        if (!international) return false;
        // Whether the first character breaks a word depends on what follows it: a number character
        // selects the numeric exceptions. A text of one character uses the alphabetic ones.
        const bool numeric = text.GetLength() > 1 && Unicode::GetWordBreakClass(text.GetChar(1)) == kNumbers;
        return IsWordBreakException(*international, c, numeric);
    }
    const unsigned short b = text.GetChar(p - 1);
    if (Unicode::GetWordBreakClass(b) == kProlongedSound) return true;
    // From position 2 on, the character before the word has its own neighbour inside the operand,
    // so the exceptions no longer hang on unseen text.
    if (p > 1 || !international) return false;
    return IsWordBreakException(*international, b, Unicode::GetWordBreakClass(c) == kNumbers);
}

// Widens the scope when the pattern cannot lie within one word or one value. The operands are
// joined with the wildcards left out, then cut into values and words. One word keeps word scope,
// more text in one value needs value scope, and a second value needs field scope.
void DBFindRow::ChooseScope(DBFinder& f, const International* international) {
    if (f.mOperands.empty() || !international) return;
    TextBuffer all;
    for (const auto& operand : f.mOperands) all.Append(*operand, 0, operand->GetLength());
    TextIterator it(all, *international);
    int32_t scope = f.mScope;
    if (it.GetNextValue()) {
        if (scope == DBFinder::kWordScope) {
            bool skipped = false;
            bool word = it.GetNextWord();
            // A first word with an uncertain start is passed over, and the next one is judged in
            // its place.
            if (word && IsContextSensitiveWordBreak(it)) {
                skipped = true;
                word = it.GetNextWord();
            }
            if (!word) {
                // Without a usable word, word scope survives just when one was passed over and the
                // pattern starts with a wildcard. Otherwise the value decides: an empty one leads
                // to field scope, any other to value scope.
                if (!(f.mRegexTypes.front() != kRegexLiteral && skipped))
                    scope = it.ValueEnd() <= it.ValueStart() ? DBFinder::kFieldScope : DBFinder::kValueScope;
            } else if (it.WordStart() == it.ValueStart() && it.WordEnd() >= it.ValueEnd()) {
                // Works on a copy, so that the iterator stays on its value for the search for a
                // second one below.
                TextIterator more(it);
                if (more.GetNextWord()) scope = DBFinder::kValueScope;
            } else {
                scope = DBFinder::kValueScope;
            }
        }
        if (it.GetNextValue()) scope = DBFinder::kFieldScope;
    }
    if (scope == f.mScope) return;
    // A pattern has to match its whole text, so one meant for a word would fail against a wider
    // value. The pattern is therefore opened up before the scope changes; a phrase gets a star at
    // both ends. f.mScope is set last because this test needs the old scope.
    if (f.mScope == DBFinder::kWordScope && HostVersion(mFind->GetFileUser()) >= 2) {
        f.UpgradeFromWordScope();
    } else if (f.mIsPhrase) {
        f.AddStarToFront();
        f.AddStarToEnd();
    }
    f.mScope = scope;
}

// ---- preparing a criterion ----

DBError DBFindRow::Add(const DBField& field, std::unique_ptr<DBFinder> f) {
    // Prepares one criterion and files it. A pattern is either turned into a key lookup, which
    // replaces it, or kept as a pattern with prefilters filed ahead of it. A null finder is
    // accepted and ignored; a pattern that fails CheckPattern is not filed.
    if (!f) return 0;
    if (DBError error = f->CheckPattern(); error != 0) return error;
    const DBFileUser& user = mFind->GetFileUser();
    const DBDataType type = field.GetDataType();
    const bool text = type == kDBText;
    const bool pattern = f->mKind == DBFinder::kPatternMatch;
    const bool relaxed = (f->mFlags & DBFinder::kRelaxed) != 0;
    const International* international = nullptr;
    if (text) {
        // A text field uses the language of its index, so that keys made here are comparable with
        // the stored ones. Other fields, and languages without collation rules, fall back to the
        // user's locale.
        international = Locale::FixedInternationals(Locale::Type(field.GetIndexLanguage()));
        // With mFoldAll off, DBFindMatcher compares the operand by collation keys instead of
        // folding.
        if (field.GetIndexLanguage() == Locale::kUnicodeRaw && pattern)
            for (auto& operand : f->mOperands) operand->mFoldAll = false;
    }
    if (!international) international = user.GetLocale().GetInternational();
    // An unstored field keeps the order of its finders: no range or fragment prefilters are made
    // below, and Optimize leaves a sub-row alone when its first finder has the flag.
    const bool keepOrder = (field.GetOptions() & DBField::kUnstored) != 0;
    if (keepOrder) f->mFlags |= DBFinder::kKeepOrder;
    if (pattern && f->mRegexTypes.empty()) return 0;
    // Operands are relaxed before ChooseScope because that reads their text to find words and
    // values.
    if (pattern && relaxed && international)
        for (auto& operand : f->mOperands) operand->RelaxText(*international);
    if (pattern && f->mScope != DBFinder::kFieldScope && text) ChooseScope(*f, international);
    // An optional element can also match nothing, so a relaxed pattern accepts a text in which
    // that character is absent.
    if (pattern && relaxed && HostVersion(user) >= 2)
        for (DBRegexType& element : f->mRegexTypes)
            if (element == kRegexOneChar || element == kRegexWordChar) element = kRegexOptionalChar;
    if (!pattern || !international) {
        OnlyAdd(std::move(f));
        return 0;
    }

    // A reference into f, so it must not be used once f has been moved into OnlyAdd; the branches
    // that move it return at once.
    const auto& elements = f->mRegexTypes;
    const bool wordScope = f->mScope == DBFinder::kWordScope;
    if (f->mScope != DBFinder::kFieldScope) {
        // A literal word, alone or followed by a star, is an index lookup.
        if (elements.size() < 3 && elements[0] == kRegexLiteral && !f->mOperands.empty() &&
            !f->mOperands[0]->mFoldAll &&
            (elements.size() == 1 || (text && elements[1] == kRegexAnyChars))) {
            const bool alone = elements.size() == 1;
            TextIterator it(*f->mOperands[0], *international);
            if (it.GetNextValue()) {
                // In word scope the iterator has to stand on a word before a key is made; in value
                // scope the value itself is the key's source.
                const bool word = !wordScope || it.GetNextWord();
                HBKey<255> key{std::in_place, 0};
                if (word) MakeLevelOneKey(key, it, type, international, wordScope);
                if (!word) {
                    // no key: the criterion stays a pattern
                } else if (key == DBMetaTree::KInvalidEntry) {
                    // Text that yields the invalid entry gets a prefilter on exactly that entry. f
                    // is not replaced: it goes on below and is still tested as a pattern.
                    if (text || (type == kDBNumber && alone)) {
                        auto invalid = std::make_unique<DBFinder>(f->mFieldSpec, DBFinder::kKeyMatch);
                        invalid->mBeginKey = DBMetaTree::KInvalidEntry;
                        invalid->mScope = f->mScope;
                        invalid->mFlags = uint8_t(DBFinder::kPrefilter | (f->mFlags & DBFinder::kKeepOrder));
                        OnlyAdd(std::move(invalid));
                    }
                } else if (key == DBMetaTree::KNullEntry) {
                    // an empty key finds what the pattern finds only by testing
                } else if (alone && (text || !relaxed)) {
                    // The exact lookup needs the full key, as a level one key can be shared by
                    // different texts. If the full key does not fit, f stays a pattern and the
                    // level one prefilters narrow it.
                    HBKey<255> full{std::in_place, 0};
                    if (DBMetaTree::MakeSortIndexKey(full, it, type, international,
                                                     wordScope ? DBMetaTree::kWordKey : DBMetaTree::kValueKey, false,
                                                     0) &&
                        full.Length() <= DBFinder::kKeyCapacity) {
                        f->mKind = DBFinder::kKeyMatch;
                        f->mBeginKey = full;
                        // A shadow field gets the value as text besides the key.
                        if (field.IsShadow()) {
                            f->mExternalInfo = std::make_unique<DBExternalFindInfo>(DBExternalFindInfo::kExact);
                            TextBuffer value;
                            it.GetValue(value);
                            f->mExternalInfo->SetRangeStart(value);
                        }
                        OnlyAdd(std::move(f));
                        return 0;
                    }
                } else if (!alone) {
                    // A range whose end would not fit stays a pattern: a range open to
                    // the end would take the invalid entries.
                    HBKey<255> end{std::in_place, 0};
                    // "word*" becomes the range from the key up to the key with the highest weight
                    // joined. The start is included because the star may match nothing; the end is
                    // just a bound and is left out.
                    if (key.Length() <= DBFinder::kKeyCapacity && PrefixEnd(key, end)) {
                        f->mKind = DBFinder::kKeyRange;
                        f->mFlags |= DBFinder::kIncludeBegin;
                        f->mBeginKey = key;
                        f->mEndKey = end;
                        if (field.IsShadow()) {
                            f->mExternalInfo = std::make_unique<DBExternalFindInfo>(
                                wordScope ? DBExternalFindInfo::kWordBeginsWith : DBExternalFindInfo::kBeginsWith);
                            TextBuffer value;
                            if (wordScope) it.GetWord(value);
                            else it.GetValue(value);
                            f->mExternalInfo->SetRangeStart(value);
                        }
                        OnlyAdd(std::move(f));
                        return 0;
                    }
                }
            }
        } else if (type == kDBNumber && elements.size() >= 2 && elements[0] == kRegexLiteral &&
                   !f->mOperands.empty() &&
                   std::all_of(elements.begin() + 1, elements.end(),
                               [](DBRegexType e) { return e == kRegexDigit; })) {
            // A number with trailing digit wildcards is the range of its lowest to highest.
            TextBuffer low(*f->mOperands[0]), high(*f->mOperands[0]);
            const unsigned short zero = u'0', nine = u'9';
            // One digit is added for each wildcard: the operand 12 with two of them gives 1200 and
            // 1299. Both are possible values, so both ends are included.
            for (size_t i = 1; i < elements.size(); ++i) {
                low.Append(&zero, 1);
                high.Append(&nine, 1);
            }
            HBKey<255> begin{std::in_place, 0}, end{std::in_place, 0};
            DBMetaTree::MakeIndexKey(begin, low, user.GetLocale(), type, nullptr);
            DBMetaTree::MakeIndexKey(end, high, user.GetLocale(), type, nullptr);
            if (begin.Length() <= DBFinder::kKeyCapacity && end.Length() <= DBFinder::kKeyCapacity) {
                f->mKind = DBFinder::kKeyRange;
                f->mFlags |= DBFinder::kIncludeBegin | DBFinder::kIncludeEnd;
                f->mBeginKey = begin;
                f->mEndKey = end;
                OnlyAdd(std::move(f));
                return 0;
            }
        }
    }

    // Prefilters narrow the records a text pattern is tested on through the indexes.
    if (text && !keepOrder) {
        const uint8_t prefilterFlags =
            uint8_t(0x80 | 0x03 | (f->mFlags & (DBFinder::kRelaxed | DBFinder::kKeepOrder)));
        bool made = false;
        bool leadingChecked = false;
        // Files a range from key to its prefix end. Keys that are empty, invalid or too long are
        // skipped, which costs speed but no results, since the pattern itself is still tested.
        auto prefilter = [&](const HBAbstractKey& key, int32_t scope) {
            HBKey<255> end{std::in_place, 0};
            if (key == DBMetaTree::KInvalidEntry || key == DBMetaTree::KNullEntry) return;
            if (key.Length() > DBFinder::kKeyCapacity || !PrefixEnd(key, end)) return;
            auto range = std::make_unique<DBFinder>(f->mFieldSpec, DBFinder::kKeyRange);
            range->mScope = scope;
            range->mFlags = prefilterFlags;
            range->mBeginKey = key;
            range->mEndKey = end;
            OnlyAdd(std::move(range));
            made = true;
        };
        if (elements[0] == kRegexLiteral && !f->mOperands.empty()) {
            leadingChecked = true;
            TextIterator it(*f->mOperands[0], *international);
            if (it.GetNextValue()) {
                TextIterator words(it);
                // If the first word fills the value, the word index can answer; otherwise the
                // whole value's key is used. Either way it is a range, because the elements after
                // the literal may lengthen the text.
                const bool whole = words.GetNextWord() && words.WordStart() <= it.ValueStart() &&
                                   words.WordEnd() >= it.ValueEnd();
                HBKey<255> key{std::in_place, 0};
                if (whole) {
                    MakeLevelOneKey(key, words, type, international, true);
                    prefilter(key, DBFinder::kWordScope);
                } else {
                    MakeLevelOneKey(key, it, type, international, false);
                    prefilter(key, DBFinder::kValueScope);
                }
            } else {
                made = true;  // no fallback scan for an operand without a value
            }
        }
        for (const auto& operand : f->mOperands) {
            TextIterator values(*operand, *international);
            bool first = true;
            while (values.GetNextValue()) {
                TextIterator words(values);
                while (words.GetNextWord()) {
                    // The word that opens an operand is skipped because a wildcard before it may
                    // belong to the same word. For "*land sea" the text may hold Finland, so
                    // "land" is no word start, but "sea" is and gets a range, which also admits
                    // "seaside".
                    const bool skip = first && words.WordStart() == values.ValueStart();
                    first = false;
                    if (skip || IsContextSensitiveWordBreak(words)) continue;
                    HBKey<255> key{std::in_place, 0};
                    MakeLevelOneKey(key, words, type, international, true);
                    prefilter(key, DBFinder::kWordScope);
                }
                // A value without words uses up the exemption too, so the first word of a later
                // value is not skipped.
                first = false;
            }
        }
        (void)leadingChecked;
        // The fallback for patterns such as "*land*", where no word start is certain. One fragment
        // is searched for inside the index keys, and the longest is chosen because it tends to
        // leave the fewest records.
        if (!made && !f->mOperands.empty()) {
            HBKey<255> best{std::in_place, 0};
            unsigned long bestLength = 0;
            int32_t bestScope = DBFinder::kWordScope;
            bool haveWord = false, found = false;
            for (const auto& operand : f->mOperands) {
                TextIterator values(*operand, *international);
                while (values.GetNextValue()) {
                    TextIterator words(values);
                    bool anyWord = false;
                    while (words.GetNextWord()) {
                        anyWord = true;
                        const unsigned long length = words.WordEnd() - words.WordStart();
                        HBKey<255> key{std::in_place, 0};
                        MakeLevelOneKey(key, words, type, international, true);
                        // Strictly longer wins, so the first of equal length stays: with the
                        // operands "an" and "berg", "berg" is taken. A word must also beat a value
                        // chosen earlier.
                        if (length > bestLength && key != DBMetaTree::KInvalidEntry) {
                            best = key;
                            bestLength = length;
                            bestScope = DBFinder::kWordScope;
                            haveWord = found = true;
                        }
                    }
                    const unsigned long length =
                        values.ValueEnd() > values.ValueStart() ? values.ValueEnd() - values.ValueStart() : 0;
                    // A value counts only if it has no words itself and no word has been chosen
                    // yet.
                    if (!anyWord && !haveWord && length > bestLength) {
                        HBKey<255> key{std::in_place, 0};
                        MakeLevelOneKey(key, values, type, international, false);
                        if (key != DBMetaTree::KInvalidEntry) {
                            best = key;
                            bestLength = length;
                            bestScope = DBFinder::kValueScope;
                            found = true;
                        }
                    }
                }
            }
            if (found) {
                auto scan = std::make_unique<DBFinder>(f->mFieldSpec, DBFinder::kKeyFragment);
                scan->mScope = bestScope;
                scan->mFlags = uint8_t(0x88 | (f->mFlags & (DBFinder::kRelaxed | DBFinder::kKeepOrder)));
                // The conversion comes before the length test because the converted key is the one
                // stored. If it does not fit, the pattern runs without a prefilter.
                DBMetaTree::ConvertToIndexKeyFragment(best);
                if (best.Length() <= DBFinder::kKeyCapacity) {
                    scan->mBeginKey = best;
                    OnlyAdd(std::move(scan));
                }
            }
        }
    }
    // The pattern is filed after its prefilters, so it runs behind them and mLastAdded ends up
    // pointing to it, not to a helper.
    OnlyAdd(std::move(f));
    return 0;
}

// ---- order ----

void DBFindSubRow::Optimize(const DBFileUser& fileUser) {
    // Sorts into three groups: finders an index serves, scans, then pattern tests, so that the
    // costly tests see the fewest records. Within a group the filing order stays. A first finder
    // marked kKeepOrder leaves the whole sub-row untouched.
    if (mFinders.size() < 2 || (mFinders.front()->mFlags & DBFinder::kKeepOrder) != 0) return;
    std::vector<DBFinder*> indexed, scans, tests;
    for (DBFinder* f : mFinders) {
        switch (f->mKind) {
        case DBFinder::kKeyFragment:
        case DBFinder::kDuplicates:
        case DBFinder::kDuplicatesAfterFirst: scans.push_back(f); break;
        case DBFinder::kPatternMatch: tests.push_back(f); break;
        default: {
            const DBField field(fileUser, f->mFieldSpec);
            // A key finder counts as indexed if the index it needs exists or the field is
            // indexable; without either it is placed among the scans.
            const bool served = (field.GetOptions() & f->IndexOption()) != 0 || field.IsIndexable();
            (served ? indexed : scans).push_back(f);
            break;
        }
        }
    }
    mFinders = std::move(indexed);
    mFinders.insert(mFinders.end(), scans.begin(), scans.end());
    mFinders.insert(mFinders.end(), tests.begin(), tests.end());
}

}  // namespace Quarn
