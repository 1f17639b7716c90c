/*
 * Exercises a copy-on-write string of 16-bit units: when blocks are shared or split, which errors
 * throw, and how editing, searching, case changes and token helpers behave. Sharing is judged by
 * comparing c_str() addresses, because taking a mutable iterator would itself stop later sharing.
 * Expected texts are widened from ASCII by A, and Plain turns a result into a standard string for
 * the randomized comparison. The limit tests also check that a throwing edit leaves the text as it
 * was.
 */
#include "Support/Text/unistring.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quarn;

namespace {

unistring A(const char* ascii) {
    unistring s;
    s.AppendAscii(ascii);
    return s;
}

// The const reference selects the const begin and end, so reading a string for comparison is not a
// mutable access.
std::u16string Plain(const unistring& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

TEST(unistringCow, EmptyStringsShareOneBlock) {
    unistring a, b;
    unistring c = A("x");
    c.clear();
    // Starting at position 3 of a three-unit string is allowed and yields an empty string;
    // position 4 would be out of range.
    unistring d(A("abc"), 3);
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a.c_str(), c.c_str());
    EXPECT_EQ(a.c_str(), d.c_str());
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.c_str()[0], 0);
    // Edits that change nothing must not move the string off the shared block.
    a.reserve(0);
    a.erase();
    a.append(unistring());
    EXPECT_EQ(a.c_str(), b.c_str());
}

// Every way of making an empty string ends on the one static block (so nothing was
// allocated for it), and copies of a non-empty string share its block.
TEST(unistringCow, EmptyStringsNeverAllocate) {
    // The temporary is gone after this line, yet the address stays usable because the empty block
    // is static.
    const unsigned short* const emptyBlock = unistring().c_str();
    // A null pointer is accepted here because the length is 0; the constructor that takes only a
    // pointer throws on null.
    unistring a, b(a), c(0ul, 'x'), d(static_cast<const unsigned short*>(nullptr), 0);
    b = c;
    a.erase(0);
    a.append(unistring());
    a += unistring();
    unistring e = A("xyz").substr(3);
    unistring f = A("xyz");
    f.erase(0, 3);
    unistring g = A("xyz");
    g.resize(0);
    for (const unistring* s : {&a, &b, &c, &d, &e, &f, &g}) {
        EXPECT_EQ(s->c_str(), emptyBlock);
        EXPECT_EQ(s->capacity(), 0u);
    }
    const unistring copied = A("abc");
    unistring shared(copied);
    unistring assigned;
    assigned = shared;
    EXPECT_EQ(shared.c_str(), copied.c_str());
    EXPECT_EQ(assigned.c_str(), copied.c_str());
}

TEST(unistringCow, CopiesShareUntilOneChanges) {
    unistring a = A("hello");
    unistring b = a;
    EXPECT_EQ(a.c_str(), b.c_str());
    b += static_cast<unsigned short>('x');
    EXPECT_EQ(a, A("hello"));
    EXPECT_EQ(b, A("hellox"));
    EXPECT_NE(a.c_str(), b.c_str());
    unistring c = a;
    c[0] = 'j';  // mutable access unshares
    EXPECT_EQ(a, A("hello"));
    EXPECT_EQ(c, A("jello"));
}

TEST(unistringCow, MutableAccessMakesLaterCopiesCopy) {
    unistring a = A("abc");
    // The iterator could write at any later time, so from here on the block may not be shared and
    // the copy below gets its own.
    unistring::iterator it = a.begin();
    unistring b = a;
    EXPECT_NE(a.c_str(), b.c_str());
    *it = 'z';  // still valid: b does not see it
    EXPECT_EQ(a, A("zbc"));
    EXPECT_EQ(b, A("abc"));
    // Once changed through an ordinary operation, the block may be shared again.
    a += static_cast<unsigned short>('d');
    unistring c = a;
    EXPECT_EQ(a.c_str(), c.c_str());
}

