// vorstal-cli publishing to a real mosquitto broker on loopback (started here with a
// configuration of its own in a temporary folder), read by a real subscriber.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "protocol/frame.h"
#include "tools/gateway/gateway_sim.h"
#include "tools/gateway/gw_client.h"
#include "tools/harness/child_process.h"
#include "tools/harness/free_port.h"
#include "tools/harness/mqtt_fixture.h"

using namespace mqtt_fixture;

namespace {

using nlohmann::json;

const char* kPassword = "531642";  // the value shipped in resources/vorstal.ini

std::vector<std::string> cliArgs(uint16_t port, std::vector<std::string> more) {
    std::vector<std::string> args = {VORSTAL_CLI_PATH, "--port", std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The console's --json lines, and the {"event":"mqtt"} summary it ends with taken apart;
// the verdict object after it is the run's own, not an event.
struct JsonRun {
    std::vector<std::string> lines;  // every object but the summary and the verdict
    json summary;
};

JsonRun splitSummary(const std::vector<std::string>& all) {
    JsonRun r;
    for (const std::string& l : all) {
        if (l.find("\"event\":\"mqtt\"") != std::string::npos)
            r.summary = json::parse(l);
        else if (l.find("\"event\":\"verdict\"") == std::string::npos)
            r.lines.push_back(l);
    }
    return r;
}

// "" when got equals want; else where they part, without printing thousands of lines.
std::string difference(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) i++;
    if (i == want.size() && i == got.size()) return "";
    return "want " + std::to_string(want.size()) + " lines, got " + std::to_string(got.size()) +
           "; first difference at " + std::to_string(i) + ": want " + (i < want.size() ? want[i] : "(end)") +
           ", got " + (i < got.size() ? got[i] : "(end)");
}

// The reports among what sub received on topic; with distinct, those that differ (a restart
// may bring some twice; reports paced apart in time always differ).
size_t reportsReceived(Subscriber& sub, const std::string& topic, bool distinct) {
    std::multiset<std::string> reports;
    for (const std::string& p : sub.payloads(topic))
        if (p.find("\"event\":\"report\"") != std::string::npos && !(distinct && reports.count(p)))
            reports.insert(p);
    return reports.size();
}

}  // namespace

// The events as --json writes them, every one, in order, with nothing lost.
TEST(Mqtt, TwentyThousandReportsArriveInOrderEqualToTheJsonLines) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.port(), {"bench/a/events"});
    ASSERT_TRUE(sub.waitSubscribed());

    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--json", "--mqtt", broker.url(), "--mqtt-topic", "bench/a"}));
    ASSERT_TRUE(cli.started());
    ASSERT_NE("", cli.waitLine("等待网关接入"));
    bool readAll = false;
    std::thread reader([&] { readAll = cli.readToEnd(120000); });
    SimStats stats;
    EXPECT_EQ(SIM_OK, simRun(simFlatOut(port, kPassword, 20000), &stats)) << stats.outcome;
    // The end gives the broker a short while only: the reports are out before it.
    EXPECT_TRUE(pollUntil([&] { return reportsReceived(sub, "bench/a/events", false) >= 20000; }, 60000));
    cli.signal(SIGTERM);
    reader.join();
    ASSERT_TRUE(readAll);
    EXPECT_EQ(0, cli.wait(20000));

    JsonRun out = splitSummary(cli.allLines());
    ASSERT_GT(out.lines.size(), 20000u);
    EXPECT_EQ(out.lines.size(), out.summary["events"]);
    EXPECT_EQ(0, out.summary["dropped"]);
    EXPECT_EQ(0, out.summary["unpublished"]);
    EXPECT_TRUE(
        sub.waitFor([&](const std::vector<Message>& m) { return m.size() >= out.lines.size(); }, 60000));
    EXPECT_EQ("", difference(out.lines, sub.payloads("bench/a/events")));
    EXPECT_EQ("", cli.stderrText());
}

