// Compressing and expanding stored strings: our SCSU coder beside ICU's converter, over a
// mixed multilingual corpus of field-sized strings and long texts. Reports throughput
// (UTF-16 bytes a second) and the compressed size of each corpus.

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

// Latin, Cyrillic, Greek, Japanese, Chinese and emoji text. The alphabets have small code ranges,
// which SCSU can hold in about one byte a unit, while Han text needs about two and the emoji are
// surrogate pairs.
const std::u16string kSamples[] = {
    u"The quick brown fox jumps over the lazy dog while the customer invoice is printed.",
    u"Gr\u00FC\u00DFe aus M\u00FCnchen: Die Stra\u00DFenbahn f\u00E4hrt heute nicht \u00FCber die Br\u00FCcke.",
    u"\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451 \u044D\u0442\u0438\u0445 \u043C\u044F\u0433"
    u"\u043A\u0438\u0445 \u0444\u0440\u0430\u043D\u0446\u0443\u0437\u0441\u043A\u0438\u0445 \u0431\u0443\u043B"
    u"\u043E\u043A, \u0434\u0430 \u0432\u044B\u043F\u0435\u0439 \u0447\u0430\u044E.",
    u"\u039E\u03B5\u03C3\u03BA\u03B5\u03C0\u03AC\u03B6\u03C9 \u03C4\u03B7\u03BD \u03C8\u03C5\u03C7\u03BF\u03C6"
    u"\u03B8\u03CC\u03C1\u03B1 \u03B2\u03B4\u03B5\u03BB\u03C5\u03B3\u03BC\u03AF\u03B1.",
    u"\u3044\u308D\u306F\u306B\u307B\u3078\u3068 \u3061\u308A\u306C\u308B\u3092 \u65E5\u672C\u8A9E\u306E\u30C6"
    u"\u30AD\u30B9\u30C8\u3092\u4FDD\u5B58\u3059\u308B\u3002\u30C7\u30FC\u30BF\u30D9\u30FC\u30B9",
    u"\u6211\u4EEC\u7684\u6570\u636E\u5E93\u4FDD\u5B58\u4E86\u6240\u6709\u5BA2\u6237\u7684\u8BA2\u5355\u548C"
    u"\u53D1\u7968\uFF0C\u6BCF\u5929\u66F4\u65B0\u4E24\u6B21\u3002",
    u"Party \U0001F389 tonight \U0001F600\U0001F600 see you \U0001F44D at 8 \U0001F37B",
};

struct Corpus {
    std::vector<std::u16string> strings;
    // UTF-16 code units over all strings, so an emoji counts as two. Report divides by this.
    size_t units = 0;
};

// Field-sized strings: each sample cut into pieces of about 16 units.
// Long texts: each sample repeated to about 16,000 units.
Corpus MakeCorpus(bool shortStrings) {
    Corpus c;
    for (const auto& s : kSamples) {
        if (shortStrings) {
            for (size_t i = 0; i < s.size(); i += 16) {
                size_t n = std::min<size_t>(16, s.size() - i);
                // If the piece would end on a high surrogate, it takes one more unit so that the
                // pair is not split. The first test makes sure that there is such a unit.
                if (n < s.size() - i && (s[i + n - 1] & 0xFC00) == 0xD800) ++n;  // keep pairs whole
                c.strings.push_back(s.substr(i, n));
                // With the loop's own step of 16 this moves on by exactly n. After a piece of 17
                // it adds 1. At a last piece of 8 the unsigned subtraction wraps round, and the
                // step of 16 brings the index to the end of the sample.
                i += n - 16;
            }
        } else {
            std::u16string t;
            while (t.size() < 16000) t += s + u" ";
            c.strings.push_back(t);
        }
    }
    for (const auto& s : c.strings) c.units += s.size();
    return c;
}

std::string OurBytes(const std::u16string& s) {
    SCSUCompressFromUnicharString comp(s.data(), uint32_t(s.size()));
    std::string out;
    char buffer[256];
    size_t written = 0;
    bool more = true;
    while (more) {
        more = comp.NextBytes(buffer, sizeof buffer, written);
        // The bytes are added before the loop looks at the result, since the call that answers
        // false can still have written some.
        out.append(buffer, written);
    }
    return out;
}

// Owns one open converter, closed by the destructor, so it must not be copied. The benchmarks open
// it before timing starts.
struct IcuConverter {
    IcuConverter() {
        UErrorCode status = U_ZERO_ERROR;
        c = ucnv_open("SCSU", &status);
    }
    ~IcuConverter() { ucnv_close(c); }
    UConverter* c;
};

