// The design functions: what calculations may learn of the design of the session's open
// files. Every answer is text, the items of a list separated by carriage returns; a file
// that is not open, a name that finds nothing or a missing argument answers nothing and
// never an error. Names come from calculations and catalogs from files: every look-up is
// checked, and every index read from a layout is tested before use.

#include "QXUserModel/Windows/DesignFunctions.h"

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBPluginOpcode.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBRelationGraph.h"
#include "DBEngine/Schema/DBRelationJoinPred.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/DBValueListCatalog.h"
#include "DBEngine/ValueLists/DBValueListIter.h"
#include "DBEngine/ValueLists/DBValueListIterPtr.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Windows/WindowFunctors.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/LockableList.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

// Answers numbered calculation functions with text drawn from the catalogs, layouts, fields and
// relations of an open file. InstallDesignFunction registers the table of functions, after which a
// callback receives its number, the calculation's environment, the arguments and the result to
// fill. Most callbacks first resolve the file with FindOpenFile, some then the layout or table
// with FindLayoutTable, and they append their text to the result. They return 0 throughout, so a
// failed look-up shows only as a result left without text. Install and uninstall share a count
// under one mutex and must be called in pairs.
constexpr unsigned long kDesignFunctionGroup = 134;
constexpr unsigned long kDesignFunctionFlags = 0xFF00;
constexpr unsigned short kCarriageReturn = 0x000D;

using Callback = DBError (*)(int16_t, const DBExpressionEnv&, const DBDataVect&, DBData&);

// Adds to what the result already holds, so an answer can be built from many small calls in order.
void Append(DBData& value, const unistring& text) {
    if (!text.empty()) (void)value->Append(text.data(), text.size());
}

void AppendAscii(DBData& value, const char* text) {
    while (*text) {
        // Going through unsigned char keeps a byte above 127 from being sign-extended: 0xE9
        // becomes 0x00E9, not 0xFFE9.
        const unsigned short c = static_cast<unsigned char>(*text++);
        (void)value->Append(&c, 1);
    }
}

// The separator rule: a carriage return before every item but the first.
class ListWriter {
public:
    explicit ListWriter(DBData& value) : mValue(value) {}
    void Item(const unistring& text) {
        Separate();
        Append(mValue, text);
    }
    // Public so that a caller can start an item and then append it in several pieces. An empty
    // item still takes its separator: A, nothing, B gives A, two carriage returns, B, and
    // positions in the list stay true.
    void Separate() {
        if (!mFirst) {
            const unsigned short cr = kCarriageReturn;
            (void)mValue->Append(&cr, 1);
        }
        mFirst = false;
    }

private:
    // A reference, so the result must outlive the writer.
    DBData& mValue;
    bool mFirst = true;
};

// The whole text of an argument; false when there is none or it cannot be read.
bool ArgText(const DBDataVect& args, size_t index, unistring& text) {
    // Missing positions and null entries are both refused here, so callbacks may ask for an index
    // without testing the count. An empty text is a success.
    if (index >= args.size() || !args[index]) return false;
    const Text& source = args[index]->GetAsText();
    text.clear();
    return source.GetTextBuffer().Get(text, 0, source.GetLength()) == 0;
}

// For arguments where an empty name has no meaning. FindOpenFile uses ArgText instead, because
// there an empty name stands for the calculation's own file.
bool NonEmptyArg(const DBDataVect& args, size_t index, unistring& text) {
    return ArgText(args, index, text) && !text.empty();
}

// Formats the key's serial number with the file's locale, so the same id may be written by the
// rules of the file that was asked about.
unistring IdText(const HBAbstractKey& key, const DBFileUser& file) {
    unistring text;
    FixPt(static_cast<long long>(key.GetSerialKeyValue()), 16).GetText(text, file.GetLocale());
    return text;
}

unistring NumberText(long n) {
    unistring text;
    return text.NumToString(n);
}

