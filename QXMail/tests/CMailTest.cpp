/*
 * Checks how CMail turns addresses, bodies, attachments and subjects into message text and an SMTP
 * envelope. The random test draws its inputs from Generator together with the values they must
 * give, keeps those values in Expected, writes message and JSON side by side into a temporary
 * folder, and has a Python script judge the whole folder at the end. The other tests pin exact
 * text for hand-picked cases: field order, encoded words, splitting of recipient texts, refusals.
 * The process shares some state with them: the TZ variable and the count inside message
 * identifiers, which is why one test runs itself again in a child process.
 */
#include "QXMail/CMail.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "QXMail/MailHeaders.h"
#include "QXMail/tests/MailTestSupport.h"

using namespace Quarn;
using namespace Quarn::MailTest;

namespace {

// Only the sender varies between tests. No recipient is set, and GetMime still renders such a
// mail, so a test that expects a refusal sees the effect of the one thing it added.
CMail MakeMail(const std::string& fromAddress = "sender@example.org", const std::string& fromName = "") {
    return CMail("envelope", fromAddress, fromName, "", 0, 0, 0, "", "");
}

// What the parser of the standard library must read back from one message.
struct Expected {
    // The names of the header fields in the order the message must have them. The content fields
    // are left out, as the lists built below end with MIME-Version.
    std::vector<std::string> fields;
    std::vector<MailHeaders::Mailbox> from, to, cc, replyTo;
    bool hasSubject = false;
    std::string subject;
    bool hasBody = false;
    std::string body;
    std::string attachmentPath, attachmentName, attachmentType;
    std::string zone;

    // Absent values are written as null, so that a missing subject or body differs from an empty
    // one.
    std::string ToJson() const {
        auto list = [](const std::vector<MailHeaders::Mailbox>& boxes) {
            std::string out = "[";
            for (size_t i = 0; i < boxes.size(); ++i)
                out += (i ? "," : "") + std::string("[") + Json(boxes[i].name) + "," + Json(boxes[i].address) + "]";
            return out + "]";
        };
        std::string out = "{\"fields\":[";
        for (size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + Json(fields[i]);
        // The sender is one mailbox or null, not a list, so the outer brackets are cut off:
        // [["Ann","a@x"]] becomes ["Ann","a@x"]. This holds for one mailbox only; two would leave
        // text that is not JSON.
        out += "],\"from\":" + (from.empty() ? std::string("null") : list(from).substr(1, list(from).size() - 2));
        out += ",\"to\":" + list(to) + ",\"cc\":" + list(cc) + ",\"reply_to\":" + list(replyTo);
        out += ",\"subject\":" + (hasSubject ? Json(subject) : std::string("null"));
        out += ",\"body\":" + (hasBody ? Json(body) : std::string("null"));
        out += ",\"attachment\":";
        out += attachmentPath.empty() ? std::string("null")
                                      : "{\"path\":" + Json(attachmentPath) + ",\"name\":" + Json(attachmentName) +
                                            ",\"type\":" + Json(attachmentType) + "}";
        out += ",\"tz\":" + (zone.empty() ? std::string("null") : Json(zone)) + "}";
        return out;
    }
};

// Runs the standard library's parser over the messages of the folder.
void CheckWithPython(const TempFolder& folder, const std::string& context) {
    // The output file is named beside the folder, as folder path plus ".out", so it does not mix
    // with the messages in it. It is removed before the expectation, whose failure text comes from
    // the string.
    std::string output;
    int status = RunPython("check_messages.py", folder.Path(), output, folder.Path() + ".out");
    std::remove((folder.Path() + ".out").c_str());
    EXPECT_EQ(status, 0) << context << "\n" << output;
}

// ---- random inputs

class Generator {
public:
    explicit Generator(uint32_t seed) : mRandom(seed) {}

    // A number from 0 to n - 1. Zero is answered apart, because n - 1 would wrap round to the
    // largest size_t.
    size_t Below(size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(mRandom) : 0; }
    bool Chance(int percent) { return Below(100) < size_t(percent); }

