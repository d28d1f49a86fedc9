// UTF-8 log lines and JSON objects from the display's event records.
#include "cli/cli_format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "display/display_model.h"
#include "display/texts.h"
#include "protocol/time_text.h"
#include "settings/text_convert.h"

namespace {

// The UTF-8 pieces of the window's GBK texts (display/texts.cpp); a test holds the two equal.
const char U8_GATEWAY[] = "网关";
const char U8_ONLINE[] = "连接成功";
const char U8_OFFLINE[] = "丢失连接";
const char U8_TRANSMITTER[] = "变送器";
const char U8_BATTERY[] = "：电量";
// The pieces carry the signs between the numbers: this one's % closes the battery value, as the ℃
// in U8_HUMIDITY closes the temperature, so cliAppendEventText must keep their order.
const char U8_RSSI[] = "%, rssi ";
const char U8_NOT_CONNECTED[] = ", 传感器未连接";
const char U8_LOW_BATTERY[] = ", 电量过低，传感器未检测";
const char U8_TEMPERATURE[] = ", 温度";
const char U8_HUMIDITY[] = "℃, 湿度";
const char U8_STATUS_CONNECTED[] = "已连接";
const char U8_STATUS_DISCONNECTED[] = "未连接";

// N is deduced from the array and counts the terminating NUL, so N - 1 bytes are copied without a
// strlen. It suits string literals and the arrays above, not pointers.
template <size_t N>
void put(std::string* out, const char (&literal)[N]) {
    out->append(literal, N - 1);
}

// Numbers with to_chars rather than printf: a line carries several and printf's format
// parsing was a large part of its cost.
void putNumber(std::string* out, long long v) {
    // The longest long long takes 20 characters with its sign, so to_chars cannot run out of room
    // and its error code needs no check.
    char buf[24];
    out->append(buf, std::to_chars(buf, buf + sizeof(buf), v).ptr);
}

// tenths / 10 with one decimal, as "%.1f" prints it (-0.5, 0.0, 25.3).
void putTenths(std::string* out, int tenths) {
    // The sign is written apart because integer division would lose it: for -5 the quotient is 0,
    // yet the result must be "-0.5".
    if (tenths < 0) out->push_back('-');
    // Negating as unsigned is defined for the lowest int too, where -tenths would overflow. For
    // -253 the magnitude is 253, written as "25", "." and "3".
    unsigned magnitude = tenths < 0 ? 0u - (unsigned)tenths : (unsigned)tenths;
    putNumber(out, magnitude / 10);
    out->push_back('.');
    out->push_back((char)('0' + magnitude % 10));
}

// One JSON object under construction; keys are added in the order given.
class JsonLine {
   public:
    // Writes straight into the caller's string, which must outlive this object; text already there
    // stays in front.
    explicit JsonLine(std::string* out) : out_(out), first_(true) {}

    // The first key opens the object and later ones add the comma, so each key must be followed by
    // exactly one value. The key is not escaped, and nothing is sorted: callers add keys
    // alphabetically themselves.
    void key(const char* k) {
        out_->push_back(first_ ? '{' : ',');
        first_ = false;
        out_->push_back('"');
        out_->append(k);
        out_->append("\":");
    }
    void string(const char* k, const char* text, size_t n) {
        key(k);
        out_->push_back('"');
        cliAppendJsonText(out_, text, n);
        out_->push_back('"');
    }
    void string(const char* k, const char* text) { string(k, text, strlen(text)); }
    void gbkString(const char* k, const char* gbk) {
        // Kept between calls so that its capacity is reused, one per thread so that threads do not
        // share it. gbkAppendUtf8 appends, hence the clear.
        thread_local std::string utf8;
        utf8.clear();
        gbkAppendUtf8(gbk, &utf8);
        string(k, utf8.data(), utf8.size());
    }
    void number(const char* k, long long v) {
        key(k);
        putNumber(out_, v);
    }
    // json goes in unquoted and unescaped, so it must be a complete JSON value already, such as
    // null, true or an array.
    void literal(const char* k, const char* json) {
        key(k);
        out_->append(json);
    }
    // "time" ("HH:MM:SS" of the log line) when asked, then "ts", and the closing brace.
    void end(int64_t timeMs, bool withClock) {
        // "time" sorts after "text", the last key the callers with a clock add, so the
        // alphabetical order holds up to "ts". Since "ts" is always written, the brace is opened
        // even for an object without other members.
        if (withClock) {
            key("time");
            out_->push_back('"');
            timeAppendClock(out_, timeMs);
            out_->push_back('"');
        }
        key("ts");
        out_->push_back('"');
        timeAppendIso(out_, timeMs);
        out_->append("\"}");
    }

