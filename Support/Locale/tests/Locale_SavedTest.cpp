#include "Support/Locale/Locale_Saved.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSU.h"

namespace Quarn {
namespace {

std::string RecordOf(const Locale& locale) {
    StringSwapStream stream;
    locale.Write(stream);
    EXPECT_TRUE(static_cast<bool>(stream));
    return stream.str();
}

// A Locale read from the bytes; good says whether the stream was still good afterwards.
Locale ReadRecord(const std::string& bytes, bool* good = nullptr) {
    BufferSwapIStream stream(bytes.data(), bytes.data() + bytes.size());
    Locale locale(static_cast<SwapIStream&>(stream));
    if (good) *good = static_cast<bool>(stream);
    return locale;
}

// ASCII text as the stored string form holds it: SCSU passes ASCII through, and the
// stored bytes are masked.
std::string Stored(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) bytes.push_back(static_cast<char>(c ^ kSCSUStorageMask));
    return bytes;
}

void AppendString(std::string& out, const std::string& ascii) {
    out.push_back(static_cast<char>(ascii.size()));
    out += Stored(ascii);
}

TEST(Locale_Saved, EnglishRecordHasTheGoldenBytes) {
    const unsigned char fixed[] = {
        0x00, 0x00, 0x00, 0x15,              // type 21
        0x00,                                // reserved
        0xFA, 0x80, 0x00, 0x00,              // hour, day, month zero, century, AM/PM, number zero, currency leading
        0x00, 0x2C, 0x20, 0x1C, 0x20, 0x1D,  // general separator, smart quotes
        0x00, 0x2C, 0x00, 0x2E,              // thousands, decimal point
        0x00, 0x2F, 0x00, 0x3A,              // date and time separators
        0x02,                                // marker
        0x00, 0x03, 0x06, 0x01, 0x08,        // date order and elements
    };
    std::string expected(reinterpret_cast<const char*>(fixed), sizeof fixed);
    for (const char* s : {" AM", " PM", "", "$", "+", "-", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
                          "Friday", "Saturday", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "January",
                          "February", "March", "April", "May", "June", "July", "August", "September", "October",
                          "November", "December", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep",
                          "Oct", "Nov", "Dec", "1st Quarter", "2nd Quarter", "3rd Quarter", "4th Quarter", "Q1",
                          "Q2", "Q3", "Q4", "", ", ", " ", ", ", ""})
        AppendString(expected, s);
    EXPECT_EQ(RecordOf(Locale(Locale::kEnglish)), expected);
}

TEST(Locale_Saved, WritingARecordReadBackGivesTheSameBytes) {
    for (Locale::Type type : {Locale::kEnglish, Locale::kGerman, Locale::kJapanese, Locale::kRussian,
                              Locale::kChinese, Locale::kUnicodeRaw, Locale::kSystem}) {
        const std::string record = RecordOf(Locale(type));
        bool good = false;
        Locale read = ReadRecord(record, &good);
        EXPECT_TRUE(good) << type;
        EXPECT_EQ(RecordOf(read), record) << type;
        EXPECT_EQ(read.GetType(), Locale(type).GetType()) << type;
        EXPECT_TRUE(read == Locale(type)) << type;
    }
}

TEST(Locale_Saved, DigestsTellRecordsApart) {
    const std::string english = RecordOf(Locale(Locale::kEnglish));
    Locale a = ReadRecord(english);
    Locale b = ReadRecord(english);
    EXPECT_EQ(a.GetVariation(), Locale::kRecord);
    EXPECT_NE(a.GetInternational(), b.GetInternational());
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);

    std::string changed = english;
    const size_t march = changed.find(Stored("March"));
    ASSERT_NE(march, std::string::npos);
    changed[march + 4] = Stored("x")[0];
    Locale c = ReadRecord(changed);
    EXPECT_EQ(c.GetVariation(), Locale::kRecord);
    EXPECT_FALSE(a == c);
    EXPECT_NE(a < c, c < a);
    CRC first, second;
    a.GetCRC(first);
    c.GetCRC(second);
    EXPECT_FALSE(first == second);
}

TEST(Locale_Saved, SystemRecordSharesTheSystemInternational) {
    const Locale system(Locale::kSystem);
    ASSERT_EQ(system.GetVariation(), Locale::kSystemLocale);
    const std::string record = RecordOf(system);
    Locale read = ReadRecord(record);
    EXPECT_EQ(read.GetVariation(), Locale::kSystemLocale);
    EXPECT_EQ(read.GetInternational(), system.GetInternational());
    EXPECT_TRUE(read == system);
    // The system locale answers from a frozen record of the platform's settings.
    EXPECT_NE(dynamic_cast<const Saved_International*>(system.GetInternational()), nullptr);
}

