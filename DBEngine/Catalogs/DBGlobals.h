#pragma once
// Key words of a database file's key tree: the steps of a key path that name a node by
// its role rather than by an id. Their bytes are the file format; a file written with one
// value can only be read with the same value, so none of them may ever change.
//
// A word is one of three forms: 02 01 v (one byte), 03 02 hi lo (two bytes, most
// significant first) or 04 01 a 01 b (two one-byte words one after the other). Equal bytes
// under different names do not collide: each word is only used below a parent whose role
// fixes what its children mean (KCatalog, KCustomList and KDescription are all 02 01 03).
//
// The words are constants, fixed at compile time, so they exist before any engine code
// runs. The storage engine's own words (KNull, KBegin, KUnknown, KSerNum, KEnd, KTemp)
// come from HBKeyWords.h.

#include <cstdint>
#include <utility>

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Numbers/Types.h"

namespace Quarn {

using DBKeyWord = HBKey<3>;      // 02 01 v
using DBKeyWord16 = HBKey<4>;    // 03 02 hi lo
using DBKeyWordPath = HBKey<5>;  // 04 01 a 01 b

constexpr DBKeyWord MakeKeyWord(unsigned char value) { return DBKeyWord(std::in_place, 2, 1, value); }
constexpr DBKeyWord16 MakeKeyWord16(uint16_t value) {
    return DBKeyWord16(std::in_place, 3, 2, value >> 8, value & 0xFF);
}
// A two-step path: the first word's sub-key, then the second's.
constexpr DBKeyWordPath MakeKeyWordPath(const DBKeyWord& first, const DBKeyWord& second) {
    return DBKeyWordPath(std::in_place, 4, 1, first.mKeyString[2], 1, second.mKeyString[2]);
}

// ---- Catalog framework -------------------------------------------------------------
inline constexpr DBKeyWord KIndex = MakeKeyWord(0x01);             // a catalog's data node; index node of other structures
inline constexpr DBKeyWord KNameList = MakeKeyWord(0x01);          // name index list in a catalog's data node
inline constexpr DBKeyWord KCustomList = MakeKeyWord(0x03);        // custom order list in a catalog's data node
inline constexpr DBKeyWord KCount = MakeKeyWord(0x04);             // member count of a catalog; a member's checksum; counts
inline constexpr DBKeyWord KItems = MakeKeyWord(0x05);             // committed members, one child per member key
inline constexpr DBKeyWord KTypeList = MakeKeyWord(0x06);          // field-type list; type list of value lists
inline constexpr DBKeyWord KList = MakeKeyWord(0x07);              // key list: one empty entry per member key
inline constexpr DBKeyWord KGlobal = MakeKeyWord(0x08);            // content-digest index; a table's global field values
inline constexpr DBKeyWord KName = MakeKeyWord(0x10);              // a member's name
inline constexpr DBKeyWord KLastViewOrdering = MakeKeyWord(0x20);  // ordering last used to show a catalog
inline constexpr DBKeyWord KModCount = MakeKeyWord(0xFC);          // modification count (serial form)
inline constexpr DBKeyWord KModified = MakeKeyWord(0xFE);          // members edited in an open catalog edit; modified state
inline constexpr DBKeyWord KCatalog = MakeKeyWord(0x03);           // first step of schema catalog paths; last of a field catalog's

// ---- Catalog paths ---------------------------------------------------------------
inline constexpr DBKeyWord KTables = MakeKeyWord(0x10);
inline constexpr DBKeyWord KAliases = MakeKeyWord(0x11);
inline constexpr DBKeyWord KRelations = MakeKeyWord(0xFB);
inline constexpr DBKeyWord KAccess = MakeKeyWord(0x17);  // parent of the access catalogs; access data of records

inline constexpr DBKeyWord KLayoutDefs = MakeKeyWord(0x04);
inline constexpr DBKeyWord KScriptDefs = MakeKeyWord(0x11);
inline constexpr DBKeyWord KValueLists = MakeKeyWord(0x21);
inline constexpr DBKeyWord KFontList = MakeKeyWord(0x19);
inline constexpr DBKeyWordPath KTableCatalog = MakeKeyWordPath(KCatalog, KTables);
inline constexpr DBKeyWordPath KTableAliasCatalog = MakeKeyWordPath(KCatalog, KAliases);
inline constexpr DBKeyWordPath KRelationCatalog = MakeKeyWordPath(KCatalog, KRelations);
inline constexpr DBKeyWord KLibrary = MakeKeyWord(0x1F);  // the shared binary library, also below a table
inline constexpr DBKeyWord KFileReferences = MakeKeyWord(0x20);
inline constexpr DBKeyWordPath KUserAccounts = MakeKeyWordPath(KAccess, MakeKeyWord(1));
inline constexpr DBKeyWordPath KPrivileges = MakeKeyWordPath(KAccess, MakeKeyWord(2));
inline constexpr DBKeyWordPath KPrivilegeExtensions = MakeKeyWordPath(KAccess, MakeKeyWord(3));
inline constexpr DBKeyWordPath KAuthFiles = MakeKeyWordPath(KAccess, MakeKeyWord(4));  // files authorised to open this one
inline constexpr DBKeyWord KGlobalFunctions = MakeKeyWord(0x10);                      // custom functions
// The menu subsystem's catalogs; named here because catalog names recognise them.
inline constexpr DBKeyWord KCustomMenuSets = MakeKeyWord(0x40);
inline constexpr DBKeyWord KCustomMenus = MakeKeyWord(0x41);

// ---- Field definitions and calculations ----------------------------------------------
inline constexpr DBKeyWord KAlias = MakeKeyWord(0x04);            // occurrence part of a stored calculation
inline constexpr DBKeyWord KFormula = MakeKeyWord(0x05);          // formula text
inline constexpr DBKeyWord KPolish = MakeKeyWord(0x06);           // compiled (prefix opcode) form
inline constexpr DBKeyWord KEntry = MakeKeyWord(0x07);            // entry options
inline constexpr DBKeyWord KLookup = MakeKeyWord(0x08);           // lookup definition
inline constexpr DBKeyWord KSummary = MakeKeyWord(0x09);          // summary definition; summary results of a table
inline constexpr DBKeyWord KLookupValue = MakeKeyWord(0x0B);      // copied value of a lookup
inline constexpr DBKeyWord KSerialValue = MakeKeyWord(0x0C);      // next serial value
inline constexpr DBKeyWord KAutoValue = MakeKeyWord(0x0D);        // auto-enter value
inline constexpr DBKeyWord KExternal = MakeKeyWord(0x14);         // reserved
inline constexpr DBKeyWord KMessage = MakeKeyWord(0x18);          // custom validation message
inline constexpr DBKeyWord KValidateFormula = MakeKeyWord(0x19);  // validation calculation
inline constexpr DBKeyWord KMinValue = MakeKeyWord(0x21);         // range validation bounds
inline constexpr DBKeyWord KMaxValue = MakeKeyWord(0x22);
inline constexpr DBKeyWord KDataModCount = MakeKeyWord(0xFB);     // data modification count of a field or table
inline constexpr DBKeyWord KDeferred = MakeKeyWord(0xFD);         // deferred field operations; deferred dependency work
inline constexpr DBKeyWord16 KAutoSummary = MakeKeyWord16(0xFF00);  // automatically kept summary values
inline constexpr DBKeyWord KSum = MakeKeyWord(0x03);              // running sum, minimum, maximum of an automatic summary
inline constexpr DBKeyWord KMin = MakeKeyWord(0x01);
inline constexpr DBKeyWord KMax = MakeKeyWord(0x02);

// ---- Dependency tables -----------------------------------------------------------
inline constexpr DBKeyWord KDependencies = MakeKeyWord(0x0E);       // a table's dependency data
inline constexpr DBKeyWord KRelationDepend = MakeKeyWord(0x00);     // relational dependency entries
inline constexpr DBKeyWord16 KCreation = MakeKeyWord16(0xFF00);     // run when a record is created
inline constexpr DBKeyWord16 KCreationPure = MakeKeyWord16(0xFF01); // creation dependents depending on nothing else
inline constexpr DBKeyWord16 KModification = MakeKeyWord16(0xFF02); // run when a record is modified
inline constexpr DBKeyWord16 KDependencyVersion = MakeKeyWord16(0xFF03);
inline constexpr DBKeyWord16 KDirect = MakeKeyWord16(0xFFF0);       // direct dependencies of a calculation
inline constexpr DBKeyWord16 KValidation = MakeKeyWord16(0xFFF1);   // dependencies of validation calculations
inline constexpr DBKeyWord16 KContainer = MakeKeyWord16(0xFFFA);    // container fields of a table
inline constexpr DBKeyWord16 KSummaryFields = MakeKeyWord16(0xFFFB);
inline constexpr DBKeyWord16 KRequired = MakeKeyWord16(0xFFFC);     // fields checked on commit
inline constexpr DBKeyWord16 KPure = MakeKeyWord16(0xFFFE);         // reserved

// ---- File references and external data sources ---------------------------------------
inline constexpr DBKeyWord KODBCFlags = MakeKeyWord(0x72);
inline constexpr DBKeyWord KUserNameCalc = MakeKeyWord(0x73);
inline constexpr DBKeyWord KPasswordCalc = MakeKeyWord(0x74);
inline constexpr DBKeyWord KCatalogName = MakeKeyWord(0x75);  // reserved
inline constexpr DBKeyWord KSchemaName = MakeKeyWord(0x76);
inline constexpr DBKeyWord KTableName = MakeKeyWord(0x77);    // reserved
inline constexpr DBKeyWord KShadowTables = MakeKeyWord(0x78); // identity of a table backed by an external source
inline constexpr DBKeyWord KSsoSpn = MakeKeyWord(0x79);       // service principal name for single sign-on
inline constexpr DBKeyWord KOmbrelTenant = MakeKeyWord(0x80); // reserved
inline constexpr DBKeyWord KPathString = MakeKeyWord(0x82);   // stored path list of a file reference or script step
inline constexpr DBKeyWord KBlob = MakeKeyWord(0x83);         // reserved

// ---- Saved per-user state of an open file ----------------------------------------------
inline constexpr DBKeyWord KImportOrder = MakeKeyWord(0x84);
inline constexpr DBKeyWord KExportOrder = MakeKeyWord(0x85);
inline constexpr DBKeyWord KProfile = MakeKeyWord(0x86);
inline constexpr DBKeyWord KPageFormat = MakeKeyWord(0x87);
inline constexpr DBKeyWord KPrintSettings = MakeKeyWord(0x88);
inline constexpr DBKeyWord KMailOptions = MakeKeyWord(0x89);
inline constexpr DBKeyWord KSSpellOptions = MakeKeyWord(0x0B);
inline constexpr DBKeyWord KFileStats = MakeKeyWord(0x08);
inline constexpr DBKeyWord KVersion = MakeKeyWord(0x05);   // file version checked at open
inline constexpr DBKeyWord KStatus = MakeKeyWord(0x02);    // file and entry status
inline constexpr DBKeyWord KState = MakeKeyWord(0x06);     // saved session and window state
inline constexpr DBKeyWord KDefaults = MakeKeyWord(0x18);  // defaults such as the default menu set
inline constexpr DBKeyWord KSRuntimeKey = MakeKeyWord(77);  // developer settings, under KStatus

// ---- Layouts and scripts -------------------------------------------------------------
inline constexpr DBKeyWord KFormat = MakeKeyWord(0x0D);
inline constexpr DBKeyWord KFilter = MakeKeyWord(0x25);
inline constexpr DBKeyWord KParameter = MakeKeyWord(0x31);
inline constexpr DBKeyWord KCFConditions = MakeKeyWord(0x8A);
inline constexpr DBKeyWord KExternalOptions = MakeKeyWord(0x8B);
inline constexpr DBKeyWord KScriptTriggers = MakeKeyWord(0x30);
inline constexpr DBKeyWord KTabOrder = MakeKeyWord(0x15);  // a layout's tab order
inline constexpr DBKeyWord KValue = MakeKeyWord(0x01);
inline constexpr DBKeyWord KUnique = MakeKeyWord(0x03);
inline constexpr DBKeyWord KInputMasks = MakeKeyWord(0x22);  // reserved
inline constexpr DBKeyWord KSavedFinds = MakeKeyWord(0x11);  // reserved

// ---- Record sets, sorting, indexes and statistics ---------------------------------------
inline constexpr DBKeyWord KMasterList = MakeKeyWord(0x0D);  // a table's master record list
inline constexpr DBKeyWord KSorted = MakeKeyWord(0x08);
inline constexpr DBKeyWord KSortOrder = MakeKeyWord(0x0A);
inline constexpr DBKeyWord KJoinResults = MakeKeyWord(0x0F);  // cached related sets
inline constexpr DBKeyWord KAll = MakeKeyWord(0xFF);          // the all-records set; "all" in dependency data
inline constexpr DBKeyWord KFlags = MakeKeyWord(0xF0);
inline constexpr DBKeyWord KCacheTimestamp = MakeKeyWord(0xFD);  // reserved
inline constexpr DBKeyWord KOffset = MakeKeyWord(0x02);
inline constexpr DBKeyWord KRowKey = MakeKeyWord(0x03);
inline constexpr DBKeyWord KSecondaryRowKey = MakeKeyWord(0x04);
inline constexpr DBKeyWord KPrimaryData = MakeKeyWord(0x05);
inline constexpr DBKeyWord KSecondaryData = MakeKeyWord(0x06);  // reserved
inline constexpr DBKeyWord KStatistics = MakeKeyWord(0x02);     // reserved
inline constexpr DBKeyWord KWord = MakeKeyWord(0x02);           // reserved
inline constexpr DBKeyWord KHistogram = MakeKeyWord(0x50);      // reserved
inline constexpr DBKeyWord KnTuples = MakeKeyWord(0x55);        // reserved
inline constexpr DBKeyWord KnAdded = MakeKeyWord(0x56);         // records added by a transaction
inline constexpr DBKeyWord KnDeleted = MakeKeyWord(0x57);       // records deleted by a transaction
inline constexpr DBKeyWord KnEmpty = MakeKeyWord(0x58);         // reserved
inline constexpr DBKeyWord KnInvalid = MakeKeyWord(0x59);       // reserved
inline constexpr DBKeyWord KRidList = MakeKeyWord(0xA5);        // reserved, as are the next two
inline constexpr DBKeyWord KRidList2 = MakeKeyWord(0xA6);
inline constexpr DBKeyWord KRidList3 = MakeKeyWord(0xA7);

// ---- Tables, occurrences and relationships ------------------------------------------
inline constexpr DBKeyWord KJoinPreds = MakeKeyWord(0x03);    // join predicates of a relationship
inline constexpr DBKeyWord KOne = MakeKeyWord(0x01);          // single-entry marker
inline constexpr DBKeyWord KType = MakeKeyWord(0x02);         // type sub-node of definitions and container streams
inline constexpr DBKeyWord KDescription = MakeKeyWord(0x03);  // description in account and privilege checksums
inline constexpr DBKeyWord KRefCount = MakeKeyWord(0x12);     // reference count of a library member
inline constexpr DBKeyWord KRequests = MakeKeyWord(0x06);     // stored find requests; password data of an account
inline constexpr DBKeyWord KLocalToFile = MakeKeyWord(0x00);  // as a file-reference key: this file itself

// ---- Query programs run locally or on a host ------------------------------------------
inline constexpr DBKeyWord KInstructions = MakeKeyWord(0x01);
inline constexpr DBKeyWord KUpload = MakeKeyWord(0x02);
inline constexpr DBKeyWord KDownload = MakeKeyWord(0x03);
inline constexpr DBKeyWord KOpcode = MakeKeyWord(0x00);
inline constexpr DBKeyWord KSrc = MakeKeyWord(0x01);
inline constexpr DBKeyWord KDest = MakeKeyWord(0x02);
inline constexpr DBKeyWord KDelList = MakeKeyWord(0x03);  // deletion list of a multiple upload
inline constexpr DBKeyWord KFileId = MakeKeyWord(0x04);
inline constexpr DBKeyWord KTableKey = MakeKeyWord(0x05);
inline constexpr DBKeyWord KProjList = MakeKeyWord(0x06);
inline constexpr DBKeyWord KFileIsGlobalAccess = MakeKeyWord(0x07);
inline constexpr DBKeyWord KLookupHigher = MakeKeyWord(0x08);
inline constexpr DBKeyWord KFieldKey = MakeKeyWord(0x09);
inline constexpr DBKeyWord KExcludeRows = MakeKeyWord(0x10);
inline constexpr DBKeyWord KModPath = MakeKeyWord(0x11);  // reserved
inline constexpr DBKeyWord KFalse = MakeKeyWord(0x00);
inline constexpr DBKeyWord KTrue = MakeKeyWord(0x01);

// ---- Other subsystems ---------------------------------------------------------------
inline constexpr DBKeyWord KMessageQueues = MakeKeyWord(0xF1);           // reserved
inline constexpr DBKeyWord KNotifications = MakeKeyWord(0xF2);           // record notifications
inline constexpr DBKeyWord KClientUserData = MakeKeyWord(0x5D);          // per-account client data
inline constexpr DBKeyWord KClientUserDataRequests = MakeKeyWord(0x5E);  // reserved
inline constexpr DBKeyWord KArity = MakeKeyWord(0x20);                   // a custom function's parameter count
inline constexpr DBKeyWord KParamList = MakeKeyWord(0x21);               // reserved
inline constexpr DBKeyWord KFunction = MakeKeyWord(0x23);                // a custom function's body
inline constexpr DBKeyWord KAvailable = MakeKeyWord(0x24);               // whether a custom function is available

// ---- Database file codes ----------------------------------------------------------
// File type and creator the storage engine gives database files.
inline constexpr QuadChar QXDBFileType{"ZVD7"};
inline constexpr QuadChar QXSignature{"ZVD7"};

}  // namespace Quarn