// A dashboard that subscribes after the run reads how it stood and how it ended, and which
// unit it was, where and by whom; the default prefix puts a whole line under one wildcard.
TEST(Mqtt, LateSubscriberReadsTheRetainedStatusAndResult) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    uint16_t port = freePort();
    TempDir dir;
    std::string record = dir.path + "/record.json";
    ChildProcess cli(cliArgs(port, {"--mqtt", broker.url(), "--expect-transmitters", "3", "--timeout", "60",
                                    "--serial", "K70-0042", "--operator", "Li Wei", "--record", record}));
    ASSERT_TRUE(cli.started());
    ASSERT_NE("", cli.waitLine("等待网关接入"));
    SimStats stats;
    EXPECT_EQ(SIM_OK, simRun(simFlatOut(port, kPassword, 3, 3), &stats)) << stats.outcome;
    EXPECT_EQ(0, cli.wait(20000));
    std::string summary = cli.waitLine("-- mqtt: ");
    EXPECT_NE(std::string::npos, summary.find(" 0 dropped, 0 not published")) << summary;

    Subscriber late(broker.port(), {"vorstal/+/+/status", "vorstal/+/+/result"});
    ASSERT_TRUE(late.waitFor([](const std::vector<Message>& m) { return m.size() >= 2; }, 20000));
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    std::string prefix = "vorstal/" + std::string(host) + "/" + std::to_string(port);
    std::map<std::string, Message> got;
    for (const Message& m : late.messages()) got[m.topic] = m;
    ASSERT_EQ(1u, got.count(prefix + "/status"));
    ASSERT_EQ(1u, got.count(prefix + "/result"));
    EXPECT_TRUE(got[prefix + "/status"].retained);
    EXPECT_TRUE(got[prefix + "/result"].retained);
    json status = json::parse(got[prefix + "/status"].payload);
    EXPECT_EQ("stopped", status["state"]);
    EXPECT_EQ("dev001", status["device"]);
    EXPECT_EQ(3, status["transmitters"]);
    EXPECT_EQ(0, status["dropped"]);
    json result = json::parse(got[prefix + "/result"].payload);
    EXPECT_EQ("checks", result["ended_by"]);
    EXPECT_EQ("pass", result["verdict"]);
    EXPECT_EQ(3u, result["transmitters"].size());
    EXPECT_EQ(0, result["mqtt"]["dropped"]);
    EXPECT_NE(std::string::npos,
              summary.find("-- mqtt: " + std::to_string(result["mqtt"]["events"].get<int>()) + " events"))
        << summary;
    EXPECT_LE(result["started"].get<std::string>(), result["ended"].get<std::string>());
    EXPECT_EQ("K70-0042", result["serial"]);
    EXPECT_EQ(std::string(host), result["station"]);
    EXPECT_EQ("Li Wei", result["operator"]);
    EXPECT_EQ("127.0.0.1", result["gateway_address"]);
    EXPECT_TRUE(result["plan"].is_null());
    // The broker's result stays small: the record without the readings over time, on one
    // line, as a subscriber reading messages line by line takes it.
    EXPECT_FALSE(result["link"].contains("series"));
    for (const json& t : result["transmitters"]) EXPECT_FALSE(t.contains("series")) << t.dump();
    const std::string& payload = got[prefix + "/result"].payload;
    EXPECT_EQ(std::string::npos, payload.find('\n')) << payload;
    json written = json::parse(readFile(record), nullptr, false);
    ASSERT_FALSE(written.is_discarded()) << readFile(record);
    ASSERT_TRUE(written["link"].contains("series"));
    written["link"].erase("series");
    for (json& t : written["transmitters"]) t.erase("series");
    EXPECT_EQ(written, result);
}

// A console that dies without a goodbye leaves "gone" as its status.
TEST(Mqtt, LastWillSaysGoneWhenTheConsoleIsKilled) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.port(), {"bench/w/status"});
    ASSERT_TRUE(sub.waitSubscribed());
    ChildProcess cli(cliArgs(freePort(), {"--mqtt", broker.url(), "--mqtt-topic", "bench/w"}));
    ASSERT_TRUE(cli.started());
    auto hasState = [](const std::string& state) {
        return [state](const std::vector<Message>& m) {
            return !m.empty() && json::parse(m.back().payload)["state"] == state;
        };
    };
    ASSERT_TRUE(sub.waitFor(hasState("listening"), 20000));
    cli.signal(SIGKILL);
    ASSERT_TRUE(sub.waitFor(hasState("gone"), 20000));
    EXPECT_EQ("dev001", json::parse(sub.messages().back().payload)["device"]);
}

