// The compound document reader against python3-olefile on workbooks of public writers, and
// on documents written byte by byte here, sound and damaged.
#include "QXImportExport/ImportExcel/OLEFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "QXImportExport/tests/ImportTestSupport.h"

namespace Quarn {
namespace {

using ImportTest::Folder;

// Builds compound documents in memory, writes them to files and checks that OLEFile returns their
// streams byte for byte or refuses to open them. DocumentWriter first settles the number of each
// sector and then writes the bytes, and it keeps the sector lists so that a test can find a field
// and patch it. Patches must therefore come after Build, which starts again from the settings and
// streams. Sound documents go through ExpectStream, and most of them are also decoded by olefile
// as a second opinion. Damaged ones are opened sound first, so that a refusal can be put down to
// the patch.
unistring Name(const std::u16string& text) { return unistring(text.begin(), text.end()); }

// A compound document laid out the plain way: streams, the mini stream container, the mini
// FAT, the directory, the FAT, the DIF. Fields are then patched in place to damage it.
struct DocumentWriter {
    // Both are powers of two: 9 gives sectors of 512 bytes and 6 gives mini sectors of 64.
    uint16_t shift = 9, miniShift = 6;
    // Turns round the numbers written through Put. The magic and the contents of the streams are
    // copied as they are.
    bool swapped = false;
    // A stream shorter than this goes into the mini stream container: with 4096, a stream of 4095
    // bytes is mini and one of 4096 has its own chain in the FAT.
    uint32_t cutoff = 4096;
    uint32_t minFatSectors = 0;  // extra (free) FAT sectors, to reach the DIF chain cheaply
    uint32_t padding = 0;        // free sectors before the streams, to place them far out
    // The stream at index i becomes directory entry i + 1, because entry 0 is the root.
    std::vector<std::pair<std::u16string, std::string>> streams;

    uint32_t S() const { return 1u << shift; }
    // Entries of 4 bytes in a FAT sector, so 128 for a sector of 512 bytes.
    uint32_t E() const { return S() / 4; }
    // Sector 0 follows the header, which fills one sector but no less than 512 bytes. It starts at
    // 4096 with sectors of 4096 bytes, and at 512, not 128, with sectors of 128.
    int64_t Offset(uint32_t sector) const { return std::max<uint32_t>(512, S()) + int64_t(sector) * S(); }

    // Left by Build for the tests to aim their patches with. They mirror the document in bytes, so
    // changing them after Build has no effect on it.
    std::vector<uint32_t> fat, fatSectors, difSectors, directorySectors, miniFatSectors;
    // For a stream below the cutoff this is a mini sector number, which must not be passed to
    // SetFat or Offset.
    std::vector<uint32_t> firsts;  // first sector of each stream
    uint32_t rootFirst = OLEFile::kEndOfChain;
    std::string bytes;

    // Writes the low width bytes of value, lowest first unless swapped: 0x1234 in two bytes
    // becomes 34 12, or 12 34 when swapped. The range must already lie inside bytes, as nothing
    // here enlarges it.
    void Put(int64_t at, uint32_t value, int width) {
        for (int i = 0; i < width; ++i) bytes[at + i] = char(value >> 8 * (swapped ? width - 1 - i : i));
    }
    void Put32(int64_t at, uint32_t value) { Put(at, value, 4); }
    // Appends count sectors to the FAT and returns the first. Without a mark they form a chain:
    // with 5 sectors present, Allocate(3) stores 6, 7 and the end mark in entries 5 to 7 and
    // returns 5. With a mark, the sectors carry that value instead of links. A count of 0 adds
    // nothing and returns the end mark.
    uint32_t Allocate(uint32_t count, uint32_t mark = 0) {
        const uint32_t first = uint32_t(fat.size());
        for (uint32_t i = 0; i < count; ++i) fat.push_back(mark ? mark : (i + 1 == count ? OLEFile::kEndOfChain : first + i + 1));
        return count ? first : OLEFile::kEndOfChain;
    }
    // Allocate hands out consecutive numbers, so a chain can be listed without following its
    // links. With a count of 0, first may be the end mark, as it is not used.
    std::vector<uint32_t> Run(uint32_t first, uint32_t count) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
        return out;
    }
    // Rounds up: 4097 bytes need 9 sectors of 512, and 0 bytes need none.
    uint32_t Units(size_t size, uint32_t unit) { return uint32_t((size + unit - 1) / unit); }