// The file the first argument names among the session's open files: an empty name is
// the calculation's own file.
bool FindOpenFile(const DBDataVect& args, const DBExpressionEnv& env, QXFileUserPtr& file) {
    // The cast of a null pointer is null, so this one test covers both a missing file user and one
    // of another class.
    const auto* own = dynamic_cast<const QXFileUser*>(env.GetFileUser());
    if (!own) return false;
    DBSession* session = own->GetSession();
    if (!session || !dynamic_cast<QXSession*>(session)) return false;
    unistring name;
    if (!ArgText(args, 0, name)) return false;
    if (name.empty()) {
        // The environment hands out a const pointer while the holder takes a mutable one.
        file = const_cast<QXFileUser*>(own);
        return true;
    }
    // Holds the found file while its class is checked; a file user that is not a QXFileUser counts
    // as not found.
    RefCountedObjPtr<DBFileUser> found;
    if (!session->FindFileUser(found, name, own)) return false;
    auto* qx = dynamic_cast<QXFileUser*>(found.Get());
    if (!qx) return false;
    file = qx;
    return true;
}

// The layout or table occurrence the second argument names; without one, the file's
// first table.
void FindLayoutTable(const DBDataVect& args, const QXFileUser& file, HBSerialKey<7>& layout, HBSerialKey<5>& table) {
    // Both keys are reset first, so callers can compare with KUnknown to learn what was found. A
    // layout sets both, an occurrence only the table, and a failed look-up neither.
    layout = KUnknown;
    table = KUnknown;
    unistring name;
    if (args.size() >= 2 && NonEmptyArg(args, 1, name)) {
        HBKey<HBAbstractKey::kMaxLength> key;
        QXLayoutCatalog& layouts = file.GetLayoutCatalog();
        // Layouts are tried first, so a layout hides a table occurrence of the same name.
        if (static_cast<const M_DBNameList&>(layouts).GetKeyByName(name, key, true)) {
            layout = key;
            table = QXLayout(layouts, layout).GetTableAliasKey();
            return;
        }
        if (DBTableAliasCatalog* occurrences = file.GetTableAliasCatalog())
            if (static_cast<const M_DBNameList&>(*occurrences).GetKeyByName(name, key, true)) table = key;
        // Returning here keeps a name that finds nothing from being answered with the file's first
        // table.
        return;
    }
    // Reached only when the second argument is absent, empty or unreadable.
    DBTableCatalog* tables = file.GetTableCatalog();
    if (!tables) return;
    std::unique_ptr<DBCatalog::DBMemberIterator> walk(tables->MakeIterator(DBCatalog::kKeyOrder));
    if (walk && walk->Next()) table = walk->GetCurrentKey();
}

// Walks a catalog in an order (folders left out when asked), writing each member's id or
// name.
void ListMembers(DBCatalog& catalog, DBCatalog::OrderingID order, bool membersOnly, bool ids, const DBFileUser& file,
                 DBData& result) {
    // The iterator made by the catalog is owned here and freed on each way out.
    std::unique_ptr<DBCatalog::DBMemberIterator> walk(catalog.MakeIterator(order));
    if (!walk) return;
    // The filter is added before the walk is set to its beginning, so that the first step already
    // passes over folders.
    if (membersOnly) walk->AddFilter(std::make_unique<DBTypeFilter>(catalog, DBTypeFilter::kMembersOnly));
    walk->Reset(DBCatalog::DBMemberIterator::kBeginning);
    ListWriter list(result);
    while (walk->Next()) {
        const HBAbstractKey& key = walk->GetCurrentKey();
        list.Item(ids ? IdText(key, file) : walk->GetCurrentMember()->GetName());
    }
}

// ---- the callbacks ----

class AppendOpenFiles {
public:
    explicit AppendOpenFiles(DBData& value) : mList(value) {}
    void operator()(DBFileUser* user) {
        // A user without a database file is left out altogether, whereas one that has it but no
        // storage still gets an empty item.
        if (!user || !user->GetDatabaseFile()) return;
        const HBFile* storage = user->GetDatabaseStorage();
        mList.Item(storage ? storage->GetUniversalPath().GetBasename() : unistring());
    }

private:
    // Kept as a member so that the first-item state lasts from one call to the next; a new writer
    // for each file would leave out the separators.
    ListWriter mList;
};

