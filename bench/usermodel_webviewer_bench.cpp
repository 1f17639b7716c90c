// A web viewer's SetSource: 10,000 distinct addresses, digested and handed to the platform
// half, beside OpenSSL's MD5 over the same lower-cased UTF-16 bytes; and a 1 MiB base64
// data URL decoded through the base64 filter, beside EVP_DecodeBlock over the same payload.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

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
    void LoadContent(const char*, unsigned long count, const unistring&, const unistring&) override { mLoaded += count; }
    void InternalSetVisible(bool) override {}
    void Refresh() override {}
    void GoBackward() override {}
    void GoForward() override {}
    void ClearHistory() override {}
    void ClearPage() override {}
    // Adds up text lengths and byte counts alike, so it is no exact measure. It gives the load
    // calls a visible effect for DoNotOptimize to hold on to.
    unsigned long mLoaded = 0;
};

const Locale& English() {
    static const Locale english(Locale::kEnglish);
    return english;
}

std::vector<std::string> Addresses() {
    std::vector<std::string> out;
    // The addresses differ only in their number. The capital F gives the lower-casing something to
    // change.
    for (int i = 0; i < 10000; ++i) out.push_back("https://example.org/records/" + std::to_string(i) + "?view=Full");
    return out;
}

std::vector<DBData> Values(const std::vector<std::string>& texts) {
    unistring::SetupEncodingTable();
    std::vector<DBData> out(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) out[i].SetAsText(texts[i], English(), kDBText);
    return out;
}

std::string Payload() {
    std::string raw(768 * 1024, 0);
    // The product alone would repeat every 256 bytes; the shifted term adds 2 over that distance,
    // so neighbouring blocks differ.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = char(i * 131 + (i >> 7));
    // 786,432 bytes divide evenly by 3 and encode to 1,048,576 characters without padding. The 4
    // spare bytes hold the NUL that EVP_EncodeBlock appends, and the resize to its returned length
    // drops them.
    std::string encoded(raw.size() / 3 * 4 + 4, 0);
    encoded.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                   reinterpret_cast<const unsigned char*>(raw.data()), int(raw.size())));
    return encoded;  // 1 MiB
}

void BM_SetSourceAddresses(benchmark::State& state) {
    const std::vector<DBData> values = Values(Addresses());
    Viewer viewer;
    for (auto _ : state)
        for (const DBData& value : values) viewer.SetSource(value, true);
    benchmark::DoNotOptimize(viewer.mLoaded);
    state.SetItemsProcessed(state.iterations() * values.size());
}
BENCHMARK(BM_SetSourceAddresses)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_MD5Addresses(benchmark::State& state) {
    std::vector<std::string> bytes;
    for (const std::string& address : Addresses()) {
        std::string units;
        // Each character becomes two bytes, high byte first, so 'F' turns into 00 66. This works
        // for ASCII, which is all the addresses contain.
        for (char c : address) units += {'\0', char(c >= 'A' && c <= 'Z' ? c + 32 : c)};
        bytes.push_back(units);
    }
    unsigned char digest[16];
    // An MD5 digest is 16 bytes, which fills the array exactly.
    unsigned size = 16;
    for (auto _ : state)
        for (const std::string& b : bytes) EVP_Digest(b.data(), b.size(), digest, &size, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
    state.SetItemsProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_OpenSSL_MD5Addresses)->Unit(benchmark::kMillisecond);

void BM_SetSourceDataURL(benchmark::State& state) {
    // The URL is built and converted once, before the loop, so encoding the payload is not timed.
    const std::vector<DBData> values = Values({"data:application/octet-stream;base64," + Payload()});
    Viewer viewer;
    for (auto _ : state) viewer.SetSource(values[0], false);
    benchmark::DoNotOptimize(viewer.mLoaded);
    // Counts the encoded characters of the payload, not the 786,432 decoded bytes. The OpenSSL
    // benchmark counts the same way, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_SetSourceDataURL)->Unit(benchmark::kMillisecond);

void BM_OpenSSL_DecodeBlock(benchmark::State& state) {
    const std::string payload = Payload();
    // Four characters decode to three bytes, so 786,432 are needed and 3 are spare.
    std::vector<unsigned char> out(payload.size() / 4 * 3 + 3);
    for (auto _ : state) {
        const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                      int(payload.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_OpenSSL_DecodeBlock)->Unit(benchmark::kMillisecond);

}  // namespace
