// The token service: copies cut to buffers in both kinds, comparisons over explicit and
// scanned lengths, conversions from UTF-8, and tokens and lists it did not issue.
#include "OOXML-Xerces/QXXMLAdapt/TokenService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using QXXMLAdapt::AsList;
using QXXMLAdapt::AsToken;
using QXXMLAdapt::TextTokenData;
using QXXMLAdapt::TextTokenListData;
using QXXMLAdapt::TokenService;

// One text is a prefix of the other, so a comparison that stopped at the shorter length would
// wrongly call them equal.
const unsigned short kAbcd[] = {'a', 'b', 'c', 'd', 0};
const unsigned short kAbc[] = {'a', 'b', 'c', 0};

// The size passed to CopyText is in bytes for both kinds, while the result counts UTF-16 units or
// UTF-8 bytes, terminator included. For example, "abc" as UTF-16 into 4 bytes has room for two
// units, so the buffer gets 'a' and 0 and the result is 2. Without a buffer the result is the full
// size to reserve: 4 units for "abc".
TEST(TokenService, CopiesAreCutToTheBufferInBothKinds) {
    TokenService service;
    // A length of -1 has the service scan for the terminating zero.
    OpaqueTextToken* abc = service.CreateToken(kOOXMLTextKindUTF16, kAbc, -1, false);
    // One character outside the basic plane and an exclamation mark: 4 + 1 + 1 = 6 bytes in UTF-8
    // and 2 + 1 + 1 = 4 units in UTF-16, so the two measures differ.
    OpaqueTextToken* clef = service.CreateToken(kOOXMLTextKindUTF8, "\xF0\x9D\x84\x9E!", -1, false);
    const struct {
        OpaqueTextToken* token;
        int kind;
        unsigned long size;  // bytes; 0 with no buffer
        bool buffer;
        unsigned long result;
        std::vector<unsigned short> units;  // what the buffer holds after (UTF-16 units or bytes)
    } cases[] = {
        {abc, kOOXMLTextKindUTF16, 0, false, 4, {}},
        {abc, kOOXMLTextKindUTF16, 1, true, 4, {0x7777}},  // one byte: nothing copied
        {abc, kOOXMLTextKindUTF16, 4, true, 2, {'a', 0}},
        {abc, kOOXMLTextKindUTF16, 5, true, 2, {'a', 0}},
        {abc, kOOXMLTextKindUTF16, 64, true, 4, {'a', 'b', 'c', 0}},
        {abc, kOOXMLTextKindUTF8, 0, false, 4, {}},
        {abc, kOOXMLTextKindUTF8, 1, true, 1, {0}},  // one byte: the terminator only
        {abc, kOOXMLTextKindUTF8, 3, true, 3, {'a', 'b', 0}},
        {abc, kOOXMLTextKindUTF8, 64, true, 4, {'a', 'b', 'c', 0}},
        {clef, kOOXMLTextKindUTF16, 0, false, 4, {}},
        {clef, kOOXMLTextKindUTF16, 64, true, 4, {0xD834, 0xDD1E, '!', 0}},
        {clef, kOOXMLTextKindUTF8, 0, false, 6, {}},
        {abc, 2, 64, true, 0, {0x7777}},
        {nullptr, kOOXMLTextKindUTF8, 64, true, 0, {0x7777}},
    };
    // Rows with kind 2, which the service doesn't know, fall into the byte branch below; there the
    // result must be 0 and the buffer untouched.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " size " << c.size);
        if (c.kind == kOOXMLTextKindUTF16) {
            // The filler value shows whether anything was written: a row that expects 0x7777
            // expects its first unit to be left as it was.
            std::vector<unsigned short> buffer(32, 0x7777);
            EXPECT_EQ(service.CopyText(c.token, c.kind, c.buffer ? buffer.data() : nullptr, c.size), c.result);
            if (c.buffer) {
                // Compares just the units listed in the row; what lies behind them in the buffer
                // is not checked.
                EXPECT_EQ(std::vector<unsigned short>(buffer.begin(), buffer.begin() + c.units.size()), c.units);
            }
        } else {
            std::vector<unsigned char> buffer(64, 0x77);
            EXPECT_EQ(service.CopyText(c.token, c.kind, c.buffer ? buffer.data() : nullptr, c.size), c.result);
            // The table marks an untouched place with 0x7777 for both kinds, and in a byte buffer
            // that mark has to be read as 0x77.
            for (size_t i = 0; c.buffer && i < c.units.size(); ++i)
                EXPECT_EQ(buffer[i], c.units[i] == 0x7777 ? 0x77 : c.units[i]) << i;
        }
    }
    // The surrogate pair must come back as the one four-byte sequence it was made from, not as two
    // separately encoded halves.
    EXPECT_STREQ(service.GetUTF8CStr(clef), "\xF0\x9D\x84\x9E!");
    EXPECT_TRUE(service.DisposeToken(abc));
    EXPECT_TRUE(service.DisposeToken(clef));
}