// Handed to the ForEachWindowDo of either the session or a single file, so both forms of the
// window list are written alike.
class AppendWindowNames : public WindowForEachFunctor {
public:
    explicit AppendWindowNames(DBData& value) : mList(value) {}
    void operator()(QXWindowModel* window) override {
        if (window) mList.Item(window->GetWindowName());
    }

private:
    ListWriter mList;
};

// Needs no argument, and so takes the session straight from the calculation's own file user
// instead of going through FindOpenFile.
DBError DatabaseNames(int16_t, const DBExpressionEnv& env, const DBDataVect&, DBData& result) {
    const DBFileUser* own = env.GetFileUser();
    DBSession* session = own ? own->GetSession() : nullptr;
    if (!session) return 0;
    AppendOpenFiles append(result);
    for (LockableListLoop<DBFileUser> loop(session->GetFileUserList()); !loop.Done(); loop.Advance())
        append(loop.Current());
    return 0;
}

// No argument and an empty argument differ: the first lists the windows of the whole session, the
// second, through FindOpenFile, only those of the calculation's own file.
DBError WindowNames(int16_t, const DBExpressionEnv& env, const DBDataVect& args, DBData& result) {
    AppendWindowNames append(result);
    if (args.size() == 0) {
        const DBFileUser* own = env.GetFileUser();
        if (auto* session = own ? dynamic_cast<QXSession*>(own->GetSession()) : nullptr)
            session->ForEachWindowDo(append);
        return 0;
    }
    QXFileUserPtr file;
    if (FindOpenFile(args, env, file)) file->ForEachWindowDo(append);
    return 0;
}

// Registered as 9 for ids and 10 for names; both walk in the same order with folders left out, so
// the two lists match item by item.
DBError LayoutIDnNames(int16_t number, const DBExpressionEnv& env, const DBDataVect& args, DBData& result) {
    QXFileUserPtr file;
    if (!FindOpenFile(args, env, file)) return 0;
    ListMembers(file->GetLayoutCatalog(), DBCatalog::kCustomOrder, true, number == 9, *file, result);
    return 0;
}

// Number 14 gives ids and 15 names, in the catalog's custom order without folders.
DBError ScriptIDnNames(int16_t number, const DBExpressionEnv& env, const DBDataVect& args, DBData& result) {
    QXFileUserPtr file;
    if (!FindOpenFile(args, env, file)) return 0;
    ListMembers(file->GetScriptCatalog(), DBCatalog::kCustomOrder, true, number == 14, *file, result);
    return 0;
}

// Number 16 gives ids and 17 names. This catalog may be missing, which leaves the answer empty,
// and it is walked without the folder filter.
DBError ValueListIDnNames(int16_t number, const DBExpressionEnv& env, const DBDataVect& args, DBData& result) {
    QXFileUserPtr file;
    if (!FindOpenFile(args, env, file)) return 0;
    if (DBValueListCatalog* lists = file->GetValueListCatalog())
        ListMembers(*lists, DBCatalog::kCustomOrder, false, number == 16, *file, result);
    return 0;
}

// Lists table occurrences, not relation records, in name order; number 11 gives ids and 12 names.
DBError RelationIDnNames(int16_t number, const DBExpressionEnv& env, const DBDataVect& args, DBData& result) {
    QXFileUserPtr file;
    if (!FindOpenFile(args, env, file)) return 0;
    if (DBTableAliasCatalog* occurrences = file->GetTableAliasCatalog())
        ListMembers(*occurrences, DBCatalog::kNameOrder, false, number == 11, *file, result);
    return 0;
}

