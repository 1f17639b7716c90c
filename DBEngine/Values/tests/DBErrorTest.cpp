#include "DBEngine/Values/DBError.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Tree/HPageLayer.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"
#include "Support/Runtime/ErrorString.h"
#include "tools/qxstrs/QXStrsTable.h"

namespace Quarn {
namespace {

using ValueTest::U;

std::string Utf8(const unistring& text) {
    std::string out;
    for (unsigned short u : text) {  // enough for the texts compared here
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else {
            out += "\\u" + std::to_string(u);
        }
    }
    return out;
}

// What the engine's messages say, read from the source table the resource file is made
// from: the reference the lookups are checked against.
const std::map<unsigned long long, unistring>& SourceMessages() {
    static const std::map<unsigned long long, unistring> messages = [] {
        std::ifstream in(QX_STRS_TABLE, std::ios::binary);
        const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<QXStrs::Row> rows;
        std::string error;
        EXPECT_TRUE(QXStrs::ParseTable(source, rows, error)) << error;
        std::map<unsigned long long, unistring> texts;
        for (const QXStrs::Row& row : rows)
            if (row.group == 129 && row.sub == 1) texts[row.id] = row.text;
        return texts;
    }();
    return messages;
}

unistring Message(unsigned long long id) {
    auto it = SourceMessages().find(id);
    return it == SourceMessages().end() ? unistring() : it->second;
}

// The codes the engine has a text for: the message id, 0 for an empty text, -1 for the
// code's own text.
const std::vector<std::pair<int, long long>> kCodeTable = {
    {0, 0},      {8, 0},      {100, 53},   {101, 0},    {102, 57},    {103, 62},   {105, 60},
    {106, 56},   {107, 58},   {108, 61},   {114, 54},   {117, 54},    {200, 52},   {202, 52},
    {407, 62},   {416, 55},   {1224, 59},  {1408, -1},  {1413, 63},   {1601, -1},  {8206, 58},
    {8309, -1},  {8310, -1},  {8311, 896}, {8312, 897}, {8313, 898},  {8314, 900}, {20603, 63},
    {2052, 2052}, {2053, 2053}, {2054, 2054},
};

// The open message as the template of the table reads with its placeholders 0 and 1
// replaced by hand.
unistring OpenMessage(const unistring& name, const unistring& reason) {
    unistring text = Message(901);
    const unistring::size_type name_at = text.find(U(u"\x7F" u"0"));
    const unistring::size_type reason_at = text.find(U(u"\x7F" u"1"));
    EXPECT_NE(name_at, unistring::npos);
    EXPECT_NE(reason_at, unistring::npos);
    if (name_at == unistring::npos || reason_at == unistring::npos) return text;
    // The later one first, so that the earlier keeps its place.
    if (name_at > reason_at) {
        text.replace(name_at, 2, name);
        text.replace(reason_at, 2, reason);
    } else {
        text.replace(reason_at, 2, reason);
        text.replace(name_at, 2, name);
    }
    return text;
}

class DBErrorTest : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        UniversalPath path;
        path.SetCommandLineFormat(U(u"" QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(path));
    }
    void TearDown() override {
        DBResource::CloseResource();
        HBTest::EngineTest::TearDown();
    }
};

DBError WithFileError(int code, const Error& underlying, const unistring& name) {
    DBError error;
    error.Set(DBFileError(code, underlying, U(u"/shared/Sales.qxd"), U(u"/shared/Sales.qxd"), name));
    return error;
}

TEST_F(DBErrorTest, EachKnownCodeReadsItsMessageAndIsFound) {
    for (const auto& [code, id] : kCodeTable) {
        SCOPED_TRACE(code);
        bool found = false;
        const unistring text = DBError(code).GetErrorString(&found);
        EXPECT_TRUE(found);
        if (id > 0) {
            EXPECT_FALSE(Message(id).empty()) << "no message " << id << " in the table";
            EXPECT_EQ(Utf8(text), Utf8(Message(id)));
        } else {
            EXPECT_TRUE(text.empty()) << Utf8(text);  // no text, or no own text attached
        }
        EXPECT_EQ(DBError(code).GetErrorString(), text);  // the flag is optional
    }
    // Codes that mean the same to the user say the same.
    for (const auto& [a, b] : {std::pair{200, 202}, {114, 117}, {103, 407}, {107, 8206}, {1413, 20603}})
        EXPECT_EQ(DBError(a).GetErrorString(), DBError(b).GetErrorString()) << a << " " << b;
}

TEST_F(DBErrorTest, EveryOtherCodeIsNotFoundAndEmpty) {
    std::set<int> known;
    for (const auto& entry : kCodeTable) known.insert(entry.first);
    for (int code = -32768; code <= 32767; ++code) {
        if (known.count(code)) continue;
        bool found = true;
        const unistring text = DBError(code).GetErrorString(&found);
        ASSERT_FALSE(found) << code;
        ASSERT_TRUE(text.empty()) << code;
    }
}

TEST_F(DBErrorTest, OwnTextCodesShowTheAttachedText) {
    for (int code : {1408, 1601, 8309, 8310}) {
        SCOPED_TRACE(code);
        DBError error;
        error.Set(ErrorString(code, U(u"the remote table orders is not there")));
        bool found = false;
        EXPECT_EQ(Utf8(error.GetErrorString(&found)), "the remote table orders is not there");
        EXPECT_TRUE(found);

        // Information of another kind is no text.
        DBError locked;
        locked.Set(DBLockError(code));
        EXPECT_TRUE(locked.GetErrorString(&found).empty());
        EXPECT_TRUE(found);
    }
    // A code with a message of its own keeps it whatever is attached.
    DBError field;
    field.Set(ErrorString(102, U(u"Amount")));
    EXPECT_EQ(field.GetErrorString(), Message(57));
}

TEST_F(DBErrorTest, WithoutTheResourceFileTextsAreEmptyButStillFound) {
    ASSERT_TRUE(DBResource::CloseResource());
    for (const auto& [code, id] : kCodeTable) {
        bool found = false;
        EXPECT_TRUE(DBError(code).GetErrorString(&found).empty()) << code;
        EXPECT_TRUE(found) << code;
    }
    EXPECT_TRUE(DBError(20405).GetFileOpenErrorMessage().empty());
}

TEST_F(DBErrorTest, FileNameIsTheShownNameOfTheFileError) {
    EXPECT_EQ(Utf8(DBError(100).GetFileName()), "?");
    DBError other;
    other.Set(ErrorString(100, U(u"Sales.qxd")));
    EXPECT_EQ(Utf8(other.GetFileName()), "?");

    const DBError error = WithFileError(100, Error(20405), U(u"Sales"));
    EXPECT_EQ(Utf8(error.GetFileName()), "Sales");
    EXPECT_EQ(Utf8(DBError(error).GetFileName()), "Sales");  // copies share the information
}

TEST_F(DBErrorTest, FileOpenMessageNamesTheFileAndTheReasonOfTheUnderlyingCode) {
    const struct {
        int underlying;
        unsigned long long reason;
    } rows[] = {
        {806, 907},   {812, 909},   {20402, 902}, {20404, 903}, {20406, 906}, {20407, 905}, {20410, 908},
        {20602, 910}, {20405, 904}, {0, 904},     {-1, 904},    {100, 904},   {20603, 904},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.underlying);
        EXPECT_FALSE(Message(row.reason).empty());
        const unistring name = U(u"Sales \u20AC 2026");
        const DBError error = WithFileError(802, Error(row.underlying), name);
        EXPECT_EQ(Utf8(error.GetFileOpenErrorMessage()), Utf8(OpenMessage(name, Message(row.reason))));
    }
    // Without a file error: "?" and the reason of an unknown failure.
    EXPECT_EQ(Utf8(DBError(802).GetFileOpenErrorMessage()), Utf8(OpenMessage(U(u"?"), Message(904))));
}