TEST(Locale_Saved, UnlistedTypeKeepsItsNumberWithStandardRules) {
    std::string record = RecordOf(Locale(Locale::kEnglish));
    record[3] = 66;
    Locale read = ReadRecord(record);
    ASSERT_EQ(read.GetVariation(), Locale::kRecord);
    EXPECT_EQ(read.GetType(), 66);
    const International* standard = Locale::FixedInternationals(Locale::kUnicodeStandard);
    const unsigned short text[] = {'a', 'b', ' ', 'c', '.', 'd'};
    for (unsigned long pos = 0; pos < 6; ++pos) {
        EXPECT_EQ(read->IsWordBreak(text, 6, pos), standard->IsWordBreak(text, 6, pos));
        EXPECT_EQ(read->IsWordBegin(text, 6, pos), standard->IsWordBegin(text, 6, pos));
    }
    EXPECT_EQ(RecordOf(read), record);
}

TEST(Locale_Saved, FirstDayOfWeekFollowsTheStoredNames) {
    std::string record = RecordOf(Locale(Locale::kEnglish));
    EXPECT_EQ(ReadRecord(record)->GetFirstDayOfWeek(), 1);
    const size_t sunday = record.find(Stored("Sunday"));
    ASSERT_NE(sunday, std::string::npos);
    record[sunday] = Stored("X")[0];
    Locale read = ReadRecord(record);
    ASSERT_EQ(read.GetVariation(), Locale::kRecord);
    EXPECT_EQ(read->GetFirstDayOfWeek(), 2);
    EXPECT_EQ(read->GetDayName(8), read->GetDayName(1));
    EXPECT_EQ(read->GetDayName(0), read->GetDayName(7));
    EXPECT_EQ(read->GetQuarterName(-3), read->GetQuarterName(1));
    EXPECT_EQ(read->GetDateElement(-1), read->GetDateElement(3));
}

TEST(Locale_Saved, StreamDigestCoversTheWholeStreamAndKeepsThePosition) {
    StringSwapStream stream;
    Locale(Locale::kGerman).Write(stream);
    CRC whole;
    Locale::StreamCRC(stream, whole);
    stream.seekg(17);
    CRC again;
    Locale::StreamCRC(stream, again);
    EXPECT_EQ(stream.tellg(), std::streampos(17));
    EXPECT_TRUE(whole == again);
    CRC fromLocale;
    Locale(Locale::kGerman).GetCRC(fromLocale);
    EXPECT_TRUE(whole == fromLocale);
}

TEST(Locale_Saved, DamagedRecordsFallBackToTheFixedRules) {
    const std::string record = RecordOf(Locale(Locale::kGerman));
    for (size_t length = 0; length < record.size(); ++length) {
        bool good = true;
        Locale read = ReadRecord(record.substr(0, length), &good);
        EXPECT_FALSE(good) << length;
        EXPECT_EQ(read.GetVariation(), Locale::kFixed) << length;
        EXPECT_EQ(read.GetType(), length >= 4 ? Locale::kGerman : Locale::kUnicodeStandard) << length;
    }
    // A date order or element that no writer produces.
    std::string hostile = record;
    hostile[24] = 9;
    bool good = true;
    EXPECT_EQ(ReadRecord(hostile, &good).GetVariation(), Locale::kFixed);
    EXPECT_FALSE(good);
    hostile = record;
    hostile[27] = 0x7F;
    EXPECT_EQ(ReadRecord(hostile, &good).GetVariation(), Locale::kFixed);
    // A string count far beyond the record.
    hostile = record;
    hostile[29] = static_cast<char>(0xC4);
    hostile.insert(30, "\x7F\xFF\xFF", 3);
    EXPECT_EQ(ReadRecord(hostile, &good).GetVariation(), Locale::kFixed);
    EXPECT_FALSE(good);
}

TEST(Locale_Saved, UnsetLocaleWritesNothing) {
    StringSwapStream stream;
    Locale().Write(stream);
    EXPECT_FALSE(static_cast<bool>(stream));
    EXPECT_TRUE(stream.str().empty());
}

}  // namespace
}  // namespace Quarn
