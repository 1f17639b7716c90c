// Hostile parts through both adapters: entity expansion, entities and DTDs naming files,
// deep nesting, bytes that are not UTF-8, cut documents and a part whose declared size the
// package cannot back. Each gives an empty tree, or an event parse that stops before the
// end of the document, and no file named by a part is opened.
#include "OOXML-Xerces/XMLParserFactory.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "OOXML-Xerces/tests/PartTestSupport.h"
#include "qxfs/QXFS.h"

namespace {

// Reports whether any of the files was opened or read while it watched.
class OpenWatch {
public:
    // Non-blocking, so that a read with no event queued fails at once instead of hanging the test
    // when nothing was opened.
    explicit OpenWatch(const std::vector<std::string>& paths) : fFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // A watch needs an existing file, so the files are written first; a watch that cannot be
        // set fails the test, since silence would otherwise pass as proof.
        for (const std::string& path : paths) EXPECT_GE(inotify_add_watch(fFd, path.c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    ~OpenWatch() { ::close(fFd); }
    bool AnyOpened() const {
        char buffer[4096];
        return ::read(fFd, buffer, sizeof buffer) > 0;
    }

private:
    int fFd;
};

TEST(XMLParserFactory, HostilePartsGiveNoTreeAndAnEventParseThatStops) {
    PartTest::Folder folder;
    const std::string secret = folder.Write("secret.txt", "the secret");
    const std::string dtd = folder.Write("ext.dtd", "<!ENTITY s \"the secret\">");
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY l0 \"ha\">";
    // Each entity is ten references to the one before: l1 gives 10 copies of "ha", l2 gives 100
    // and l9 gives 10^9, two billion characters from a part of under a kilobyte.
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string ten;
            for (int k = 0; k < 10; ++k) ten += "&l" + std::to_string(i - 1) + ";";
            return ten;
        }() + "\">";
    laughs += "]><r>&l9;</r>";
    // Well-formed, so depth alone has to stop the parse: 100000 elements open before one closes,
    // against the 256 starts allowed below.
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<a>";
    for (int i = 0; i < 100000; ++i) nested += "</a>";
    // In utf8.xml no byte of the text is valid: FF and FE never occur in UTF-8, and C3 needs a
    // continuation byte where '<' follows.
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"laughs.xml", laughs},
        {"entity.xml", "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret + "\">]><r>&s;</r>"},
        {"parameter.xml", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><r>&s;</r>"},
        {"dtd.xml", "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r>&s;</r>"},
        {"undeclared.xml", "<r>&s;</r>"},
        {"nested.xml", nested},
        {"utf8.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xFF\xFE\xC3</r>"},
        {"truncated.xml", "<worksheet><sheetData><row r=\"1\"><c><v>1"},
        {"empty.xml", ""},
    };
    const std::string book = PartTest::Zip(folder, "hostile.xlsx", parts);

    // A part that declares a gigabyte in a package of a megabyte.
    const std::string script = folder.Write("big.py",
                                            "import os,struct,sys,zipfile\n"
                                            "p=sys.argv[1]\n"
                                            "z=zipfile.ZipFile(p,'w',zipfile.ZIP_DEFLATED)\n"
                                            "z.writestr('big.xml',b'<r>'+os.urandom(32768).hex().encode()+b'</r>')\n"
                                            "z.writestr(zipfile.ZipInfo('pad.bin'),os.urandom(1<<20))\n"
                                            "z.close()\n"
                                            "b=bytearray(open(p,'rb').read())\n"
                                            "struct.pack_into('<I',b,22,1<<30)\n"
                                            "e=b.rfind(b'PK\\x05\\x06')\n"
                                            "c=struct.unpack_from('<I',b,e+16)[0]\n"
                                            "assert b[c:c+4]==b'PK\\x01\\x02'\n"
                                            "struct.pack_into('<I',b,c+24,1<<30)\n"
                                            "open(p,'wb').write(b)\n");
    const std::string big = folder.Path("big.xlsx");
    // The script writes a real zip, then patches 1<<30 over the uncompressed size in both places
    // that state it: the local header at the start of the file and the first central directory
    // record, found through the end record. The actual part is 65543 bytes. A failed assert in the
    // script fails the test here.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + big).c_str()), 0);

    // Set up after the files are written and before a parser runs, so the test's own writes are
    // not counted.
    OpenWatch watch({secret, dtd});
    ooxml_parser_imp::XMLParserFactory factory;
    fs::FileSystem package(book, false);
    fs::FileSystem bigPackage(big, false);
    std::vector<std::pair<fs::File, std::string>> files;
    for (const auto& part : parts) files.emplace_back(package.getRoot().getFile(part.first), part.first);
    files.emplace_back(bigPackage.getRoot().getFile("big.xml"), "big.xml");

    // The package refuses the oversized part before any parser sees it.
    EXPECT_EQ(qxfs_fopen(files.back().first.getQXFSPath(), "r"), nullptr);
    // EFBIG tells a refusal for size from a part that is merely absent; back() is big.xml because
    // it was added last.
    EXPECT_EQ(qxfs_get_last_error(files.back().first.getQXFSPath()), EFBIG);

    for (const auto& [file, name] : files) {
        OOXMLDOMParser* tree = factory.AcquireDOMParser(file.getQXFSPath(), nullptr);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->GetDocumentRootNode(), nullptr) << name;
        factory.ReleaseDOMParser(tree);

        OOXMLEventParser* events = factory.AcquireEventParser(file.getQXFSPath());
        ASSERT_NE(events, nullptr);
        PartTest::Recorder recorder;
        events->Parse(&recorder);
        factory.ReleaseEventParser(events);
        EXPECT_EQ(recorder.frame.find('d'), std::string::npos) << name << " reached the end: " << recorder.frame;
        // Even a part that cannot be opened has to deliver the opening and closing events, since
        // readers set and drop their token service on them.
        EXPECT_EQ(recorder.frame.front(), 'P') << name;
        EXPECT_EQ(recorder.frame.back(), 'p') << name;
        EXPECT_LE(recorder.starts, 256) << name;
        EXPECT_EQ(recorder.lines.find(PartTest::Hex("the secret")), std::string::npos) << name;
        // One "ha" is the literal value of l0; two in a row appear only once l1 has begun to
        // expand.
        EXPECT_EQ(recorder.lines.find(PartTest::Hex("haha")), std::string::npos) << name;
    }
    EXPECT_FALSE(watch.AnyOpened());
}

}  // namespace