std::string IcuBytes(UConverter* c, const std::u16string& s, std::string& out) {
    // SCSU keeps state as it goes along, and without the reset the bytes of one string would
    // depend on the string before it.
    ucnv_reset(c);
    // Room for three bytes a unit and 16 more, so a piece of 16 units gets 64 bytes; the string is
    // then cut to the length really written.
    out.resize(s.size() * 3 + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(c, out.data(), int32_t(out.size()), s.data(), int32_t(s.size()), &status);
    out.resize(size_t(n));
    return out;
}

// Throughput counts the uncompressed side, two bytes a unit, over all iterations. The compressed
// size is that of one pass: 2.0 bytes a unit would mean no saving, 1.0 half the size.
void Report(benchmark::State& state, const Corpus& c, size_t compressed) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.units * 2));
    state.counters["compressed_bytes"] = double(compressed);
    state.counters["bytes_per_unit"] = double(compressed) / double(c.units);
}

void BM_CompressOurs(benchmark::State& state) {
    Corpus c = MakeCorpus(state.range(0) == 0);
    size_t size = 0;
    for (auto _ : state) {
        // Starts again with each pass, so the reported size is that of a single pass.
        size = 0;
        for (const auto& s : c.strings) {
            // The loop of OurBytes is repeated here without building a string, so that the time is
            // that of the coder.
            SCSUCompressFromUnicharString comp(s.data(), uint32_t(s.size()));
            char buffer[256];
            size_t written = 0;
            bool more = true;
            while (more) {
                more = comp.NextBytes(buffer, sizeof buffer, written);
                benchmark::DoNotOptimize(buffer);
                size += written;
            }
        }
    }
    Report(state, c, size);
}

void BM_CompressIcu(benchmark::State& state) {
    Corpus c = MakeCorpus(state.range(0) == 0);
    IcuConverter icu;
    std::string out;
    size_t size = 0;
    for (auto _ : state) {
        size = 0;
        for (const auto& s : c.strings) {
            IcuBytes(icu.c, s, out);
            benchmark::DoNotOptimize(out.data());
            size += out.size();
        }
    }
    Report(state, c, size);
}

void BM_ExpandOurs(benchmark::State& state) {
    Corpus c = MakeCorpus(state.range(0) == 0);
    std::vector<std::string> stored;
    size_t size = 0;
    for (const auto& s : c.strings) {
        // Compression is done before timing. Each expanding benchmark reads the bytes of its own
        // library's coder, so the two inputs need not be the same.
        stored.push_back(OurBytes(s));
        size += stored.back().size();
    }
    unistring target;
    SCSUExpandToUnistring e(target);
    for (auto _ : state) {
        for (size_t i = 0; i < stored.size(); ++i) {
            // One expander and one target serve all the strings. For each string it is restarted,
            // told the expected number of units, given all the bytes in one call and then
            // finished.
            e.ReStart();
            e.SetSizeExpected(uint32_t(c.strings[i].size()));
            e.NextBytes(stored[i].data(), stored[i].size());
            e.Finish();
            benchmark::DoNotOptimize(target.c_str());
        }
    }
    Report(state, c, size);
}

void BM_ExpandIcu(benchmark::State& state) {
    Corpus c = MakeCorpus(state.range(0) == 0);
    IcuConverter icu;
    std::vector<std::string> stored;
    size_t size = 0;
    std::string tmp;
    for (const auto& s : c.strings) {
        stored.push_back(IcuBytes(icu.c, s, tmp));
        size += stored.back().size();
    }
    std::u16string out;
    for (auto _ : state) {
        for (size_t i = 0; i < stored.size(); ++i) {
            ucnv_reset(icu.c);
            // The exact length is known from the corpus; 8 spare units leave room for the closing
            // zero that the converter adds when it fits.
            out.resize(c.strings[i].size() + 8);
            UErrorCode status = U_ZERO_ERROR;
            int32_t n = ucnv_toUChars(icu.c, out.data(), int32_t(out.size()), stored[i].data(),
                                      int32_t(stored[i].size()), &status);
            benchmark::DoNotOptimize(n);
        }
    }
    Report(state, c, size);
}

}  // namespace

// Argument 0: field-sized strings; 1: long texts.
BENCHMARK(BM_CompressOurs)->Arg(0)->Arg(1);
BENCHMARK(BM_CompressIcu)->Arg(0)->Arg(1);
BENCHMARK(BM_ExpandOurs)->Arg(0)->Arg(1);
BENCHMARK(BM_ExpandIcu)->Arg(0)->Arg(1);