TEST(unistringCow, ClearKeepingCapacityKeepsOnlyAnUnsharedBlock) {
    unistring a = A("a longer string to hold");
    const unsigned short* block = a.c_str();
    const unistring::size_type room = a.capacity();
    a.ClearKeepingCapacity();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.c_str()[0], 0);
    EXPECT_EQ(a.c_str(), block);
    EXPECT_EQ(a.capacity(), room);
    const unistring again = A("again");
    // The earlier text had 23 units, so these five fit in the kept room and the block address must
    // not change.
    a.append(again.c_str(), again.size());
    EXPECT_EQ(a, again);
    EXPECT_EQ(a.c_str(), block);

    // A shared block stays with its other owners, whole.
    unistring b = a;
    // Both strings share the block at this point. Writing a terminator at its start would empty a
    // as well, so b has to let go of it instead.
    b.ClearKeepingCapacity();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(a, A("again"));
    b += A("other");
    EXPECT_EQ(a, A("again"));

    // A block handed out for writing is emptied too; later copies share it again.
    unistring c = A("xyz");
    *c.begin() = 'w';
    c.ClearKeepingCapacity();
    c += A("q");
    unistring d = c;
    EXPECT_EQ(c.c_str(), d.c_str());

    unistring e;
    e.ClearKeepingCapacity();
    EXPECT_TRUE(e.empty());
}

TEST(unistringCow, CopiesAreReleasedOnManyThreads) {
    const unistring shared = A("shared between threads");
    std::vector<std::thread> threads;
    // Every round takes two references to the one block and drops them again while other threads
    // do the same, so the count must be updated atomically. A lost update would free the block
    // early or leak it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 2000; ++i) {
                unistring copy = shared;
                unistring other = copy;
                other += static_cast<unsigned short>('!');
                // A failed ASSERT returns from the lambda only, which ends this thread's rounds
                // and leaves the others running.
                ASSERT_EQ(copy.size() + 1, other.size());
            }
        });
    // The threads refer to the local string and must end before it is destroyed.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared, A("shared between threads"));
}

TEST(unistringLimits, LengthBeyondTheMaximumIsALengthError) {
    unistring s = A("ab");
    // The maximum is 2^29 - 2. The string holds 2 units, so adding 536870909 gives 536870911, one
    // too many, and must be refused before anything is changed.
    EXPECT_EQ(s.max_size(), 536870910u);
    EXPECT_THROW(s.resize(536870911), std::length_error);
    EXPECT_THROW(s.append(536870909, 'x'), std::length_error);
    EXPECT_THROW(s.reserve(536870911), std::length_error);
    EXPECT_THROW(s.insert(0, 536870909, 'x'), std::length_error);
    EXPECT_EQ(s, A("ab"));  // unchanged after the failure
}

TEST(unistringLimits, PositionsBeyondTheLengthAreOutOfRange) {
    unistring s = A("abc");
    EXPECT_THROW(s.erase(4), std::out_of_range);
    EXPECT_THROW(s.substr(4), std::out_of_range);
    EXPECT_THROW(s.insert(4, A("x")), std::out_of_range);
    // Access is stricter than the editing calls: at needs an index below the length, while erase,
    // insert and substr also accept the length itself.
    EXPECT_THROW(s.at(3), std::out_of_range);
    // Here the position applies to the source, which has only one unit.
    EXPECT_THROW(s.append(A("x"), 2), std::out_of_range);
    EXPECT_EQ(s.substr(3), unistring());
    try {
        s.erase(9);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("basic_string::erase"), std::string::npos);
    }
    EXPECT_EQ(s, A("abc"));
    EXPECT_THROW(unistring(static_cast<const unsigned short*>(nullptr)), std::logic_error);
}

