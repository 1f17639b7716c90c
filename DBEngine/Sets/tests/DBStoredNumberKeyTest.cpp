// A number field's value key made straight from its stored entry, against the key the
// entry's text gives (the entry loaded, each of its values read with the index's rules):
// over a table of stored number texts and seeded random digits, in languages with a point,
// a comma and other separators, the entry keyed directly gives exactly the text's one key,
// byte for byte, and every entry the direct way leaves is one the text decides; the key
// made from a loaded value's whole text is made for the same entries and is the same.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Sets/DBFixPtKey.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBSortKeyMakers.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/SCSU.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

namespace Quarn::SetTest {
namespace {

std::string Hex(const HBAbstractKey& key) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i <= key.Length(); ++i) {
        out += digits[key.Bytes()[i] >> 4];
        out += digits[key.Bytes()[i] & 15];
    }
    return out;
}

class StoredNumberKeys : public SetFile {
protected:
    // The entry's bytes as a number field stores the text typed.
    std::string Stored(const std::string& typed) {
        DBData value;
        EXPECT_EQ(0, int(value.SetAsText(typed, mUser->GetLocale(), kDBNumber)));
        std::string bytes;
        if (!EncodeStoredBytes(value, *mUser, kDBNumber, 4096, bytes)) bytes.clear();
        return bytes;
    }
    // The value keys the entry's text gives, in order.
    std::vector<std::string> TextKeys(const std::string& bytes, const International& rules, bool descending = false) {
        DBData data;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        if (LoadStoredBytes(data, *mUser, p, uint32_t(bytes.size()), kDBNumber) != 0 || data.IsEmpty()) return {};
        std::vector<std::string> keys;
        TextIterator values(data.GetAsText(), rules);
        while (values.GetNextValue()) {
            TextBuffer value;
            if (!values.GetValue(value)) continue;
            HBKey<255> key{std::in_place, 0};
            EXPECT_TRUE(
                DBMetaTree::MakeSortIndexKey(key, values, kDBNumber, &rules, DBMetaTree::kValueKey, descending, 0));
            keys.push_back(Hex(key));
        }
        return keys;
    }
    // The direct key where it is made; it must be the text's one key, and the descending
    // direct key the text's one descending key. The key made from the loaded value's text
    // is made exactly where the stored entry's is, and is the same.
    std::optional<std::string> Check(const std::string& bytes, const International& rules, const std::string& label) {
        HBKey<255> key{std::in_place, 0}, fromText{std::in_place, 0};
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        DBData data;
        const bool loaded = LoadStoredBytes(data, *mUser, p, uint32_t(bytes.size()), kDBNumber) == 0;
        const bool textMade = loaded && MakePlainNumberKey(fromText, data.GetAsText().GetTextBuffer(), rules);
        HBKey<255> down{std::in_place, 0};
        const bool downMade = MakeStoredNumberKey(down, p, uint32_t(bytes.size()), rules, true);
        if (!MakeStoredNumberKey(key, p, uint32_t(bytes.size()), rules)) {
            EXPECT_FALSE(textMade) << label;
            EXPECT_FALSE(downMade) << label;
            return std::nullopt;
        }
        EXPECT_EQ(std::vector<std::string>{Hex(key)}, TextKeys(bytes, rules)) << label;
        EXPECT_TRUE(downMade) << label;
        EXPECT_EQ(std::vector<std::string>{Hex(down)}, TextKeys(bytes, rules, true)) << label;
        EXPECT_TRUE(textMade) << label;
        if (textMade) {
            EXPECT_EQ(Hex(key), Hex(fromText)) << label;
        }
        return Hex(key);
    }
    static std::vector<const International*> Languages() {
        std::vector<const International*> out;
        for (Locale::Type type : {Locale::kUnicodeStandard, Locale::kEnglish, Locale::kGerman, Locale::kFrench,
                                  Locale::kRussian, Locale::kJapanese, Locale::kSwedish}) {
            if (const International* rules = Locale::FixedInternationals(type)) out.push_back(rules);
        }
        return out;
    }
};

