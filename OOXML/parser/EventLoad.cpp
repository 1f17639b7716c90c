/*
 * Runs one event parse from acquiring the parser to giving it back; the handler receives the
 * events, and the monitor may end the loop early.
 */
#include "OOXML/parser/EventLoad.h"

namespace ooxml::parser {

bool LoadByEvents(OOXMLParserFactory& factory, QXFS_PRIVATE_PATH* path, OOXMLParseActivityMonitor* monitor,
                  OOXMLEventHandler& handler, bool& canceled) {
    canceled = false;
    OOXMLEventParser* parser = factory.AcquireEventParser(path);
    if (!parser) return false;
    struct Release {
        OOXMLParserFactory& factory;
        OOXMLEventParser* parser;
        ~Release() { factory.ReleaseEventParser(parser); }
    } release{factory, parser};
    // A parse that did not start gets no ParseEnd.
    if (!parser->ParseFirst(&handler)) return true;
    bool result = true;
    if (!monitor) {
        while (parser->ParseNext()) {
        }
    } else if (monitor->HasCanceled()) {
        // canceled stays false here, so the caller can tell this from a stop during the parse.
        result = false;
    } else {
        for (unsigned steps = 0; parser->ParseNext();) {
            // The monitor is asked after steps 10, 20 and so on; a parse of 9 steps never asks.
            if (++steps == 10) {
                steps = 0;
                if (!monitor->Continue()) {
                    canceled = true;
                    result = false;
                    break;
                }
            }
        }
    }
    parser->ParseEnd();
    return result;
}

}  // namespace ooxml::parser