// Number 3 gives ids and 4 names. For a layout it lists the field objects placed on it in object
// order, so a field placed twice appears twice; for a table it lists the field catalog in key
// order.
DBError FieldIDnNames(int16_t number, const DBExpressionEnv& env, const DBDataVect& args, DBData& result) {
    QXFileUserPtr file;
    if (!FindOpenFile(args, env, file)) return 0;
    HBSerialKey<7> layoutKey;
    HBSerialKey<5> table;
    FindLayoutTable(args, *file, layoutKey, table);
    const bool ids = number == 3;
    ListWriter list(result);
    if (!(layoutKey == KUnknown)) {
        QXLayout layout(file->GetLayoutCatalog(), layoutKey);
        LayoutObjectListIter objects = layout.GetObjectList(true);
        const LayoutObjectList* all = objects.GetList();
        if (!all) return 0;
        for (short i = 0; i < all->GetCount(); ++i) {
            const LayoutObject& object = *all->GetObjPtr(i);
            if (object.objType != LayoutObject::kField) continue;
            const DBField* field = object.GetField(objects);
            // Objects whose field cannot be had, or whose access level is 1, are passed over
            // without leaving an empty item.
            if (!field || field->GetAccessLevel() == 1) continue;
            const DBFieldSpec spec = object.GetFieldSpec();
            const bool own = spec.GetTableKey() == table;
            if (ids) {
                // The item is written in pieces, so the separator is placed by hand. A field of
                // the layout's own table gives just its id, such as 12; one from another table
                // with id 5 gives 5::12.
                list.Separate();
                if (!own) {
                    Append(result, IdText(spec.GetTableKey(), *file));
                    AppendAscii(result, "::");
                }
                Append(result, IdText(spec.GetFieldKey(), *file));
            } else {
                list.Item(spec.GetName(*file, own ? (unsigned long)DBFieldSpec::kNoOccurrence : 0UL));
            }
        }
        return 0;
    }
    // The second argument named neither a layout nor an occurrence, so there is nothing to list.
    if (table == KUnknown) return 0;
    RefCountedObjPtr<DBFieldCatalog> fields = file->GetFieldCatalog(table);
    if (fields) ListMembers(*fields, DBCatalog::kKeyOrder, false, ids, *file, result);
    return 0;
}

// Serves three numbers: 7 describes the field's type, 8 gives its next serial value and 20 its
// description. The name is resolved from the calculation's own table, env.mTable, within the file
// that was asked about.
DBError FieldInfo(int16_t number, const DBExpressionEnv& env, const DBDataVect& args, DBData& result) {
    QXFileUserPtr file;
    if (!FindOpenFile(args, env, file)) return 0;
    unistring name;
    if (!NonEmptyArg(args, 1, name)) return 0;
    const DBFieldSpec spec(*file, name, env.mTable);
    // A name that cannot be resolved leaves the key unknown, so this test has to come before the
    // field is built from the spec.
    if (spec.GetFieldKey() == KUnknown) return 0;
    const DBField field(*file, spec);
    const DBField::FieldDefinition& definition = field.GetFieldDefinition();
    switch (number) {
        // Builds four words, such as Standard Text Unindexed 1. The first three carry their own
        // trailing space, and the repetition count ends the answer.
        case 7: {
            const char* kind = "Unknown ";
            switch (definition.mFieldType) {
                case DBField::kNormal: kind = (definition.mOptions & DBField::kGlobal) ? "Global " : "Standard "; break;
                case DBField::kCalculation:
                    kind = (definition.mOptions & DBField::kUnstored) ? "UnstoredCalc " : "StoredCalc ";
                    break;
                case DBField::kSummary: kind = "Summary "; break;
                default: break;
            }
            static const char* const kTypes[] = {"Unknown ", "Text ", "Number ", "Date ", "Time ", "Timestamp ", "Container "};
            // As an unsigned number a negative type becomes very large, so the single test against
            // 7 below guards both ends of the table.
            const unsigned type = definition.mDataType;
            AppendAscii(result, kind);
            AppendAscii(result, type < 7 ? kTypes[type] : "Unknown ");
            AppendAscii(result, field.GetIndexingChoice() == 0 ? "Unindexed " : "Indexed ");
            unistring repetitions;
            FixPt(static_cast<long long>(field.GetMaxRepetitions()), 16).GetText(repetitions, file->GetLocale());
            Append(result, repetitions);
            break;
        }
        case 8:
            // Either serial option is enough; a field with neither answers nothing.
            if (definition.mOptions & (DBField::kAutoEnterSerial | DBField::kSerialOnCommit))
                Append(result, field.GetNextSerialValue());
            break;
        case 20: Append(result, field.GetMemberData(KDescription)); break;
        default: break;
    }
    return 0;
}

