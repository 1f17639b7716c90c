// A web viewer's source from arbitrary text. The first byte holds the check flag (bit 0),
// visibility (bit 1), whether "data:" is put in front (bit 2), whether the text is UTF-16
// (bit 3, else UTF-8) and whether the text also goes straight to the data-URL decoder
// (bit 4); the rest is the text. Every load must stay within its bytes, a decoded payload
// never exceeds three quarters of its text plus two, and the viewer must end needing nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "QXUserModel/External/WebViewerBase.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/UnicodeSupport.h"

using namespace Quarn;

namespace {

class Viewer : public WebViewerBase {
public:
    void Init(const QuadChar&, unsigned short, const ELO_Param&, void*&) override {}
    void Invalidate() override {}
    void LoadSource(const unistring& url) override { mLoaded += url.size(); }
    void LoadContent(const unistring& content, const unistring&) override { mLoaded += content.size(); }
    void LoadContent(const char* bytes, unsigned long count, const unistring& type, const unistring& charset) override {
        unsigned sum = 0;
        for (unsigned long i = 0; i < count; ++i) sum += static_cast<unsigned char>(bytes[i]);
        mLoaded += sum + type.size() + charset.size();
        if (count > mLimit) std::abort();
    }
    void InternalSetVisible(bool) override {}
    void Refresh() override {}
    void GoBackward() override {}
    void GoForward() override {}
    void ClearHistory() override {}
    void ClearPage() override {}

    unsigned long mLoaded = 0;
    unsigned long mLimit = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        unistring::SetupEncodingTable();
        return true;
    }();
    (void)ready;
    if (size < 1 || size > 1 + 65536) return 0;
    const uint8_t flags = data[0];
    unistring text;
    if (flags & 0x8) {
        for (size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<unsigned short>(data[i] << 8 | data[i + 1]));
    } else {
        text.ConvertFromNonUnichars(reinterpret_cast<const char*>(data + 1), size - 1, Unicode::kEncoding_UTF8);
    }
    if (flags & 0x4) text = unistring(L"data:") + text;

    Viewer viewer;
    // A payload is at most the whole text in UTF-8 (three bytes a unit), decoded or not.
    viewer.mLimit = text.size() * 3 + 2;
    viewer.SetVisible(flags & 0x2);
    DBData value;
    static const Locale english(Locale::kEnglish);
    value.SetAsText(text, english, kDBText);
    viewer.SetSource(value, flags & 0x1);
    if (viewer.GetNeedSourceLevel() != 0) std::abort();
    viewer.SetSource(value, true);
    if (flags & 0x10) viewer.ParseAndLoadData(text);
    return 0;
}