TEST(unistringConstruction, FormsOfTheStandardString) {
    // A single zero unit is content, not a terminator, so the length is 1.
    EXPECT_EQ(unistring(static_cast<unsigned short>(0)).size(), 1u);
    EXPECT_EQ(unistring(3, 'z'), A("zzz"));
    EXPECT_EQ(unistring(L"wide\x20AC"), A("wide") + static_cast<unsigned short>(0x20AC));
    const unsigned short units[] = {'a', 0, 'b', 0};
    // Without a count the array is read up to its first zero; with the count of 3 the embedded
    // zero is kept.
    EXPECT_EQ(unistring(units).size(), 1u);
    EXPECT_EQ(unistring(units, 3).size(), 3u);
    unistring::std_string standard(units, 3);
    unistring fromStandard = standard;
    EXPECT_EQ(fromStandard.size(), 3u);
    EXPECT_EQ(unistring::std_string(fromStandard), standard);
    unistring w;
    w.assign(L"abcdef", 3);
    EXPECT_EQ(w, A("abc"));
    EXPECT_TRUE(w == L"abc");
    // A prefix is not equal, whichever side is the longer one.
    EXPECT_FALSE(A("abc") == L"ab");
    EXPECT_FALSE(A("a") == L"ab");
    unistring big;
    big.AppendAscii(nullptr);
    EXPECT_TRUE(big.empty());
}

TEST(unistringEditing, SelfReferencingEditsAreSafe) {
    unistring s = A("abc");
    // Source and target are the same block, which growth may replace, so the source units have to
    // outlive the move.
    s.append(s);
    EXPECT_EQ(s, A("abcabc"));
    // The source points into the string itself: units 3 and 4, "ab", go in after the first "a",
    // giving a + ab + bcabc.
    s.insert(1, s.c_str() + 3, 2);
    EXPECT_EQ(s, A("aabbcabc"));
    // The first two units give way to all eight old ones, followed by the old remainder "bbcabc".
    s.replace(0, 2, s);
    EXPECT_EQ(s, A("aabbcabcbbcabc"));
    s.erase(s.begin() + 1, s.end() - 1);
    EXPECT_EQ(s, A("ac"));
    s.insert(s.begin() + 1, 2, 'b');
    s.erase(s.cbegin());
    EXPECT_EQ(s, A("bbc"));
    s.erase(0);
    EXPECT_TRUE(s.empty());
}

// Random edits applied to a unistring and to the standard library's string, with copies
// kept along the way that must never change.
TEST(unistringEditing, MatchesTheStandardStringUnderRandomEdits) {
    // The fixed seed makes each run repeat the same edits, and a failure message names the step.
    const unsigned seed = 1234;
    std::mt19937 random(seed);
    unistring s;
    std::u16string model;
    std::vector<std::pair<unistring, std::u16string>> snapshots;
    for (int step = 0; step < 4000; ++step) {
        // The position ranges from 0 to the length inclusive, which the editing calls accept, so
        // no step throws.
        const unsigned long pos = model.empty() ? 0 : random() % (model.size() + 1);
        const unsigned long n = random() % 5;
        const unsigned short ch = static_cast<unsigned short>('a' + random() % 26);
        switch (random() % 9) {
            case 0: s.append(n, ch); model.append(n, ch); break;
            case 1: s.insert(pos, n, ch); model.insert(pos, n, ch); break;
            case 2: s.erase(pos, n); model.erase(pos, n); break;
            case 3: s.replace(pos, n, 2, ch); model.replace(pos, n, 2, ch); break;
            case 4: s.push_back(ch); model.push_back(ch); break;
            // The copy shares the block where it can, so a later edit that forgot to unshare would
            // damage it.
            case 5: snapshots.emplace_back(s, model); break;
            case 6:
                // The position may equal the length, so the remainder brings it back to an
                // existing unit. The mutable index also makes the next snapshot meet a block that
                // was handed out for writing.
                if (!model.empty()) { s[pos % model.size()] = ch; model[pos % model.size()] = ch; }
                break;
            // This shortens the string when pos + n is below the length and otherwise fills up
            // with ch.
            case 7: s.resize(pos + n, ch); model.resize(pos + n, ch); break;
            // Keeps the text small. With more than 64 units, half the position leaves at least 33
            // behind it, so exactly 20 remain.
            case 8: if (model.size() > 64) { s = s.substr(pos / 2, 20); model = model.substr(pos / 2, 20); } break;
        }
        ASSERT_EQ(Plain(s), model) << "seed " << seed << " step " << step;
        ASSERT_EQ(s.c_str()[s.size()], 0);
    }
    // Checked only after the last step, so that every later edit had its chance to reach a
    // snapshot.
    for (const auto& [copy, expected] : snapshots) ASSERT_EQ(Plain(copy), expected);
}