   private:
    std::string* out_;
    bool first_;
};

const char* eventName(int kind) {
    switch (kind) {
        case NET_EVENT_ONLINE:
            return "online";
        case NET_EVENT_OFFLINE:
            return "offline";
        case NET_EVENT_LOGIN_REFUSED:
            return "login-refused";
        default:
            return "report";
    }
}

// "192.0.2.7" of an IPv4 address in host order.
void putAddress(std::string* out, uint32_t addr) {
    // The top byte goes first: 0xC0000207 gives 192, 0, 2 and 7. The last pass has shift 0 and so
    // adds no dot.
    for (int shift = 24; shift >= 0; shift -= 8) {
        putNumber(out, (addr >> shift) & 0xFF);
        if (shift) out->push_back('.');
    }
}

// Whether a refused login had a name sent: a digest comes without one unless its
// connection had asked for a challenge.
bool refusalNamed(const NetRefusal& r) { return r.reason == NET_REFUSED_NAME || r.nameLen > 0; }

// The wording for people; cliRefusalReasonName has the fixed names for programs. A new reason
// needs a case in both, or it is reported as a missing random source.
const char* refusalText(int reason) {
    switch (reason) {
        case NET_REFUSED_NAME:
            return "wrong name";
        case NET_REFUSED_PASSWORD:
            return "wrong password";
        case NET_REFUSED_BAD_FRAME:
            return "bad login frame";
        case NET_REFUSED_NO_CHALLENGE:
            return "digest without a challenge";
        default:
            return "no random source for a challenge";
    }
}

}  // namespace

void cliAppendJsonText(std::string* out, const char* s, size_t n) {
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        // Runs of text that needs no escape (nearly all of it) are copied whole.
        size_t run = i;
        while (run < n && (unsigned char)s[run] >= 0x20 && s[run] != '"' && s[run] != '\\') run++;
        // A run that reaches the end finishes the text; otherwise i now stands on the byte that
        // stopped it, which the switch below escapes. Without the break, s[n] would be read.
        if (run > i) {
            out->append(s + i, run - i);
            i = run;
            if (i == n) break;
        }
        // Unsigned, since a plain char may be negative: a UTF-8 byte such as 0xE7 would then
        // compare below 0x20.
        unsigned char c = (unsigned char)s[i];
        switch (c) {
            case '"':
                out->append("\\\"");
                break;
            case '\\':
                out->append("\\\\");
                break;
            case '\b':
                out->append("\\b");
                break;
            case '\f':
                out->append("\\f");
                break;
            case '\n':
                out->append("\\n");
                break;
            case '\r':
                out->append("\\r");
                break;
            case '\t':
                out->append("\\t");
                break;
            default:
                if (c < 0x20) {
                    out->append("\\u00");
                    out->push_back(hex[c >> 4]);
                    out->push_back(hex[c & 15]);
                } else {
                    out->push_back((char)c);
                }
        }
    }
}

void cliAppendPrefix(std::string* out, int64_t timeMs) {
    out->push_back('[');
    timeAppendClock(out, timeMs);
    out->append("] ");
}

