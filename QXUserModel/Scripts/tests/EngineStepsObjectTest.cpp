// The go-to-object, web-viewer and selection steps on a layout with named objects: a
// field, a web viewer whose instance records what it is told, and a
// rectangle.

#include "DBEngine/Calc/DBPluginOpcode.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/External/ELOInstance.h"
#include "QXUserModel/Scripts/tests/StepRunFixture.h"

namespace Quarn::UserModelTest {
namespace {

// Records what the step tells it; answers commands with the test's code.
class ViewerInstance : public ELO_Instance {
public:
    // The log belongs to the fixture and is held by reference, so a test can clear and compare it
    // without going through the instance.
    explicit ViewerInstance(std::vector<std::string>& log) : mLog(log) {}
    void Init(const QuadChar&, unsigned short, const ELO_Param&, void*&) override {}
    QuadChar GetObjID() const override { return QuadChar::kObjType_Webviewer; }
    void Reset() override { mLog.push_back("reset"); }
    void SetIsChanged(bool changed) override { mLog.push_back(changed ? "changed" : "unchanged"); }
    // The source is owned here and destroyed on return, so its text is copied into the log during
    // the call. A null source, one of another kind, or one without data is logged as "source ?".
    void SetSource(std::unique_ptr<ELO_Source> source, bool) override {
        const auto* data = dynamic_cast<const ELO_DBDataSource*>(source.get());
        mLog.push_back("source " + (data && data->GetDBData() ? Text(*data->GetDBData()) : std::string("?")));
    }
    // Only the command number and the count of arguments are logged, not their values. The return
    // value lets a test check that the step passes on the instance's error, as with 17 in and 17
    // out.
    Error SendCommand(int command, const DBDataVect& arguments) override {
        mLog.push_back("command " + std::to_string(command) + " of " + std::to_string(arguments.size()));
        return Error(mAnswer);
    }
    static std::string Text(const DBData& value) {
        unistring text;
        value.GetAsText().GetTextBuffer().Get(text, 0, value.GetAsText().GetLength());
        return Std(text);
    }
    std::vector<std::string>& mLog;
    // Zero means success; a test changes it before running the step.
    int mAnswer = 0;
};

class ObjectSteps : public StepRun {
protected:
    void SetUp() override {
        UserModelFiles::SetUp();
        mSession = std::make_unique<StepSession>(Login());
        FileSpec spec;
        spec.records = {1, 2};
        mMade = Make("a.qx7", spec);
        mFile = Open("a.qx7");
        ASSERT_NE(mFile, nullptr);
        {
            // The block closes the layout and its object list before the window is opened on the
            // committed result.
            QXLayout layout(mFile->GetLayoutCatalog(), mMade.layouts[0]);
            ASSERT_EQ(int(layout.Open()), 0);
            ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(600))));
            LayoutObjectListIter list = layout.GetObjectList(true);
            LayoutObject field(LayoutObject::kField);
            field.SetFieldSpec(DBFieldSpec(mMade.occurrences[0], kTextField, 1));
            field.SetNumOfReps(1);
            field.mBoundsRect = CoordRect(Coord(10), Coord(10), Coord(110), Coord(30));
            // The index is kept because the tests compare the focus with it and enter the field
            // through it. The rectangle is found by name alone, so its index is dropped.
            mField = Add(list, field, "Name");
            LayoutObject viewer(LayoutObject::kExternal);
            viewer.SetTypeID(QuadChar::kObjType_Webviewer);
            viewer.mBoundsRect = CoordRect(Coord(10), Coord(50), Coord(310), Coord(250));
            mViewer = Add(list, viewer, "Web");
            LayoutObject box(LayoutObject::kRectangle);
            box.mBoundsRect = CoordRect(Coord(10), Coord(300), Coord(50), Coord(340));
            Add(list, box, "Box");
            ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        }
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mWindow->GetDataEntryModel().GotoRow(HBSerialKey<9>(1));
        // Runs when the window needs an instance, so mInstance stays null until then. The window
        // gets the object through the reference parameter; the fixture keeps a second pointer to
        // set answers and never deletes it.
        mWindow->mMakeELO = [this](short, ELO_Instance*& instance) -> DBError {
            instance = mInstance = new ViewerInstance(mLog);
            return 0;
        };
        DBData::ClearCachedTempBuffers();
    }
    // Adds the object and stores its name in the layout's data, where the steps look it up. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    static short Add(LayoutObjectListIter& list, const LayoutObject& object, const char* name) {
        LayoutObjectList& objects = *list.GetList();
        const short index = objects.Add(object, nullptr);
        EXPECT_GE(index, 0);
        // The key has to be made on the list's own entry, since the object passed in is const and
        // is not the one in the list.
        LayoutObject& added = *objects.GetObjPtr(index);
        added.MakeDataKey(objects);
        // A separate key is extended with the name's part, leaving the object's own key as it was.
        // The object's node is put in place before the name is stored beneath it.
        HBKey<HBAbstractKey::kMaxLength> nameKey;
        nameKey = added.GetDataKey();
        EXPECT_TRUE(nameKey.Append(KName));
        objects.GetDataPos().PutNodeIfMissing(added.GetDataKey());
        EXPECT_TRUE(objects.GetDataPos().Put(nameKey, U(name)));
        return index;
    }
    ActiveObjectBase& Focus() { return *mWindow->GetActiveObject(); }

    short mField = -1;
    short mViewer = -1;
    std::vector<std::string> mLog;
    ViewerInstance* mInstance = nullptr;
};

