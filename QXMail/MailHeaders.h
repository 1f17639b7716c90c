#pragma once
// The written forms of the message's header fields: address entries checked and split
// into display name and address, RFC 2047 encoded words where a value needs them, and
// folding at 78 characters. Values are UTF-8; the results use "\n " to fold.

#include <string>
#include <vector>

namespace Quarn::MailHeaders {

struct Mailbox {
    std::string name;     // display name, may be empty
    std::string address;  // the address alone, as the envelope carries it
};

// One address entry: an address, or a display name followed by the address in angle
// brackets. False for anything else: a control character anywhere, more than one pair of
// brackets, text after the ">", or an address that could change the field's structure.
bool ParseEntry(const std::string& entry, Mailbox& out);
bool IsValidName(const std::string& name);
bool IsValidAddress(const std::string& address);

// The bytes as B-encoded UTF-8 words of at most 75 characters, cut between characters.
std::vector<std::string> EncodedWords(const std::string& bytes);

// An unstructured field's value (the subject): plain when it is printable ASCII that
// reads back unchanged, else encoded words.
std::string UnstructuredValue(const char* fieldName, const std::string& text);
// An address list field's value.
std::string AddressList(const char* fieldName, const std::vector<Mailbox>& mailboxes);
// The Content-Disposition value of an attachment with the file name.
std::string FileNameDisposition(const std::string& fileName);

}  // namespace Quarn::MailHeaders
