// Fuzz target: report decoding and both consoles' lines made from it. The terminal writes
// its UTF-8 line straight from the record; it must be the window's GBK line, converted.
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli_format.h"
#include "display/display_model.h"
#include "protocol/frame.h"
#include "protocol/report.h"
#include "settings/text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NetEvent e = {};
    e.kind = NET_EVENT_REPORT;
    if (netDecodeReport(data, size, &e.report) != 0) return 0;
    if (e.report.dataLen > sizeof(e.report.data)) abort();
    char text[UI_TEXT_SIZE + 8];
    memset(text, 'X', sizeof(text));
    uiFormatEventText(&e, text);
    if (memchr(text, 0, UI_TEXT_SIZE) == nullptr) abort();  // not ended within its buffer
    int battery = e.report.reading.battery;
    if (battery < 0 || battery > 150) abort();
    // The fast conversion gives exactly what the exact one gives.
    std::string fast;
    gbkAppendUtf8(text, &fast);
    if (fast != gbkToUtf8(text)) abort();
    std::string terminal;
    cliAppendEventText(&terminal, &e);
    if (terminal != fast) abort();  // the two consoles disagree
    std::string json;
    cliAppendEventJson(&json, &e);
    if (json.empty() || json.front() != '{' || json.back() != '}') abort();
    return 0;
}
