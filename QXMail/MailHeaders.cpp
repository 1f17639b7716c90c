#include "QXMail/MailHeaders.h"

#include <cstring>

namespace Quarn::MailHeaders {

namespace {

constexpr size_t kFoldAt = 78;
// A single token no longer than this keeps every line within 998 octets.
constexpr size_t kLongestToken = 900;

// Joins tokens with single spaces, folding before a token that would pass the line width.
class Folder {
public:
    explicit Folder(const char* fieldName) : mLine(strlen(fieldName) + 2) {}
    void Add(const std::string& token) {
        if (!mOut.empty()) {
            if (mLine + 1 + token.size() > kFoldAt) {
                mOut += "\n ";
                mLine = 1;
            } else {
                mOut += ' ';
                ++mLine;
            }
        }
        mOut += token;
        mLine += token.size();
    }
    std::string Take() { return std::move(mOut); }

private:
    std::string mOut;
    size_t mLine;
};

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsAtext(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// Printable ASCII with single inner spaces, no "=?", no over-long word: text that reads
// back unchanged without encoding, as words or (quoted) as one string.
bool IsPlainText(const std::string& text, bool atomsOnly) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    if (text.find("=?") != std::string::npos || text.find("  ") != std::string::npos) return false;
    size_t word = 0;
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
        if (atomsOnly && c != ' ' && !IsAtext(c)) return false;
        word = c == ' ' ? 0 : word + 1;
        if (word > kLongestToken) return false;
    }
    return true;
}

// Printable ASCII that a quoted string carries unchanged.
bool IsQuotable(const std::string& text) {
    if (text.size() > kLongestToken || text.find("=?") != std::string::npos) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

void AddWords(Folder& folder, const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t space = text.find(' ', start);
        if (space == std::string::npos) space = text.size();
        folder.Add(text.substr(start, space - start));
        start = space + 1;
    }
}

std::string Base64(const unsigned char* data, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8 | data[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (size - i == 1) {
        unsigned v = unsigned(data[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace

bool IsValidName(const std::string& name) {
    for (unsigned char c : name)
        if (IsControl(c)) return false;
    return true;
}

bool IsValidAddress(const std::string& address) {
    if (address.empty() || address.size() > kLongestToken) return false;
    int literal = 0;  // inside a domain literal "[...]", where ":" belongs
    for (unsigned char c : address) {
        if (IsControl(c) || c == ' ' || strchr("<>(),;\\\"", c) != nullptr) return false;
        if (c == '[') ++literal;
        if (c == ']') --literal;
        if (c == ':' && literal <= 0) return false;  // would start a group
    }
    return true;
}

bool ParseEntry(const std::string& entry, Mailbox& out) {
    out = Mailbox{};
    size_t first = entry.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    size_t last = entry.find_last_not_of(' ');
    std::string text = entry.substr(first, last - first + 1);
    size_t open = text.find('<');
    if (open == std::string::npos) {
        if (!IsValidAddress(text)) return false;
        out.address = text;
        return true;
    }
    size_t close = text.find('>');
    if (close != text.size() - 1 || text.find('<', open + 1) != std::string::npos || close < open) return false;
    std::string name = text.substr(0, open);
    size_t nameEnd = name.find_last_not_of(' ');
    name = nameEnd == std::string::npos ? std::string() : name.substr(0, nameEnd + 1);
    std::string address = text.substr(open + 1, close - open - 1);
    // A display name that is one quoted string stands for its content.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string content;
        bool whole = true;
        for (size_t i = 1; i + 1 < name.size() && whole; ++i) {
            if (name[i] == '\\' && i + 2 < name.size()) ++i;
            else if (name[i] == '"') whole = false;
            content += name[i];
        }
        if (whole) name = std::move(content);
    }
    if (!IsValidName(name) || !IsValidAddress(address)) return false;
    out.name = std::move(name);
    out.address = std::move(address);
    return true;
}

std::vector<std::string> EncodedWords(const std::string& bytes) {
    // 45 bytes make 60 base64 characters: with "=?UTF-8?B?" and "?=" 72 characters.
    constexpr size_t kChunk = 45;
    std::vector<std::string> words;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t end = i + kChunk < bytes.size() ? i + kChunk : bytes.size();
        // Back to the first byte of a character; bytes that are no UTF-8 are cut where
        // they fall.
        size_t cut = end;
        if (end < bytes.size()) {
            size_t back = end;
            while (back > i && end - back < 3 && (data[back] & 0xC0) == 0x80) --back;
            if (back > i && (data[back] & 0xC0) != 0x80) cut = back;
        }
        words.push_back("=?UTF-8?B?" + Base64(data + i, cut - i) + "?=");
        i = cut;
    }
    return words;
}

std::string UnstructuredValue(const char* fieldName, const std::string& text) {
    Folder folder(fieldName);
    if (IsPlainText(text, false))
        AddWords(folder, text);
    else
        for (const std::string& word : EncodedWords(text)) folder.Add(word);
    return folder.Take();
}

std::string AddressList(const char* fieldName, const std::vector<Mailbox>& mailboxes) {
    Folder folder(fieldName);
    for (size_t i = 0; i < mailboxes.size(); ++i) {
        const Mailbox& mailbox = mailboxes[i];
        std::string separator = i + 1 < mailboxes.size() ? "," : "";
        if (mailbox.name.empty()) {
            folder.Add(mailbox.address + separator);
            continue;
        }
        if (IsPlainText(mailbox.name, true)) {
            AddWords(folder, mailbox.name);
        } else if (IsQuotable(mailbox.name)) {
            std::string quoted = "\"";
            for (char c : mailbox.name) {
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            folder.Add(quoted + "\"");
        } else {
            for (const std::string& word : EncodedWords(mailbox.name)) folder.Add(word);
        }
        folder.Add("<" + mailbox.address + ">" + separator);
    }
    return folder.Take();
}

std::string FileNameDisposition(const std::string& fileName) {
    Folder folder("Content-Disposition");
    folder.Add("attachment;");
    bool plain = fileName.size() <= kLongestToken && fileName.find("=?") == std::string::npos;
    for (unsigned char c : fileName)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') plain = false;
    if (plain) {
        folder.Add("filename=\"" + fileName + "\"");
        return folder.Take();
    }
    std::vector<std::string> words = EncodedWords(fileName);
    for (size_t i = 0; i < words.size(); ++i)
        folder.Add((i == 0 ? "filename=\"" : "") + words[i] + (i + 1 == words.size() ? "\"" : ""));
    return folder.Take();
}

}  // namespace Quarn::MailHeaders
