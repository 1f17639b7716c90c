#!/usr/bin/python3
"""The XML parts of a zip package as Python's own parsers read them, in the forms the part
adapters are checked against.
Usage: xml_part_reference.py events|tree PACKAGE
events: per member, xml.sax's events: "S name" (element names without prefix), "A name=hex"
per attribute as written (namespace declarations left out), "C hex" for the character data
between two tags joined, "E name".
tree: per member, xml.dom.minidom's elements in document order:
depth, name, child count, attribute count, "name=hex" pairs and the hex of the value; the
value is the element's own text, blank runs between child elements left out; a childless
element with text counts one child."""
import sys
import xml.dom.minidom
import xml.sax
import zipfile


def local(name):
    return name.split(":")[-1]


def is_declaration(name):
    return name == "xmlns" or name.startswith("xmlns:")


def hexed(text):
    return text.encode("utf-8").hex()


class Events(xml.sax.ContentHandler):
    def __init__(self, out):
        super().__init__()
        self.out = out
        self.text = []

    def flush(self):
        if self.text:
            self.out.append("C " + hexed("".join(self.text)))
            self.text = []

    def startElement(self, name, attrs):
        self.flush()
        self.out.append("S " + local(name))
        for key in attrs.getNames():
            if not is_declaration(key):
                self.out.append("A %s=%s" % (key, hexed(attrs.getValue(key))))

    def endElement(self, name):
        self.flush()
        self.out.append("E " + local(name))

    def characters(self, content):
        self.text.append(content)

    def ignorableWhitespace(self, content):
        self.text.append(content)


def blank(text):
    return all(c in " \t\n\r" for c in text)


def tree_lines(element, depth, out):
    children = [n for n in element.childNodes if n.nodeType == n.ELEMENT_NODE]
    segments, current = [], []
    for n in element.childNodes:
        if n.nodeType in (n.TEXT_NODE, n.CDATA_SECTION_NODE):
            current.append(n.data)
        elif n.nodeType == n.ELEMENT_NODE:
            segments.append("".join(current))
            current = []
    segments.append("".join(current))
    if children:
        segments = [s for s in segments if not blank(s)]
    value = "".join(segments)
    attrs = [(a.name, a.value) for a in element.attributes.values() if not is_declaration(a.name)]
    count = len(children) if children else (1 if value else 0)
    out.append("%d\t%s\t%d\t%d\t%s\t%s" % (depth, local(element.tagName), count, len(attrs),
                                          ",".join("%s=%s" % (k, hexed(v)) for k, v in attrs), hexed(value)))
    for child in children:
        tree_lines(child, depth + 1, out)


def main():
    mode, package = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(package) as z:
        for name in z.namelist():
            if not (name.endswith(".xml") or name.endswith(".rels")):
                continue
            data = z.read(name)
            out = []
            if mode == "events":
                parser = xml.sax.make_parser()
                parser.setContentHandler(Events(out))
                parser.feed(data)
                parser.close()
            else:
                tree_lines(xml.dom.minidom.parseString(data).documentElement, 0, out)
            print("== " + name)
            for line in out:
                print(line)


main()