// The bench does not wait for a broker that is not there: it serves the gateway, keeps the
// newest events up to the bound (the oldest beyond it dropped and counted in the status,
// the summary and the result) and publishes them once the broker comes, with the events
// that follow. A subscriber's session kept by the broker sees everything published.
TEST(Mqtt, BrokerAwayAtStartGetsTheNewestEventsWithinTheBoundAndTheCount) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    auto watcher =
        std::make_unique<Subscriber>(broker.port(), std::vector<std::string>{"bench/d/#"}, "watcher-d");
    ASSERT_TRUE(watcher->waitSubscribed());
    watcher.reset();
    broker.stop();

    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--json", "--mqtt", broker.url(), "--mqtt-topic", "bench/d"}));
    ASSERT_TRUE(cli.started());
    ASSERT_NE("", cli.waitLine("等待网关接入"));
    SimStats stats;
    const uint64_t reports = 100500;  // beyond the queue's 100,000 events
    std::thread gateway(
        [&] { EXPECT_EQ(SIM_OK, simRun(simFlatOut(port, kPassword, reports), &stats)) << stats.outcome; });
    // The console has handled the whole flood once it shows the link's end.
    EXPECT_NE("", cli.waitLine("\"event\":\"offline\"", 240000));
    gateway.join();

    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.port(), {"bench/d/#"}, "watcher-d");
    auto droppedInStatus = [](const std::vector<Message>& m) {
        for (const Message& x : m)
            if (x.topic == "bench/d/status" && json::parse(x.payload)["dropped"] > 0) return true;
        return false;
    };
    EXPECT_TRUE(sub.waitFor(droppedInStatus, 60000));
    // The queue's whole bound goes out before the end, which gives the broker a short while only.
    auto events = [&] { return sub.payloads("bench/d/events"); };
    EXPECT_TRUE(pollUntil([&] { return events().size() >= 100000; }, 120000));
    // Events after the broker came: a second session of the gateway.
    std::thread again([&] { EXPECT_EQ(SIM_OK, simRun(simFlatOut(port, kPassword, 5, 5), &stats)); });
    EXPECT_NE("", cli.waitLine("\"event\":\"offline\"", 60000));
    again.join();
    cli.signal(SIGTERM);
    EXPECT_EQ(0, cli.wait(20000));

    JsonRun out = splitSummary(cli.allLines());
    uint64_t dropped = out.summary["dropped"];
    EXPECT_EQ(out.lines.size(), out.summary["events"]);
    EXPECT_EQ(0, out.summary["unpublished"]);
    ASSERT_GT(dropped, 0u);
    std::vector<std::string> kept(out.lines.begin() + (long)dropped, out.lines.end());
    EXPECT_GE(kept.size(), 100000u);
    EXPECT_TRUE(pollUntil([&] { return events().size() >= kept.size(); }, 60000));
    EXPECT_EQ("", difference(kept, events()));
    auto results = sub.payloads("bench/d/result");
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(dropped, json::parse(results[0])["mqtt"]["dropped"]);
    EXPECT_EQ("signal", json::parse(results[0])["ended_by"]);
    // One warning for the broker that was away, however many retries met it.
    std::string err = cli.stderrText();
    EXPECT_EQ(1u, count(err, "warning: MQTT broker")) << err;
    EXPECT_EQ(1u, count(err, ": connected")) << err;
}

