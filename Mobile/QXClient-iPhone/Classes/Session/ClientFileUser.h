#pragma once
// The shell's file user: the engine's, answering what only the device knows (screen and
// window sizes, the system's version, the keystroke a trigger runs for, the quick-find
// text) and handing the host's requests (close the file, a message from its
// administrator, the idle time-out, a lost connection) to the user.

#include <cstdint>

#include "QXUserModel/Windows/QXFileUser.h"

namespace Quarn {

class MessageDialogHandler;
class PageFormatCommon;
class RCConnection;

// The device's sizes in points, cached by the main thread at each tick (the windowing
// system is the main thread's) and read by the engine thread.
struct DeviceSizes {
    float screenWidth = 640, screenHeight = 480;
    float frameWidth = 640, frameHeight = 480;
    static DeviceSizes Get();
    static void Set(const DeviceSizes& sizes);
};

class ClientFileUser : public QXFileUser {
public:
    // Request kinds of the host's close requests, besides messages.
    enum : unsigned long { kIdleTimeOutRequest = 48, kCloseRequest = 64, kCloseAllRequest = 80 };
    enum : int { kConnectionLost = 821 };

    ClientFileUser(QXSession& session, DBFile* file, HBFile* cacheFile);
    ~ClientFileUser() override;

    DBError GetValue(const unsigned short& selector, const DBCursor* cursor, short repetition,
                     DBData& value) const override;
    void OnCatalogChange(const HBAbstractKey& key, const HBAbstractKey& member) const override;
    void OnCloseRequest(const unsigned long& kind, const DBNotifyPkg& package, const DBMesgAddr& sender) override;
    void OnDisconnect(const unsigned long& id, const DBNotifyPkg& package) override;
    // The page format of the window calculations and drawing run for (its print options),
    // else the default one.
    void GetPageFormat(PageFormatCommon& format) const;

    // Seconds of idleness after which the session closes the file; 0 none.
    uint32_t GetIdleTimeOut() const { return mIdleTimeOut.load(); }
    // The host connection of the open file; null for a file on the device.
    RCConnection* GetHostConnection() const;
    // The id by which the session finds this file user.
    uint32_t GetFileID() const;

    // The one handler of the host's requests, made at start-up.
    static MessageDialogHandler& Handler();

private:
    std::atomic<uint32_t> mIdleTimeOut{0};
};

}  // namespace Quarn
