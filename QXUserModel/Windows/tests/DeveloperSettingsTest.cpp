#include "QXUserModel/Windows/DeveloperSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "HBAM/Streams/HBCharStreams.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"

namespace Quarn::UserModelTest {
namespace {

struct NodeFields {
    uint32_t version = 150;
    uint32_t options = QXDevToolNode::kKioskMode;
    uint32_t extraA = 7, extraB = 0xDEADBEEF, flag = 2;
    uint64_t keyA = 1065088, keyB = 3;
    std::string first = "Tool", second = "Second text";
    // Stored in place of the integrity value computed from the fields.
    std::optional<uint32_t> checksum;
};

// The integrity value of the fields, as the node itself computes it.
uint32_t Checksum(const NodeFields& f) {
    QXDevToolNode node(nullptr);
    node.mVersion = f.version;
    node.mOptions = f.options;
    node.mExtraA = f.extraA;
    node.mExtraB = f.extraB;
    node.mSwitch = f.flag != 0;
    node.mKeyA.SetSerialKeyValue(f.keyA);
    node.mKeyB.SetSerialKeyValue(f.keyB);
    return node.ComputeValidChecksum();
}

std::string NodeBytes(const NodeFields& f) {
    StringSwapStream out;
    out.PutSwapped(f.version);
    out.PutSwapped(f.checksum.value_or(Checksum(f)));
    const unistring firstText = U(f.first.c_str()), secondText = U(f.second.c_str());
    SCSUCompressFromUnistring first(firstText);
    out.Put(first);
    out.PutSwapped(f.options);
    out.PutSwapped(f.extraA);
    out.PutSwapped(f.extraB);
    out.PutSwapped(f.flag);
    for (uint64_t value : {f.keyA, f.keyB}) {
        HBKey<6> key{std::in_place, 0};
        EXPECT_TRUE(key.SetSerialKeyValue(value));
        out.PutBytes(key.Bytes(), 6);
    }
    SCSUCompressFromUnistring second(secondText);
    out.Put(second);
    return out.str();
}

TEST(DeveloperSettings, ChecksumIsTheDigestsFirstWordOfTheRecord) {
    // The 28-byte record of the fields, digested independently.
    NodeFields f;
    unsigned char record[28];
    const uint32_t words[7] = {f.version, f.options, f.extraA, f.extraB, 1, uint32_t(f.keyA), uint32_t(f.keyB)};
    for (int i = 0; i < 7; ++i)
        for (int b = 0; b < 4; ++b) record[i * 4 + b] = uint8_t(words[i] >> (24 - 8 * b));
    CRCContext context;
    context.Update(record, sizeof record);
    CRC digest;
    ASSERT_TRUE(context.Finalize(digest));
    const uint32_t expected = uint32_t(digest.mBytes[0]) << 24 | uint32_t(digest.mBytes[1]) << 16 |
                              uint32_t(digest.mBytes[2]) << 8 | digest.mBytes[3];
    EXPECT_EQ(Checksum(f), expected);

    const std::string bytes = NodeBytes(f);
    BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
    QXDevToolNode node(nullptr);
    ASSERT_EQ(int(node.ReadFrom(in)), 0);
    EXPECT_EQ(node.mVersion, 150u);
    EXPECT_EQ(Std(node.mPrimaryText), "Tool");
    EXPECT_EQ(Std(node.mSecondaryText), "Second text");
    EXPECT_TRUE(node.mSwitch);
    EXPECT_EQ(node.mKeyA.GetSerialKeyValue(), f.keyA);
    EXPECT_EQ(node.mComputedChecksum, expected);
    EXPECT_TRUE(node.HasValidChecksum());
    EXPECT_TRUE(node.IsKioskModeOn());
}

class DeveloperSettingsFile : public UserModelFiles {
protected:
    // The file with the node stored under its status node, opened in the session.
    QXFileUser* OpenWith(const std::string& name, const std::optional<std::string>& node) {
        Make(name);
        if (node) {
            HBFile storage(PathOf(name));
            EXPECT_TRUE(storage.Open(File::kReadWritePermission));
            {
                HBCharOStream out(&storage, MakePath({&KStatus, &KSRuntimeKey}));
                out.PutBytes(node->data(), node->size());
                EXPECT_TRUE(out.Flush());
            }
            EXPECT_TRUE(storage.Close());
        }
        return Open(name);
    }
};

TEST_F(DeveloperSettingsFile, KioskModeOnlyFromAnIntactNodeOfAKnownVersion) {
    auto with = [](auto change) {
        NodeFields f;
        change(f);
        return f;
    };
    NodeFields kioskChanged;
    kioskChanged.checksum = Checksum(kioskChanged);
    kioskChanged.options = 0x3;  // the kiosk bit moved with another, the integrity value kept
    struct Case {
        const char* name;
        std::optional<std::string> node;
        bool kiosk;
    };
    const Case cases[] = {
        {"none", std::nullopt, false},
        {"intact", NodeBytes(NodeFields()), true},
        {"version99", NodeBytes(with([](NodeFields& f) { f.version = 99; })), false},
        {"version200", NodeBytes(with([](NodeFields& f) { f.version = 200; })), false},
        {"version100", NodeBytes(with([](NodeFields& f) { f.version = 100; })), true},
        {"version199", NodeBytes(with([](NodeFields& f) { f.version = 199; })), true},
        {"zero", NodeBytes(with([](NodeFields& f) { f.checksum = 0; })), false},
        {"kioskOff", NodeBytes(with([](NodeFields& f) { f.options = 0; })), false},
        {"bitsChanged", NodeBytes(kioskChanged), false},
        {"textsChanged", NodeBytes(with([](NodeFields& f) {
             f.first = "Another tool, much longer than before";
             f.second.clear();
         })),
         true},
        {"empty", std::string(), false},
        {"cut", NodeBytes(NodeFields()).substr(0, 6), false},
    };
    for (const Case& c : cases) {
        QXFileUser* file = OpenWith(std::string(c.name) + ".qx7", c.node);
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(file->IsKioskMode(), c.kiosk) << c.name;
    }
}

TEST_F(DeveloperSettingsFile, ReadAnswersTenWithoutANodeOrForAForeignVersion) {
    QXDevToolNode none(nullptr);
    EXPECT_EQ(int(none.Read()), QXDevToolNode::kNotRead);
    QXFileUser* plain = OpenWith("plain.qx7", std::nullopt);
    ASSERT_NE(plain, nullptr);
    QXDevToolNode absent(plain);
    EXPECT_EQ(int(absent.Read()), QXDevToolNode::kNotRead);
    NodeFields foreign;
    foreign.version = 200;
    QXFileUser* other = OpenWith("foreign.qx7", NodeBytes(foreign));
    ASSERT_NE(other, nullptr);
    QXDevToolNode node(other);
    EXPECT_EQ(int(node.Read()), QXDevToolNode::kNotRead);
    EXPECT_EQ(node.mVersion, 0u);
    EXPECT_EQ(node.mOptions, 0u);
    QXFileUser* intact = OpenWith("intact.qx7", NodeBytes(NodeFields()));
    ASSERT_NE(intact, nullptr);
    QXDevToolNode read(intact);
    EXPECT_EQ(int(read.Read()), 0);
    EXPECT_TRUE(read.HasValidChecksum());
}

}  // namespace
}  // namespace Quarn::UserModelTest