// A stored coordinate as a signed 16-bit whole number: half away from zero, NaN 0.
long Whole16(float coordinate) {
    // NaN fails every ordered comparison and would slip past both limits to the conversion, so it
    // is dealt with first.
    if (std::isnan(coordinate)) return 0;
    // Rounding and limiting are done in double before the conversion, so no out-of-range value is
    // converted: 40000 gives 32767, and -2.5 gives -3.
    const double rounded = std::round(double(coordinate));
    if (rounded < double(std::numeric_limits<int16_t>::min())) return std::numeric_limits<int16_t>::min();
    if (rounded > double(std::numeric_limits<int16_t>::max())) return std::numeric_limits<int16_t>::max();
    return long(rounded);
}

// Finds a field's object on a layout, then answers by number: 2 for position, 5 for repetitions, 6
// for the control style. The second argument must name a layout; a table occurrence leaves
// layoutKey unknown and answers nothing.
DBError FieldLayoutInfo(int16_t number, const DBExpressionEnv& env, const DBDataVect& args, DBData& result) {
    QXFileUserPtr file;
    if (!FindOpenFile(args, env, file)) return 0;
    unistring name;
    if (args.size() < 3 || !NonEmptyArg(args, 2, name)) return 0;
    HBSerialKey<7> layoutKey;
    HBSerialKey<5> table;
    FindLayoutTable(args, *file, layoutKey, table);
    if (layoutKey == KUnknown) return 0;
    DBFieldSpec spec(*file, name, table);
    // Set before the search, so that FindField is given repetition 0 whatever the name brought
    // with it.
    spec.SetRepetition(0);
    QXLayout layout(file->GetLayoutCatalog(), layoutKey);
    LayoutObjectListIter objects = layout.GetObjectList(true);
    const LayoutObjectList* all = objects.GetList();
    if (!all) return 0;
    const short index = objects.FindField(*file, spec, false, true, -1);
    // The search result is tested like any other index, which also covers a field that is not on
    // the layout.
    if (!all->IsValidIndex(index)) return 0;
    const LayoutObject& object = *all->GetObjPtr(index);
    switch (number) {
        // Five numbers parted by spaces: left, top, right, bottom and the rotation divided by 10,
        // so a stored 900 reads 90. The far edges are added first and rounded once: left 10.4 and
        // width 20.4 give 31, where adding the rounded parts would give 30.
        case 2: {
            const CoordRect& rect = object.GetRect();
            const float x = rect.Left().mValue, y = rect.Top().mValue;
            const long values[] = {Whole16(x), Whole16(y), Whole16(x + rect.Width().mValue),
                                   Whole16(y + rect.Height().mValue), long(object.rotation / 10)};
            for (size_t i = 0; i < 5; ++i) {
                if (i) AppendAscii(result, " ");
                Append(result, NumberText(values[i]));
            }
            break;
        }
        case 5: {
            const int16_t reps = object.GetNumOfReps();
            // The sign of the count carries the direction: 3 reads as 3 vertical, -3 as 3
            // horizontal. Widening to long first lets even -32768 lose its sign without overflow.
            Append(result, NumberText(std::labs(long(reps))));
            AppendAscii(result, reps > 0 ? " vertical" : " horizontal");
            break;
        }
        case 6: {
            // Indexed by display type; slot 0 is null because type 0 is answered by its own
            // branch, and types above 6 never reach the table.
            static const char* const kStyles[] = {nullptr, "Popuplist ", "Popupmenu ", "Checkbox ",
                                                  "RadioButton ", "Selectlist ", "Calendar "};
            const uint8_t display = object.GetDisplayType();
            if (display == 0) {
                AppendAscii(result, (object.GetFieldFlags() & LayoutObject::kFieldScrollBar) ? "Scrolling" : "Standard");
            } else if (display <= 6) {
                AppendAscii(result, kStyles[display]);
                TLayoutObjectAttrs attrs;
                // Types 1 to 5 may be followed by the name of their value list, and type 6 stands
                // alone. The attributes only have to be readable; the list key itself comes from
                // the object. The style word ends in a space, so the name follows it directly.
                if (display <= 5 && object.GetExtendedAttrs(*all, attrs)) {
                    const HBSerialKey<5> listKey = object.GetValueListKey();
                    if (!(listKey == KUnknown) && !listKey.IsEmpty())
                        Append(result, DBValueList(*file, listKey).GetMemberData(KName));
                }
            } else {
                AppendAscii(result, "Standard");
            }
            break;
        }
        default: break;
    }
    return 0;
}