// A broker restarted mid-run: the events it had not acknowledged go again, and those made
// while it was away wait in the queue; none is lost.
TEST(Mqtt, BrokerRestartedMidRunLosesNoEvent) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.port(), {"bench/r/events"}, "watcher-r");
    ASSERT_TRUE(sub.waitSubscribed());
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--json", "--mqtt", broker.url(), "--mqtt-topic", "bench/r"}));
    ASSERT_TRUE(cli.started());
    ASSERT_NE("", cli.waitLine("等待网关接入"));
    bool readAll = false;
    std::thread reader([&] { readAll = cli.readToEnd(120000); });
    SimOptions o = simFlatOut(port, kPassword, 6000, 500, 1);
    o.rate = 2000;  // three seconds of reports, the restart in the middle
    SimStats stats;
    std::thread gateway([&] { EXPECT_EQ(SIM_OK, simRun(o, &stats)) << stats.outcome; });
    EXPECT_TRUE(sub.waitFor([](const std::vector<Message>& m) { return m.size() >= 1000; }, 30000));
    broker.stop();
    ASSERT_TRUE(broker.start());
    gateway.join();
    EXPECT_TRUE(pollUntil([&] { return reportsReceived(sub, "bench/r/events", true) >= 6000; }, 60000));
    cli.signal(SIGTERM);
    reader.join();
    ASSERT_TRUE(readAll);
    EXPECT_EQ(0, cli.wait(20000));

    JsonRun out = splitSummary(cli.allLines());
    EXPECT_EQ(0, out.summary["dropped"]);
    EXPECT_EQ(0, out.summary["unpublished"]);
    // At least once: an event may come twice after the restart, none may be missing.
    std::map<std::string, int> missing;
    for (const std::string& l : out.lines) missing[l]++;
    auto allThere = [&](const std::vector<Message>& got) {
        std::map<std::string, int> left = missing;
        for (const Message& m : got)
            if (left.count(m.payload) && --left[m.payload] == 0) left.erase(m.payload);
        return left.empty();
    };
    EXPECT_TRUE(sub.waitFor(allThere, 60000));
}

// TLS with a certificate made here, and a broker that wants a password: the right one gets
// every event through; a wrong password, or a certificate not trusted, gets one warning
// however many retries, and the bench goes on.
TEST(Mqtt, TlsAndPasswordRefusalsWarnOnceAndTheBenchGoesOn) {
    TempDir folder;
    const std::string& certs = folder.path;
    ASSERT_EQ(0, run(std::string(VORSTAL_OPENSSL) +
                     " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                     "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                     certs + "/key.pem -out " + certs + "/cert.pem"));
    ASSERT_EQ(0, run(std::string(VORSTAL_OPENSSL) +
                     " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                     "-subj /CN=stranger -keyout " +
                     certs + "/other-key.pem -out " + certs + "/other.pem"));
    ASSERT_EQ(0, run(std::string(VORSTAL_MOSQUITTO_PASSWD) + " -b -c " + certs + "/passwords bench s3cret"));
    writeFile(certs + "/right", "s3cret\n");
    writeFile(certs + "/wrong", "guess\n");
    chmod((certs + "/right").c_str(), 0600);
    chmod((certs + "/wrong").c_str(), 0600);
    Broker broker("allow_anonymous false\npassword_file " + certs + "/passwords\ncertfile " + certs +
                  "/cert.pem\nkeyfile " + certs + "/key.pem\n");
    ASSERT_TRUE(broker.start());

    // The broker password stored in a settings file beside the device password.
    std::string config = certs + "/vorstal.ini";
    writeFile(config, "[device]\npassword=531642\n");
    ChildProcess store({VORSTAL_CLI_PATH, "--store-mqtt-password", "--password-stdin", "--config", config});
    store.writeStdin("s3cret\n");
    store.closeStdin();
    EXPECT_EQ(0, store.wait());
    struct stat st = {};
    EXPECT_EQ(0, stat(config.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    struct Case {
        const char* name;
        const char* ca;
        const char* passwordFile;  // nullptr: the settings file's
        const char* warning;       // nullptr: everything published
        const char* brokerSays;
    } cases[] = {
        {"right password", "/cert.pem", "/right", nullptr, nullptr},
        {"stored password", "/cert.pem", nullptr, nullptr, nullptr},
        {"wrong password", "/cert.pem", "/wrong", "refused the login", "not authorised"},
        // The broker's certificate is not signed by the one given.
        {"untrusted certificate", "/other.pem", "/right", "TLS failed", "OpenSSL Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t brokerSaidBefore = c.brokerSays ? count(broker.log(), c.brokerSays) : 0;
        uint16_t port = freePort();
        std::vector<std::string> args = {"--mqtt",
                                         "mqtts://127.0.0.1:" + std::to_string(broker.port()),
                                         "--mqtt-ca",
                                         certs + c.ca,
                                         "--mqtt-user",
                                         "bench",
                                         "--config",
                                         config,
                                         "--exit-on-online",
                                         "--timeout",
                                         "60"};
        if (c.passwordFile) args.insert(args.end(), {"--mqtt-password-file", certs + c.passwordFile});
        ChildProcess cli(cliArgs(port, args));
        ASSERT_TRUE(cli.started());
        ASSERT_NE("", cli.waitLine("等待网关接入"));
        // Retries meet the refusal several times before the gateway comes.
        if (c.brokerSays) {
            EXPECT_TRUE(
                pollUntil([&] { return count(broker.log(), c.brokerSays) >= brokerSaidBefore + 3; }, 30000));
        }
        SimStats stats;
        EXPECT_EQ(SIM_OK, simRun(simFlatOut(port, kPassword, 1, 1), &stats)) << stats.outcome;
        EXPECT_EQ(0, cli.wait(20000));
        std::string summary = cli.waitLine("-- mqtt: ");
        std::string err = cli.stderrText();
        if (!c.warning) {
            EXPECT_NE(std::string::npos, summary.find(" 0 not published")) << summary;
            EXPECT_EQ("", err);
            continue;
        }
        EXPECT_EQ(std::string::npos, summary.find(" 0 not published")) << summary;
        EXPECT_EQ(1u, count(err, c.warning)) << err;
        EXPECT_EQ(1u, count(err, "retries in the background")) << err;
        const auto& lines = cli.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("网关dev001连接成功") != std::string::npos;
        }));
    }
}

