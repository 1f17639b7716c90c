// Writing node trees as XML text, and the escaping of values.

#include <atomic>
#include <stdexcept>

#include "Support/Text/Text.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace Quarn {

namespace {

const unistring& BeginCDATA() {
    static const unistring text(L"<![CDATA[");
    return text;
}
const unistring& EndCDATA() {
    static const unistring text(L"]]>");
    return text;
}

void AppendAscii(unistring& out, const char* text) { out.AppendAscii(text); }

// Appends text[from, to) unit by unit: with markup, the five entities and tab, line feed
// and carriage return as references; inside a CDATA section only what XML cannot carry at
// all is replaced. NUL becomes a space; other control characters, lone surrogates, the
// private use area and U+FFFC to U+FFFF become "?"; a surrogate pair stays as it is.
void EscapeRun(const unistring& text, size_t from, size_t to, bool markup, unistring& out) {
    for (size_t i = from; i < to; ++i) {
        const unsigned short c = text[i];
        if (markup) {
            switch (c) {
                case '&': AppendAscii(out, "&amp;"); continue;
                case '<': AppendAscii(out, "&lt;"); continue;
                case '>': AppendAscii(out, "&gt;"); continue;
                case '"': AppendAscii(out, "&quot;"); continue;
                case '\'': AppendAscii(out, "&apos;"); continue;
                case 0x09: AppendAscii(out, "&#09;"); continue;
                case 0x0A: AppendAscii(out, "&#10;"); continue;
                case 0x0D: AppendAscii(out, "&#13;"); continue;
                default: break;
            }
        } else if (c == 0x09 || c == 0x0A || c == 0x0D) {
            out.push_back(c);
            continue;
        }
        if (c == 0) {
            out.push_back(' ');
        } else if (c < 0x20 || c >= 0xFFFC) {
            out.push_back('?');
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < to && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(c);
            out.push_back(text[++i]);
        } else if (c >= 0xD800 && c <= 0xF8FF) {
            out.push_back('?');
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace

void QX_XML_Results::AppendXMLEntities(const unistring& text, unistring& out) {
    const size_t size = text.size();
    size_t at = 0;
    while (at < size) {
        const size_t begin = text.find(BeginCDATA(), at);
        if (begin == unistring::npos) break;
        const size_t end = text.find(EndCDATA(), begin + BeginCDATA().size());
        // A section that never closes is escaped like the rest: copied raw, it would carry
        // markup of the value's own into the document.
        if (end == unistring::npos) break;
        EscapeRun(text, at, begin, true, out);
        out += BeginCDATA();
        EscapeRun(text, begin + BeginCDATA().size(), end, false, out);
        out += EndCDATA();
        at = end + EndCDATA().size();
    }
    EscapeRun(text, at, size, true, out);
}

unistring QX_XML_Results::ConvertToXMLEntities(const unistring& text) {
    unistring out;
    AppendXMLEntities(text, out);
    return out;
}

namespace {

void Separator(unsigned long flags, long depth, unistring& out) {
    if (!(flags & QX_XML_Results::kReturnAtBoundaries)) return;
    out.push_back(0x0D);
    if ((flags & QX_XML_Results::kTabPerLevel) && depth > 0) out.append(size_t(depth), 0x09);
}

void StartTag(const QX_XML_Results& tree, const QX_XML_Result* node, unistring& out) {
    out.push_back('<');
    out += node->mName;
    for (const QX_XML_Result* a = tree.GetFirstAttribute(node); a; a = a->mNextPeer) {
        out.push_back(' ');
        out += a->mName;
        out.push_back('=');
        out.push_back('"');
        // No CDATA section can stand inside an attribute: its value is escaped whole.
        EscapeRun(a->mValue, 0, a->mValue.size(), true, out);
        out.push_back('"');
    }
    out.push_back('>');
    QX_XML_Results::AppendXMLEntities(node->mValue, out);
}

void EndTag(const QX_XML_Result* node, unistring& out) {
    out.push_back('<');
    out.push_back('/');
    out += node->mName;
    out.push_back('>');
}

}  // namespace

void QX_XML::WriteBuffer(const QX_XML_Results& tree, unistring& out) {
    out.clear();
    const QX_XML_Result* document = tree.GetNextPeer(nullptr);
    const unsigned long flags = tree.GetXMLOutputFlags();
    long depth = 0;
    // Walked without recursion: a node is opened, its children written, then it is closed
    // and the walk goes on with its next peer or up to its parent.
    const QX_XML_Result* node = document;
    while (node) {
        StartTag(tree, node, out);
        if (const QX_XML_Result* child = tree.GetFirstChild(node)) {
            ++depth;
            Separator(flags, depth, out);
            node = child;
            continue;
        }
        for (;;) {
            EndTag(node, out);
            if (!node->mNextPeer && node != document) {
                --depth;
                node = node->mParent;
                Separator(flags, depth, out);
                if (!node) {
                    Separator(flags, depth, out);
                    return;
                }
                continue;  // close the parent the same way
            }
            node = node->mNextPeer;
            Separator(flags, depth, out);
            break;
        }
    }
}

DBError QX_XML::WriteBuffer(const RefCountedObjPtr<QX_XML_Results>& results, Text& text) {
    mScratch.clear();
    if (results) {
        try {
            WriteBuffer(*results, mScratch);
        } catch (const std::length_error&) {
            // Longer than a text can hold: nothing is written rather than a cut document.
            mScratch.clear();
            text.Set(mScratch.data(), 0);
            return DBError(2);
        }
    }
    text.Set(mScratch.data(), mScratch.size());
    mScratch.clear();
    return DBError(0);
}

namespace {
std::atomic<unsigned long> gTreeNodeLimit{QX_XML::kDefaultTreeNodeLimit};
}

void QX_XML::SetTreeNodeLimit(unsigned long limit) { gTreeNodeLimit = limit; }
unsigned long QX_XML::GetTreeNodeLimit() { return gTreeNodeLimit; }

}  // namespace Quarn
