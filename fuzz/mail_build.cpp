// A message built from outside texts (addresses, names, subject, body, file name): it is
// refused or rendered, and a rendered message has only the builder's own header fields, CR
// only before LF and LF only after CR, no line over 998 octets, and an envelope of bare
// addresses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "QXMail/CMail.h"

using namespace Quarn;

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

bool IsOwnField(const std::string& name) {
    static const char* const kFields[] = {"Date",    "From",         "Reply-To",     "To",
                                          "Cc",      "Message-ID",   "Subject",      "MIME-Version",
                                          "Content-Type", "Content-Transfer-Encoding", "Content-Disposition"};
    for (const char* field : kFields)
        if (name == field) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The texts, separated by 0xFF bytes (which no UTF-8 text holds): from address, from
    // name, to, cc, bcc, reply-to, subject, body.
    std::vector<std::string> texts(8);
    size_t which = 0;
    for (size_t i = 0; i < size && which < texts.size(); ++i) {
        if (data[i] == 0xFF)
            ++which;
        else
            texts[which] += char(data[i]);
    }
    CMail mail("fuzz", texts[0], texts[1], "", 0, 0, 0, "", "");
    mail.AddToRecipients(texts[2]);
    mail.AddCcRecipients(texts[3]);
    mail.AddBccRecipients(texts[4]);
    mail.AddReplyRecipients(texts[5]);
    mail.SetSubject(texts[6]);
    mail.AddBody(texts[7]);
    std::string message;
    if (mail.GetMime(message) != 0) {
        Check(message.empty());
        return 0;
    }
    size_t headEnd = message.find("\r\n\r\n");
    std::string head = message.substr(0, headEnd == std::string::npos ? message.size() : headEnd + 2);
    size_t line = 0;
    for (size_t i = 0; i < message.size(); ++i) {
        char c = message[i];
        if (c == '\r') Check(i + 1 < message.size() && message[i + 1] == '\n');
        if (c == '\n') Check(i > 0 && message[i - 1] == '\r');
        line = c == '\n' ? 0 : line + 1;
        Check(line <= 999);  // 998 octets and the CR
    }
    for (size_t start = 0; start < head.size();) {
        size_t end = head.find("\r\n", start);
        std::string text = head.substr(start, end - start);
        start = end + 2;
        if (text.empty() || text[0] == ' ' || text[0] == '\t') continue;
        Check(IsOwnField(text.substr(0, text.find(':'))));
    }
    for (const std::string& address : mail.EnvelopeRecipients())
        for (unsigned char c : address) Check(c > 0x20 && c != 0x7F && c != '<' && c != '>');
    for (unsigned char c : mail.EnvelopeFrom()) Check(c > 0x20 && c != 0x7F && c != '<' && c != '>');
    return 0;
}
