#include "HBAM/Remote/RCMachineInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HBAM/Remote/RCTransaction.h"
#include "Support/Text/SCSU.h"

using namespace Quarn;

namespace {

unistring U(const char16_t* text) { return unistring(reinterpret_cast<const unsigned short*>(text)); }

RCMachineInfo Sample() {
    RCMachineInfo info;
    info.mOS = 3;
    info.mAppType = 5;
    info.mHostName = U(u"qx1");
    info.mAppInfo = U(u"Quarn");
    info.mAppVersion = U(u"1.0");
    info.mMACAddresses = U(u"02:00:5e:a4:11:7f");
    info.mCountry = 33;
    info.mProtocolVersion = 3;
    return info;
}

// A short string of ASCII text: the count byte, then the SCSU bytes (in single-byte mode
// the ASCII bytes themselves), each masked for storage.
void AppendShort(std::vector<uint8_t>& bytes, const std::string& text) {
    bytes.push_back(uint8_t(text.size()));
    for (char c : text) bytes.push_back(uint8_t(c) ^ kSCSUStorageMask);
}

// The Connect data of Sample(), field by field: OS, application type, four short strings,
// country, version.
std::vector<uint8_t> SampleBytes() {
    std::vector<uint8_t> bytes = {0x03, 0x05};
    for (const char* text : {"qx1", "Quarn", "1.0", "02:00:5e:a4:11:7f"}) AppendShort(bytes, text);
    bytes.push_back(33);
    bytes.push_back(3);
    return bytes;
}

}  // namespace

TEST(RCMachineInfo, WritesTheConnectRequestBytes) {
    std::vector<uint8_t> data(RCMachineInfo::kRequestLength, 0xEE);
    const int end = Sample().Write(data.data(), uint32_t(data.size()), 0);
    const std::vector<uint8_t> expected = SampleBytes();
    ASSERT_EQ(end, int(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + end), expected);
    EXPECT_EQ(data[end], 0xEE);  // nothing past the end

    RCMachineInfo read;
    ASSERT_EQ(read.Read(expected.data(), uint32_t(expected.size()), 0), 0);
    EXPECT_EQ(read, Sample());
}

TEST(RCMachineInfo, ReplyAfterTheTokenIsSixteenBytesLonger) {
    std::vector<uint8_t> request(RCMachineInfo::kRequestLength), reply(RCMachineInfo::kReplyLength);
    const int requestEnd = Sample().Write(request.data(), uint32_t(request.size()), 0);
    for (uint32_t i = 0; i < RCMachineInfo::kTokenLength; ++i) reply[i] = uint8_t(0xA0 + i);
    const int replyEnd = Sample().Write(reply.data(), uint32_t(reply.size()), int(RCMachineInfo::kTokenLength));
    EXPECT_EQ(replyEnd, requestEnd + 16);
    EXPECT_EQ(reply[0], 0xA0);
    EXPECT_EQ(reply[16], 3);  // OS code
    EXPECT_EQ(reply[17], 5);  // application type
    RCMachineInfo read;
    ASSERT_EQ(read.Read(reply.data(), uint32_t(replyEnd), 16), 0);
    EXPECT_EQ(read, Sample());
}

// Every cut of the data before the country byte is refused and leaves the reader's
// object as it was; a cut right after the country reads as protocol version 1.
TEST(RCMachineInfo, RefusesEveryCutBeforeTheCountry) {
    const std::vector<uint8_t> bytes = SampleBytes();
    RCMachineInfo untouched;
    untouched.mHostName = U(u"before");
    for (size_t length = 0; length + 1 < bytes.size(); ++length) {
        RCMachineInfo read = untouched;
        EXPECT_EQ(read.Read(bytes.data(), uint32_t(length), 0), RCMachineInfo::kBadConnectData) << length;
        EXPECT_EQ(read, untouched) << length;
    }
    RCMachineInfo read;
    ASSERT_EQ(read.Read(bytes.data(), uint32_t(bytes.size() - 1), 0), 0);
    RCMachineInfo expected = Sample();
    expected.mProtocolVersion = 1;
    EXPECT_EQ(read, expected);
}

