// A unit as the results database holds it, read from its test record: the record file's
// text (vorstal-cli --record, the window console's records) or the broker's result (the
// same record without its series).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ResultsCheck {
    std::string name;
    std::string limitText, observedText;              // as the record wrote them ("[1,2,3]", "30", "none")
    std::optional<double> limitValue, observedValue;  // where they are one number
    std::string outcome, message;
};

struct ResultsTransmitter {
    int64_t id = 0;
    int64_t reports = 0, readings = 0, sensorFaults = 0, lowBattery = 0;
    std::optional<double> temperatureMin, temperatureMax, humidityMin, humidityMax;
    std::optional<int64_t> batteryMin, rssiMin, rssiMax;
    std::optional<double> longestSilenceS, longestUnchangedS;
    std::string problems;  // "sensor faults 2; low battery 1", "" when none
};

struct ResultsLink {
    int64_t connection = 0;
    std::string address, connected, authenticated, ended, endCause;
    int64_t droppedBadChecksum = 0, droppedLengthOutOfRange = 0, droppedUnknownCommand = 0,
            droppedReportTooShort = 0;
    int64_t heartbeatCount = 0;
    std::optional<double> heartbeatGapMinMs, heartbeatGapMeanMs, heartbeatGapMaxMs;  // none without gaps
};

struct ResultsUnit {
    // The unit's identity: the SHA-256 (hex) of its record without the series and without
    // what the database path adds ("database"), so the file and the broker's result of
    // one unit are one unit.
    std::string key;
    std::string serial, device, station, operatorName, tool, toolVersion;
    std::string planName;  // the plan file's name without folder and extension: "k70-final"
    std::string planSha256;
    std::string gatewayAddress;
    std::optional<int64_t> port;
    std::string started, ended;          // as written, with the station's offset
    std::string day;                     // the station's date of started, YYYY-MM-DD
    int64_t startedMs = 0, endedMs = 0;  // ms since 1970 UTC
    std::optional<double> durationS;
    std::string verdict, endedBy, errorCode, error;
    std::string recordFile;  // where the record was read or filed; "" from the broker
    std::string record;      // the whole record as compact JSON
    std::vector<ResultsCheck> checks;
    std::vector<ResultsTransmitter> transmitters;
    std::vector<ResultsLink> links;
};

// Reads a record into *unit; false with *why when text is no record (not JSON, too large,
// no verdict, no start time).
bool resultsUnitFromRecord(const std::string& text, const std::string& recordFile, ResultsUnit* unit,
                           std::string* why);