TEST(unistringSearch, StandardFindFamily) {
    const unistring s = A("abcabc");
    EXPECT_EQ(s.find(A("ca")), 2u);
    EXPECT_EQ(s.find(A("ca"), 3), unistring::npos);
    EXPECT_EQ(s.rfind(A("abc")), 3u);
    // The search starts at index 2 and goes backwards, so the match at 3 is not considered.
    EXPECT_EQ(s.rfind(static_cast<unsigned short>('a'), 2), 0u);
    EXPECT_EQ(s.find_first_of(A("xc")), 2u);
    EXPECT_EQ(s.find_last_of(A("xa")), 3u);
    EXPECT_EQ(s.find_first_not_of(A("ab")), 2u);
    EXPECT_EQ(s.find_last_not_of(A("bc")), 3u);
    // An empty pattern matches at the end of the text but not beyond it.
    EXPECT_EQ(s.find(unistring(), 6), 6u);
    EXPECT_EQ(s.find(unistring(), 7), unistring::npos);
    EXPECT_LT(A("ab"), A("abc"));
    EXPECT_LT(A("ab"), A("b"));
    EXPECT_EQ(A("b").compare(A("ab")), 1);
}

TEST(unistringEngine, TokensAreSeparatedBySpacesAndControls) {
    const unistring s = A("  ab\tcd");
    // The value 99 is a marker: a search that finds no token must leave the length untouched.
    unistring::size_type length = 99;
    EXPECT_EQ(s.GetToken(0, length), 2u);
    EXPECT_EQ(length, 2u);
    // Index 4 is the tab, so the search skips it and finds "cd" at 5.
    EXPECT_EQ(s.GetToken(4, length), 5u);
    EXPECT_EQ(length, 2u);
    length = 99;
    EXPECT_EQ(s.GetToken(7, length), unistring::npos);
    EXPECT_EQ(length, 99u);
    unistring nbsp = A("a");
    nbsp += static_cast<unsigned short>(0x00A0);  // a format character, not a separator
    nbsp += static_cast<unsigned short>('b');
    EXPECT_EQ(nbsp.GetToken(0, length), 0u);
    EXPECT_EQ(length, 3u);
}

TEST(unistringEngine, PatternsCountFindAndReplace) {
    // Overlapping matches count: "aa" starts at 0, 1 and 2. An empty pattern matches at each of
    // the four positions of "abc", its end included.
    EXPECT_EQ(A("aaaa").PatternCount(A("aa")), 3u);
    EXPECT_EQ(A("abc").PatternCount(unistring()), 4u);
    EXPECT_EQ(A("abc").FindLastPattern(unistring(), 0), 3u);
    // Case is ignored and the last match wins, so the result is 3 and not 0.
    EXPECT_EQ(A("abcABC").FindLastPattern(A("Ab"), 0), 3u);
    EXPECT_EQ(A("ab").FindLastPattern(A("abc"), 0), unistring::npos);
    unistring s = A("I am IRIS");
    EXPECT_EQ(s.FindLastPattern(A("i"), 43), unistring::npos);  // Turkish I lowers to dotless i
    EXPECT_EQ(s.FindLastPattern(A("i"), 0), 7u);
    unistring r = A("aXbXc");
    EXPECT_TRUE(r.ReplaceAll(A("X"), A("XX")));  // replacements are not searched again
    EXPECT_EQ(r, A("aXXbXXc"));
    EXPECT_FALSE(r.ReplaceAll(A("Q"), A("z")));
    // Unlike counting, replacing treats an empty pattern as no match and reports that nothing
    // changed.
    EXPECT_FALSE(r.ReplaceAll(unistring(), A("z")));
    r.DeleteChar('X');
    EXPECT_EQ(r, A("abc"));
}

