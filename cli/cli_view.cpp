// The terminal console's view: text or JSON lines on standard output.
#include "cli/cli_view.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <string>

#include "server/ui_seam.h"
#include "ui/display_model.h"
#include "ui/text_convert.h"
#include "ui/texts.h"

namespace {

bool jsonOutput = false;
std::atomic<bool> gatewayWasOnline{false};

// The event the model is showing right now, so that a JSON line can say what it was.
// Set and read on the thread that reports the event.
struct CurrentEvent {
    const char* kind = "log";
    const char* name = nullptr;
    const TransmitterReport* report = nullptr;
};
thread_local CurrentEvent current;

void emit(const std::string& text) {
    fputs(text.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);  // one line at a time, for pipes and scripts
}

void emitJson(const nlohmann::json& j) {
    emit(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void onLine(void*, const char* line) {
    std::string utf8 = gbkToUtf8(line);
    if (!jsonOutput) {
        emit(utf8);
        return;
    }
    nlohmann::json j;
    j["event"] = current.kind;
    j["time"] = utf8.substr(1, 8);
    j["text"] = utf8.substr(UI_PREFIX_LEN);
    if (current.name) j["name"] = gbkToUtf8(current.name);
    if (const TransmitterReport* r = current.report) {
        j["id"] = r->transmitterId;
        j["battery"] = uiReportBattery(r);
        j["rssi"] = r->rssi;
        switch (uiReportKind(r)) {
            case UI_REPORT_NOT_CONNECTED:
                j["status"] = "sensor-not-connected";
                break;
            case UI_REPORT_LOW_BATTERY:
                j["status"] = "low-battery";
                break;
            default:
                j["temperature"] = uiReportTemperature(r);
                j["humidity"] = uiReportHumidity(r);
                break;
        }
    }
    emitJson(j);
}

void onClear(void*) {
    if (jsonOutput) emitJson({{"event", "clear"}});
}

void onStatus(void*, const char* text) {
    std::string utf8 = gbkToUtf8(text);
    if (!jsonOutput) {
        emit("-- status: " + utf8);
        return;
    }
    emitJson({{"event", "status"}, {"text", utf8}, {"connected", std::string(text) == TXT_STATUS_CONNECTED}});
}

void onCount(void*, const char* text) {
    if (!jsonOutput) {
        emit(std::string("-- transmitters: ") + text);
        return;
    }
    emitJson({{"event", "count"}, {"count", std::stoi(text)}});
}

}  // namespace

void cliViewInstall(bool json) {
    jsonOutput = json;
    DisplayView v = {onLine, onClear, onStatus, onCount, nullptr};
    uiModelInstall(&v);

    UiDisplay d;
    d.gatewayOnline = [](void*, const char* name) {
        current = {"online", name, nullptr};
        uiModelGatewayOnline(name);
        current = {};
        gatewayWasOnline = true;
    };
    d.gatewayOffline = [](void*, const char* name) {
        current = {"offline", name, nullptr};
        uiModelGatewayOffline(name);
        current = {};
    };
    d.transmitterData = [](void*, const TransmitterReport* r) {
        current = {"report", nullptr, r};
        uiModelTransmitterData(r);
        current = {};
    };
    d.ctx = nullptr;
    uiSetDisplay(&d);
}

bool cliGatewayWasOnline() { return gatewayWasOnline; }

void cliPrintError(const char* gbkText) {
    fprintf(stderr, "%s\n", gbkToUtf8(gbkText).c_str());
    fflush(stderr);
}