// The same text serves the plain log and the "text" member of cliAppendEventJson, so a change here
// shows in both. It appends only, with neither prefix nor line end.
void cliAppendEventText(std::string* out, const NetEvent* e) {
    if (e->kind == NET_EVENT_LOGIN_REFUSED) {
        cliAppendRefusalText(out, e);
        return;
    }
    if (e->kind == NET_EVENT_ONLINE || e->kind == NET_EVENT_OFFLINE) {
        put(out, U8_GATEWAY);
        gbkAppendUtf8(e->name, out);
        if (e->kind == NET_EVENT_ONLINE)
            put(out, U8_ONLINE);
        else
            put(out, U8_OFFLINE);
        return;
    }
    const TransmitterReport* r = &e->report;
    put(out, U8_TRANSMITTER);
    putNumber(out, r->transmitterId);
    put(out, U8_BATTERY);
    putNumber(out, r->reading.battery);
    put(out, U8_RSSI);
    putNumber(out, r->rssi);
    // The two special kinds have no measured values to show, so they end in a fixed phrase. With
    // tenths 253 and humidity 40 the default case ends in "温度25.3℃, 湿度40%".
    switch (r->reading.kind) {
        case NET_REPORT_NOT_CONNECTED:
            put(out, U8_NOT_CONNECTED);
            break;
        case NET_REPORT_LOW_BATTERY:
            put(out, U8_LOW_BATTERY);
            break;
        default:
            put(out, U8_TEMPERATURE);
            putTenths(out, r->reading.tenths);
            put(out, U8_HUMIDITY);
            putNumber(out, r->reading.humidity);
            out->push_back('%');
            break;
    }
}

const char* cliRefusalReasonName(int reason) {
    switch (reason) {
        case NET_REFUSED_NAME:
            return "wrong-name";
        case NET_REFUSED_PASSWORD:
            return "wrong-password";
        case NET_REFUSED_BAD_FRAME:
            return "bad-login-frame";
        case NET_REFUSED_NO_CHALLENGE:
            return "no-challenge";
        default:
            return "no-random";
    }
}

void cliAppendRefusalText(std::string* out, const NetEvent* e) {
    static const char hex[] = "0123456789abcdef";
    const NetRefusal& r = e->refusal;
    out->append("login refused: ");
    out->append(refusalText(r.reason));
    // A wrong name is quoted even when it was empty, giving name sent "". For other reasons an
    // empty name means that none was sent, and the part is left out.
    if (refusalNamed(r)) {
        out->append(", name sent \"");
        thread_local std::string name;
        name.clear();
        gbkAppendUtf8(e->name, &name);  // what is not GBK becomes U+FFFD
        // Going byte by byte does not break multi-byte characters: their bytes are all 0x80 or
        // higher and are copied as they are. Escapes keep the name on one line: a line feed
        // becomes \x0a and a quote \".
        for (char ch : name) {
            unsigned char c = (unsigned char)ch;
            if (c == '"' || c == '\\') {
                out->push_back('\\');
                out->push_back(ch);
            } else if (c < 0x20 || c == 0x7F) {
                // A terminal would act on it: an escape sequence could rewrite the lines shown.
                out->append("\\x");
                out->push_back(hex[c >> 4]);
                out->push_back(hex[c & 15]);
            } else {
                out->push_back(ch);
            }
        }
        out->push_back('"');
        // nameLen is the length the peer sent, while e->name holds at most NET_NAME_SIZE - 1
        // bytes, which is 31. A name of 31 bytes is shown without a note; one of 32 adds "(cut; 32
        // bytes sent)".
        if (r.nameLen >= NET_NAME_SIZE) {
            out->append(" (cut; ");
            putNumber(out, r.nameLen);
            out->append(" bytes sent)");
        }
    }
    out->append(", from ");
    putAddress(out, r.peerAddr);
}

void cliAppendStatusText(std::string* out, bool connected) {
    out->append("-- status: ");
    if (connected)
        put(out, U8_STATUS_CONNECTED);
    else
        put(out, U8_STATUS_DISCONNECTED);
}