TEST_F(StoredNumberKeys, TheDirectKeyIsTheTextsKeyByteForByte) {
    const std::string nines(18, '9'), ones(18, '1'), zeros(17, '0');
    // Each text, and whether the direct way keys it under a point (the standard rules').
    struct Case {
        std::string text;
        bool direct;
    };
    const Case cases[] = {
        {"0", true}, {"-0", true}, {"000", true}, {"0.0", true}, {"-0.000", true}, {"00.00", true},
        {"5", true}, {"-5", true}, {"10", true}, {"007", true}, {"-007.0700", true}, {"100.100", true},
        {"12.5", true}, {"0.05", true}, {"-0.05", true}, {"99999", true}, {"100003", true},
        {nines, true}, {"-" + nines, true}, {"-" + nines + "." + nines, true}, {"0." + zeros + "1", true},
        {"1." + ones, true}, {"9223372036854775807", false}, {"-9223372036854775808", false},
        {nines + "9", false}, {ones + "." + ones + "1", false}, {"0." + zeros + "01", false},
        {"1e3", false}, {"1E-5", false}, {"-1.5e+300", false}, {"1e99999", false}, {"+5", false},
        {"--5", false}, {"5-", false}, {"-", false}, {".5", false}, {"-.5", false}, {"5.", false},
        {"1.2.3", false}, {" 5", false}, {"5 ", false}, {"1 000", false}, {"12a", false}, {"abc", false},
        {"?", false}, {"$7", false}, {"1,234", false}, {"1,234.5", false}, {"1.234,5", false}, {"12,5", false},
        {"3\r4", false}, {"1\t2", false}, {"\u0661\u0662", false}, {"\u00BD", false}, {"1\u00A0000", false},
        {"1\u2009000", false}, {"\uFF11", false}, {"(5)", false}, {"5%", false}, {"\u22125", false},
        {"", false}};
    const International& standard = *Locale::FixedInternationals(Locale::kUnicodeStandard);
    ASSERT_EQ(standard.GetDecimalPoint(), u'.');
    for (const Case& c : cases) {
        const std::string bytes = Stored(c.text);
        for (const International* rules : Languages()) {
            const std::string label = '"' + c.text + "\" point " + std::to_string(rules->GetDecimalPoint());
            const auto made = Check(bytes, *rules, label);
            if (rules == &standard) {
                EXPECT_EQ(c.direct, made.has_value()) << label;
            }
        }
    }
    // Where the comma is the point, "12,5" is read from its digits, "12.5" from its text.
    const International* german = Locale::FixedInternationals(Locale::kGerman);
    ASSERT_TRUE(german);
    ASSERT_EQ(german->GetDecimalPoint(), u',');
    EXPECT_TRUE(Check(Stored("12,5"), *german, "12,5").has_value());
    EXPECT_FALSE(Check(Stored("12.5"), *german, "12.5").has_value());
    EXPECT_EQ(Check(Stored("-0,50"), *german, "-0,50"), Check(Stored("-0.50"), standard, "-0.50"));
}

TEST_F(StoredNumberKeys, EntriesOfNoPlainNumberAreLeftToTheirText) {
    const International& standard = *Locale::FixedInternationals(Locale::kUnicodeStandard);
    HBKey<255> key{std::in_place, 0};
    const unsigned char mask = kSCSUStorageMask;
    // Empty, a tag byte before digits, digits after a tag, and a longer entry than any
    // plain number.
    const std::vector<std::vector<unsigned char>> entries = {
        {},
        {static_cast<unsigned char>(0x0F ^ mask), static_cast<unsigned char>('1' ^ mask)},
        {static_cast<unsigned char>('1' ^ mask), static_cast<unsigned char>(0x01 ^ mask),
         static_cast<unsigned char>('2' ^ mask)},
        std::vector<unsigned char>(40, static_cast<unsigned char>('1' ^ mask)),
    };
    for (const auto& entry : entries) {
        EXPECT_FALSE(MakeStoredNumberKey(key, entry.data(), uint32_t(entry.size()), standard)) << entry.size();
    }
}

TEST_F(StoredNumberKeys, SeededDigitsKeyAsTheirTexts) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    auto digits = [&](size_t most) {
        std::string d;
        for (size_t n = 1 + pick(most); n > 0; --n) d += char('0' + (pick(3) == 0 ? 0 : pick(10)));
        return d;
    };
    const std::vector<const International*> languages = Languages();
    const char points[] = {'.', ',', '.', '\''};
    size_t direct = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string text = pick(3) == 0 ? "-" : "";
        text += digits(20);
        if (pick(2) == 0) text += points[pick(std::size(points))] + digits(20);
        if (pick(20) == 0) text += "e" + std::to_string(int(pick(40)) - 20);
        const std::string bytes = Stored(text);
        for (const International* rules : languages) direct += Check(bytes, *rules, '"' + text + '"').has_value();
        if (HasFailure()) return;
    }
    // Most of them were keyed directly.
    EXPECT_GT(direct, 4000u);
}

}  // namespace
}  // namespace Quarn::SetTest