DBError LayoutObjectNames(int16_t, const DBExpressionEnv& env, const DBDataVect& args, DBData& result) {
    QXFileUserPtr file;
    if (!FindOpenFile(args, env, file)) return 0;
    HBSerialKey<7> layoutKey;
    HBSerialKey<5> table;
    FindLayoutTable(args, *file, layoutKey, table);
    if (layoutKey == KUnknown) return 0;
    QXLayout layout(file->GetLayoutCatalog(), layoutKey);
    LayoutObjectListIter objects = layout.GetObjectList(true);
    // The contained names are written straight into the result by this call, so no ListWriter is
    // needed here.
    QXFileUser::GetContainedObjectNames(-1, objects, result, false);
    return 0;
}

// Reads the values themselves, not the definition, and so needs the calculation's cursor, which
// Setup is given by reference; without one there is no answer.
DBError ValueListItems(int16_t, const DBExpressionEnv& env, const DBDataVect& args, DBData& result) {
    if (!env.mCursor) return 0;
    QXFileUserPtr file;
    if (!FindOpenFile(args, env, file)) return 0;
    unistring name;
    if (!NonEmptyArg(args, 1, name)) return 0;
    DBValueListCatalog* lists = file->GetValueListCatalog();
    HBKey<HBAbstractKey::kMaxLength> key;
    // The catalog is tested first in the same condition, so the name look-up never runs on a null
    // catalog.
    if (!lists || !static_cast<const M_DBNameList&>(*lists).GetKeyByName(name, key, true)) return 0;
    const DBValueList list(*lists, key);
    DBValueListIterPtr values;
    // Both the status and the iterator are checked, because the loop below dereferences it.
    if (values.Setup(list, *env.mCursor, env.mTable, kDBText, file->GetLocale(), false, true) != 0 || !values)
        return 0;
    ListWriter writer(result);
    DBData item;
    while (values->GetNextPrimary(item)) {
        // Each value is appended straight from its own Text, so only the separator comes from the
        // writer.
        writer.Separate();
        (void)result->Append(item.GetAsText());
    }
    return 0;
}