void cliAppendEventJson(std::string* out, const NetEvent* e) {
    // Built first because "text" comes late in the object. It must stay apart from the buffers
    // used in cliAppendRefusalText and gbkString, which are filled while this one is in use.
    thread_local std::string text;
    text.clear();
    cliAppendEventText(&text, e);
    JsonLine j(out);
    if (e->kind == NET_EVENT_LOGIN_REFUSED) {
        const NetRefusal& r = e->refusal;
        // The address is written between hand-made quotes, directly into the string j writes to;
        // digits and dots need no escaping.
        j.key("address");
        out->push_back('"');
        putAddress(out, r.peerAddr);
        out->push_back('"');
        j.string("event", eventName(e->kind));
        if (refusalNamed(r))
            j.gbkString("name", e->name);
        else
            j.literal("name", "null");
        // Present only when true, so readers must take a missing "name_cut" as false. It has to
        // stay between "name" and "reason" for the key order.
        if (r.nameLen >= NET_NAME_SIZE) j.literal("name_cut", "true");
        j.string("reason", cliRefusalReasonName(r.reason));
        j.string("text", text.data(), text.size());
        j.end(e->timeMs, true);
        return;
    }
    // Only online and offline are left here. "authenticated" is added for offline alone and sorts
    // before "event".
    if (e->kind != NET_EVENT_REPORT) {
        // Whether the connection that ended had been the gateway, or only tried to be.
        if (e->kind == NET_EVENT_OFFLINE) j.literal("authenticated", e->link.wasOnline ? "true" : "false");
        j.string("event", eventName(e->kind));
        j.gbkString("name", e->name);
        j.string("text", text.data(), text.size());
        j.end(e->timeMs, true);
        return;
    }
    const TransmitterReport* r = &e->report;
    // The kind decides which members exist: a reading has "humidity" and "temperature" but no
    // "status", the other two kinds the reverse. The tests are spread out only to keep the keys in
    // order. A new kind needs a place here and in the switch of cliAppendEventText.
    int kind = r->reading.kind;
    j.number("battery", r->reading.battery);
    j.string("event", "report");
    if (kind == NET_REPORT_READING) j.number("humidity", r->reading.humidity);
    j.number("id", r->transmitterId);
    j.number("rssi", r->rssi);
    if (kind == NET_REPORT_NOT_CONNECTED) j.string("status", "sensor-not-connected");
    if (kind == NET_REPORT_LOW_BATTERY) j.string("status", "low-battery");
    if (kind == NET_REPORT_READING) {
        // A bare JSON number with one decimal: tenths of -5 gives -0.5, and 250 gives 25.0.
        j.key("temperature");
        putTenths(out, r->reading.tenths);
    }
    j.string("text", text.data(), text.size());
    j.end(e->timeMs, true);
}

// gbkText is converted here and then escaped, so line breaks in it cannot split the one-line
// object.
void cliAppendLogJson(std::string* out, int64_t timeMs, const char* gbkText) {
    JsonLine j(out);
    j.string("event", "log");
    j.gbkString("text", gbkText);
    j.end(timeMs, true);
}

// Without "time", unlike events and log lines: a status has no clock prefix in its text form
// either. The same holds for the objects below.
void cliAppendStatusJson(std::string* out, int64_t timeMs, bool connected) {
    JsonLine j(out);
    j.literal("connected", connected ? "true" : "false");
    j.string("event", "status");
    j.string("text", connected ? U8_STATUS_CONNECTED : U8_STATUS_DISCONNECTED);
    j.end(timeMs, false);
}

void cliAppendCountJson(std::string* out, int64_t timeMs, int count) {
    JsonLine j(out);
    j.number("count", count);
    j.string("event", "count");
    j.end(timeMs, false);
}

void cliAppendClearJson(std::string* out, int64_t timeMs) {
    JsonLine j(out);
    j.string("event", "clear");
    j.end(timeMs, false);
}

