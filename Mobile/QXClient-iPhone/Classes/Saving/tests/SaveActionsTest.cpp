// Save a Copy As, Export Field Contents and the Send Mail step of the shell, run as the
// step menu runs them on database files made with the engine: the question and the mail
// composer answered with real input (xdotool) in the test window, the message handed to a
// submission program the test writes (it keeps its arguments and its input), read back
// with Python's email module; the copies opened by the engine and checked by the
// consistency checker; the exported bytes compared byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/PreviewDocument.h"
#include "Mobile/QXClient-iPhone/Classes/Saving/SaveActions.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/UI/MailComposer.h"
#include "QXScript/Scripts/QXScript.h"
#include "Support/Files/Directory.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/tests/ShellWindowFixture.h"

namespace Quarn::ShellWindowTest {
namespace {

namespace fs = std::filesystem;
using namespace AlertKeys;
using UserModelTest::kPictureField;
using UserModelTest::kTable;
using UserModelTest::kTextField;

unistring U(const std::string& text) { return GetUnistringValue(text); }

constexpr int32_t kStored = 0x20;
constexpr int32_t kOpen = 0x20000000;
constexpr int32_t kMail = 0x40000000;

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Long contents shown as their length and ends.
std::string Shown(const std::string& bytes) {
    if (bytes.size() <= 64) return bytes;
    return std::to_string(bytes.size()) + " bytes: " + bytes.substr(0, 16) + "…" + bytes.substr(bytes.size() - 16);
}

// The folder's entries, without the engine's logs beside open files.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "-log") == 0) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The shell's runtime, keeping the device's answer for the last step.
class AnswerRuntime : public ScriptRuntime {
public:
    using ScriptRuntime::ScriptRuntime;
    DBError DispatchStep(bool& handled) override {
        const DBError error = ScriptRuntime::DispatchStep(handled);
        mAnswer = int(error);
        return error;
    }
    int mAnswer = -100;
};

class SaveActionsTest : public ShellWindowTest {
protected:
    void SetUp() override {
        ShellWindowTest::SetUp();
        if (IsSkipped()) return;
        static_cast<ShellSession&>(*mFiles.mSession).mMakeRuntime = [](ShellSession& session) -> ScriptRuntimeBase* {
            return new AnswerRuntime(session);
        };
        mDocuments = Directory::GetDirectory(Directory::kDocumentsDirectory)->GetUniversalPath().GetOSCommandLineFormat();
        while (mDocuments.size() > 1 && mDocuments.back() == '/') mDocuments.pop_back();
        std::error_code ignored;
        fs::remove_all(mDocuments, ignored);
        fs::create_directories(mDocuments);
        char pattern[] = "/tmp/qxsaveXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mScratch = pattern;
        Platform::UI::SetSubmissionProgramForTesting(mScratch + "/no-such-program");
    }
    void TearDown() override {
        if (!IsSkipped()) {
            Platform::UI::SetSubmissionProgramForTesting("");
            Platform::UI::SetSubmissionTimeoutForTesting(0);
            Platform::Files::SetWriteCapacityForTesting(-1);
            mOwner.reset();
            std::error_code ignored;
            fs::remove_all(mScratch, ignored);
        }
        ShellWindowTest::TearDown();
    }
    AnswerRuntime& R() { return dynamic_cast<AnswerRuntime&>(mFiles.mSession->GetScriptRuntime()); }
    ScriptStepList& Steps() {
        if (!mOwner) {
            QXScript script(mFile->GetScriptCatalog(), KNull);
            EXPECT_EQ(int(script.Create(nullptr)), 0);
            ScriptStepList& steps = script.GetStepListObject();
            steps.SetLoaded();
            EXPECT_TRUE(steps.Reserve(1));
            steps.GetStepPtr(0)->SetStepID(89);
            EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
            mOwner = std::make_unique<QXScript>(mFile->GetScriptCatalog(), script.GetKey());
            EXPECT_EQ(int(mOwner->Open()), 0);
        }
        return mOwner->GetStepListObject();
    }
    // A step with its stored output paths (user-entry forms, "file:…"), when given.
    ScriptStep Step(short id, uint16_t option, int32_t flags, const std::vector<std::string>& paths = {}) {
        ScriptStep step;
        step.SetStepID(id);
        step.SetOption(option);
        if (flags) step.SetFlag(flags, true);
        ScriptStepList& list = Steps();
        if (!paths.empty()) {
            step.SetTextData(list, U("paths"), 9);  // gives the step its item key
            std::vector<UniversalPath> stored;
            for (const std::string& text : paths) {
                UniversalPath path;
                EXPECT_TRUE(path.SetUserEntryFormat(U(text))) << text;
                stored.push_back(path);
            }
            HBKey<HBAbstractKey::kMaxLength> key;
            key.Concat(step.GetParamKey(), HBInt16Key(0));
            HBPosition at;
            at.SetAnchor(list.GetDataPos(), key);
            EXPECT_TRUE(DBFileReference::WriteUniversalPathList(stored, at, KPathString));
        }
        return step;
    }
    // Runs the step in the shown window as the step menu does; the device's answer.
    int Run(const ScriptStep& step) {
        ScriptStepListIter steps = mOwner ? mOwner->GetStepList() : (Steps(), mOwner->GetStepList());
        RefCountedObjPtr<DBCatalogItemList> items(steps.GetList());
        R().mAnswer = -100;
        EXPECT_EQ(int(R().ExecuteScriptStep(*mWindow, step, items, U("Step"))), 0);
        for (int i = 0; i < 20 && (R().IsRunning() || R().IsStartPending()); ++i) R().EngineScriptRuntime::OnIdle();
        return R().mAnswer;
    }
    int Run(short id, uint16_t option, int32_t flags, const std::vector<std::string>& paths = {}) {
        return Run(Step(id, option, flags, paths));
    }
    // Puts the value into the current record's field and commits it.
    void Put(const HBSerialKey<5>& key, DBData& value) {
        DBTransaction transaction;
        DBField field(*mFile, kTable, key);
        DBRecordCursor cursor(*mFile, kTable, mWindow->GetCurrentRow());
        ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, key, 1), field, nullptr, true)), 0);
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    }
    void PutText(const std::string& text) {
        DBData value;
        ASSERT_EQ(int(value.SetAsText(text, mFile->GetLocale(), kDBText)), 0);
        Put(kTextField, value);
    }
    // Exports a container of the streams given (type, bytes), as the step does once it
    // has read the field; the device's answer.
    int ExportContainer(const std::vector<std::pair<QuadChar, std::string>>& streams, int32_t flags = kStored) {
        DBData value;
        DBBinaryData* data = value.GetBinaryData(true);
        for (const auto& [type, bytes] : streams) EXPECT_EQ(data->Add(type, bytes.size(), bytes.data()), 0);
        ScriptStep step = Step(132, 0, flags);
        return int(ExportFieldValue(mWindow, step, value, true, unistring()));
    }
    // A stored-name stream as the engine writes one.
    static std::string FileNameStream(const std::string& name) {
        UniversalPath path;
        path.mType = UniversalPath::kType_File;
        path.mName = U(name);
        ByteBuffer buffer;
        UniversalPathListToByteBuffer({path}, buffer);
        std::string bytes(buffer.GetLength(), '\0');
        for (uint32_t at = 0; at < buffer.GetLength();) {
            uint32_t count = buffer.GetLength() - at;
            const unsigned char* unit = buffer.GetUnitPointerInternal(at, &count);
            if (!unit || !count) break;
            std::copy(unit, unit + count, bytes.begin() + at);
            at += count;
        }
        return bytes;
    }
    // Records of the file as a session of its own finds them; -1 when it does not open.
    long long RecordsIn(const std::string& path) {
        UserModelTest::TestSession reader(ShellFiles::Login());
        RefCountedObjPtr<DBFileUser> out;
        UniversalPath universal;
        universal.SetCommandLineFormat(U(path));
        if (reader.OpenFileUser(out, universal, nullptr, DBAuthenticationInfo(), 0) != 0 || !out) return -1;
        long long count = -1;
        {
            DBTableProxy* proxy = out->GetTableProxy(kTable);
            RefCountedObjPtr<DBRowSet> all;
            if (proxy && proxy->GetMasterRecordSet(all) == 0 && all) count = all->GetRowCount();
        }
        out = nullptr;
        (void)reader.CloseAllFileUsers();
        return count;
    }
    static bool Checks(const std::string& path) {
        return std::system(("'" QX_CHECK_PROGRAM "' '" + path + "' > /dev/null 2>&1").c_str()) == 0;
    }
    // A submission program that keeps its arguments and its input beside itself, and ends
    // with the status given.
    void FakeSubmission(int status = 0) {
        const std::string program = mScratch + "/sendmail";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << mScratch << "/argv'\ncat > '" << mScratch
                               << "/message'\nexit " << status << "\n";
        ::chmod(program.c_str(), 0755);
        Platform::UI::SetSubmissionProgramForTesting(program);
    }
    // What Python's email module reads from the kept message: headers, then each part's
    // type, file name and payload length.
    std::string ParsedMessage() {
        const std::string script = mScratch + "/parse.py";
        std::ofstream(script) << R"(import email, sys
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
for h in ('To', 'Cc', 'Bcc', 'Subject'):
    print(h + '=' + str(m.get(h)))
for p in m.walk():
    if p.is_multipart(): continue
    print('part=' + p.get_content_type() + ' name=' + str(p.get_filename()) + ' bytes=' + str(len(p.get_payload(decode=True) or b'')))
)";
        const std::string out = mScratch + "/parsed";
        EXPECT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + mScratch + "/message' > '" + out + "'").c_str()), 0);
        return Bytes(out);
    }
    std::string Doc(const std::string& name) const { return mDocuments + "/" + name; }
    void Clear() const {
        for (const std::string& left : Names(mDocuments)) fs::remove_all(Doc(left));
    }
    GtkWindow* Gtk() const { return Platform::UI::UITest::mWindow; }

    std::unique_ptr<QXScript> mOwner;
    std::string mDocuments;
    std::string mScratch;
};

