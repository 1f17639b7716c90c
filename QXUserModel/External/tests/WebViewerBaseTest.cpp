// Web viewer instances: when a source is loaded again, what an address and a data URL
// load, the digests kept, need levels, and the schemes a record may open.
#include "QXUserModel/External/WebViewerBase.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {
namespace {

unistring U8(const std::string& utf8) {
    unistring out;
    out.ConvertFromStdString(utf8, Unicode::kEncoding_UTF8);
    return out;
}

std::string S(const unistring& text) {
    std::string out;
    text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
    return out;
}

// Builds a text value as a record would hold it. The static locale is constructed at the first
// call, which comes after SetUp has prepared the encoding table.
DBData Value(const std::string& utf8) {
    DBData value;
    static const Locale english(Locale::kEnglish);
    value.SetAsText(utf8, english, kDBText);
    return value;
}

// Writes every call of the platform half into a log.
class RecordingViewer : public WebViewerBase {
public:
    void Init(const QuadChar&, unsigned short, const ELO_Param&, void*&) override {}
    void Invalidate() override { mLog.push_back("invalidate"); }
    void LoadSource(const unistring& url) override { mLog.push_back("source " + S(url)); }
    void LoadContent(const unistring& content, const unistring& type) override {
        mLog.push_back("content " + S(content) + " " + S(type));
    }
    void LoadContent(const char* bytes, unsigned long count, const unistring& type, const unistring& charset) override {
        // The string is built from the count, so a zero byte inside the data stays in the log, and
        // the brackets show exactly where the data starts and ends.
        mLog.push_back("bytes [" + std::string(bytes, count) + "] " + S(type) + " " + S(charset));
    }
    void InternalSetVisible(bool visible) override { mLog.push_back(visible ? "show" : "hide"); }
    // No test expects this entry, nor "back" or "forward"; they are logged so that an unwanted
    // call makes a comparison fail.
    void Refresh() override { mLog.push_back("refresh"); }
    void GoBackward() override { mLog.push_back("back"); }
    void GoForward() override { mLog.push_back("forward"); }
    void ClearHistory() override { mLog.push_back("history"); }
    void ClearPage() override { mLog.push_back("clear"); }

    std::vector<std::string> mLog;
};

using Log = std::vector<std::string>;

class WebViewerBaseTest : public testing::Test {
protected:
    // The conversions in U8 and S go through encodings, so the table is set up before each test
    // body.
    void SetUp() override { unistring::SetupEncodingTable(); }
};

// Computes the expected digest independently through OpenSSL. The caller must pass text that is
// already lower-cased, as nothing is folded here.
CRC OpenSSLDigest(const std::string& lowerUTF8) {
    const unistring units = U8(lowerUTF8);
    std::string bytes;
    // High byte first: "/" gives 00 2F, and a character outside the basic plane gives its two
    // surrogates, so U+1F600 becomes D8 3D DE 00.
    for (unsigned short unit : units) bytes += {char(unit >> 8), char(unit & 0xFF)};
    CRC crc;
    unsigned size = 16;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), crc.mBytes, &size, EVP_md5(), nullptr), 1);
    return crc;
}