// Command lines refused before the port opens, each with its reason.
TEST(Mqtt, BadOptionsExitTwoBeforeThePortOpens) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"no scheme", {"--mqtt", "127.0.0.1:1883"}, "must start with mqtt:// or mqtts://"},
        {"other scheme", {"--mqtt", "http://127.0.0.1"}, "must start with mqtt:// or mqtts://"},
        {"no host", {"--mqtt", "mqtt://:1883"}, "has no host"},
        {"port zero", {"--mqtt", "mqtt://127.0.0.1:0"}, "port must be a number from 1 to 65535"},
        {"port too large", {"--mqtt", "mqtt://127.0.0.1:65536"}, "port must be a number from 1 to 65535"},
        {"port not a number", {"--mqtt", "mqtt://127.0.0.1:mqtt"}, "port must be a number from 1 to 65535"},
        {"empty port", {"--mqtt", "mqtt://127.0.0.1:"}, "port must be a number from 1 to 65535"},
        {"IPv6 unclosed", {"--mqtt", "mqtt://[::1:1883"}, "lacks its closing ]"},
        // A password on the command line is what the options exist to avoid.
        {"login in the URL", {"--mqtt", "mqtt://bench:s3cret@127.0.0.1"}, "holds a login"},
        {"path", {"--mqtt", "mqtt://127.0.0.1/bench"}, "without a path"},
        {"wildcard +", {"--mqtt", "mqtt://127.0.0.1", "--mqtt-topic", "line/+/a"}, "wildcard"},
        {"wildcard #", {"--mqtt", "mqtt://127.0.0.1", "--mqtt-topic", "line/#"}, "wildcard"},
        {"empty prefix", {"--mqtt", "mqtt://127.0.0.1", "--mqtt-topic", ""}, "prefix is empty"},
        {"CA without TLS", {"--mqtt", "mqtt://127.0.0.1", "--mqtt-ca", "/etc/hostname"}, "for an mqtts://"},
        {"password file alone",
         {"--mqtt", "mqtt://127.0.0.1", "--mqtt-password-file", "/etc/hostname"},
         "needs --mqtt-user"},
        {"password file missing",
         {"--mqtt", "mqtt://127.0.0.1", "--mqtt-user", "u", "--mqtt-password-file", "/nonexistent/pw"},
         "cannot read /nonexistent/pw"},
        {"topic without --mqtt", {"--mqtt-topic", "line"}, "--mqtt-topic needs --mqtt"},
        {"user without --mqtt", {"--mqtt-user", "u"}, "--mqtt-user needs --mqtt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess cli(cliArgs(freePort(), c.args));
        ASSERT_TRUE(cli.started());
        EXPECT_EQ(2, cli.wait());
        EXPECT_NE(std::string::npos, cli.stderrText().find(c.says)) << cli.stderrText();
        EXPECT_TRUE(cli.allLines().empty());  // the port was never opened
    }
}