void cliAppendBrokerStatusJson(std::string* out, int64_t timeMs, const char* state, const std::string& device,
                               int transmitters, uint64_t dropped) {
    // This object has no "event" member, unlike the console's own lines.
    JsonLine j(out);
    j.string("device", device.data(), device.size());
    j.number("dropped", (long long)dropped);
    j.string("state", state);
    j.number("transmitters", transmitters);
    j.end(timeMs, false);
}

void cliAppendBrokerSummaryText(std::string* out, uint64_t events, uint64_t dropped, uint64_t unsent) {
    out->append("-- mqtt: ");
    putNumber(out, (long long)events);
    out->append(" events, ");
    putNumber(out, (long long)dropped);
    out->append(" dropped, ");
    putNumber(out, (long long)unsent);
    out->append(" not published");
}

void cliAppendBrokerSummaryJson(std::string* out, int64_t timeMs, uint64_t events, uint64_t dropped,
                                uint64_t unsent) {
    JsonLine j(out);
    j.number("dropped", (long long)dropped);
    j.string("event", "mqtt");
    j.number("events", (long long)events);
    j.number("unpublished", (long long)unsent);
    j.end(timeMs, false);
}

void cliAppendArmedText(std::string* out, uint64_t unit, const std::string& serial) {
    out->append("-- unit ");
    putNumber(out, (long long)unit);
    out->append(" armed: ");
    // An empty serial means none was given; the JSON form says null for it, so that programs need
    // not treat "" as a serial.
    out->append(serial.empty() ? "no serial" : "serial " + serial);
    out->append(", waiting for its gateway");
}

void cliAppendArmedJson(std::string* out, int64_t timeMs, uint64_t unit, const std::string& serial) {
    JsonLine j(out);
    j.string("event", "armed");
    if (serial.empty())
        j.literal("serial", "null");
    else
        j.string("serial", serial.data(), serial.size());
    j.number("unit", (long long)unit);
    j.end(timeMs, false);
}

void cliAppendUnitText(std::string* out, uint64_t unit, const std::string& serial, const char* verdict,
                       const std::vector<std::string>& files, const std::string& fault) {
    out->append("-- unit ");
    putNumber(out, (long long)unit);
    out->append(" ");
    out->append(serial.empty() ? "(no serial)" : serial);
    out->append(": ");
    out->append(verdict);
    for (size_t i = 0; i < files.size(); i++) {
        // The first whole, the others by their extension: they share its name.
        const std::string& f = files[i];
        out->append(i == 0 ? ", records in " : ", ");
        // Without a dot rfind gives npos, which min brings down to the size, so substr returns ""
        // instead of throwing. "DIR/SN-1.xml" after the first file is shown as ".xml".
        out->append(i == 0 ? f : f.substr(std::min(f.size(), f.rfind('.'))));
    }
    if (!fault.empty()) {
        // With some files written the fault follows them as "; not written: ..."; with none it
        // stands in their place as ", records not written: ...".
        out->append(files.empty() ? ", records not written: " : "; not written: ");
        out->append(fault);
    }
}

void cliAppendUnitJson(std::string* out, int64_t timeMs, uint64_t unit, const std::string& serial,
                       const char* verdict, const std::vector<std::string>& files, const std::string& fault) {
    JsonLine j(out);
    // "error" is left out when all files were written, and stands first because it sorts before
    // "event".
    if (!fault.empty()) j.string("error", fault.data(), fault.size());
    j.string("event", "unit");
    std::string list = "[";
    for (const std::string& f : files) {
        // Longer than "[" means a file is already in the list, so a comma is due. No files at all
        // gives [].
        if (list.size() > 1) list += ",";
        list += "\"";
        // Paths are escaped here because literal() below adds the finished array as it is; a
        // backslash or quote in a folder name would otherwise break the object.
        cliAppendJsonText(&list, f.data(), f.size());
        list += "\"";
    }
    list += "]";
    j.literal("files", list.c_str());
    if (serial.empty())
        j.literal("serial", "null");
    else
        j.string("serial", serial.data(), serial.size());
    j.number("unit", (long long)unit);
    j.string("verdict", verdict);
    j.end(timeMs, false);
}
