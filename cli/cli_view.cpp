// The terminal console's view: text or JSON lines on standard output, through the
// buffered output (cli_output.h), written straight from the display's event records.
#include "cli/cli_view.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/cli_format.h"
#include "cli/cli_mqtt.h"
#include "cli/cli_output.h"
#include "server/net_server.h"
#include "server/ui_seam.h"
#include "ui/display_model.h"
#include "ui/text_convert.h"

namespace {

bool jsonOutput = false;
bool brokerOn = false;  // every object --json writes also goes to the MQTT publisher
std::atomic<bool> gatewayWasOnline{false};
std::atomic<uint64_t> networkIdles{0};

// One line at a time is built here: the text line in text, the JSON object when it is
// written or published. The model calls the view under its lock, but a thread of its own
// keeps the buffers out of any doubt.
thread_local std::string text, json;

bool wantJson() { return jsonOutput || brokerOn; }

void emit() {
    if (brokerOn) mqttEvent(json.data(), json.size());
    std::string& out = jsonOutput ? json : text;
    out.push_back('\n');
    outAppend(outStdout, out.data(), out.size());
    text.clear();
    json.clear();
}

void onEvent(void*, const UiEvent* e) {
    if (e->kind == UI_EVENT_ONLINE) gatewayWasOnline = true;
    if (brokerOn && e->kind != UI_EVENT_REPORT)
        mqttStatus(e->kind == UI_EVENT_ONLINE ? "online" : "offline", -1);
    if (wantJson()) cliAppendEventJson(&json, e);
    if (!jsonOutput) {
        cliAppendPrefix(&text, e->timeMs);
        cliAppendEventText(&text, e);
    }
    emit();
}

void onLine(void*, int64_t timeMs, const char* line) {
    if (wantJson()) cliAppendLogJson(&json, timeMs, line);
    if (!jsonOutput) {
        cliAppendPrefix(&text, timeMs);
        gbkAppendUtf8(line, &text);
    }
    emit();
}

void onClear(void*) {
    if (!wantJson()) return;
    cliAppendClearJson(&json, uiNowMs());
    if (brokerOn) mqttEvent(json.data(), json.size());
    if (jsonOutput) {
        json.push_back('\n');
        outAppend(outStdout, json.data(), json.size());
    }
    json.clear();
}

void onStatus(void*, bool connected) {
    if (wantJson()) cliAppendStatusJson(&json, uiNowMs(), connected);
    if (!jsonOutput) cliAppendStatusText(&text, connected);
    emit();
}

void onCount(void*, int count) {
    if (brokerOn) mqttStatus(nullptr, count);
    if (wantJson()) cliAppendCountJson(&json, uiNowMs(), count);
    if (!jsonOutput) {
        text += "-- transmitters: ";
        text += std::to_string(count);
    }
    emit();
}

}  // namespace

void cliViewInstall(bool asJson, bool toBroker) {
    jsonOutput = asJson;
    brokerOn = toBroker;
    DisplayView v = {onEvent, onLine, onClear, onStatus, onCount, nullptr};
    uiModelSetView(&v);

    UiDisplay d;
    d.event = [](void*, const UiEvent* e) {
        // Before the model's lock, which the main thread's tick may want.
        if (e->kind == UI_EVENT_REPORT) outWaitForRoom(outStdout);
        uiModelEvent(e);
    };
    d.networkIdle = [](void*) {
        networkIdles++;
        outFlushSoon(outStdout);
    };
    uiSetDisplay(&d);
}

bool cliGatewayWasOnline() { return gatewayWasOnline; }

void cliWaitNetworkCaughtUp(std::chrono::steady_clock::time_point until, bool (*giveUp)()) {
    // First everything that had reached this machine: the network thread handles input
    // up to that mark at its own pace, not held by a slow reader (the input is finite),
    // unless standard output has stalled (those lines cannot be shown). Then a gateway
    // still sending is followed, held by the reader again, until the thread goes idle or
    // 100 ms pass without input, until at most, so a flood cannot hold up the end.
    using Clock = std::chrono::steady_clock;
    uint64_t mark = netInputArrived(), handled = netInputHandled();
    auto lastInput = Clock::now();
    outSetWaiting(outStdout, false);
    while (handled < mark) {
        if (giveUp() || outStalled(outStdout, 500)) return;
        uint64_t now = netInputHandled();
        if (now != handled) lastInput = Clock::now();
        handled = now;
        if (Clock::now() - lastInput > std::chrono::seconds(5)) return;  // the thread is stuck elsewhere
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    outSetWaiting(outStdout, true);
    auto over = [&] { return Clock::now() >= until || giveUp(); };
    uint64_t idles = networkIdles;
    lastInput = Clock::now();
    while (networkIdles == idles) {
        auto now = Clock::now();
        uint64_t h = netInputHandled();
        if (h != handled) {
            handled = h;
            lastInput = now;
        }
        if (now - lastInput > std::chrono::milliseconds(100) || over()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void cliPrintError(const char* gbkText) {
    fprintf(stderr, "%s\n", gbkToUtf8(gbkText).c_str());
    fflush(stderr);
}