// Writes one block for each link of the named occurrence, with an empty line between blocks. A
// block has the lines Source, Table and Options, then one line for each join predicate, with the
// other table's field on the left and the asked occurrence's field on the right.
DBError RelationInfo(int16_t, const DBExpressionEnv& env, const DBDataVect& args, DBData& result) {
    QXFileUserPtr file;
    if (!FindOpenFile(args, env, file)) return 0;
    unistring name;
    if (!NonEmptyArg(args, 1, name)) return 0;
    DBTableAliasCatalog* occurrences = file->GetTableAliasCatalog();
    DBRelationCatalog* relations = file->GetRelationCatalog();
    HBKey<HBAbstractKey::kMaxLength> found;
    if (!occurrences || !relations || !static_cast<const M_DBNameList&>(*occurrences).GetKeyByName(name, found, true))
        return 0;
    // The look-up fills a key of general length; it is copied into the typed key that the
    // occurrence and the comparisons below use.
    HBSerialKey<5> self;
    self = found;
    const DBTableAlias occurrence(*occurrences, self);
    std::vector<DBRelationGraph::Step> links;
    DBRelationGraph::GetLinks(occurrence, links);
    const HBFile* storage = file->GetDatabaseStorage();
    const unistring fileName = storage ? storage->GetUniversalPath().GetBasename() : unistring();
    bool first = true;
    for (const DBRelationGraph::Step& link : links) {
        if (!first) AppendAscii(result, "\r\r");
        first = false;
        const DBTableAlias other(*occurrences, link.mTableAlias);
        const DBRelation relation(*relations, link.mRelation);
        // Tells which side of the stored relation the asked occurrence is on. The options, sort
        // order, fields and operator below all turn on it.
        const bool left = relation.GetLeftTable() == self;
        AppendAscii(result, "Source:");
        const HBSerialKey<5>& source = other.GetDefinition().mFileRefKey;
        // An occurrence of a table in this same file shows the file's own base name; another shows
        // the name of its file reference.
        if (source == KLocalToFile) Append(result, fileName);
        else Append(result, DBFileReference(*file, source).GetMemberData(KName));
        AppendAscii(result, "\rTable:");
        const unistring otherName = other.GetName();
        Append(result, otherName);
        AppendAscii(result, "\rOptions:");
        bool word = false;
        // Puts a space before each word but the first, so with delete and sort set the line reads
        // Options:Delete Sorted, and with nothing set it ends at the colon.
        auto option = [&](const char* text) {
            if (word) AppendAscii(result, " ");
            AppendAscii(result, text);
            word = true;
        };
        // The options reported are those that act on the other table, so the flag asked for
        // changes with the side.
        if (relation.GetOption(left ? DBRelation::kDeleteRightWithLeft : DBRelation::kDeleteLeftWithRight))
            option("Delete");
        if (relation.GetOption(left ? DBRelation::kCreateRight : DBRelation::kCreateLeft)) option("Create");
        // Needs both the setting and at least one sort field; a relation marked as sorted with an
        // empty sort order is not reported.
        if (relation.GetSortRelated(left) && !relation.GetSortSpec(left).mVector.empty()) option("Sorted");
        HBSerialKey<9> predicateKey;
        DBJoinPred predicate;
        for (bool more = relation.GetFirstJoinPredicate(predicateKey, predicate); more;
             more = relation.GetNextJoinPredicate(predicateKey, predicate)) {
            AppendAscii(result, "\r");
            Append(result, otherName);
            AppendAscii(result, "::");
            const DBField otherField(*file, DBFieldSpec(link.mTableAlias, predicate.GetRelatedField(left), 1));
            Append(result, otherField.GetMemberData(KName));
            int type = predicate.GetType();
            // Operators are stored as read from left to right, but the other table is written
            // first. When the asked occurrence is the left side the operands change places, so 2
            // and 4 swap, as do 3 and 5: a stored A < B asked for A is written B > A. Types 0, 1
            // and 6 read the same both ways.
            if (left) {
                if (type == 2) type = 4;
                else if (type == 4) type = 2;
                else if (type == 3) type = 5;
                else if (type == 5) type = 3;
            }
            static const char* const kOperators[] = {" = ", " <> ", " < ", " <= ", " > ", " >= ", " x "};
            // The range test guards the table; an unknown type leaves two spaces between the
            // fields.
            AppendAscii(result, type >= 0 && type <= 6 ? kOperators[type] : "  ");
            const DBFieldSpec own(self, predicate.GetRelatedField(!left), 1);
            Append(result, own.GetName(*file, DBFieldSpec::kAccessErrorText));
        }
    }
    return 0;
}

