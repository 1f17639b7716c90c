#pragma once
// The selectors of the values the engine reports about the running system, the file, the
// user and the current record (DBFileUser::GetValue). The calculation functions that
// report such facts pass these numbers through unchanged; selectors without a name here
// are known by number only.

namespace Quarn {

enum DBValueSelector : unsigned short {
    kDBAppVersionOp = 1001,
    kDBCurrentDateOp = 1002,
    kDBFileNameOp = 1005,
    kDBFileSizeOp = 1006,
    kDBFoundCountOp = 1007,
    kDBHostNameOp = 1008,
    kDBSystemLanguageOp = 1012,
    kDBMultiUserStateOp = 1014,
    kDBSystemPlatformOp = 1016,
    kDBPrinterNameOp = 1018,
    kDBTotalRecordCountOp = 1019,
    kDBRecordNumberOp = 1020,
    kDBSortStateOp = 1027,
    kDBSystemVersionOp = 1028,
    kDBCurrentTimeOp = 1029,
    kDBUserCountOp = 1030,
    kDBUserNameOp = 1031,
    kDBAccountNameOp = 1032,
    kDBPrivilegeSetNameOp = 1034,
    kDBNetworkProtocolOp = 1036,
    kDBRecordIDOp = 1037,
    kDBRecordModCountOp = 1038,
    kDBFilePathOp = 1040,
    kDBRecordAccessOp = 1043,
    kDBMACAddressOp = 1054,
    kDBIPAddressOp = 1055,
    kDBAppLanguageOp = 1059,
    kDBHostTimestampOp = 1060,
    kDBCurrentTimestampOp = 1063,
    kDBRepetitionNumberOp = 1068,
    kDBExtendedPrivilegesOp = 1069,
    kDBDesktopPathOp = 1072,
    kDBDocumentsPathOp = 1073,
    kDBQuillarexPathOp = 1074,
    kDBHostIPAddressOp = 1075,
    kDBPreferencesPathOp = 1077,
    kDBSystemDriveOp = 1081,
    kDBTemporaryPathOp = 1089,
    kDBHostAppVersionOp = 1090,
    kDBDocumentsListOp = 1093,
    kDBAccountPrivilegeSetNameOp = 1094,
    kDBAccountExtendedPrivilegesOp = 1095,
};

}  // namespace Quarn