TEST(RCMachineInfo, ReadsVersionZeroForTheCallerToRefuse) {
    std::vector<uint8_t> bytes = SampleBytes();
    bytes.back() = 0;
    RCMachineInfo read;
    ASSERT_EQ(read.Read(bytes.data(), uint32_t(bytes.size()), 0), 0);
    EXPECT_EQ(read.mProtocolVersion, RCMachineInfo::kRefusedProtocolVersion);
}

TEST(RCMachineInfo, RefusesBadOffsetsAndStrings) {
    const std::vector<uint8_t> good = SampleBytes();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int offset;
    };
    std::vector<uint8_t> countPastEnd = good;
    countPastEnd[2] = 0xFF;  // host name count larger than what remains
    std::vector<uint8_t> badSCSU = good;
    badSCSU[3] = 0x0C ^ kSCSUStorageMask;  // a reserved SCSU tag inside the host name
    const Case cases[] = {
        {"negative offset", good, -1},
        {"offset at the end", good, int(good.size())},
        {"offset past the end", good, int(good.size()) + 5},
        {"count past the end", countPastEnd, 0},
        {"bytes that do not decode", badSCSU, 0},
    };
    for (const Case& c : cases) {
        RCMachineInfo read;
        EXPECT_EQ(read.Read(c.bytes.data(), uint32_t(c.bytes.size()), c.offset), RCMachineInfo::kBadConnectData)
            << c.what;
        EXPECT_EQ(read, RCMachineInfo()) << c.what;
    }
    RCMachineInfo read;
    EXPECT_EQ(read.Read(nullptr, 0, 0), RCMachineInfo::kBadConnectData);
}

// Four strings of the longest form (250 bytes each) and the six single bytes pass the
// preset 1004 bytes: the writer cuts the last strings so that all fits.
TEST(RCMachineInfo, LongStringsAreCutToFitThePresetLength) {
    unistring longText;
    for (int i = 0; i < 400; ++i) longText += static_cast<unsigned short>('a' + i % 26);
    RCMachineInfo info = Sample();
    info.mHostName = info.mAppInfo = info.mAppVersion = info.mMACAddresses = longText;
    for (uint32_t offset : {0u, RCMachineInfo::kTokenLength}) {
        const uint32_t length = RCMachineInfo::kRequestLength + offset;
        std::vector<uint8_t> data(length + 8, 0xEE);
        const int end = info.Write(data.data(), length, int(offset));
        ASSERT_GT(end, 0);
        EXPECT_EQ(uint32_t(end), length);
        for (uint32_t i = length; i < data.size(); ++i) EXPECT_EQ(data[i], 0xEE) << i;
        RCMachineInfo read;
        ASSERT_EQ(read.Read(data.data(), uint32_t(end), int(offset)), 0);
        EXPECT_EQ(read.mHostName, unistring(longText, 0, RCTransaction::kShortStringMax));
        EXPECT_EQ(read.mMACAddresses.length(), RCTransaction::kShortStringMax - 4);
        EXPECT_EQ(read.mCountry, 33);
        EXPECT_EQ(read.mProtocolVersion, 3);
    }
}

TEST(RCMachineInfo, WriterRefusesAnOffsetWithoutRoom) {
    uint8_t data[8] = {};
    const RCMachineInfo info = Sample();
    EXPECT_EQ(info.Write(data, sizeof data, 0), 8);  // empty strings would fit; these are cut to nothing
    EXPECT_EQ(info.Write(data, sizeof data, 1), -1);
    EXPECT_EQ(info.Write(data, sizeof data, -1), -1);
    RCMachineInfo read;
    ASSERT_EQ(read.Read(data, 8, 0), 0);
    EXPECT_TRUE(read.mHostName.empty());
}

TEST(RCMachineInfo, LocalInformationNamesThisSystem) {
    RCMachineInfo info;
    RCMachineInfo::GetLocal(nullptr, info);
    EXPECT_EQ(info.mOS, RCMachineInfo::kLocalOS);
    EXPECT_EQ(info.mProtocolVersion, RCMachineInfo::kProtocolVersion);
    std::vector<uint8_t> data(RCMachineInfo::kRequestLength);
    const int end = info.Write(data.data(), uint32_t(data.size()), 0);
    ASSERT_GT(end, 0);
    RCMachineInfo read;
    ASSERT_EQ(read.Read(data.data(), uint32_t(end), 0), 0);
    EXPECT_EQ(read.mOS, 3);
    EXPECT_EQ(read.mCountry, info.mCountry & 0xFF);
}
