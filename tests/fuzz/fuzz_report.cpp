// Fuzz target: report decoding and the log line made from it.
#include <cstdlib>
#include <cstring>

#include "protocol/frame.h"
#include "ui/display_model.h"
#include "ui/text_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TransmitterReport r;
    if (netDecodeReport(data, size, &r) != 0) return 0;
    if (r.dataLen > sizeof(r.data)) abort();
    char text[UI_TEXT_SIZE + 8];
    memset(text, 'X', sizeof(text));
    uiFormatReport(&r, text);
    if (memchr(text, 0, UI_TEXT_SIZE) == nullptr) abort();  // not ended within its buffer
    int battery = uiReportBattery(&r);
    if (battery < 0 || battery > 150) abort();
    // The fast conversion gives exactly what the exact one gives.
    std::string fast;
    gbkAppendUtf8(text, &fast);
    if (fast != gbkToUtf8(text)) abort();
    return 0;
}