TEST_F(DBErrorTest, FileOpenMessageShowsAFileNameHoldingPlaceholderMarksAsItIs) {
    // Names on disk may hold any character: a name with a placeholder mark in it is shown,
    // not filled with the reason.
    const unistring name = U(u"Q3\x7F" u"1\x7F" u"0.qxd");
    const unistring message = WithFileError(802, Error(20407), name).GetFileOpenErrorMessage();
    EXPECT_NE(Utf8(message).find(Utf8(name)), std::string::npos) << Utf8(message);
    EXPECT_EQ(Utf8(message).find(Utf8(Message(905))), Utf8(message).rfind(Utf8(Message(905))));
}

TEST_F(DBErrorTest, FileErrorRetrieveKeepsTheUnderlyingErrorsOwnInformation) {
    const size_t before = ErrorTable::LiveEntries();
    {
        Error underlying(20410);
        ErrorDetail detail(20410);
        detail.mOrdinal = 5;  // EIO
        detail.mDetails = 8192;
        underlying.Set(detail);
        DBError error = WithFileError(802, underlying, U(u"Sales"));
        underlying = Error();

        DBFileError copy;
        ASSERT_TRUE(copy.Retrieve(error));
        EXPECT_EQ(copy.mCode, 802);
        EXPECT_EQ(copy.GetFileError().Code(), 20410);
        EXPECT_EQ(Utf8(copy.mPath[0]), "/shared/Sales.qxd");
        EXPECT_EQ(Utf8(copy.GetFileName()), "Sales");
        error = DBError();  // the copy holds the underlying information on its own
        ErrorDetail back;
        ASSERT_TRUE(back.Retrieve(copy.GetFileError()));
        EXPECT_EQ(back.mOrdinal, 5);
        EXPECT_EQ(back.mDetails, 8192u);

        // Nothing of its kind attached: the empty one.
        DBError other;
        other.Set(ErrorString(802, U(u"Sales")));
        EXPECT_FALSE(copy.Retrieve(other));
        EXPECT_EQ(copy.mCode, 0);
        EXPECT_EQ(copy.GetFileError().Code(), 0);
        EXPECT_EQ(copy.GetFileError().Index(), 0);
        for (const unistring& text : copy.mPath) EXPECT_TRUE(text.empty());
        EXPECT_TRUE(copy.mText.empty());
    }
    EXPECT_EQ(ErrorTable::LiveEntries(), before);
}

}  // namespace
}  // namespace Quarn