TEST_F(WebViewerBaseTest, DataURLsLoadExactly) {
    // Only a "base64" before the comma, in any letter case, switches decoding on; after it, as in
    // "a;base64", it is data. Line breaks inside Base64 are skipped: "Zm9v" and "YmE=" give "foo"
    // and "ba", together "fooba". Without a type the data is text/html. The text is handed over as
    // UTF-8, so utf-8 is reported even where the URL names latin1. The case with a zero byte gives
    // its length of 19, since a plain literal would end at that byte.
    struct Case {
        std::string url;
        Log log;
        std::string sourceURL;  // after the load
    };
    // Base64 vectors of RFC 4648, section 10.
    const Case cases[] = {
        {"DATA:,<p>hi</p>", {"bytes [<p>hi</p>] text/html utf-8"}, "DATA:,<p>hi</p>"},
        {"data:text/plain,a;base64", {"bytes [a;base64] text/plain utf-8"}, "data:text/plain,a;base64"},
        {"data:text/plain;charset=latin1,Zm9v", {"bytes [Zm9v] text/plain utf-8"}, ""},
        {"data:;base64,Zm9vYmFy", {"bytes [foobar] text/html utf-8"}, ""},
        {"data:;BASE64,Zm9vYg==", {"bytes [foob] text/html utf-8"}, ""},
        {"data:image/png;Base64,Zm9v\r\nYmE=\r\n", {"bytes [fooba] image/png utf-8"}, ""},
        {"data:text/html,caf\xc3\xa9 %41", {"bytes [caf\xc3\xa9 %41] text/html utf-8"}, ""},
        {std::string("data:text/plain,a\0b", 19), {std::string("bytes [a\0b] text/plain utf-8", 28)}, ""},
        {"data:text/html", {"hide", "clear"}, ""},
        {"data:text/html,", {"hide", "clear"}, ""},
        {"data:;base64,Zm9v!!!!", {"hide", "clear"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingViewer viewer;
        viewer.SetSource(Value(c.url), false);
        // A new viewer still needs its source, so its first load ends by clearing the history,
        // whether the page was loaded or cleared.
        const Log expected = [&] {
            Log log = c.log;
            log.push_back("history");
            return log;
        }();
        EXPECT_EQ(viewer.mLog, expected);
        // With no comma, or nothing after it, there is nothing to load and the source URL must end
        // up empty. For other cases an empty sourceURL in the table means that it is not checked.
        if (c.url.find(',') == std::string::npos || c.url.back() == ',') {  // no payload
            EXPECT_EQ(S(viewer.GetSourceURL()), "");
        } else if (!c.sourceURL.empty()) {
            EXPECT_EQ(S(viewer.GetSourceURL()), c.sourceURL);
        }
        // Taking a source settles both states: the changed mark is off and the need level drops
        // from its initial 1 to 0, even when the data could not be decoded.
        EXPECT_FALSE(viewer.IsChanged());
        EXPECT_EQ(viewer.GetNeedSourceLevel(), 0);
    }
}

TEST_F(WebViewerBaseTest, DigestsAreMD5OfTheLowerCasedUTF16BigEndian) {
    // Covers no input at all, a letter outside ASCII, a surrogate pair, and a long address of
    // 9,019 units, or 18,038 bytes to digest.
    for (const std::string& url : {std::string(), std::string("HTTP://Example.ORG/Ä"), std::string("about:blank"),
                                   std::string("https://example.org/\xf0\x9f\x98\x80"),
                                   "HTTP://EXAMPLE.ORG/" + std::string(9000, 'Q')}) {
        CRC crc;
        SetCRCFromURL(U8(url), crc);
        std::string lower;
        // Folds ASCII only; the bytes of longer UTF-8 sequences lie outside A to Z and pass
        // unchanged. The one such capital in the list, C3 84, is replaced by C3 A4 on its own
        // below.
        for (char c : url) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        if (url.find("\xc3\x84") != std::string::npos) lower.replace(lower.find("\xc3\x84"), 2, "\xc3\xa4");
        EXPECT_EQ(crc, OpenSSLDigest(lower)) << url;
    }
    RecordingViewer viewer;
    viewer.SetSource(Value("http://example.org/a"), true);
    EXPECT_EQ(viewer.GetSourceCRC(), OpenSSLDigest("http://example.org/a"));
}

TEST_F(WebViewerBaseTest, TheCheckFlagLoadsAnUnchangedSourceOnce) {
    RecordingViewer checked;
    // Only sets the flag and logs nothing, but it makes each SetSource below end in "show".
    checked.SetVisible(true);
    checked.SetSource(Value("http://example.org/a b"), true);
    // The digest matches the stored one, so the page is not loaded again and the only entry added
    // is the second "show".
    checked.SetSource(Value("http://example.org/a b"), true);
    EXPECT_EQ(checked.mLog, (Log{"source http://example.org/a%20b", "history", "show", "show"}));

    RecordingViewer unchecked;
    unchecked.SetSource(Value("http://example.org/"), false);
    unchecked.SetSource(Value("http://example.org/"), false);
    // The digest is kept only while a source is needed: the second load keeps no history clear.
    EXPECT_EQ(unchecked.mLog, (Log{"source http://example.org/", "history", "source http://example.org/"}));

    RecordingViewer empty;
    empty.SetSource(DBData(), true);  // a new instance's digest is all zeros, not the empty one's
    EXPECT_EQ(empty.mLog, (Log{"hide", "clear", "history"}));
    // After Reset an empty source still counts as the one loaded: the checked call does nothing,
    // while the call without check hides and clears again.
    empty.Reset();
    empty.mLog.clear();
    empty.SetSource(DBData(), true);
    EXPECT_TRUE(empty.mLog.empty());
    empty.SetSource(DBData(), false);
    EXPECT_EQ(empty.mLog, (Log{"hide", "clear"}));
}

TEST_F(WebViewerBaseTest, OnlyAddressesOfTheWebAreLoaded) {
    struct Case {
        std::string url;
        bool loads;
    };
    // Schemes match in any letter case, but an address is not repaired: a missing scheme, a
    // leading space, a tab inside the scheme, an empty scheme or one that starts with a digit is
    // refused like an unlisted scheme.
    const Case cases[] = {
        {"http://example.org/", true},     {"HTTPS://example.org/", true},     {"about:blank", true},
        {"file:///etc/passwd", false},     {"javascript:alert(1)", false},     {"zvd7script://f/s", false},
        {"zvd7://host/file", false},       {"ftp://example.org/", false},      {"mailto:a@example.org", false},
        {"www.example.org", false},        {" http://example.org/", false},    {"java\tscript:alert(1)", false},
        {":http", false},                  {"1http://example.org/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingViewer viewer;
        // The viewer is made visible so that a refused address shows its effect: it ends in "hide"
        // where a loaded one ends in "show".
        viewer.SetVisible(true);
        viewer.SetSource(Value(c.url), true);
        if (c.loads) {
            // Stops the test before the log is indexed. Only the start of the first entry is
            // compared, as the URL form may differ from the text given.
            ASSERT_EQ(viewer.mLog.size(), 3u);
            EXPECT_EQ(viewer.mLog[0].rfind("source ", 0), 0u);
            EXPECT_EQ(viewer.mLog[2], "show");
        } else {
            EXPECT_EQ(viewer.mLog, (Log{"hide", "clear", "history"}));
        }
        viewer.mLog.clear();
        // The digest is kept for refused addresses too, so the second checked call is silent for
        // them, and for a loaded one it only shows the page.
        viewer.SetSource(Value(c.url), true);  // not retried
        EXPECT_EQ(viewer.mLog, c.loads ? Log{"show"} : Log{});
    }
}

TEST_F(WebViewerBaseTest, AStrongerNeedWinsAndZeroClears) {
    struct Case {
        int first, second, result;
    };
    // Among levels other than 0 the lower number is the stronger: 3 then 1 gives 1, and 1 then 3
    // stays at 1. A level of 0 clears whatever was there.
    const Case cases[] = {{1, 3, 1}, {3, 1, 1}, {0, 3, 3}, {1, 0, 0}, {3, 0, 0}, {2, 2, 2}};
    for (const Case& c : cases) {
        RecordingViewer viewer;
        // A new viewer starts at level 1, which would win over 2 and 3 and spoil those cases, so
        // it is cleared first.
        viewer.SetNeedSourceLevel(0, false);
        viewer.SetNeedSourceLevel(c.first, false);
        // Only this call is forced, and it accounts for the single "invalidate"; the two unforced
        // calls log nothing.
        viewer.SetNeedSourceLevel(c.second, true);
        EXPECT_EQ(viewer.GetNeedSourceLevel(), c.result) << c.first << " then " << c.second;
        EXPECT_EQ(viewer.mLog, Log{"invalidate"});
    }
    RecordingViewer viewer;
    viewer.SetSource(Value("about:blank"), false);
    viewer.mLog.clear();
    // Loading took the level to 0; Reset brings it back to 1, so the viewer asks for a source
    // again.
    viewer.Reset();
    EXPECT_EQ(viewer.mLog, (Log{"clear", "history", "invalidate"}));
    EXPECT_EQ(viewer.GetNeedSourceLevel(), 1);
}

TEST_F(WebViewerBaseTest, OnlyValueSourcesAreTaken) {
    RecordingViewer viewer;
    const DBData value = Value("about:blank");
    // None of the three calls uses check, so the silence of the last two cannot come from a
    // matching digest: a source of the base class and a null pointer are simply ignored.
    viewer.SetSource(std::make_unique<ELO_DBDataSource>(&value), false);
    viewer.SetSource(std::make_unique<ELO_Source>(), false);
    viewer.SetSource(std::unique_ptr<ELO_Source>(), false);
    EXPECT_EQ(viewer.mLog, (Log{"source about:blank", "history"}));
}

}  // namespace
}  // namespace Quarn
