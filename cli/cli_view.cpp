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
#include "display/display_model.h"
#include "server/net_events.h"
#include "server/net_server.h"
#include "settings/text_convert.h"

namespace {

bool jsonOutput = false;
bool brokerOn = false;  // every event also goes to the MQTT publisher (cli_mqtt.h)
std::atomic<uint64_t> networkIdles{0};
void (*judgeSink)(const NetEvent* e);
// The connection whose login made the broker's status "online": only its end makes it
// "offline". A connection that never logged in (a port scan, a wrong password) ends too,
// and the status must not say a gateway went away. The model calls the view under its
// lock, so the events come here one at a time.
uint32_t brokerOnlineConn = 0;

// One line at a time is built here; the model calls the view under its lock, but a
// thread of its own keeps the buffer out of any doubt.
thread_local std::string out;
// The publisher's copy of the entry being shown; made once, so that an event costs a copy.
thread_local MqttRecord record;

void emit() {
    out.push_back('\n');
    outAppend(outStdout, out.data(), out.size());
    out.clear();
}

// Hands the publisher an entry without an event record; it makes the same JSON object
// from the same time as the line shown.
void publish(MqttRecord::Kind kind, int64_t timeMs, int value = 0, const char* text = nullptr) {
    if (!brokerOn) return;
    record.kind = kind;
    record.timeMs = timeMs;
    record.value = value;
    record.text = text ? text : "";
    mqttEvent(record);
}

void onEvent(void*, const NetEvent* e) {
    if (brokerOn) {
        if (e->kind == NET_EVENT_ONLINE) {
            brokerOnlineConn = e->conn;
            mqttStatus("online", -1);
        } else if (e->kind == NET_EVENT_OFFLINE && brokerOnlineConn != 0 && e->conn == brokerOnlineConn) {
            brokerOnlineConn = 0;
            mqttStatus("offline", -1);
        }
        record.kind = MqttRecord::EVENT;
        record.event = *e;
        record.text.clear();
        mqttEvent(record);
    }
    if (jsonOutput) {
        cliAppendEventJson(&out, e);
    } else {
        cliAppendPrefix(&out, e->timeMs);
        cliAppendEventText(&out, e);
    }
    emit();
}

void onLine(void*, int64_t timeMs, const char* text) {
    publish(MqttRecord::LOG, timeMs, 0, text);
    if (jsonOutput) {
        cliAppendLogJson(&out, timeMs, text);
    } else {
        cliAppendPrefix(&out, timeMs);
        gbkAppendUtf8(text, &out);
    }
    emit();
}

void onClear(void*) {
    int64_t now = netWallMs();
    publish(MqttRecord::CLEAR, now);
    if (!jsonOutput) return;
    cliAppendClearJson(&out, now);
    emit();
}

void onStatus(void*, bool connected) {
    int64_t now = netWallMs();
    publish(MqttRecord::STATUS, now, connected ? 1 : 0);
    if (jsonOutput)
        cliAppendStatusJson(&out, now, connected);
    else
        cliAppendStatusText(&out, connected);
    emit();
}

void onCount(void*, int count) {
    int64_t now = netWallMs();
    if (brokerOn) mqttStatus(nullptr, count);
    publish(MqttRecord::COUNT, now, count);
    if (jsonOutput) {
        cliAppendCountJson(&out, now, count);
    } else {
        out += "-- transmitters: ";
        out += std::to_string(count);
    }
    emit();
}

}  // namespace

void cliViewInstall(bool asJson, bool toBroker) {
    jsonOutput = asJson;
    brokerOn = toBroker;
    // A refused login is shown as any event: its line (or object) is the console's own.
    DisplayView v = {onEvent, onLine, onClear, onStatus, onCount, nullptr, onEvent};
    uiModelSetView(&v);

    NetEventSink d;
    d.event = [](void*, const NetEvent* e) {
        if (judgeSink) judgeSink(e);
        if (e->kind == NET_EVENT_HEARTBEAT || e->kind == NET_EVENT_DROP) return;  // nothing to show
        // Before the model's lock, which the main thread's tick may want.
        if (e->kind == NET_EVENT_REPORT) outWaitForRoom(outStdout);
        uiModelEvent(e);
    };
    d.networkIdle = [](void*) {
        networkIdles++;
        outFlushSoon(outStdout);
    };
    netSetEventSink(&d);
}

void cliViewSetJudge(void (*sink)(const NetEvent* e)) { judgeSink = sink; }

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