TEST_F(ObjectSteps, GoToObjectByNameAndRepetition) {
    const auto go = [](StepRuntime& r) { return r.DoGoToObject(); };
    // Repetition 0 (an empty calculation) takes the object's own.
    EXPECT_EQ(Run({0, 0, {{0, "\"Na\" & \"me\""}}}, go), 0);
    EXPECT_EQ(Focus().GetObjIndex(), mField);
    EXPECT_EQ(Focus().GetRepetition(), 1);
    // Takes the focus off the field, so that finding it there after the next run shows that the
    // step moved it.
    ASSERT_EQ(int(mWindow->GetDataEntryModel().GotoObject(-1, 1, 0, static_cast<const long long*>(nullptr), nullptr)),
              0);
    EXPECT_NE(Focus().GetObjIndex(), mField);
    // 65,537 keeps its low 16 bits: repetition 1.
    EXPECT_EQ(Run({0, 0, {{0, "\"Name\""}, {1, "65537"}}}, go), 0);
    EXPECT_EQ(Focus().GetObjIndex(), mField);
    EXPECT_EQ(Focus().GetRepetition(), 1);
    // A name no object has answers 116, while an empty name answers 5.
    EXPECT_EQ(Run({0, 0, {{0, "\"Nothing\""}}}, go), 116);
    EXPECT_EQ(Run({0, 0, {{0, "\"\""}}}, go), 5);
}