TEST(unistringEngine, TrailingNumbers) {
    // The argument is the index where the number is expected, and it returns the index where the
    // trailing digits really start. The value comes back only when the two agree, so a result of 0
    // with start moved to 5 means that a number exists elsewhere.
    int start = 5;
    EXPECT_EQ(A("Copy 12").ExtractTrailingNumber(start), 12);
    EXPECT_EQ(start, 5);
    start = 0;
    EXPECT_EQ(A("Copy 12").ExtractTrailingNumber(start), 0);
    EXPECT_EQ(start, 5);
    start = 4;
    EXPECT_EQ(A("Copy").ExtractTrailingNumber(start), 0);
    EXPECT_EQ(start, 4);
    // An index past the end comes back as the length when there are no trailing digits.
    start = 9;
    EXPECT_EQ(A("Copy").ExtractTrailingNumber(start), 0);
    EXPECT_EQ(start, 4);
    unistring wide = A("n");
    // Fullwidth digits three and four count as decimal digits, giving 3 * 10 + 4.
    wide += static_cast<unsigned short>(0xFF13);
    wide += static_cast<unsigned short>(0xFF14);
    start = 1;
    EXPECT_EQ(wide.ExtractTrailingNumber(start), 34);
}

TEST(unistringEngine, CaseChangesWithTheTurkishRule) {
    unistring s = A("Iix");
    s.Lowercase(43);
    EXPECT_EQ(s[0], 0x0131);
    EXPECT_EQ(s[1], 'i');
    s = A("Iix");
    s.Uppercase(43);
    EXPECT_EQ(s[1], 0x0130);
    EXPECT_EQ(s[2], 'X');
    s = A("Iix");
    s.Lowercase(0);
    EXPECT_EQ(s, A("iix"));
    s.Uppercase(1);
    EXPECT_EQ(s, A("IIX"));
    const unistring shared = A("MiXeD");
    // The copy shares the block, so the in-place case change must unshare it first.
    unistring copy = shared;
    copy.Lowercase(0);
    EXPECT_EQ(shared, A("MiXeD"));
    EXPECT_EQ(copy, A("mixed"));
}

TEST(unistringEngine, CaseInsensitiveComparison) {
    EXPECT_NE(A("I").CaseInsensitiveCompare(A("i"), 43), 0);
    EXPECT_EQ(A("I").CaseInsensitiveCompare(A("i"), 0), 0);
    // When one text is a prefix of the other, the longer one is greater, and the result is exactly
    // 1 or -1.
    EXPECT_EQ(A("ab").CaseInsensitiveCompare(A("a"), 0), 1);
    EXPECT_EQ(A("a").CaseInsensitiveCompare(A("AB"), 0), -1);
    EXPECT_EQ(unistring().CaseInsensitiveCompare(unistring(), 0), 0);
    const unsigned short other[] = {'A', 'B', 0};
    EXPECT_EQ(A("ab").CaseInsensitiveCompare(other, 0), 0);
    EXPECT_TRUE(A("Hello").CaseInsensitiveEqual(A("hELLO")));
    EXPECT_FALSE(A("Hello").CaseInsensitiveEqual(A("hELL")));
    // Five units from index 2, "HeLLo", are compared with the first five of the other text, so its
    // remaining " world" does not matter. Either side having fewer than five units makes the
    // result false, as the next two lines show.
    EXPECT_TRUE(A("xxHeLLo").CaseInsensitiveEqual(A("hello world"), 2, 5));
    EXPECT_FALSE(A("xxHeLL").CaseInsensitiveEqual(A("hello"), 2, 5));
    EXPECT_FALSE(A("xxHeLLo").CaseInsensitiveEqual(A("hell"), 2, 5));
}