// Equality depends on the text alone, not on how a token got its length, which kind it came from
// or whether it owns its units.
TEST(TokenService, ComparesOverExplicitAndScannedLengths) {
    TokenService service;
    unsigned short source[] = {'a', 'b', 'c', 0};
    // Covers "abc" inside a longer array: the unit after the counted length is 'd', not a zero, so
    // a comparison that scanned for the end would read one unit too many.
    OpaqueTextToken* abc3 = service.CreateToken(kOOXMLTextKindUTF16, kAbcd, 3, true);
    OpaqueTextToken* abcd4 = service.CreateToken(kOOXMLTextKindUTF16, kAbcd, 4, true);
    OpaqueTextToken* abcScanned = service.CreateToken(kOOXMLTextKindUTF16, kAbc, -1, true);
    OpaqueTextToken* abcdScanned = service.CreateToken(kOOXMLTextKindUTF16, kAbcd, -1, false);
    // The explicit length cuts UTF-8 input as well, so the X stays out and the token equals "abc".
    OpaqueTextToken* fromUTF8 = service.CreateToken(kOOXMLTextKindUTF8, "abcX", 3, false);
    OpaqueTextToken* empty = service.CreateToken(kOOXMLTextKindUTF8, "", -1, false);
    // The valid first byte doesn't survive: bad UTF-8 empties the whole token instead of keeping
    // the part before the error, which is why it equals the empty token below.
    OpaqueTextToken* invalid = service.CreateToken(kOOXMLTextKindUTF8, "a\xFF\xFE", -1, false);
    // The last argument chooses between referring to the caller's units (true) and copying them
    // (false). The array must outlive the borrowed token and is changed further down to tell the
    // two apart.
    OpaqueTextToken* borrowed = service.CreateToken(kOOXMLTextKindUTF16, source, 3, true);
    OpaqueTextToken* copied = service.CreateToken(kOOXMLTextKindUTF16, source, 3, false);
    const struct {
        OpaqueTextToken* a;
        OpaqueTextToken* b;
        bool equal;
    } cases[] = {
        {abc3, abcd4, false},           {abc3, abcScanned, true},  {abcScanned, abc3, true},
        {abcd4, abcdScanned, true},     {abcScanned, abcdScanned, false}, {fromUTF8, abc3, true},
        {fromUTF8, abcScanned, true},   {empty, invalid, true},    {empty, abc3, false},
        {invalid, abcScanned, false},   {nullptr, nullptr, true},  {abc3, nullptr, false},
        {nullptr, abc3, false},         {borrowed, copied, true},  {abc3, abc3, true},
    };
    // Pairs of different lengths stand in the table in both orders where a one-sided check could
    // slip through. Two null tokens are equal, but null and a real token are not. The number
    // printed on failure is the row's index.
    for (const auto& c : cases) EXPECT_EQ(service.EqualToken(c.a, c.b), c.equal) << &c - cases;
    // Invalid UTF-8 makes an empty token.
    EXPECT_EQ(service.CopyText(invalid, kOOXMLTextKindUTF16, nullptr, 0), 1u);
    EXPECT_STREQ(service.GetUTF8CStr(invalid), "");
    // A borrowed text is referred to; a copy is not.
    source[0] = 'z';
    // The two were equal in the table above; changing the first unit of the source alters the
    // borrowed text alone.
    EXPECT_FALSE(service.EqualToken(borrowed, copied));
    EXPECT_STREQ(service.GetUTF8CStr(borrowed), "zbc");
    EXPECT_STREQ(service.GetUTF8CStr(copied), "abc");
    // An unknown kind is refused with a null token rather than an empty one.
    EXPECT_EQ(service.CreateToken(2, "abc", -1, false), nullptr);
    for (int kind : {0, 1, 2, -1}) {
        EXPECT_EQ(service.CanCreateFrom(kind), kind == 0 || kind == 1);
        EXPECT_EQ(service.CanConvertTo(kind), kind == 0 || kind == 1);
    }
    EXPECT_EQ(service.PreferredInputKind(), kOOXMLTextKindUTF16);
    EXPECT_EQ(service.PreferredOutputKind(), kOOXMLTextKindUTF8);
    for (OpaqueTextToken* t : {abc3, abcd4, abcScanned, abcdScanned, fromUTF8, empty, invalid, borrowed, copied})
        EXPECT_TRUE(service.DisposeToken(t));
}

