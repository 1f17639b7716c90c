#pragma once
// One instance of the application per user: the first start holds a lock file in the
// support folder and listens on a socket in the user's private temporary folder; a later
// start hands its launch URL over that socket to the first and ends. Two processes never
// share the saved session, the defaults or the saved logins.

#include <functional>
#include <string>

namespace Quarn {

class SingleInstance {
public:
    enum Outcome {
        kFirst,      // this process is the instance: it holds the lock
        kHandedOver, // another instance has the URL now; this one ends
        kFailed,     // the lock is held but the instance could not be reached
    };
    // Before the main loop. kFirst also when the lock cannot be made at all (no support
    // folder): then nothing is shared to protect.
    static Outcome Claim(const std::string& url);
    // On the main loop of the first instance: each URL a later start hands over.
    static void Listen(std::function<void(const std::string&)> onURL);
    static void Release();
};

}  // namespace Quarn