TEST_F(ObjectSteps, WebViewerOptions) {
    const auto web = [](StepRuntime& r) { return r.DoSetWebViewer(); };
    struct Case {
        // Option 1 resets, 2 to 4 send the command one below the option, 5 hands over the address
        // from calculation 1 and then marks the change, and 6 tells the instance nothing.
        uint16_t option;
        int answer;  // the instance's answer to a command
        int error;
        std::vector<std::string> log;
    } cases[] = {
        {1, 0, 0, {"reset"}},
        {2, 0, 0, {"command 1 of 0"}},
        {3, 0, 0, {"command 2 of 0"}},
        {4, 0, 0, {"command 3 of 0"}},
        {4, 17, 17, {"command 3 of 0"}},
        {2, 2500, 2500, {"command 1 of 0"}},
        {5, 0, 0, {"source http://example.org/a", "changed"}},
        {6, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " answer " << c.answer);
        if (mInstance) mInstance->mAnswer = c.answer;
        // The instance is made on first use with the object's (empty) source.
        if (!mInstance) {
            DBError made = 0;
            ASSERT_NE(mWindow->GetELOInstance(*mWindow->GetCursor(), mViewer, made), nullptr);
            mInstance->mAnswer = c.answer;
        }
        // Drops whatever making the instance or the previous case logged, so that the comparison
        // sees this step's calls alone.
        mLog.clear();
        EXPECT_EQ(Run({c.option, 0, {{0, "\"Web\""}, {1, "\"http://example.org/\" & \"a\""}}}, web), c.error);
        EXPECT_EQ(mLog, c.log);
    }
    // The rectangle and the field are found by name but are not web viewers, which answers 5
    // rather than the 116 of an unknown name.
    EXPECT_EQ(Run({1, 0, {{0, "\"Box\""}}}, web), 5);
    EXPECT_EQ(Run({1, 0, {{0, "\"Name\""}}}, web), 5);
    EXPECT_EQ(Run({1, 0, {{0, "\"Nothing\""}}}, web), 116);
    EXPECT_EQ(Run({1, 0, {{0, "\"\""}}}, web), 5);
}

TEST_F(ObjectSteps, AViewerWithoutAnInstanceAnswersWhatTheWindowLeft) {
    // Headless the window makes no instance: its error is the step's.
    mWindow->mMakeELO = nullptr;
    EXPECT_EQ(Run({1, 0, {{0, "\"Web\""}}}, [](StepRuntime& r) { return r.DoSetWebViewer(); }), -1);
}

TEST_F(ObjectSteps, SetSelectionInTheFocusedField) {
    const auto select = [this](StepRuntime& r) { return r.DoSetSelection(*mWindow); };
    // Nothing focused, then a field with no text: nothing to select in.
    EXPECT_EQ(Run({0, 0, {{0, "1"}, {1, "2"}}}, select), 5);
    ASSERT_EQ(int(mWindow->GetDataEntryModel().GotoObject(mField, 1, 0, static_cast<const long long*>(nullptr),
                                                           nullptr)),
              0);
    // The text object exists even for an empty field, so the 5 that follows comes from the missing
    // text and not from a missing focus.
    ASSERT_NE(Focus().GetText(), nullptr);
    EXPECT_EQ(Run({0, 0, {{0, "1"}, {1, "2"}}}, select), 5);

    const std::u16string hello = u"Hello world";
    // The text is set straight on the focused object as 16-bit units; its 11 units are the upper
    // limit in the cases below.
    ASSERT_EQ(int(Focus().GetText()->Set(reinterpret_cast<const unsigned short*>(hello.data()), hello.size())), 0);
    struct Case {
        const char* from;
        const char* to;
        // The script counts characters from 1 and includes the last, while the selection starts
        // from 0 and excludes its end: 2 to 5 becomes 1 and 5, "ello". Both ends are held within 0
        // to 11, so -5 to 100 selects everything and 50 to 60 gives 11 and 11. An end before the
        // start collapses onto it: 9 to 4 gives 8 and 8.
        unsigned long start, end;
    } cases[] = {
        {"2", "5", 1, 5}, {"1", "11", 0, 11}, {"0", "3", 0, 3}, {"-5", "100", 0, 11}, {"9", "4", 8, 8}, {"50", "60", 11, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        // Positions out of range or reversed are adjusted and still answer 0. The cases share one
        // text, so each run must replace the selection left by the one before.
        EXPECT_EQ(Run({0, 0, {{0, c.from}, {1, c.to}}}, select), 0);
        EXPECT_EQ(Focus().GetText()->GetSelectionStart(), c.start);
        EXPECT_EQ(Focus().GetText()->GetSelectionEnd(), c.end);
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