TEST(TokenService, ForeignAndNullTokensAndListsAreAbsent) {
    TokenService service;
    TokenService other;
    // Has the same text as the service's own token below, so a false comparison can come from
    // nothing but its belonging to another service.
    OpaqueTextToken* foreign = other.CreateToken(kOOXMLTextKindUTF16, kAbc, -1, false);
    OpaqueTextToken* mine = service.CreateToken(kOOXMLTextKindUTF16, kAbc, -1, false);
    for (OpaqueTextToken* absent : {foreign, static_cast<OpaqueTextToken*>(nullptr)}) {
        EXPECT_FALSE(service.DisposeToken(absent));
        EXPECT_FALSE(service.EqualToken(absent, mine));
        EXPECT_FALSE(service.EqualToken(mine, absent));
        EXPECT_EQ(service.CopyText(absent, kOOXMLTextKindUTF8, nullptr, 0), 0u);
        EXPECT_EQ(service.GetUTF8CStr(absent), nullptr);
    }
    // Identical pointers are equal even when the service did not issue them, so this answer must
    // not depend on the ownership check.
    EXPECT_TRUE(service.EqualToken(foreign, foreign));  // one pointer is one text
    // A parser's own token is left alone when a reader disposes of it.
    TextTokenData parserToken(&service, kAbc, -1);
    // Disposal reports success for a token living on the stack but must not free it; the
    // comparison on the next line still reads it.
    EXPECT_TRUE(service.DisposeToken(AsToken(&parserToken)));
    EXPECT_TRUE(service.EqualToken(AsToken(&parserToken), mine));

    const unsigned short name[] = {'r', ':', 'i', 'd', 0};
    // A null entry keeps its place and is counted, so this list has 4 items, and index 3 is a
    // valid position without a text.
    const std::vector<const unsigned short*> items = {name, kAbc, kAbcd, nullptr};
    TextTokenListData list(&service, items);
    TextTokenListData foreignList(&other, items);
    OpaqueTextToken* rid = service.CreateToken(kOOXMLTextKindUTF8, "r:id", -1, false);
    EXPECT_EQ(service.CountItemsInList(AsList(&list)), 4u);
    // The list holds UTF-16 units and the token was made from UTF-8, yet they match, which lets
    // readers look names up with tokens made from plain literals.
    EXPECT_TRUE(service.EqualTokenAtIndex(AsList(&list), 0, rid));
    EXPECT_TRUE(service.EqualTokenAtIndex(AsList(&list), 1, mine));
    EXPECT_FALSE(service.EqualTokenAtIndex(AsList(&list), 2, mine));
    EXPECT_FALSE(service.EqualTokenAtIndex(AsList(&list), 3, mine));  // a null item
    // One past the last index is answered like a null item: no match here, and null from the calls
    // below.
    EXPECT_FALSE(service.EqualTokenAtIndex(AsList(&list), 4, mine));
    EXPECT_FALSE(service.EqualTokenAtIndex(AsList(&list), 0, foreign));
    EXPECT_STREQ(service.GetUTF8CStrFromItemAtIndex(AsList(&list), 2), "abcd");
    EXPECT_EQ(service.GetUTF8CStrFromItemAtIndex(AsList(&list), 3), nullptr);
    EXPECT_EQ(service.GetUTF8CStrFromItemAtIndex(AsList(&list), 4), nullptr);
    // A token made from a list item belongs to the caller, who disposes of it like one from
    // CreateToken.
    OpaqueTextToken* item = service.CreateTokenFromItemAtIndex(AsList(&list), 1);
    EXPECT_TRUE(service.EqualToken(item, mine));
    EXPECT_TRUE(service.DisposeToken(item));
    EXPECT_EQ(service.CreateTokenFromItemAtIndex(AsList(&list), 3), nullptr);
    EXPECT_EQ(service.CreateTokenFromItemAtIndex(AsList(&list), 4), nullptr);
    // The foreign list has the same items as the good one, so the count of 0 comes from its owner
    // and not from its content.
    for (OpaqueTextTokenList* absent : {AsList(&foreignList), static_cast<OpaqueTextTokenList*>(nullptr)}) {
        EXPECT_EQ(service.CountItemsInList(absent), 0u);
        EXPECT_EQ(service.CreateTokenFromItemAtIndex(absent, 0), nullptr);
        EXPECT_FALSE(service.EqualTokenAtIndex(absent, 0, rid));
        EXPECT_EQ(service.GetUTF8CStrFromItemAtIndex(absent, 0), nullptr);
    }
    // Tokens go back to the service that issued them; the other one would answer false, as the
    // loop above shows.
    EXPECT_TRUE(other.DisposeToken(foreign));
    EXPECT_TRUE(service.DisposeToken(mine));
    EXPECT_TRUE(service.DisposeToken(rid));
}