namespace {

// The console with the broker at a name whose lookup never answers (tests/stalled_lookup.c,
// preloaded), which marks the file mark once the lookup holds the publisher's thread.
std::vector<std::string> stalledLookupArgs(const std::string& mark, std::vector<std::string> more) {
    std::vector<std::string> args = {"/usr/bin/env", std::string("LD_PRELOAD=") + VORSTAL_STALLED_LOOKUP,
                                     "VORSTAL_STALLED_LOOKUP_MARK=" + mark};
    more.insert(more.begin(), {"--mqtt", "mqtt://stalled-lookup.invalid"});
    for (const std::string& a : cliArgs(freePort(), more)) args.push_back(a);
    return args;
}

}  // namespace

// A broker whose name lookup never answers: the end still comes within its 3 s, and a second
// stop signal ends the console at once; the events and the result it could not publish are
// counted. (The lookup is stalled on this machine: nothing leaves it.)
TEST(Mqtt, ABrokerLookupThatNeverAnswersHoldsUpNeitherTheEndNorASecondSignal) {
    // Without the stall in place the lookup would go to the network.
    ASSERT_EQ(0, access(VORSTAL_STALLED_LOOKUP, R_OK)) << VORSTAL_STALLED_LOOKUP;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int sigterms;
        double endsWithin;  // seconds from the (last) signal, or from the start for the time-out
    } cases[] = {
        {"time-out", {"--timeout", "1"}, 0, 1 + 3 + 1.5},
        {"SIGTERM", {}, 1, 3 + 1.5},
        {"SIGTERM twice", {}, 2, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string mark = dir.path + "/lookup-began";
        auto t0 = Clock::now();
        ChildProcess cli(stalledLookupArgs(mark, c.args));
        ASSERT_TRUE(cli.started());
        ASSERT_TRUE(pollUntil([&] { return access(mark.c_str(), F_OK) == 0; }, 20000)) << "no lookup";
        if (c.sigterms > 0) {
            ASSERT_NE("", cli.waitLine("等待网关接入"));
            t0 = Clock::now();
            cli.signal(SIGTERM);
        }
        if (c.sigterms > 1) {
            ASSERT_TRUE(cli.signalTaken(SIGTERM));
            t0 = Clock::now();
            cli.signal(SIGTERM);
        }
        int status = cli.wait(60000);
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_EQ(0, status);
        EXPECT_LT(seconds, c.endsWithin) << "the end waited for the lookup";
        if (c.sigterms == 0) {
            EXPECT_GE(seconds, 1.0) << "the time-out came early";
        }
        if (c.sigterms < 2) {
            const auto& lines = cli.allLines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.rfind("-- mqtt: ", 0) == 0 && l.find(" 0 not published") == std::string::npos;
            }));
            std::string err = cli.stderrText();
            EXPECT_NE(std::string::npos, err.find("and the result did not reach it before the end")) << err;
        }
    }
}

