// Diagnostic trace: formatting and the one process-wide sink.
#include "protocol/dbg.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Formats trace text in stack buffers and passes it to one sink shared by the whole process, or
// does nothing while none is set. Between dbgHold and dbgRelease a thread's pieces collect in its
// own buffer instead, and the outermost dbgRelease hands them over as one string. The hold state
// is per thread, so dbgRelease must run on the thread that called dbgHold.
static std::atomic<DbgSink> dbgSink{nullptr};

// Trace kept while this thread holds the server lock.
static thread_local int heldDepth;
static thread_local char held[8192];
static thread_local size_t heldLen;
static thread_local unsigned heldDropped;

static void emit(DbgSink sink, const char* text) {
    if (heldDepth == 0) {
        sink(text);
        return;
    }
    size_t len = strlen(text);
    // The bound leaves room for the NUL: with 8000 bytes held, a 191-byte piece fits and a
    // 192-byte one is dropped whole. A shorter piece after it may still fit.
    if (heldLen + len >= sizeof(held)) {
        heldDropped++;
        return;
    }
    memcpy(held + heldLen, text, len + 1);
    heldLen += len;
}

void dbgHold() { heldDepth++; }

void dbgRelease() {
    if (--heldDepth > 0 || (heldLen == 0 && heldDropped == 0)) return;
    DbgSink sink = dbgSink.load();
    if (sink) {
        if (heldLen) sink(held);
        if (heldDropped) {
            char note[64];
            snprintf(note, sizeof(note), "(%u trace messages dropped)\r\n", heldDropped);
            sink(note);
        }
    }
    heldLen = 0;
    held[0] = '\0';
    heldDropped = 0;
}

void dbgSetSink(DbgSink sink) { dbgSink.store(sink); }

int dbgEnabled() { return dbgSink.load() != nullptr; }

void dbgPrintf(const char* fmt, ...) {
    DbgSink sink = dbgSink.load();
    if (sink == nullptr) return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    emit(sink, text);
}

void dbgDumpFrame(const char* prefix, const uint8_t* bytes, size_t count) {
    DbgSink sink = dbgSink.load();
    if (sink == nullptr) return;
    // A frame dump is up to 6 KiB of text; hand it over in pieces of a fixed buffer.
    static const char hex[] = "0123456789ABCDEF";
    char text[512];
    int used = snprintf(text, sizeof(text), "%s %u:", prefix, (unsigned)count);
    for (size_t i = 0; i < count; i++) {
        // A byte takes three characters and the closing CR LF and NUL three more, so 504 used
        // still fits.
        if (used > (int)sizeof(text) - 8) {
            emit(sink, text);
            used = 0;
        }
        text[used++] = ' ';
        text[used++] = hex[bytes[i] >> 4];
        text[used++] = hex[bytes[i] & 0x0F];
        text[used] = '\0';
    }
    snprintf(text + used, sizeof(text) - (size_t)used, "\r\n");
    emit(sink, text);
}
