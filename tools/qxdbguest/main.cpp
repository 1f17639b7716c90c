// qxdbguest: a guest of a database host, for tests that need one in a process of its own.
// It opens the file shared under NAME by the host on 127.0.0.1:PORT and logs in with the
// given account, trusting the host certificates of the authority and presenting its own.
// Prints "open" once the file is open (or "error N" and exits 1), then keeps it open until
// its standard input closes or SIGTERM arrives, and closes it.
//
//   qxdbguest --port N --ca FILE --key FILE --file NAME [--account NAME] [--password TEXT]
// --account, --password: the login (default "alice" and "pw").
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBEngineController.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"
#include "tools/common/StopSignal.h"
#include "tools/common/ToolOptions.h"

using namespace Quarn;
using ToolOptions::Text;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: qxdbguest --port N --ca FILE --key FILE --file NAME [--account NAME] [--password TEXT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long port = -1;
    std::string authority, key, name, account = "alice", password = "pw";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--port") {
            if (!ToolOptions::Number(value, 1, 65535, port)) return Usage();
        } else if (option == "--ca") {
            authority = value;
        } else if (option == "--key") {
            key = value;
        } else if (option == "--file") {
            name = value;
        } else if (option == "--account") {
            account = value;
        } else if (option == "--password") {
            password = value;
        } else {
            return Usage();
        }
    }
    if (argc % 2 == 0 || port < 0 || authority.empty() || key.empty() || name.empty()) return Usage();
    if (!StopSignal::Install()) return 1;

    auto* stack = new RCNetworkStack;  // the storage engine adopts it
    ToolOptions::SetUpTLS(*stack, authority, key);

    int status = 1;
    {
        DBEngineController controller;
        controller.Start(4096, stack);
        HPageLayer::Install();
        HBEngine::sEngine->mFileExtension = Text(".qx7");
        {
            DBAuthenticationInfo login;
            login.SetToUserNamePassword(Text(account), Text(password));
            DBSession session(login);
            RCNetAddress address;
            address.SetAddress(Text("127.0.0.1"));
            address.SetPort(uint16_t(port));
            UniversalPath path;
            MakePathFromNetAddress(path, address, -1, Text(name));
            RefCountedObjPtr<DBFileUser> user;
            const DBError opened = session.OpenFileUser(user, path, nullptr, login, 0);
            if (opened != 0 || !user) {
                std::printf("error %d\n", int(opened));
                std::fflush(stdout);
            } else {
                std::printf("open\n");
                std::fflush(stdout);
                StopSignal::WaitForStop();
                status = session.CloseFileUser(user) == 0 ? 0 : 1;
            }
        }
        controller.Shutdown();
    }
    return status;
}