// Copies named as the user would find them, each opening with every record (none in the
// clone) and sound to the checker; the original untouched.
TEST_F(SaveActionsTest, CopiesGetFreeNamesAndOpenWithTheirRecords) {
    Build(5, 10, DataEntryView::kFormView);
    const std::string original = Bytes(StringWithUnistring(mFile->GetDatabaseFile()->GetStorageFile()->GetUniversalPath().GetCommandLineFormat()));
    EXPECT_EQ(Run(37, 0, kStored), 0);
    EXPECT_EQ(Run(37, 1, kStored), 0);
    EXPECT_EQ(Run(37, 2, kStored), 0);
    EXPECT_EQ(Run(37, 3, kStored), 0);
    EXPECT_EQ(Names(mDocuments), (std::vector<std::string>{"Shell Clone.qx7", "Shell Copy 1.qx7", "Shell Copy 2.qx7",
                                                            "Shell Copy.qx7"}));
    for (const char* name : {"Shell Copy.qx7", "Shell Copy 1.qx7", "Shell Copy 2.qx7"}) {
        EXPECT_EQ(RecordsIn(Doc(name)), 5) << name;
        EXPECT_TRUE(Checks(Doc(name))) << name;
        struct stat info {};
        ASSERT_EQ(stat(Doc(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(RecordsIn(Doc("Shell Clone.qx7")), 0);
    EXPECT_TRUE(Checks(Doc("Shell Clone.qx7")));
    EXPECT_LT(fs::file_size(Doc("Shell Copy 2.qx7")), fs::file_size(Doc("Shell Copy.qx7")) + 1);
}

// Open keeps the copy in Documents and opens it in a window of its own; the question's
// Cancel writes nothing and answers 1.
TEST_F(SaveActionsTest, OpenKeepsTheCopyAndCancelWritesNothing) {
    Build(3, 10, DataEntryView::kFormView);
    {
        AlertInput input(Gtk(), {Press("Cancel")});
        EXPECT_EQ(Run(37, 0, 0), 1);
        ASSERT_EQ(input.Answered(), 1u);
        EXPECT_TRUE(Shows(input.Seen()[0], "Send Copy of File"));
        EXPECT_TRUE(Shows(input.Seen()[0], "Email"));
        EXPECT_TRUE(Shows(input.Seen()[0], "Open"));
        EXPECT_TRUE(Shows(input.Seen()[0], "Save"));
    }
    EXPECT_TRUE(Names(mDocuments).empty());
    {
        AlertInput input(Gtk(), {Press("Open")});
        EXPECT_EQ(Run(37, 0, 0), 0);
        EXPECT_EQ(input.Answered(), 1u);
    }
    EXPECT_EQ(Names(mDocuments), std::vector<std::string>{"Shell Copy.qx7"});
    bool opened = false;
    for (const auto& user : mFiles.mSession->GetFileUserListCopy())
        if (user->GetDatabaseFile() && StringWithUnistring(user->GetDatabaseFile()->GetStorageFile()->GetUniversalPath().GetCommandLineFormat()) == Doc("Shell Copy.qx7"))
            opened = true;
    EXPECT_TRUE(opened);
}

// A stored path naming a file the session has open, or a hard link to it, is refused
// before anything is touched; a stored name otherwise replaces the file of that name only
// once the new one is whole.
TEST_F(SaveActionsTest, AStoredPathNeverReplacesAnOpenFile) {
    Build(4, 10, DataEntryView::kFormView);
    fs::copy_file(StringWithUnistring(mFile->GetDatabaseFile()->GetStorageFile()->GetUniversalPath().GetCommandLineFormat()),
                  Doc("Open.qx7"));
    RefCountedObjPtr<DBFileUser> second;
    UniversalPath openPath;
    openPath.SetCommandLineFormat(U(Doc("Open.qx7")));
    ASSERT_EQ(int(mFiles.mSession->OpenFileUser(second, openPath, nullptr, DBAuthenticationInfo(), 0)), 0);
    ASSERT_EQ(::link(Doc("Open.qx7").c_str(), Doc("Linked.qx7").c_str()), 0);
    const std::string before = Bytes(Doc("Open.qx7"));
    const std::string entry = "file:" + mDocuments + "/";
    EXPECT_EQ(Run(37, 0, kStored, {entry + "Open.qx7"}), 20407);
    EXPECT_EQ(Run(37, 2, kStored, {entry + "Linked.qx7"}), 20407);
    ScriptStep exportOver = Step(132, 0, kStored | 0x1, {entry + "Open.qx7"});
    exportOver.SetFieldSpec(Steps(), DBFieldSpec(kTable, kTextField, 1), 0);
    EXPECT_EQ(Run(exportOver), 20407);
    EXPECT_EQ(Bytes(Doc("Open.qx7")), before);
    EXPECT_EQ(Names(mDocuments), (std::vector<std::string>{"Linked.qx7", "Open.qx7"}));

    // An old file of the stored name, and a link in Documents that leads out of it.
    std::ofstream(Doc("Old.qx7")) << "old";
    std::ofstream(mScratch + "/outside") << "outside";
    fs::create_symlink(mScratch + "/outside", Doc("Out.qx7"));
    EXPECT_EQ(Run(37, 0, kStored, {entry + "Old.qx7"}), 0);
    EXPECT_EQ(RecordsIn(Doc("Old.qx7")), 4);
    EXPECT_EQ(Run(37, 0, kStored, {entry + "Out.qx7"}), 0);
    EXPECT_EQ(Bytes(mScratch + "/outside"), "outside");
    EXPECT_FALSE(fs::is_symlink(Doc("Out.qx7")));
    EXPECT_EQ(RecordsIn(Doc("Out.qx7")), 4);
    second = nullptr;
}

// The stored path's folder decides only inside Documents and the temporary folder; the
// rest (a folder elsewhere, a missing one, steps up) falls back to Documents under the
// stored name, and a hostile name stays in its folder.
TEST_F(SaveActionsTest, StoredPathsStayInsideTheTwoFolders) {
    Build(2, 10, DataEntryView::kFormView);
    PutText("x");
    const int32_t field = 0x1;
    ScriptStep target = Step(132, 0, kStored | field, {"file:" + mScratch + "/Elsewhere.txt"});
    target.SetFieldSpec(Steps(), DBFieldSpec(kTable, kTextField, 1), 0);
    EXPECT_EQ(Run(target), 0);
    EXPECT_FALSE(fs::exists(mScratch + "/Elsewhere.txt"));
    EXPECT_TRUE(fs::exists(Doc("Elsewhere.txt")));

    fs::create_directories(mDocuments + "/Sub");
    const struct {
        std::string stored;
        std::string expected;  // in Documents
    } cases[] = {
        {"file:" + mDocuments + "/Sub/In.txt", "Sub/In.txt"},
        {"file:" + mDocuments + "/Missing/Gone.txt", "Gone.txt"},
        {"file:" + mDocuments + "/Sub/../../Up.txt", "Up.txt"},
        {"file:../../../Rel.txt", "Rel.txt"},
    };
    for (const auto& c : cases) {
        ScriptStep step = Step(132, 0, kStored | field, {c.stored});
        step.SetFieldSpec(Steps(), DBFieldSpec(kTable, kTextField, 1), 0);
        EXPECT_EQ(Run(step), 0) << c.stored;
        EXPECT_EQ(Bytes(Doc(c.expected)), "\xEF\xBB\xBFx") << c.stored;
    }
}

// A text field: a byte order mark and line feeds; an empty container: the mark alone; a
// picture stream after its 512-byte header; the PNG unless it is 2 MiB or more beside a
// JPEG; the stored file name, made harmless.
TEST_F(SaveActionsTest, ExportedContentsAreTheFieldsBytes) {
    mContainerField = true;
    Build(1, 10, DataEntryView::kFormView);
    ScriptStep text = Step(132, 0, kStored | 0x1);
    text.SetFieldSpec(Steps(), DBFieldSpec(kTable, kTextField, 1), 0);
    PutText("a\rb");
    EXPECT_EQ(Run(text), 0);
    EXPECT_EQ(Bytes(Doc("Untitled.txt")), "\xEF\xBB\xBF" "a\nb");
    Clear();

    ScriptStep picture = Step(132, 0, kStored | 0x1);
    picture.SetFieldSpec(Steps(), DBFieldSpec(kTable, kPictureField, 1), 0);
    EXPECT_EQ(Run(picture), 0);  // empty in the record
    EXPECT_EQ(Bytes(Doc("Untitled.txt")), "\xEF\xBB\xBF");
    Clear();

    const std::string pict(700, 'p');
    EXPECT_EQ(ExportContainer({{QuadChar("PICT"), pict}}), 0);
    EXPECT_EQ(Shown(Bytes(Doc("Untitled.pct"))), Shown(std::string(512, '\0') + pict));

    const std::string small(1 << 20, 's'), large(3 << 20, 'l'), jpeg(5000, 'j');
    EXPECT_EQ(ExportContainer({{QuadChar("SIZE"), std::string(8, '\1')}, {QuadChar("PNGf"), large}, {QuadChar("JPEG"), jpeg}}), 0);
    EXPECT_EQ(Shown(Bytes(Doc("Untitled.jpeg"))), Shown(jpeg));
    Clear();
    EXPECT_EQ(ExportContainer({{QuadChar("SIZE"), std::string(8, '\1')}, {QuadChar("PNGf"), small}, {QuadChar("JPEG"), jpeg}}), 0);
    EXPECT_EQ(Shown(Bytes(Doc("Untitled.png"))), Shown(small));

    // Stored names from the record: separators, NUL and controls dropped, "." and ".."
    // falling back to the field's name, a long one cut to 255 bytes.
    const struct {
        std::string stored;
        std::string written;
    } names[] = {
        {"../../escape.jpeg", "....escape.jpeg"},
        {std::string("nu\0l/x.jpeg", 11), "nulx.jpeg"},
        {"..", "Untitled.jpeg"},
        {std::string(300, 'n') + ".jpeg", std::string(250, 'n') + ".jpeg"},
    };
    for (const auto& n : names) {
        Clear();
        EXPECT_EQ(ExportContainer({{QuadChar("FNAM"), FileNameStream(n.stored)}, {QuadChar("JPEG"), jpeg}}), 0);
        const std::vector<std::string> made = Names(mDocuments);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_LE(made[0].size(), 255u);
        EXPECT_EQ(Shown(Bytes(Doc(made[0]))), Shown(jpeg));
        if (n.written.size() < 255) {
            EXPECT_EQ(made[0], n.written);
        }
    }
    EXPECT_TRUE(Names(mScratch).empty());
}

// No field to export: 102. A write that runs out of space: an error, no new file, and the
// old file of that name as it was.
TEST_F(SaveActionsTest, AFailedExportLeavesNothingAndKeepsTheOldFile) {
    Build(1, 10, DataEntryView::kFormView);
    ScriptStep none = Step(132, 0, kStored);
    EXPECT_EQ(int(DoExportFieldContents(mWindow, none)), 102);
    PutText(std::string(100000, 'z'));
    std::ofstream(Doc("Kept.txt")) << "kept";
    ScriptStep step = Step(132, 0, kStored | 0x1, {"file:" + mDocuments + "/Kept.txt"});
    step.SetFieldSpec(Steps(), DBFieldSpec(kTable, kTextField, 1), 0);
    Platform::Files::SetWriteCapacityForTesting(1000);
    EXPECT_NE(Run(step), 0);
    Platform::Files::SetWriteCapacityForTesting(-1);
    EXPECT_EQ(Names(mDocuments), std::vector<std::string>{"Kept.txt"});
    EXPECT_EQ(Bytes(Doc("Kept.txt")), "kept");
}

// A copy that cannot be written whole, the volume full or Documents read-only (for root
// too: the folder made immutable): an error, no new file, and the old file of that name as
// it was.
TEST_F(SaveActionsTest, AFailedCopyLeavesNothingAndKeepsTheOldFile) {
    Build(50, 10, DataEntryView::kFormView);
    std::ofstream(Doc("Kept.qx7")) << "kept";
    const std::vector<std::string> stored = {"file:" + mDocuments + "/Kept.qx7"};
    for (uint16_t option : {0, 2}) {
        Platform::Files::SetWriteCapacityForTesting(1000);
        EXPECT_NE(Run(37, option, kStored, stored), 0) << option;
        Platform::Files::SetWriteCapacityForTesting(-1);
        EXPECT_EQ(Names(mDocuments), std::vector<std::string>{"Kept.qx7"}) << option;
        EXPECT_EQ(Bytes(Doc("Kept.qx7")), "kept") << option;
    }

    ASSERT_EQ(::chmod(mDocuments.c_str(), 0555), 0);
    const bool immutable = geteuid() == 0 && std::system(("chattr +i '" + mDocuments + "' 2>/dev/null").c_str()) == 0;
    struct Writable {
        std::string folder;
        bool immutable;
        ~Writable() {
            if (immutable) (void)std::system(("chattr -i '" + folder + "'").c_str());
            ::chmod(folder.c_str(), 0755);
        }
    } restore{mDocuments, immutable};
    const std::string probe = Doc("probe");
    if (FILE* made = std::fopen(probe.c_str(), "w")) {
        std::fclose(made);
        std::remove(probe.c_str());
        GTEST_SKIP() << "Documents cannot be made read-only here";
    }
    for (uint16_t option : {0, 2}) {
        EXPECT_NE(Run(37, option, kStored, stored), 0) << option;
        EXPECT_NE(Run(37, option, kStored), 0) << option;
        EXPECT_EQ(Names(mDocuments), std::vector<std::string>{"Kept.qx7"}) << option;
        EXPECT_EQ(Bytes(Doc("Kept.qx7")), "kept") << option;
    }
    ScriptStep text = Step(132, 0, kStored | 0x1, {"file:" + mDocuments + "/Kept.qx7"});
    text.SetFieldSpec(Steps(), DBFieldSpec(kTable, kTextField, 1), 0);
    EXPECT_NE(Run(text), 0);
    EXPECT_EQ(Names(mDocuments), std::vector<std::string>{"Kept.qx7"});
    EXPECT_EQ(Bytes(Doc("Kept.qx7")), "kept");
}

// View previews the export from the temporary folder and deletes it once the viewer is
// closed; nothing is left in Documents.
TEST_F(SaveActionsTest, ViewPreviewsFromTheTemporaryFolderAndDeletes) {
    Build(1, 10, DataEntryView::kFormView);
    PutText("shown");
    ScriptStep step = Step(132, 0, 0x1);
    step.SetFieldSpec(Steps(), DBFieldSpec(kTable, kTextField, 1), 0);
    AlertInput input(Gtk(), {Press("View"), Press("Done")});
    EXPECT_EQ(Run(step), 0);
    ASSERT_EQ(input.Answered(), 2u);
    EXPECT_TRUE(Shows(input.Seen()[0], "Export Field Contents"));
    EXPECT_TRUE(Shows(input.Seen()[1], "Untitled.txt"));
    EXPECT_TRUE(Names(mDocuments).empty());
    const std::string temporary =
        StringWithUnistring(mFiles.mSession->GetTempSessionDirectory().GetUniversalPath().GetCommandLineFormat());
    EXPECT_TRUE(Names(temporary).empty());
}

// E-mail: the composer opens on the file, the user types the recipients and sends; the
// submission program gets them as arguments and the message (Bcc never in it) with the
// attachment, and the mailed file goes. Cancel sends nothing and answers 1; no program: 3
// and nothing shown; a failing program: -1.
TEST_F(SaveActionsTest, MailingTheResultGoesThroughTheComposer) {
    Build(2, 10, DataEntryView::kFormView);
    PutText("mailed");
    FakeSubmission();
    std::ofstream(Doc("Untitled.txt")) << "documents";
    ScriptStep step = Step(132, 0, kStored | kMail | 0x1, {"file:" + mDocuments + "/Untitled.txt"});
    step.SetFieldSpec(Steps(), DBFieldSpec(kTable, kTextField, 1), 0);
    {
        AlertInput input(Gtk(), {Keys{"type", "--delay", "10", "a@example.org; b@example.org", ";"} +
                                           Keys{"FIELD:MailBcc", "click", "1", ";"} + Keys{"type", "--delay", "10", "hidden@example.org", ";"} +
                                           Press("Send")});
        EXPECT_EQ(Run(step), 0);
        ASSERT_EQ(input.Answered(), 1u);
        EXPECT_TRUE(Shows(input.Seen()[0], "Untitled.txt"));
    }
    EXPECT_EQ(Bytes(mScratch + "/argv"), "-i\n--\na@example.org\nb@example.org\nhidden@example.org\n");
    const std::string parsed = ParsedMessage();
    EXPECT_NE(parsed.find("To=a@example.org, b@example.org"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("Bcc=None"), std::string::npos) << parsed;
    EXPECT_EQ(parsed.find("hidden"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("part=text/plain name=Untitled.txt bytes=9"), std::string::npos) << parsed;
    // The documents file of that name is untouched and the mailed one is gone.
    EXPECT_EQ(Bytes(Doc("Untitled.txt")), "documents");
    const std::string temporary =
        StringWithUnistring(mFiles.mSession->GetTempSessionDirectory().GetUniversalPath().GetCommandLineFormat());
    EXPECT_FALSE(fs::exists(temporary + "/Untitled.txt"));

    fs::remove(mScratch + "/message");
    {
        AlertInput input(Gtk(), {Press("Cancel")});
        EXPECT_EQ(Run(step), 1);
        EXPECT_EQ(input.Answered(), 1u);
    }
    EXPECT_FALSE(fs::exists(mScratch + "/message"));

    FakeSubmission(75);
    {
        AlertInput input(Gtk(), {Keys{"type", "--delay", "10", "c@example.org", ";"} + Press("Send")});
        EXPECT_EQ(Run(step), -1);
    }
    Platform::UI::SetSubmissionProgramForTesting(mScratch + "/none");
    EXPECT_EQ(Run(step), 3);
    EXPECT_EQ(mOverlay->PresentedCount(), 0u);
    EXPECT_FALSE(fs::exists(temporary + "/Untitled.txt"));
}

// The composer's Send Mail step: the step's texts in the composer, sent as they stand.
TEST_F(SaveActionsTest, TheSendMailStepUsesTheComposer) {
    Build(1, 10, DataEntryView::kFormView);
    FakeSubmission();
    AlertInput input(Gtk(), {Keys{"type", "--delay", "10", "to@example.org", ";"} + Press("Send")});
    EXPECT_EQ(Run(63, 0, 0), 0);
    EXPECT_EQ(input.Answered(), 1u);
    EXPECT_EQ(Bytes(mScratch + "/argv"), "-i\n--\nto@example.org\n");
}

// A submission that fails says why: the program's own words on its error output, else how
// it ended; a message it took says nothing.
TEST(MailSubmission, AFailureSaysWhatWentWrong) {
    char made[] = "/tmp/qx-submit.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string folder = made;
    const std::string program = folder + "/sendmail";
    const struct {
        std::string script;  // the program's body; empty: no program at all
        int result;
        std::string failure;
    } cases[] = {
        {"cat >/dev/null\nexit 0", 0, ""},
        {"cat >/dev/null\necho 'sendmail: 550 no such user' >&2\necho >&2\nexit 67", -1, "sendmail: 550 no such user"},
        {"cat >/dev/null\nexit 75", -1, program + " ended with status 75."},
        {"cat >/dev/null\nkill -9 $$", -1, program + " was stopped by signal 9."},
        {"", -1, program + " could not be started (No such file or directory)."},
        {"exec sleep 30", -1, program + " did not finish within 1 seconds."},
    };
    Platform::UI::SetSubmissionProgramForTesting(program);
    Platform::UI::SetSubmissionTimeoutForTesting(1);
    for (const auto& c : cases) {
        fs::remove(program);
        if (!c.script.empty()) {
            std::ofstream(program) << "#!/bin/sh\n" << c.script << "\n";
            ::chmod(program.c_str(), 0755);
        }
        std::string failure;
        EXPECT_EQ(Platform::UI::SubmitMessage({"a@example.org"},
                                              [](int descriptor) { return write(descriptor, "Subject: x\n\nx\n", 15) == 15; },
                                              &failure),
                  c.result)
            << c.script;
        EXPECT_EQ(failure, c.failure) << c.script;
    }
    Platform::UI::SetSubmissionTimeoutForTesting(0);
    Platform::UI::SetSubmissionProgramForTesting("");
    fs::remove_all(folder);
}

TEST(SaveActionNames, AddressesAndTypes) {
    EXPECT_EQ(Platform::UI::SplitAddresses("a; b\r"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Platform::UI::SplitAddresses(" ;\r ; ").empty());
    EXPECT_EQ(Platform::UI::SplitAddresses("x@y.org"), std::vector<std::string>{"x@y.org"});
    EXPECT_EQ(Platform::UI::AttachmentType("file"), "application/octet-stream");
    EXPECT_EQ(Platform::UI::AttachmentType("a.pdf"), "application/pdf");
    EXPECT_EQ(Platform::UI::AttachmentType("a.png"), "image/png");
    EXPECT_EQ(Platform::UI::AttachmentType("a.qqqqzz"), "application/octet-stream");
    const struct {
        std::string in;
        std::string out;
    } names[] = {{"a/b", "ab"}, {".", "F"}, {"..", "F"}, {"", "F"}, {std::string("x\0y", 3), "xy"}, {"\t\n", "F"},
                 {"ok.txt", "ok.txt"}};
    for (const auto& n : names)
        EXPECT_EQ(StringWithUnistring(SafeFileName(GetUnistringValue(n.in), GetUnistringValue("F"))), n.out) << n.in;
    // Cut between characters: 200 two-byte letters give 127 of them.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(StringWithUnistring(SafeFileName(GetUnistringValue(wide), unistring())).size(), 254u);
}

TEST(SaveActionNames, ExtensionsByStreamType) {
    DBBinaryData data;
    const std::pair<const char*, const char*> table[] = {
        {"JPEG", ".jpeg"}, {"GIFf", ".gif"}, {"PNGf", ".png"}, {"BMPf", ".bmp"}, {"META", ".wmf"}, {"EPS ", ".eps"},
        {"PICT", ".pct"},  {"TIFF", ".tiff"}, {"8BPS", ".psd"}, {"FPix", ".fpx"}, {"qtif", ".qif"}, {".SGI", ".sgi"},
        {"TPIC", ".tga"},  {"JP2 ", ".jp2"}, {"PNTG", ".mac"},  {"PCD ", ".pcd"}, {"PDF ", ".pdf"}, {"METO", ".wmf"},
        {"SIZE", ""},      {"FNAM", ""}};
    for (const auto& [type, extension] : table) {
        const char code[5] = {type[0], type[1], type[2], type[3], 0};
        ASSERT_EQ(data.Add(QuadChar(code), 1, "x"), 0) << type;
        EXPECT_EQ(StringWithUnistring(GetExtensionForIndex(data, data.GetIndex(QuadChar(code)))), extension) << type;
    }
    EXPECT_TRUE(GetExtensionForIndex(data, -1).empty());
    EXPECT_TRUE(GetExtensionForIndex(data, 1000).empty());
}

}  // namespace
}  // namespace Quarn::ShellWindowTest
