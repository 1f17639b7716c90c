/*
 * Checks how a window state turns into bytes and back, first against fixed hex strings in memory,
 * then through values of chosen lengths stored under a key in a file. Both ways start from one
 * sample state, serialized by the same helper. The ruler units do not survive the trip whole: 300
 * is 0x12C and only the byte 0x2C is stored, so the expected states differ from the sample there.
 */
#include "QXUserModel/Windows/QXWindowState.h"

#include <gtest/gtest.h>

#include <string>

#include "HBAM/Streams/HBCharStreams.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::UserModelTest {
namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned: a negative char would give a negative index into digits.
    // 0xFE gives f, then e.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string Bytes(const WindowState& state) {
    StringSwapStream stream;
    state.WriteTo(stream);
    return stream.str();
}

WindowState Sample() {
    WindowState state;
    state.mWindowRect = XRect{10, -20, 300, 400};
    state.mAltWindowRect = XRect{1, 2, 3, 4};
    state.Flags = 0x12345678;
    state.RulerUnits = 300;
    state.GridUnits = 7;
    state.GridOffset = -3;
    state.TSquarePos = CoordPoint(12.5f, -7.25f);
    state.ObjHAlign = 2;
    state.ObjVAlign = 3;
    return state;
}

TEST(WindowState, DefaultStateHasTheStoredGoldenBytes) {
    EXPECT_EQ(Hex(Bytes(WindowState())),
              "0000000000000000" "0000000000000000" "02014282" "00" "02" "0006" "42200000" "42480000" "00" "00");
}

TEST(WindowState, WritesLowBytesAndReadsThemBack) {
    const std::string bytes = Bytes(Sample());
    ASSERT_EQ(bytes.size(), WindowState::kStoredSize);
    // The fields take 8 + 8 + 4 + 1 + 1 + 2 + 4 + 4 + 1 + 1 = 34 bytes, high byte first; -20 is
    // stored as ffec and -3 as fffd.
    EXPECT_EQ(Hex(bytes), "000affec012c0190" "0001000200030004" "12345678" "2c" "07" "fffd" "41480000" "c0e80000" "02" "03");
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    WindowState read;
    ASSERT_TRUE(read.ReadFrom(in));
    WindowState expected = Sample();
    expected.RulerUnits = 0x2C;
    EXPECT_EQ(read, expected);
}

class WindowStateFile : public UserModelFiles {};

// What a stored value of each length reads as, in the file user's storage file.
TEST_F(WindowStateFile, StoredLengthsReadAsWholeTrimmedOrDefaults) {
    Make("a.qx7");
    QXFileUser* file = Open("a.qx7");
    ASSERT_NE(file, nullptr);
    HBPosition root;
    ASSERT_TRUE(file->AnchorAtCacheRoot(root));
    const KeyPath key = MakePath({&KStatus, &KState});
    const std::string whole = Bytes(Sample());

    WindowState trimmed = Sample();
    trimmed.RulerUnits = 0x2C;
    WindowState exact = trimmed;
    // At 35 and 42 bytes only the fields in the first 24 bytes come back as stored. The rest take
    // the defaults, where 42200000 is 40 and 42480000 is 50.
    trimmed.TSquarePos = CoordPoint(40.0f, 50.0f);
    trimmed.ObjHAlign = trimmed.ObjVAlign = 0;
    struct Case {
        int length;  // -1: nothing stored
        bool read;
        WindowState expected;
    };
    const Case cases[] = {
        {-1, false, WindowState()}, {0, false, WindowState()},  {1, false, WindowState()},
        {33, false, WindowState()}, {34, true, exact},          {35, true, trimmed},
        {42, true, trimmed},        {43, false, WindowState()}, {200, false, WindowState()},
    };
    for (const Case& c : cases) {
        // Removes the previous case's value, so that length -1 really finds nothing.
        root.Delete(key);
        if (c.length >= 0) {
            std::string value = whole;
            // Cuts the 34 bytes for short lengths and pads with 0x5A for longer ones.
            value.resize(size_t(c.length), '\x5A');
            ASSERT_TRUE(root.Put(key, value.data(), uint32_t(value.size()))) << c.length;
        }
        // Starts from non-default values, so a failed read must be seen to reset the state and not
        // just leave it alone.
        WindowState state = Sample();
        EXPECT_EQ(state.Read(root, key), c.read) << c.length;
        EXPECT_EQ(state, c.expected) << c.length;
    }

    // Written through the stack stream: 34 bytes, read back whole.
    Sample().Write(root, key);
    HBCharIStream in(root, key);
    EXPECT_EQ(in.SizeOf(), WindowState::kStoredSize);
    WindowState back;
    EXPECT_TRUE(back.Read(root, key));
    EXPECT_EQ(back, exact);
}

}  // namespace
}  // namespace Quarn::UserModelTest