// The retained status goes "offline" only when the gateway that was online goes: a
// connection that never logged in (a port scan, a gateway with the wrong password) ends
// without a word to the broker. The statuses keep their order, so one that went out for it
// would stand between "listening" and "online".
TEST(Mqtt, OnlyTheOnlineGatewaysEndMakesTheStatusOffline) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.port(), {"bench/s/status"});
    ASSERT_TRUE(sub.waitSubscribed());
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--json", "--mqtt", broker.url(), "--mqtt-topic", "bench/s"}));
    ASSERT_TRUE(cli.started());
    ASSERT_NE("", cli.waitLine("等待网关接入")) << cli.stderrText();
    // Each status as state/transmitters, a repeat (after a reconnect) once.
    auto states = [&] {
        std::vector<std::string> out;
        for (const std::string& p : sub.payloads("bench/s/status")) {
            json j = json::parse(p);
            std::string s =
                j["state"].get<std::string>() + "/" + std::to_string(j["transmitters"].get<int>());
            if (out.empty() || out.back() != s) out.push_back(s);
        }
        return out;
    };
    auto waitState = [&](const std::string& s) {
        return pollUntil(
            [&] {
                auto got = states();
                return !got.empty() && got.back() == s;
            },
            20000);
    };
    ASSERT_TRUE(waitState("listening/0"));

    // Before the gateway: one that comes and goes, and one whose login is refused.
    for (const char* password : {"", "not-the-password"}) {
        GwClient stranger;
        ASSERT_EQ(0, gwConnect(&stranger, "127.0.0.1", port, "127.0.0.2"));
        uint32_t serial;
        if (*password) {
            EXPECT_EQ(GW_AUTH_REFUSED, gwLogin(&stranger, "dev001", password, &serial));
        }
        gwClose(&stranger);
        ASSERT_NE("", cli.waitLine("\"event\":\"offline\""));
    }
    GwClient gw;
    ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
    uint32_t serial;
    ASSERT_EQ(GW_OK, gwLogin(&gw, "dev001", kPassword, &serial));
    ASSERT_NE("", cli.waitLine("\"event\":\"online\""));
    // A report's count goes out with the state as it stands.
    auto report = gwReportPayload(1, 0x95, 0xC4, {0x00, 0xFA, 0x37});
    ASSERT_EQ(0, gwSendFrame(&gw, NET_CMD_DATA_REPORT, report.data(), report.size()));
    ASSERT_NE("", cli.waitLine("\"event\":\"report\""));
    EXPECT_TRUE(pollUntil([&] { return states().back().find("/1") != std::string::npos; }, 20000));
    gwClose(&gw);
    ASSERT_NE("", cli.waitLine("\"event\":\"offline\""));
    EXPECT_TRUE(waitState("offline/1"));
    cli.signal(SIGTERM);
    EXPECT_EQ(0, cli.wait(20000));
    EXPECT_TRUE(waitState("stopped/1"));
    EXPECT_EQ((std::vector<std::string>{"listening/0", "online/0", "online/1", "offline/1", "stopped/1"}),
              states());
}

// Unit after unit, each unit's result goes to the broker as the unit ends, in order; those
// that ended while the broker was away all go once it comes, none in place of another.
TEST(Mqtt, UnitAfterUnitEachResultIsPublished) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    // The broker keeps this subscriber's session while it is away and down.
    auto watcher =
        std::make_unique<Subscriber>(broker.port(), std::vector<std::string>{"bench/l/result"}, "watcher-l");
    ASSERT_TRUE(watcher->waitSubscribed());
    watcher.reset();
    broker.stop();

    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--json", "--loop", "--expect-transmitters", "2", "--mqtt", broker.url(),
                                    "--mqtt-topic", "bench/l"}));
    ASSERT_TRUE(cli.started());
    ASSERT_NE("", cli.waitLine("等待网关接入"));
    for (const char* serial : {"U-1", "U-2"}) {
        SCOPED_TRACE(serial);
        cli.writeStdin(std::string(serial) + "\n");
        ASSERT_NE("", cli.waitLine("\"event\":\"armed\""));
        SimStats stats;
        EXPECT_EQ(SIM_OK, simRun(simFlatOut(port, kPassword, 4, 2), &stats)) << stats.outcome;
        ASSERT_NE("", cli.waitLine("\"event\":\"unit\""));
    }
    ASSERT_TRUE(broker.start());
    Subscriber sub(broker.port(), {"bench/l/result"}, "watcher-l");
    EXPECT_TRUE(pollUntil([&] { return sub.payloads("bench/l/result").size() >= 2; }, 60000));
    cli.closeStdin();
    EXPECT_EQ(0, cli.wait(20000));
    auto results = sub.payloads("bench/l/result");
    ASSERT_EQ(2u, results.size());
    for (size_t i = 0; i < results.size(); i++) {
        json r = json::parse(results[i]);
        EXPECT_EQ(i == 0 ? "U-1" : "U-2", r["serial"]);
        EXPECT_EQ("pass", r["verdict"]);
    }
}