    // Works in two passes, because the header and the directory hold sector numbers that are known
    // only once everything has been allocated. The first pass fills the FAT and the lists, the
    // second writes the bytes.
    std::string Build() {
        // Build may run again with other settings, and these two lists are appended to, so they
        // must start empty.
        fat.clear(), firsts.clear();
        // The free sectors take the lowest numbers and push what follows further out.
        Allocate(padding, 0xFFFFFFFF);
        const uint32_t M = 1u << miniShift;
        std::string container;
        std::vector<uint32_t> miniFat;
        std::vector<std::pair<uint32_t, std::string>> placed;  // sector, data
        for (auto& [name, data] : streams) {
            if (data.size() < cutoff) {
                // Mini sectors are numbered by their place in the container. If it holds 128
                // bytes, a stream of 100 bytes starts at mini sector 2 and takes two, so mini FAT
                // entry 2 holds 3 and entry 3 the end mark.
                const uint32_t first = uint32_t(container.size() / M), count = Units(data.size(), M);
                for (uint32_t i = 0; i < count; ++i) miniFat.push_back(i + 1 == count ? OLEFile::kEndOfChain : first + i + 1);
                container += data;
                // Pads to a whole mini sector. Otherwise the next stream would not start on a
                // boundary and the division that finds its first mini sector would be wrong.
                container.resize(size_t(first + count) * M);
                firsts.push_back(count ? first : OLEFile::kEndOfChain);
            } else {
                const uint32_t first = Allocate(Units(data.size(), S()));
                // The data waits in placed, since bytes gets its size only after the last sector
                // is allocated.
                placed.push_back({first, data});
                firsts.push_back(first);
            }
        }
        // The container is itself stored as an ordinary chain, which the root entry points to.
        rootFirst = Allocate(Units(container.size(), S()));
        if (!container.empty()) placed.push_back({rootFirst, container});
        const uint32_t miniFatFirst = Allocate(Units(miniFat.size() * 4, S()));
        miniFatSectors = Run(miniFatFirst, Units(miniFat.size() * 4, S()));
        const uint32_t entries = uint32_t(streams.size()) + 1;
        const uint32_t directoryFirst = Allocate(Units(entries * 128, S()));
        directorySectors = Run(directoryFirst, Units(entries * 128, S()));
        uint32_t fatCount = 0, difCount = 0;
        for (;;) {  // FAT and DIF sectors map themselves too
            // Repeats until the counts cover their own sectors. With 30,321 other sectors of 512
            // bytes, the first round asks for 237 FAT and 2 DIF sectors, the second for 239 and 2,
            // and the third confirms them.
            const uint32_t total = uint32_t(fat.size()) + fatCount + difCount;
            const uint32_t needFat = std::max(Units(total * 4ull, S()), minFatSectors);
            // The header has room for 109 FAT sector numbers. A DIF sector holds one number fewer
            // than its entries, because the last one links to the next DIF sector: 240 FAT sectors
            // leave 131 numbers, hence two DIF sectors at 127 each.
            const uint32_t needDif = needFat > 109 ? Units(needFat - 109, E() - 1) : 0;
            if (needFat == fatCount && needDif == difCount) break;
            fatCount = needFat, difCount = needDif;
        }
        fatSectors = Run(Allocate(fatCount, 0xFFFFFFFD), fatCount);
        difSectors = Run(Allocate(difCount, 0xFFFFFFFC), difCount);
        while (fat.size() < size_t(fatCount) * E()) fat.push_back(0xFFFFFFFF);

        // The DIF sectors come right after the FAT sectors, so this sector number is one past the
        // last in use. The FAT may have free entries beyond it, for which the file has no bytes.
        bytes.assign(size_t(Offset(fatSectors[0] + fatCount + difCount)), '\0');
        bytes.replace(0, 8, reinterpret_cast<const char*>(OLEFile::smMagic), 8);
        Put(24, 0x3E, 2);
        Put(26, shift == 12 ? 4 : 3, 2);
        // The byte order mark, stored as FE FF, or as FF FE when swapped.
        Put(28, 0xFFFE, 2);
        Put(30, shift, 2);
        Put(32, miniShift, 2);
        Put32(44, fatCount);
        Put32(48, directoryFirst);
        Put32(56, cutoff);
        Put32(60, miniFat.empty() ? OLEFile::kEndOfChain : miniFatFirst);
        Put32(64, uint32_t(miniFatSectors.size()));
        Put32(68, difCount ? difSectors[0] : OLEFile::kEndOfChain);
        Put32(72, difCount);
        for (uint32_t k = 0; k < 109; ++k) Put32(76 + 4 * k, k < fatCount ? fatSectors[k] : 0xFFFFFFFF);
        for (auto& [sector, data] : placed) bytes.replace(size_t(Offset(sector)), data.size(), data);
        for (size_t m = 0; m < miniFatSectors.size() * E(); ++m)
            Put32(Offset(miniFatSectors[m / E()]) + 4 * (m % E()), m < miniFat.size() ? miniFat[m] : 0xFFFFFFFF);
        // Goes through the unused slots of the last directory sector too. Left at zero, their
        // links would name entry 0 instead of none.
        for (uint32_t i = 0; i < directorySectors.size() * (S() / 128); ++i) {
            const int64_t at = Offset(directorySectors[i / (S() / 128)]) + 128 * (i % (S() / 128));
            for (int k = 68; k < 80; k += 4) Put32(at + k, 0xFFFFFFFF);  // no siblings, no child
            if (i >= entries) continue;
            const std::u16string name = i == 0 ? u"Root Entry" : streams[i - 1].first;
            for (size_t u = 0; u < name.size(); ++u) Put(at + 2 * int64_t(u), name[u], 2);
            // The length is in bytes and counts the closing zero, so "Book" gives 10. That zero
            // comes from the zero fill, and a name of up to 31 units leaves room for it in the 64
            // bytes.
            Put(at + 64, uint32_t(2 * name.size() + 2), 2);
            bytes[at + 66] = char(i == 0 ? 5 : 2);
            bytes[at + 67] = 1;
            if (i == 0 && entries > 1) Put32(at + 76, 1);      // the root's child: the first stream
            // Linking to the right makes the tree a plain list in the order of streams, which the
            // test of name selection depends on.
            if (i > 0 && i + 1 < entries) Put32(at + 72, i + 1);  // each stream's right sibling: the next
            Put32(at + 116, i == 0 ? (container.empty() ? OLEFile::kEndOfChain : rootFirst) : firsts[i - 1]);
            Put32(at + 120, uint32_t(i == 0 ? container.size() : streams[i - 1].second.size()));
        }
        // Entry 300 with 128 entries a sector goes to slot 44 of the third FAT sector.
        for (size_t s = 0; s < fat.size(); ++s) Put32(Offset(fatSectors[s / E()]) + 4 * (s % E()), fat[s]);
        for (uint32_t d = 0; d < difCount; ++d) {
            for (uint32_t e = 0; e + 1 < E(); ++e) {
                // Continues where the header stops: the first DIF sector of a document with
                // 512-byte sectors starts at FAT sector 109, the second at 236.
                const uint32_t k = 109 + d * (E() - 1) + e;
                Put32(Offset(difSectors[d]) + 4 * e, k < fatCount ? fatSectors[k] : 0xFFFFFFFF);
            }
            Put32(Offset(difSectors[d]) + S() - 4, d + 1 < difCount ? difSectors[d + 1] : OLEFile::kEndOfChain);
        }
        return bytes;
    }
    // Patches the written FAT and leaves the fat list as it was, so another Build undoes it.
    void SetFat(uint32_t sector, uint32_t next) { Put32(Offset(fatSectors[sector / E()]) + 4 * (sector % E()), next); }
    int64_t Entry(uint32_t index) const { return Offset(directorySectors[index / (S() / 128)]) + 128 * (index % (S() / 128)); }
};

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run and a failure can be repeated.
std::string Pattern(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = char(random());
    return out;
}

// Every top-level stream of the document, as olefile reads it: name, then its bytes.
std::vector<std::pair<std::u16string, std::string>> PythonStreams(const Folder& folder, const std::string& name) {
    // Both fields are printed as hex, so no byte of a name or stream can be taken for the space or
    // line feed that separates them. An empty stream still gets its space, followed by an empty
    // field.
    const std::string out = folder.Python(
        "import olefile\n"
        "ole = olefile.OleFileIO('" + name + "')\n"
        "for path in ole.listdir():\n"
        "    if len(path) == 1:\n"
        "        print(path[0].encode('utf-16-le').hex(), ole.openstream(path).read().hex())\n");
    std::vector<std::pair<std::u16string, std::string>> streams;
    size_t at = 0;
    while (at < out.size()) {
        const size_t space = out.find(' ', at), end = out.find('\n', at);
        const std::string units = ImportTest::Unhex(out.substr(at, space - at));
        std::u16string text;
        // Joins the low and the high byte, 16 04 giving 0x0416. The casts stop a byte above 0x7F
        // from being extended with its sign.
        for (size_t i = 0; i + 1 < units.size(); i += 2) text.push_back(char16_t(uint8_t(units[i]) | uint8_t(units[i + 1]) << 8));
        streams.push_back({text, ImportTest::Unhex(out.substr(space + 1, end - space - 1))});
        at = end + 1;
    }
    return streams;
}

// The stream read whole in reads of the given size.
std::string ReadWhole(OLEFile& file, uint32_t chunk) {
    std::string out, buffer(chunk, '\0');
    // An empty stream in a document has no position 0 to go to, so a refusal is expected there,
    // while a plain file accepts it.
    EXPECT_EQ(file.SetPosition(0), file.GetStreamSize() > 0 || file.IsPlain());
    while (uint32_t got = file.Read(buffer.data(), chunk)) out.append(buffer, 0, got);
    return out;
}

// Sequential reads of several sizes and positioned reads at random offsets give the bytes.
void ExpectStream(const UniversalPath& path, const std::u16string& name, const std::string& expected) {
    SCOPED_TRACE(ImportTest::UTF8(Name(name)));
    OLEFile file;
    ASSERT_TRUE(file.Open(path, Name(name)));
    EXPECT_EQ(file.GetStreamSize(), expected.size());
    // 4096 is the writer's default cutoff, which no sound case changes.
    EXPECT_EQ(file.GetStreamKind(), expected.size() < 4096 ? OLEFile::kMiniStream : OLEFile::kRegularStream);
    // A chunk of 63 keeps falling out of step with mini sectors of 64, and 512 matches a common
    // sector size.
    for (uint32_t chunk : {1u, 63u, 512u, 8192u, 1u << 20}) EXPECT_EQ(ReadWhole(file, chunk), expected) << chunk;
    std::mt19937 random(181);
    // The check for an empty stream also keeps the remainder below from dividing by zero.
    for (int i = 0; i < 200 && !expected.empty(); ++i) {
        const uint32_t at = uint32_t(random() % expected.size()), count = uint32_t(random() % 3000);
        std::string buffer(count, '\0');
        ASSERT_TRUE(file.SetPosition(at)) << at;
        buffer.resize(file.Read(buffer.data(), count));
        // A read may run past the end, and both sides are then cut alike: at offset 90 of 100
        // bytes, a count of 50 gives 10.
        ASSERT_EQ(buffer, expected.substr(at, count)) << "seed 181, offset " << at << " count " << count;
    }
}

TEST(OLEFile, ReadsWorkbooksOfPublicWritersLikeOlefile) {
    const char* root = std::getenv("QX_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR is not set (run through ctest)";
    Folder folder;
    ASSERT_EQ(std::system(("/usr/bin/python3 " + std::string(root) + "/tools/sheetfixtures/make_workbooks.py " +
                           folder.Path("") + " 3000 xlwt gnumeric-xls")
                              .c_str()),
              0);
    for (const char* name : {"xlwt.xls", "gnumeric-biff7.xls", "gnumeric-biff8.xls"}) {
        SCOPED_TRACE(name);
        const auto streams = PythonStreams(folder, name);
        ASSERT_FALSE(streams.empty());
        for (auto& [stream, data] : streams) ExpectStream(folder.Universal(name), stream, data);
        // The BIFF7 file keeps its records in "Book" and the others in "Workbook". Neither name
        // begins with the other, so just one of the two opens must succeed.
        const bool biff7 = std::string(name) == "gnumeric-biff7.xls";
        OLEFile file;
        EXPECT_EQ(file.Open(folder.Universal(name), Name(u"Book")), biff7);
        EXPECT_EQ(file.Open(folder.Universal(name), Name(u"Workbook")), !biff7);
        // For the BIFF7 file the last open failed, so this also checks that the file name outlives
        // a refusal.
        EXPECT_EQ(ImportTest::UTF8(file.GetFileName()), name);
    }
}

struct SoundCase {
    const char* what;
    uint16_t shift, miniShift;
    uint32_t minFatSectors, padding;
    std::vector<std::pair<std::u16string, size_t>> streams;
};

TEST(OLEFile, ReadsDocumentsWrittenByteByByteLikeOlefile) {
    const SoundCase cases[] = {
        {"sizes at the cutoff", 9, 6, 0, 0, {{u"Small", 4095}, {u"Large", 4096}, {u"Empty", 0}, {u"Tiny", 1}}},
        {"4096-byte sectors", 12, 6, 0, 0, {{u"Workbook", 70000}, {u"Mini", 300}, {u"Mini2", 4095}}},
        // Streams past sector 30,208: FAT sectors from the second DIF sector map them.
        {"two DIF sectors", 9, 6, 0, 30300, {{u"Workbook", 9000}, {u"Other", 100}}},
        {"128-byte sectors", 7, 7, 0, 0, {{u"Workbook", 5000}, {u"Mini", 1000}}},
    };
    Folder folder;
    for (const SoundCase& test : cases) {
        SCOPED_TRACE(test.what);
        DocumentWriter writer;
        writer.shift = test.shift, writer.miniShift = test.miniShift;
        writer.minFatSectors = test.minFatSectors, writer.padding = test.padding;
        unsigned seed = 1;
        // A seed of its own for each stream makes a mix-up of two streams show in their contents.
        for (auto& [name, size] : test.streams) writer.streams.push_back({name, Pattern(size, seed++)});
        UniversalPath path = folder.Write("sound.cfb", writer.Build());
        if (test.padding) {
            // The header and one DIF sector cover 109 + 127 = 236 FAT sectors, or 30,208 sectors
            // of 512 bytes. This makes sure the padding really pushed the document beyond that.
            ASSERT_EQ(writer.difSectors.size(), 2u);
        }
        // olefile reads what was written: the writer makes real documents (olefile knows
        // only sectors of 512 and 4096 bytes with mini sectors of 64).
        if (test.shift != 7) {
            auto python = PythonStreams(folder, "sound.cfb");
            std::sort(python.begin(), python.end());
            // Sorted as a copy, because the streams' own order is still needed below, and olefile
            // may list them in another.
            auto written = writer.streams;
            std::sort(written.begin(), written.end());
            ASSERT_EQ(python, written);
        }
        for (auto& [name, data] : writer.streams) ExpectStream(path, name, data);

        writer.swapped = true;  // the same document, every field big-endian
        UniversalPath swapped = folder.Write("swapped.cfb", writer.Build());
        for (auto& [name, data] : writer.streams) ExpectStream(swapped, name, data);
        OLEFile file;
        ASSERT_TRUE(file.Open(swapped, Name(writer.streams[0].first)));
        // The swapped mark FF FE, taken low byte first, reads as 0xFEFF.
        EXPECT_EQ(file.GetByteOrder(), 0xFEFF);
    }
}

TEST(OLEFile, SelectsTheFirstStreamWhoseNameBeginsWithTheOneWanted) {
    Folder folder;
    DocumentWriter writer;
    // "Workbook2" stands before the exact match on purpose: the first entry with the wanted
    // beginning wins, so asking for "Workbook" gives "longer".
    writer.streams = {{u"Book", "book"}, {u"Workbook2", "longer"}, {u"Workbook", "exact"}};
    UniversalPath path = folder.Write("names.cfb", writer.Build());
    OLEFile file;
    std::string buffer(16, '\0');
    ASSERT_TRUE(file.Open(path, Name(u"Workbook")));
    EXPECT_EQ(buffer.substr(0, file.Read(buffer.data(), 16)), "longer");
    ASSERT_TRUE(file.Open(path, Name(u"Book")));
    EXPECT_EQ(buffer.substr(0, file.Read(buffer.data(), 16)), "book");
    // The match works one way: the stream's name must begin with the wanted one, and "Book" does
    // not begin with "Books". The refusal also closes the stream opened before.
    EXPECT_FALSE(file.Open(path, Name(u"Books")));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetError().Code(), 20404);
    // Reading stops at the recorded size; positions in the last unit's unused end are kept.
    ASSERT_TRUE(file.Open(path, Name(u"Book")));
    // The 4 bytes of "Book" take one mini sector of 64 bytes, so 63 is the last position accepted,
    // though nothing can be read there.
    EXPECT_TRUE(file.SetPosition(63));
    EXPECT_EQ(file.Read(buffer.data(), 16), 0u);
    EXPECT_FALSE(file.SetPosition(64));
}

TEST(OLEFile, PlainModeReadsTheWholeFile) {
    Folder folder;
    const std::string data = Pattern(20000, 7);
    UniversalPath path = folder.Write("plain.bin", data);
    OLEFile file;
    // Asking for a stream makes a compound document a must. Without a name the same file opens as
    // plain bytes.
    EXPECT_FALSE(file.Open(path, Name(u"Workbook")));
    ASSERT_TRUE(file.Open(path));
    EXPECT_TRUE(file.IsPlain());
    EXPECT_EQ(ReadWhole(file, 4000), data);
    ASSERT_TRUE(file.SetPosition(12345));
    std::string buffer(10, '\0');
    EXPECT_EQ(file.Read(buffer.data(), 10), 10u);
    EXPECT_EQ(buffer, data.substr(12345, 10));
    // A failed open also drops the plain file that was open, and its code differs from that of a
    // stream not found.
    EXPECT_FALSE(file.Open(folder.Universal("missing.bin")));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.SetPosition(0));
    EXPECT_EQ(file.GetError().Code(), 20405);
}