// Forms of a list's items stay whole and in place for the list's life, whatever their
// length, script or number: short lists and short forms are kept in the list itself,
// the rest on the heap.
TEST(TokenService, ListFormsOfEveryLengthStayWhole) {
    TokenService service;
    auto units = [](const std::u16string& text) {
        return std::vector<unsigned short>(text.begin(), text.end() + 1);
    };
    // The counts include the neighbours 16 and 17, so a list that changes its way of storing at
    // that size is tried on both sides.
    for (const size_t count : {size_t(3), size_t(16), size_t(17), size_t(40)}) {
        SCOPED_TRACE(count);
        std::vector<std::vector<unsigned short>> texts;
        std::vector<std::string> expected;
        for (size_t i = 0; i < count; ++i) {
            // ASCII of growing length past the list's own store, and a non-ASCII text.
            if (i % 5 == 4) {
                // Every fifth item mixes two-byte, one-byte and four-byte characters: 6 units
                // become 10 bytes, so room for one byte a unit would be too small.
                texts.push_back(units(u"\u00e9t\u00e9 \U0001D11E"));
                expected.push_back("\xC3\xA9t\xC3\xA9 \xF0\x9D\x84\x9E");
            } else {
                // Item 0 is empty, item 1 is 13 letters b, item 3 is 39 letters d and item 23 is
                // 299 letters x. The remainder keeps lengths below 300.
                const std::string ascii(i * 13 % 300, char('a' + i % 26));
                texts.push_back(std::vector<unsigned short>(ascii.begin(), ascii.end()));
                texts.back().push_back(0);
                expected.push_back(ascii);
            }
        }
        // Pointers are collected after the texts are complete, because adding a terminator can
        // move a text's units to new storage.
        std::vector<const unsigned short*> items;
        for (const auto& t : texts) items.push_back(t.data());
        TextTokenListData list(&service, items);
        std::vector<const char*> first;
        // Asks for all forms before reading one back. A later form that overwrote or moved an
        // earlier one then shows up in the second loop.
        for (size_t i = 0; i < count; ++i) first.push_back(service.GetUTF8CStrFromItemAtIndex(AsList(&list), i));
        for (size_t i = 0; i < count; ++i) {
            // Stops the test at a null form, since building a std::string from it would be
            // undefined.
            ASSERT_NE(first[i], nullptr) << i;
            EXPECT_EQ(std::string(first[i]), expected[i]) << i;
            EXPECT_EQ(service.GetUTF8CStrFromItemAtIndex(AsList(&list), i), first[i]) << i;  // made once
        }
    }
    // A token's form, short and long.
    for (const size_t length : {size_t(0), size_t(39), size_t(40), size_t(500)}) {
        const std::string ascii(length, 'q');
        std::vector<unsigned short> text(ascii.begin(), ascii.end());
        text.push_back(0);
        TextTokenData token(&service, text.data(), -1);
        EXPECT_EQ(std::string(service.GetUTF8CStr(AsToken(&token))), ascii);
        // The same units with an explicit length must give the same form as the scanned token
        // above; at length 0 both are the empty string.
        TextTokenData counted(&service, text.data(), static_cast<int>(length));
        EXPECT_EQ(std::string(service.GetUTF8CStr(AsToken(&counted))), ascii);
    }
}

}  // namespace
