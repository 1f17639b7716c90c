#!/usr/bin/python3
"""Reads an XML file with Python's own parsers and prints what they saw, for comparison
with the XML service's parser and writer.

  xml_reference.py events FILE   xml.sax events, a line each:
                                 S name / A name=hex / E name / C hex / P target hex
                                 (character data coalesced between other events)
  xml_reference.py tree FILE     expat's tree, a line per element:
                                 depth TAB name TAB name=hex,... TAB hex(value)
                                 where white-space-only text between child elements is
                                 dropped, as the service's tree builder does

Texts are printed as the hexadecimal of their UTF-8 bytes. Exit 3 on a parse error,
with the error on standard error.
"""
import sys
import xml.sax
import xml.parsers.expat


def hx(text):
    return text.encode("utf-8", "surrogatepass").hex()


class Events(xml.sax.handler.ContentHandler):
    def __init__(self):
        super().__init__()
        self.lines = []
        self.text = []

    def flush(self):
        if self.text:
            self.lines.append("C " + hx("".join(self.text)))
            self.text = []

    def startElement(self, name, attrs):
        self.flush()
        self.lines.append("S " + name)
        for key in attrs.getNames():
            self.lines.append("A " + key + "=" + hx(attrs.getValue(key)))

    def endElement(self, name):
        self.flush()
        self.lines.append("E " + name)

    def characters(self, content):
        self.text.append(content)

    def ignorableWhitespace(self, content):
        self.text.append(content)

    def processingInstruction(self, target, data):
        self.flush()
        self.lines.append("P " + target + " " + hx(data))


def events(path):
    handler = Events()
    parser = xml.sax.make_parser()
    parser.setFeature(xml.sax.handler.feature_namespaces, False)
    parser.setFeature(xml.sax.handler.feature_external_ges, False)
    parser.setContentHandler(handler)
    parser.parse(path)
    handler.flush()
    return handler.lines


def tree(path):
    out = []
    stack = []  # [name, attrs, value parts, has children, segment, depth]
    parser = xml.parsers.expat.ParserCreate()
    parser.ordered_attributes = True

    def drop_layout(top):
        if top[4].strip(" \t\r\n") != "":
            top[2].append(top[4])
        top[4] = ""

    def start(name, attrs):
        if stack:
            drop_layout(stack[-1])
            stack[-1][3] = True
        pairs = [attrs[i] + "=" + hx(attrs[i + 1]) for i in range(0, len(attrs), 2)]
        line = [len(stack), name, ",".join(pairs), None]
        out.append(line)
        stack.append([name, pairs, [], False, "", line])

    def end(name):
        top = stack.pop()
        if top[3]:
            drop_layout(top)
        else:
            top[2].append(top[4])
        top[5][3] = hx("".join(top[2]))

    def chars(data):
        stack[-1][4] += data

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = chars
    with open(path, "rb") as f:
        parser.ParseFile(f)
    return ["%d\t%s\t%s\t%s" % tuple(line) for line in out]


def main():
    mode, path = sys.argv[1], sys.argv[2]
    try:
        lines = events(path) if mode == "events" else tree(path)
    except (xml.sax.SAXParseException, xml.parsers.expat.ExpatError) as e:
        print(e, file=sys.stderr)
        return 3
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
