// An address text the user typed into the composer, split into recipients for the
// submission program's arguments: each piece trimmed, never empty, never holding a
// separator; each one the message can carry is a bare address without line ends or NUL.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/UI/MailComposer.h"
#include "QXMail/MailHeaders.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& piece : Platform::UI::SplitAddresses(text)) {
        if (piece.empty() || piece.find_first_of(";\r") != std::string::npos) abort();
        if (piece.front() == ' ' || piece.back() == ' ' || piece.back() == '\n') abort();
        MailHeaders::Mailbox mailbox;
        if (!MailHeaders::ParseEntry(piece, mailbox)) continue;
        if (mailbox.address.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) abort();
    }
    return 0;
}