// One row of the registration table. The number is passed back to the callback and also selects
// the function's texts in the resources; a number of 0 ends the table.
struct DesignFunction {
    int16_t number;
    Callback callback;
    int16_t minArgs;
    int16_t maxArgs;
};

// Several numbers share a callback, which tells them apart by the number it receives, so a new row
// may also need a new branch there. The closing row of zeros must stay last, as both loops below
// stop at it.
constexpr DesignFunction gDesignFunctions[] = {
    {1, DatabaseNames, 0, 0},      {2, FieldLayoutInfo, 3, 3},    {3, FieldIDnNames, 2, 2},
    {4, FieldIDnNames, 2, 2},      {5, FieldLayoutInfo, 3, 3},    {6, FieldLayoutInfo, 3, 3},
    {7, FieldInfo, 2, 2},          {8, FieldInfo, 2, 2},          {9, LayoutIDnNames, 1, 1},
    {10, LayoutIDnNames, 1, 1},    {11, RelationIDnNames, 1, 1},  {12, RelationIDnNames, 1, 1},
    {13, RelationInfo, 2, 2},      {14, ScriptIDnNames, 1, 1},    {15, ScriptIDnNames, 1, 1},
    {16, ValueListIDnNames, 1, 1}, {17, ValueListIDnNames, 1, 1}, {18, ValueListItems, 2, 2},
    {19, WindowNames, 0, 1},       {20, FieldInfo, 2, 2},         {21, LayoutObjectNames, 2, 2},
    {0, nullptr, 0, 0},
};

// Held over the count and the registrations together, so a second caller cannot return from
// installing while the first is still registering.
std::mutex gInstallMutex;
int32_t gInstalledDesignFunctionCount = 0;
// Registering and unregistering must use this same id, together with the number, to reach the same
// function.
constexpr QuadChar gQXPlugID = DBCalcScan::kDesignFunctionsId;

}  // namespace

void InstallDesignFunction() {
    std::lock_guard<std::mutex> hold(gInstallMutex);
    // Only the step from 0 to 1 registers; later calls just raise the count.
    if (++gInstalledDesignFunctionCount != 1) return;
    for (const DesignFunction* entry = gDesignFunctions; entry->number != 0; ++entry) {
        const unistring name = DBResource::GetResourceString(kDesignFunctionGroup, uint64_t(entry->number), 1);
        const unistring prototype = DBResource::GetResourceString(kDesignFunctionGroup, uint64_t(entry->number), 2);
        const unistring second = DBResource::GetResourceString(kDesignFunctionGroup, uint64_t(entry->number), 4);
        // Without its texts a function has no name to be called by.
        if (name.empty()) continue;
        (void)DBCalcScan::RegisterExternalFunction(gQXPlugID, entry->number, name, prototype, entry->minArgs,
                                                   entry->maxArgs, kDesignFunctionFlags, entry->callback, true);
        // A second name that differs from the first is registered under the same number and
        // callback, so either name reaches the same function; an equal one would only repeat the
        // first.
        if (!second.empty() && second != name)
            (void)DBCalcScan::RegisterExternalFunction(gQXPlugID, entry->number, second, prototype, entry->minArgs,
                                                       entry->maxArgs, kDesignFunctionFlags, entry->callback, false);
    }
}

void UninstallDesignFunction() {
    std::lock_guard<std::mutex> hold(gInstallMutex);
    // The first test keeps a call without a matching install from taking the count below 0. With
    // two installs, the first uninstall only lowers the count to 1 and the second removes the
    // functions.
    if (gInstalledDesignFunctionCount <= 0 || --gInstalledDesignFunctionCount != 0) return;
    // Goes by number alone, without the names used at registration, and ignores the status, so a
    // row that was skipped for want of a name does not stop the loop.
    for (const DesignFunction* entry = gDesignFunctions; entry->number != 0; ++entry)
        (void)DBCalcScan::UnRegisterExternalFunction(gQXPlugID, entry->number);
}

}  // namespace Quarn
