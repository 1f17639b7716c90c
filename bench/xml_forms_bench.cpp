// The XML forms of sort orders and formulas, written and read back through XML text,
// beside the same objects through their stored binary forms: 10,000 sort orders of three
// entries (DBSortSpec::Write and Read) and 10,000 formulas of about 200 characters
// (Tokenize and UnTokenize), over the formula benchmarks' 50-field table.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench/calc_bench_formulas.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "Support/Runtime/SwapStreams.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLEngine/XMLCalc.h"
#include "XMLEngine/XMLSortSpec.h"

namespace {

using namespace Quarn;

constexpr int kSorts = 10000;

// Built on first use and shared by both sort benchmarks, so the XML and the binary form are
// measured on identical orders.
std::vector<DBSortSpec>& Sorts() {
    static std::vector<DBSortSpec> sorts = [] {
        CalcBench::Fixture& f = CalcBench::TheFixture();
        std::vector<DBSortSpec> out(kSorts);
        // The constant seed gives the same sequence on each run, which keeps timings comparable.
        std::mt19937 random(20261228);
        // Two different empty keys are needed for an entry: the null one is passed by itself, and
        // the unknown one fills both halves of the second field spec.
        HBSerialKey<5> none, unknown;
        none = KNull;
        unknown = KUnknown;
        for (DBSortSpec& spec : out)
            for (int i = 0; i < 3; ++i) {
                HBSerialKey<5> field{std::in_place, 0};
                // The remainder runs from 0 to kFields - 1, so adding 1 gives keys from 1 to
                // kFields. With 50 fields, a draw of 149 gives 49 and then key 50.
                field.SetSerialKeyValue(1 + random() % CalcBench::kFields);
                // The direction is drawn in a separate statement after the field, so the random
                // sequence does not depend on the order in which arguments are evaluated.
                spec.mVector.emplace_back(random() % 2 ? DBSortSpec::kDescending : DBSortSpec::kAscending,
                                          DBFieldSpec(f.context, field, 1), none, DBFieldSpec(unknown, unknown, 1),
                                          Locale::Type(0));
            }
        return out;
    }();
    return sorts;
}

// The written text as bytes a parser reads.
std::string Bytes(const unistring& text) {
    // FF FE is the byte order mark of little-endian UTF-16. It lets the parser recognize the
    // encoding from the bytes themselves.
    std::string bytes("\xff\xfe", 2);
    bytes.reserve(2 + text.size() * 2);
    // The low byte goes first, to agree with the mark: U+0041 becomes 41 00 and U+20AC becomes AC
    // 20. Ten units make 22 bytes with the mark, which is what was reserved.
    for (unsigned short c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return bytes;
}

void SortsThroughXML(benchmark::State& state) {
    CalcBench::Fixture& f = CalcBench::TheFixture();
    std::vector<DBSortSpec>& sorts = Sorts();
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
    unistring text;
    size_t entries = 0;
    for (auto _ : state) {
        for (const DBSortSpec& spec : sorts) {
            // Each order gets its own tree for writing and another for reading, so nothing carries
            // over from the order before.
            RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
            XMLSortSpec::GenerateSort(tree, nullptr, *f.database.user, spec, true, false);
            xml.WriteBuffer(*tree, text);
            RefCountedObjPtr<QX_XML_Results> back(new QX_XML_Results);
            parser->Parse(new QX_XML_InputSource(QX_XML_InputSource::kMemory, Bytes(text)), back);
            DBSortSpec read;
            // The null argument means there is no earlier peer to continue from, so the reader
            // starts at the top of the parsed tree. It finds fields by name through the same user
            // object that wrote them.
            XMLNameBasedSortSpecReader(back, *f.database.user).GetSortSpec(back->GetNextPeer(nullptr), read);
            entries += read.mVector.size();
        }
    }
    // Three entries for each of 10,000 orders over three iterations make 90,000. A lower or higher
    // total means that entries were lost or added on the way through XML.
    if (entries != size_t(state.iterations()) * kSorts * 3) state.SkipWithError("entries lost");
}

void SortsThroughStoredForm(benchmark::State& state) {
    std::vector<DBSortSpec>& sorts = Sorts();
    size_t entries = 0;
    for (auto _ : state) {
        for (const DBSortSpec& spec : sorts) {
            // Write and Read share this stream, so Read takes in exactly what Write has just put
            // there. A new one per order keeps the orders apart.
            StringSwapStream stream;
            spec.Write(stream);
            DBSortSpec read;
            read.Read(stream);
            entries += read.mVector.size();
        }
    }
    if (entries != size_t(state.iterations()) * kSorts * 3) state.SkipWithError("entries lost");
}

void FormulasThroughXML(benchmark::State& state) {
    CalcBench::Fixture& f = CalcBench::TheFixture();
    QX_XML xml;
    RefCountedObjPtr<QX_XML_Parser> parser = xml.GetParser(QX_XML_Parser::kTreeParser);
    unistring text;
    size_t units = 0;
    for (auto _ : state) {
        for (const Text& formula : f.texts) {
            RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
            // The formula's nodes are hung under this root, so after parsing they are found one
            // level below the top node.
            QX_XML_Result* root = tree->AppendChild(CalcBench::Ascii("Source"), unistring(), nullptr, nullptr, true);
            XMLCalc calc(*f.database.user, tree);
            calc.GetNode(formula, root, false);
            calc.GetChunkNodes(formula, f.context, root);
            xml.WriteBuffer(*tree, text);
            RefCountedObjPtr<QX_XML_Results> back(new QX_XML_Results);
            parser->Parse(new QX_XML_InputSource(QX_XML_InputSource::kMemory, Bytes(text)), back);
            // Walks back down the same two levels: the top node, then its first child, whose value
            // is the formula text. If there is no child an empty string is used, so a null pointer
            // is not followed.
            const QX_XML_Result* calculation = back->GetFirstChild(back->GetNextPeer(nullptr));
            unistring read = calculation ? calculation->mValue : unistring();
            // The length is added after this step, so the translation back from the XML spelling
            // belongs to the round trip being timed.
            XMLCalc::TranslateFromXML(read, *f.database.user->GetTableAliasCatalog(), f.context, false, true, nullptr);
            units += read.size();
        }
    }
    benchmark::DoNotOptimize(units);
}

void FormulasThroughStoredForm(benchmark::State& state) {
    CalcBench::Fixture& f = CalcBench::TheFixture();
    // One scanner serves all formulas and passes, so its construction stays out of the timing.
    DBCalcScan scanner(Locale(Locale::kSystem), f.database.user->GetTableAliasCatalog(), nullptr);
    size_t units = 0;
    for (auto _ : state) {
        for (const Text& formula : f.texts) {
            StringSwapStream tokens;
            // The stream carries the tokens from Tokenize straight into UnTokenize, which rebuilds
            // the text from them.
            scanner.Tokenize(tokens, &formula, f.context);
            Text back;
            scanner.UnTokenize(back, tokens);
            units += back.GetLength();
        }
    }
    benchmark::DoNotOptimize(units);
}

// The iteration count is set by hand because one pass already covers 10,000 objects.
BENCHMARK(SortsThroughXML)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SortsThroughStoredForm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FormulasThroughXML)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FormulasThroughStoredForm)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