struct DamageCase {
    const char* what;
    void (*damage)(DocumentWriter&);
    // The stream whose opening must fail. It has to be one that leads the reader to the damaged
    // part.
    std::u16string stream = u"Workbook";
};

TEST(OLEFile, RefusesDamagedDocumentsWithinTheFile) {
    // The offsets rest on the two streams written below. Workbook is entry 1 with a chain of 40
    // sectors, Mini is entry 2 with 4 mini sectors. A size of 4000 for Mini exceeds its 256 bytes
    // but stays under the cutoff, so it is still looked up as a mini stream. The directory loop
    // asks for an absent name, so that the search has to go past the first directory sector.
    const DamageCase cases[] = {
        {"FAT loop in a stream", [](DocumentWriter& w) { w.SetFat(w.firsts[0] + 3, w.firsts[0]); }},
        {"FAT loop onto itself", [](DocumentWriter& w) { w.SetFat(w.firsts[0], w.firsts[0]); }},
        {"directory loop", [](DocumentWriter& w) { w.SetFat(w.directorySectors[0], w.directorySectors[0]); },
         u"Absent"},
        {"DIF loop", [](DocumentWriter& w) { w.Put32(w.Offset(w.difSectors[1]) + w.S() - 4, w.difSectors[0]); w.Put32(72, 3); }},
        {"DIF count too large", [](DocumentWriter& w) { w.Put32(72, 0x7FFFFFFF); }},
        {"sector past the end", [](DocumentWriter& w) { w.SetFat(w.firsts[0] + 1, 0x00FFFFFF); }},
        {"free sector inside a chain", [](DocumentWriter& w) { w.SetFat(w.firsts[0] + 1, 0xFFFFFFFF); }},
        {"directory past the end", [](DocumentWriter& w) { w.Put32(48, 0x10000000); }},
        {"FAT sector past the end", [](DocumentWriter& w) { w.Put32(76, 0x10000000); }},
        {"shift 13", [](DocumentWriter& w) { w.Put(30, 13, 2); }},
        {"shift 31", [](DocumentWriter& w) { w.Put(30, 31, 2); }},
        {"shift 6", [](DocumentWriter& w) { w.Put(30, 6, 2); }},
        {"mini shift above the shift", [](DocumentWriter& w) { w.Put(32, 10, 2); }, u"Mini"},
        {"size longer than the chain", [](DocumentWriter& w) { w.Put32(w.Entry(1) + 120, 300000); }},
        {"mini size longer than the chain", [](DocumentWriter& w) { w.Put32(w.Entry(2) + 120, 4000); }, u"Mini"},
        {"mini FAT loop", [](DocumentWriter& w) { w.Put32(w.Offset(w.miniFatSectors[0]), 0); }, u"Mini"},
        {"mini sector beyond the container", [](DocumentWriter& w) { w.Put32(w.Entry(2) + 116, 5000); }, u"Mini"},
        {"container loop", [](DocumentWriter& w) { w.SetFat(w.rootFirst, w.rootFirst); }, u"Mini"},
        {"truncated in the directory", [](DocumentWriter& w) { w.bytes.resize(size_t(w.Offset(w.directorySectors[0]) + 100)); }},
        {"short header", [](DocumentWriter& w) { w.bytes.resize(511); }},
    };
    Folder folder;
    for (const DamageCase& test : cases) {
        SCOPED_TRACE(test.what);
        DocumentWriter writer;
        // Forces two DIF sectors, which the DIF loop case needs to link the second back to the
        // first.
        writer.minFatSectors = 240;
        writer.streams = {{u"Workbook", Pattern(20000, 3)}, {u"Mini", Pattern(200, 4)}};
        writer.Build();
        // Both streams must open before the damage, or the refusal below would prove nothing.
        for (const char16_t* name : {u"Workbook", u"Mini"}) {
            UniversalPath sound = folder.Write("sound.cfb", writer.bytes);
            OLEFile file;
            ASSERT_TRUE(file.Open(sound, Name(name)));
        }
        test.damage(writer);
        UniversalPath path = folder.Write("damaged.cfb", writer.bytes);
        OLEFile file;
        EXPECT_FALSE(file.Open(path, Name(test.stream)));
        EXPECT_FALSE(file.IsOpen());
        // The file is already written, so the writer's bytes serve here as a spare buffer.
        EXPECT_EQ(file.Read(writer.bytes.data(), 10), 0u);
        EXPECT_FALSE(file.SetPosition(0));
    }
}

}  // namespace
}  // namespace Quarn