    // One character of text: ASCII mostly, with accented letters, CJK, emoji and, where
    // allowed, CR, LF and other controls.
    std::string Character(bool controls) {
        // The space stands twice and so comes up twice as often. "=?" and "?=" make text that
        // looks like an encoded word, which a reader would decode if it were sent plain. The list
        // has no comma, semicolon or angle bracket, and List relies on that: it adds separators
        // itself where it wants them.
        static const char* const kPieces[] = {"a", "Z", "0", " ", " ", ".", "\"", "\\", "=?", "?=", "@", "(", ")",
                                              "_", "=", "é", "ß", "Ü", "ñ", "日", "本", "語", "Ω", "€", "😀", "🎉",
                                              "👍🏽", "\xe2\x80\x8b"};
        if (controls && Chance(4)) {
            static const char* const kControls[] = {"\r", "\n", "\r\n", "\t"};
            return kControls[Below(4)];
        }
        return kPieces[Below(sizeof kPieces / sizeof kPieces[0])];
    }

    // The limit counts pieces, not bytes: an emoji is one piece of four or more bytes.
    std::string Text(size_t maxCharacters, bool controls) {
        std::string out;
        size_t count = Below(maxCharacters + 1);
        bool words = Chance(30);  // plain words, which need no encoding
        for (size_t i = 0; i < count; ++i) {
            if (words)
                out += i % 6 == 5 ? ' ' : char('a' + Below(26));
            else
                out += Character(controls);
        }
        // In plain words each sixth character is a space, so a count of 6 or 12 would otherwise
        // end in one.
        if (words && !out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

    std::string Address() {
        static const char kLocal[] = "abcdefghijklmnopqrstuvwxyz0123456789._+-";
        std::string local;
        size_t length = 1 + Below(12);
        // The size less one leaves out the terminating NUL of the array.
        for (size_t i = 0; i < length; ++i) local += kLocal[Below(sizeof kLocal - 1)];
        // An address may not begin or end with a dot or hold two in a row. The ends are mended
        // first; the loop then turns "a..b" into "a.qb", and since the last character is no dot by
        // then, it cannot bring one back to the end.
        if (local.front() == '.') local.front() = 'x';
        if (local.back() == '.') local.back() = 'y';
        while (local.find("..") != std::string::npos) local.replace(local.find(".."), 2, ".q");
        static const char* const kDomains[] = {"example.org", "mail.example.com", "xn--bcher-kva.example", "a.b.c.d.e"};
        return local + "@" + kDomains[Below(4)];
    }

    // A display name: no separator, no bracket, no control character.
    std::string Name() {
        std::string name;
        size_t count = Below(40);
        for (size_t i = 0; i < count; ++i) name += Character(false);
        return name;
    }

    // A recipient text and the mailboxes it must give.
    std::string List(std::vector<MailHeaders::Mailbox>& want) {
        // The text and the wanted mailboxes grow side by side. Whatever is added to the text
        // without a mailbox, such as doubled separators or blank pieces, must leave no trace in
        // the message or the envelope.
        static const char* const kSeparators[] = {";", ",", "\r", ";;", ", ", " ;  ,", ",\r"};
        std::string text;
        size_t count = Below(5);
        for (size_t i = 0; i < count; ++i) {
            // Between two entries a separator is a must, or they would run together. Before the
            // first one it is only an extra, as is the one after the last.
            if (i || Chance(20)) text += kSeparators[Below(7)];
            if (Chance(10)) text += "   ";  // a piece of spaces only
            if (Chance(10)) text += kSeparators[Below(7)];
            text += std::string(Below(3), ' ');
            MailHeaders::Mailbox box;
            box.address = Address();
            if (Chance(60)) {
                box.name = Name();
                // A name with quotes, backslashes, parentheses or separators is written
                // as a quoted string, as the address syntax has it.
                if (Chance(20)) box.name += Chance(50) ? ", Jr" : "; ok";
                if (box.name.find_first_of("\"\\(),;") != std::string::npos) {
                    // The name is trimmed before it is quoted, because spaces inside the quotes
                    // would count as part of it while the wanted name has none at its ends.
                    size_t first = box.name.find_first_not_of(' ');
                    size_t last = box.name.find_last_not_of(' ');
                    box.name = first == std::string::npos ? std::string() : box.name.substr(first, last - first + 1);
                    std::string quoted = "\"";
                    for (char c : box.name) {
                        // Inside a quoted string the quote and the backslash take a backslash
                        // before them: a"b is written "a\"b".
                        if (c == '"' || c == '\\') quoted += '\\';
                        quoted += c;
                    }
                    text += quoted + "\"" + std::string(Below(3), ' ') + "<" + box.address + ">";
                } else {
                    // Spaces around an unquoted name are not part of it. They stay in the text
                    // here and are taken off the wanted name below.
                    text += box.name + std::string(Below(3), ' ') + "<" + box.address + ">";
                }
            } else if (Chance(20)) {
                text += "<" + box.address + ">";
            } else {
                text += box.address;
            }
            text += std::string(Below(3), ' ');
            size_t first = box.name.find_first_not_of(' ');
            size_t last = box.name.find_last_not_of(' ');
            // A name of spaces only becomes empty. The test for npos comes first because substr
            // from npos would throw. A name that was quoted above is trimmed already and passes
            // unchanged.
            box.name = first == std::string::npos ? std::string() : box.name.substr(first, last - first + 1);
            want.push_back(box);
        }
        if (Chance(20)) text += kSeparators[Below(7)];
        return text;
    }

    std::string Body() {
        std::string body;
        size_t lines = Below(12);
        for (size_t i = 0; i < lines; ++i) {
            switch (Below(9)) {
                case 0: body += "."; break;
                case 1: body += "From the start"; break;
                // From 500 to 1699 characters, so on both sides of the 998 a mail line may have.
                case 2: body += std::string(500 + Below(1200), 'x'); break;
                case 3: body += "bare\rcarriage"; break;
                case 4: body += ".. two dots"; break;
                // The length is given because the text holds a NUL: 3 + 1 + 4 bytes. Without it
                // the string would end after "nul".
                case 5: body += std::string("nul\0here", 8); break;
                default: body += Text(80, false); break;
            }
            static const char* const kEnds[] = {"\n", "\r\n", "\n", "\r\n", "\r"};
            body += kEnds[Below(5)];
        }
        // Half of the bodies lose their last byte and so end without a line end, or with a bare CR
        // where it was CR LF. A body of one empty line can become empty here.
        if (Chance(50) && !body.empty()) body.pop_back();
        return body;
    }

    std::string Bytes(size_t max) {
        std::string bytes;
        size_t count = Below(max + 1);
        for (size_t i = 0; i < count; ++i) bytes += char(Below(256));
        return bytes;
    }

private:
    // Every draw moves this one state on, so a draw added or removed anywhere changes the inputs
    // that come after it.
    std::mt19937 mRandom;
};

}  // namespace

TEST(CMail, RandomMessagesReadBackByThePythonParser) {
    // Fixed, so that a failure comes back on the next run; the failure texts name it together with
    // the message number.
    const uint32_t seed = 20261219;
    Generator random(seed);
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    // The two tables go by the same index. ".PNG" shows that the case of an extension does not
    // matter, and ".tar.gz" and a name without extension must give the general type.
    static const char* const kExtensions[] = {".txt", ".pdf", ".PNG", ".bin", "", ".tar.gz", ".jpeg"};
    static const char* const kTypes[] = {"text/plain", "application/pdf", "image/png", "application/octet-stream",
                                         "application/octet-stream", "application/octet-stream", "image/jpeg"};
    for (int i = 0; i < 150; ++i) {
        Expected want;
        std::string fromAddress, fromName;
        // One message in ten has neither sender address nor name. The name stays empty with the
        // address, because a name alone is refused.
        if (!random.Chance(10)) {
            fromAddress = random.Address();
            fromName = random.Chance(50) ? random.Name() : std::string();
            if (random.Chance(20)) {  // the name inside the address text
                std::string inner = random.Name();
                fromAddress = inner + " <" + fromAddress + ">";
            }
            MailHeaders::Mailbox from;
            // The name inside the address text is random and may hold quotes or parentheses, so
            // the wanted name is taken from ParseEntry. What is checked from here on is how that
            // name is written and read back.
            ASSERT_TRUE(MailHeaders::ParseEntry(fromAddress, from)) << fromAddress;
            // A name given on its own wins over the one inside the address text.
            if (!fromName.empty()) from.name = fromName;
            want.from.push_back(from);
        }
        CMail mail = MakeMail(fromAddress, fromName);
        // Kept out of the expected values, since blind recipients belong to the envelope and to no
        // header field.
        std::vector<MailHeaders::Mailbox> bcc;
        mail.AddToRecipients(random.List(want.to));
        mail.AddCcRecipients(random.List(want.cc));
        mail.AddBccRecipients(random.List(bcc));
        mail.AddReplyRecipients(random.List(want.replyTo));
        std::string body = random.Chance(80) ? random.Body() : std::string();
        if (!body.empty()) {
            want.hasBody = true;
            // The wanted text has one more "\n" even where the body ends in one already: "a\n" is
            // wanted as "a\n\n".
            want.body = body + "\n";
        }
        mail.AddBody(body);
        if (random.Chance(40)) {
            size_t kind = random.Below(7);
            want.attachmentPath = folder.File("file" + std::to_string(i) + kExtensions[kind]);
            WriteFile(want.attachmentPath, random.Bytes(3000));
            // The name shown to the recipient has nothing to do with the name on disk, but both
            // carry the same extension, so the wanted type is clear.
            want.attachmentName = random.Chance(50) ? random.Text(120, false) + kExtensions[kind]
                                                    : "report" + std::to_string(i) + kExtensions[kind];
            want.attachmentType = kTypes[kind];
            mail.AddAttachment(want.attachmentPath, want.attachmentName);
        }
        // One subject in five of those drawn may run to 2000 characters, which needs many encoded
        // words and folds. The draw may still be empty, so the next lines look at the subject
        // itself.
        std::string subject = random.Chance(10) ? std::string() : random.Text(random.Chance(20) ? 2000 : 120, true);
        mail.SetSubject(subject);
        want.hasSubject = !subject.empty();
        want.subject = subject;
        // Date and From are wanted in any case, the From field even without a sender. The optional
        // fields are wanted only when they have a value.
        want.fields = {"Date", "From"};
        if (!want.replyTo.empty()) want.fields.push_back("Reply-To");
        if (!want.to.empty()) want.fields.push_back("To");
        if (!want.cc.empty()) want.fields.push_back("Cc");
        want.fields.push_back("Message-ID");
        if (want.hasSubject) want.fields.push_back("Subject");
        want.fields.push_back("MIME-Version");
        
        std::string message;
        ASSERT_EQ(mail.GetMime(message), 0) << "seed " << seed << " message " << i;
        // Reply addresses get no mail and are not counted. An address drawn twice counts twice.
        size_t recipients = want.to.size() + want.cc.size() + bcc.size();
        ASSERT_EQ(mail.EnvelopeRecipients().size(), recipients);
        if (!bcc.empty()) {
            // The envelope goes To, Cc, Bcc, so the last blind recipient must close it.
            EXPECT_EQ(mail.EnvelopeRecipients().back(), bcc.back().address);
        }
        EXPECT_EQ(mail.EnvelopeFrom(), want.from.empty() ? std::string() : want.from[0].address);
        char name[32];
        // Message and expectation share a name and differ in the extension: number 7 gives
        // m007.eml and m007.json.
        snprintf(name, sizeof name, "m%03d", i);
        WriteFile(folder.File(std::string(name) + ".eml"), message);
        WriteFile(folder.File(std::string(name) + ".json"), want.ToJson());
    }
    // One run of the parser judges all messages, which spares a process for each.
    CheckWithPython(folder, "seed " + std::to_string(seed));
}

TEST(CMail, DateCarriesTheTrueZoneOffset) {
    for (const char* zone : {"Asia/Kolkata", "America/St_Johns"}) {
        setenv("TZ", zone, 1);
        // The C library takes up the changed TZ here.
        tzset();
        std::string date = helper::mailimf_get_date();
        // Both zone names begin with "A", so the second letter tells them apart. India is at +0530
        // all year; Newfoundland is at -0330 or -0230 by season, so only the "-0" the two share is
        // looked for.
        EXPECT_NE(date.find(zone[0] == 'A' && zone[1] == 's' ? "+0530" : "-0"), std::string::npos) << date;
        TempFolder folder;
        CMail mail = MakeMail();
        mail.AddToRecipients("to@example.org");
        std::string message;
        ASSERT_EQ(mail.GetMime(message), 0);
        Expected want;
        want.fields = {"Date", "From", "To", "Message-ID", "MIME-Version"};
        want.from = {{"", "sender@example.org"}};
        want.to = {{"", "to@example.org"}};
        want.zone = zone;
        WriteFile(folder.File("m.eml"), message);
        WriteFile(folder.File("m.json"), want.ToJson());
        CheckWithPython(folder, zone);
    }
    // TZ belongs to the whole process and would otherwise carry over into tests that run later.
    unsetenv("TZ");
    tzset();
}

// The count runs through the whole process, and other tests may have rendered messages before. So
// the test starts its own program again with only this test in the filter, and reads the
// identifiers of that child.
TEST(CMail, MessageIdentifiersCountFromOne) {
    if (getenv("QX_MAIL_IDENTIFIERS")) {  // the fresh process: its first two messages
        for (int i = 0; i < 2; ++i) {
            CMail mail = MakeMail();
            std::string message;
            ASSERT_EQ(mail.GetMime(message), 0);
            size_t at = message.find("Message-ID: ");
            // The process number is printed in hexadecimal, the form it has in the identifier, so
            // that the parent can look for it there.
            printf("%s pid %x\n", message.substr(at, message.find("\r\n", at) - at).c_str(), unsigned(getpid()));
        }
        return;
    }
    // The path names this process by number: popen goes through a shell, for which /proc/self
    // would be another program. The filter must follow the test's name if that changes, and the
    // variable is set for the child alone.
    std::string command = "QX_MAIL_IDENTIFIERS=1 /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=CMail.MessageIdentifiersCountFromOne";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string ids;
    char buffer[256];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, child)) > 0;) ids.append(buffer, n);
    EXPECT_EQ(pclose(child), 0) << ids;
    std::smatch pid;
    ASSERT_TRUE(std::regex_search(ids, pid, std::regex(" pid ([0-9a-f]+)"))) << ids;
    for (const char* counter : {"1", "2"}) {
        // The counter is held between two dots and followed by the child's process number, so "1"
        // cannot match a count of 11.
        std::string pattern = std::string("Message-ID: <Quillarex\\.[0-9a-f]+\\.") + counter + "\\." + pid[1].str() +
                              "@[A-Za-z0-9.-]+>";
        EXPECT_TRUE(std::regex_search(ids, std::regex(pattern))) << ids << " " << pattern;
    }
}

TEST(CMail, FieldsInOrderWithoutBccAndAFileNameAsEncodedWords) {
    TempFolder folder;
    std::string path = folder.File("cv.pdf");
    WriteFile(path, "%PDF-1.4\n");
    CMail mail("id", "Ann <ann@example.org>", "", "", 0, 0, 0, "", "");
    mail.AddToRecipients("to@example.org");
    mail.AddCcRecipients("cc@example.org");
    mail.AddBccRecipients("hidden@example.org");
    mail.AddReplyRecipients("reply@example.org");
    mail.SetSubject("Hello");
    mail.AddBody("Text");
    mail.AddAttachment(path, "R\xc3\xa9sum\xc3\xa9.pdf");
    std::string message;
    ASSERT_EQ(mail.GetMime(message), 0);
    std::string head = message.substr(0, message.find("\r\n\r\n"));
    // Date stands before the compared part. The Message-ID and all from Content-Type on are copied
    // from the message itself, because their text varies; for them only the place in the order is
    // checked.
    EXPECT_EQ(head.substr(head.find("\r\nFrom:")),
              "\r\nFrom: Ann <ann@example.org>\r\nReply-To: reply@example.org\r\nTo: to@example.org\r\n"
              "Cc: cc@example.org" +
                  head.substr(head.find("\r\nMessage-ID:"), head.find("\r\nSubject:") - head.find("\r\nMessage-ID:")) +
                  "\r\nSubject: Hello\r\nMIME-Version: 1.0" + head.substr(head.find("\r\nContent-Type:")));
    // The search covers the whole message, body and parts too, while the envelope below must hold
    // the address.
    EXPECT_EQ(message.find("hidden"), std::string::npos);
    // The file name has 12 bytes in UTF-8, which give 16 characters of Base64 with no padding.
    EXPECT_NE(message.find("Content-Type: application/pdf; charset=UTF-8\r\n"
                           "Content-Disposition: attachment; filename=\"=?UTF-8?B?UsOpc3Vtw6kucGRm?=\"\r\n"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("Content-Type: multipart/mixed;"), std::string::npos);
    // If the text part were missing, find would give npos, the largest value, and the comparison
    // would fail as well.
    EXPECT_LT(message.find("Content-Type: text/plain; charset=UTF-8"), message.find("application/pdf"));
    EXPECT_EQ(mail.EnvelopeRecipients(), (std::vector<std::string>{"to@example.org", "cc@example.org", "hidden@example.org"}));
    EXPECT_EQ(mail.EnvelopeFrom(), "ann@example.org");
}

TEST(CMail, EncodedWordsPadAndStayWithinSeventyFiveCharacters) {
    // Two bytes leave one "=" of padding, a single byte leaves two.
    EXPECT_EQ(MailHeaders::EncodedWords("\xc3\xa9"), std::vector<std::string>{"=?UTF-8?B?w6k=?="});
    EXPECT_EQ(MailHeaders::EncodedWords("\x01"), std::vector<std::string>{"=?UTF-8?B?AQ==?="});
    // Plain ASCII needs no word; an ASCII subject that looks like a word is encoded.
    EXPECT_EQ(MailHeaders::UnstructuredValue("Subject", "Hi there"), "Hi there");
    EXPECT_EQ(MailHeaders::UnstructuredValue("Subject", "=?x?="), "=?UTF-8?B?PT94Pz0=?=");
    // Every word is cut between characters: four-byte characters never straddle words.
    std::string emoji;
    for (int i = 0; i < 100; ++i) emoji += "\xf0\x9f\x98\x80";
    std::string joined;
    // The frame of a word takes 12 of the 75 characters. The 63 left hold 60 of Base64, or 45
    // bytes, of which 44 can be whole four-byte characters: 11 to a word.
    for (const std::string& word : MailHeaders::EncodedWords(emoji)) {
        EXPECT_LE(word.size(), 75u);
        ASSERT_EQ(word.substr(0, 10), "=?UTF-8?B?");
        std::string value = word.substr(10, word.size() - 12);
        EXPECT_EQ(value.size() % 4, 0u);
        // The byte count comes from the Base64 length less its padding: 60 characters with one "="
        // are 45 - 1 = 44 bytes, which is 11 whole characters.
        size_t bytes = value.size() / 4 * 3 - (value.back() == '=') - (value.size() > 1 && value[value.size() - 2] == '=');
        EXPECT_EQ(bytes % 4, 0u) << word;
        joined += word;
    }
    // Without any word the loop would check nothing and pass.
    EXPECT_FALSE(joined.empty());
}

// CRecipients only splits: it drops spaces before an entry, keeps those after it, and gives a
// blank piece as an empty entry. Empty pieces between separators give none. A quote that is never
// closed protects nothing, so the comma after it separates again.
TEST(CMail, RecipientTextsSplitAtEverySeparator) {
    struct Case {
        const char* text;
        std::vector<std::string> entries;
    } cases[] = {
        {";;,\r", {}},
        {"a@x", {"a@x"}},
        {"  a@x  ;b@y", {"a@x  ", "b@y"}},
        {"a@x;   ;b@y", {"a@x", "", "b@y"}},
        {"Ann <a@x>,\r<b@y>", {"Ann <a@x>", "<b@y>"}},
        // Separators inside a quoted name, a comment or the brackets belong to the entry.
        {"\"Doe, John\" <j@x>, b@y", {"\"Doe, John\" <j@x>", "b@y"}},
        {"\"a\\\";b\" <a@x>;c@y", {"\"a\\\";b\" <a@x>", "c@y"}},
        {"Ann (work; old) <a@x>", {"Ann (work; old) <a@x>"}},
        {"<a,b@x>", {"<a,b@x>"}},
        {"a@x\r\nb@y\r\n", {"a@x", "b@y"}},
        {"\"unclosed, a@x", {"\"unclosed", "a@x"}},
    };
    for (const Case& c : cases) {
        CRecipients list;
        list.AddRecipients(c.text);
        EXPECT_EQ(list.GetAllRecipients(), c.entries) << c.text;
    }
    // The same separators must also survive rendering: the names come out quoted and escaped as
    // they went in, and the envelope holds the bare addresses.
    CMail quoted = MakeMail();
    quoted.AddToRecipients("\"Doe, John\" <j@x>,\"Ann \\\"A\\\" B\" <a@x>");
    std::string text;
    ASSERT_EQ(quoted.GetMime(text), 0);
    EXPECT_NE(text.find("\r\nTo: \"Doe, John\" <j@x>, \"Ann \\\"A\\\" B\" <a@x>\r\n"), std::string::npos) << text;
    EXPECT_EQ(quoted.EnvelopeRecipients(), (std::vector<std::string>{"j@x", "a@x"}));
    CMail mail = MakeMail();
    mail.AddToRecipients(";;,\r");
    std::string message;
    ASSERT_EQ(mail.GetMime(message), 0);
    EXPECT_EQ(message.find("\r\nTo:"), std::string::npos);
}

// A refusal is the result 1 with the message left empty, so that no half-rendered text can be
// sent.
TEST(CMail, RefusesEntriesThatCouldChangeTheMessage) {
    const char* const refused[] = {
        "a@x\nBcc: victim@y", "Ann\n <a@x>", "a@x\x01", "Ann <a@x> trailing", "Ann <a <b@x>>", "Ann <a@x",
        "a b@x", "group: a@x", "a(comment)@x", "\"quoted\"@x", "Ann <>",
    };
    for (const char* entry : refused) {
        CMail mail = MakeMail();
        mail.AddToRecipients(entry);
        std::string message;
        EXPECT_EQ(mail.GetMime(message), 1) << entry;
        EXPECT_TRUE(message.empty());
    }
    // The sender is held to the same rules as the recipients: no line break in address or name,
    // and no name without an address.
    for (auto [address, name] : {std::pair<const char*, const char*>{"a@x\n", ""}, {"a@x", "Ann\nBcc: b@y"},
                                 {"", "Only a name"}}) {
        CMail mail = MakeMail(address, name);
        std::string message;
        EXPECT_EQ(mail.GetMime(message), 1) << address << name;
    }
    // An attachment that cannot be read refuses the whole message; it is not rendered without the
    // file.
    CMail unreadable = MakeMail();
    unreadable.AddAttachment("/nonexistent/folder/file.pdf", "file.pdf");
    std::string message;
    EXPECT_EQ(unreadable.GetMime(message), 1);
    EXPECT_TRUE(message.empty());
}

TEST(CMail, WithoutPartsOnlyTheHeaderFields) {
    CMail mail = MakeMail("", "");
    std::string message;
    ASSERT_EQ(mail.GetMime(message), 0);
    EXPECT_NE(message.find("\r\nFrom:\r\n"), std::string::npos) << message;
    // The last 21 characters are the 17 of the field and two CR LF pairs: the header ends with its
    // blank line and nothing follows.
    EXPECT_EQ(message.substr(message.size() - 21), "MIME-Version: 1.0\r\n\r\n");
    EXPECT_EQ(message.find("Content-Type"), std::string::npos);
}
