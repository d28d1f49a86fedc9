// The real vorstal-cli binary as a process, with the real gateway client on loopback.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "display/display_model.h"
#include "protocol/frame.h"
#include "protocol/report.h"
#include "server/net_socket.h"
#include "settings/text_convert.h"
#include "tools/gateway/gateway_sim.h"
#include "tools/gateway/gw_client.h"
#include "tools/harness/child_process.h"
#include "tools/harness/free_port.h"

namespace {

const char* kDefaultPassword = "531642";  // the value shipped in resources/vorstal.ini

// The console's command line; --port is added unless more sets it.
std::vector<std::string> cliArgs(uint16_t port, std::vector<std::string> more) {
    std::vector<std::string> args = {VORSTAL_CLI_PATH};
    if (std::find(more.begin(), more.end(), "--port") == more.end()) {
        args.push_back("--port");
        args.push_back(std::to_string(port));
    }
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Text of a log line after its "[HH:MM:SS] " prefix.
std::string textOf(const std::string& line) {
    static const std::regex prefix(R"(^\[\d\d:\d\d:\d\d\] )");
    return std::regex_search(line, prefix) ? line.substr(11) : "<no time prefix> " + line;
}

}  // namespace

TEST(Cli, ShowsTheWindowsLogLinesForAWholeSession) {
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--expect-transmitters", "2", "--timeout", "20"}));
    ASSERT_TRUE(cli.started());
    EXPECT_EQ("测试软件打开TCP服务端口成功，等待网关接入", textOf(cli.waitLine("测试软件")));
    EXPECT_NE("", cli.waitLine("-- status: 未连接"));

    SimOptions o = simFlatOut(port, kDefaultPassword, 3, 2);
    SimStats stats;
    ASSERT_EQ(SIM_OK, simRun(o, &stats)) << stats.outcome;
    EXPECT_EQ("网关dev001连接成功", textOf(cli.waitLine("连接成功")));
    EXPECT_NE("", cli.waitLine("-- status: 已连接"));
    EXPECT_EQ(0, textOf(cli.waitLine("变送器1：")).find("变送器1：电量90%, rssi -60, 温度"));
    EXPECT_NE("", cli.waitLine("-- transmitters: 2"));
    EXPECT_EQ(0, cli.wait());
}

TEST(Cli, LostConnectionAndJsonFields) {
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--json", "--timeout", "20"}));
    ASSERT_TRUE(cli.started());
    ASSERT_NE("", cli.waitLine("等待网关接入"));
    {
        GwClient gw;
        ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
        uint32_t serial;
        ASSERT_EQ(GW_OK, gwLogin(&gw, "dev001", kDefaultPassword, &serial));
        auto reading = gwReportPayload(4294967295u, 0x95, 0xC4, {0x00, 0xFA, 0x37});
        auto status = gwReportPayload(8, 0xF0, 0x10, {0x00, 0x00, 0x81});
        // Below zero: -0.5 and the coldest the wire can say, and a humidity below zero.
        auto frost = gwReportPayload(9, 0x95, 0xC4, {0xFF, 0xFB, 0x82});
        auto coldest = gwReportPayload(10, 0x95, 0xC4, {0x80, 0x00, 0x00});
        for (auto* p : {&reading, &status, &frost, &coldest})
            gwSendFrame(&gw, NET_CMD_DATA_REPORT, p->data(), p->size());
        ASSERT_NE("", cli.waitLine("\"id\":10"));
    }  // the gateway closes its side
    auto offline = nlohmann::json::parse(cli.waitLine("\"offline\""));
    EXPECT_EQ("网关dev001丢失连接", offline["text"]);
    cli.signal(SIGTERM);
    EXPECT_EQ(0, cli.wait());

    std::vector<nlohmann::json> reports;
    std::vector<std::string> reportLines;
    for (const std::string& l : cli.allLines()) {
        auto j = nlohmann::json::parse(l);
        if (j["event"] != "report") continue;
        reports.push_back(j);
        reportLines.push_back(l);
    }
    ASSERT_EQ(4u, reports.size());
    // Numbers exactly as the shown text has them.
    EXPECT_NE(std::string::npos, reportLines[2].find("\"humidity\":-126,")) << reportLines[2];
    EXPECT_NE(std::string::npos, reportLines[2].find("\"temperature\":-0.5,")) << reportLines[2];
    EXPECT_EQ("变送器9：电量90%, rssi -60, 温度-0.5℃, 湿度-126%", reports[2]["text"]);
    EXPECT_NE(std::string::npos, reportLines[3].find("\"temperature\":-3276.8,")) << reportLines[3];
    EXPECT_NE(std::string::npos, reportLines[0].find("\"temperature\":25.0,")) << reportLines[0];
    EXPECT_EQ(4294967295u, reports[0]["id"].get<uint32_t>());
    EXPECT_EQ(90, reports[0]["battery"]);
    EXPECT_EQ(-60, reports[0]["rssi"]);
    EXPECT_DOUBLE_EQ(25.0, reports[0]["temperature"].get<double>());
    EXPECT_EQ(55, reports[0]["humidity"]);
    EXPECT_EQ("变送器4294967295：电量90%, rssi -60, 温度25.0℃, 湿度55%", reports[0]["text"]);
    EXPECT_EQ("low-battery", reports[1]["status"]);
    EXPECT_EQ(150, reports[1]["battery"]);
    EXPECT_FALSE(reports[1].contains("temperature"));
    EXPECT_TRUE(std::regex_match(reports[1]["time"].get<std::string>(), std::regex(R"(\d\d:\d\d:\d\d)")));
    // "ts": the same moment as "time", as ISO 8601 with milliseconds and the UTC offset.
    std::string ts = reports[1]["ts"].get<std::string>();
    EXPECT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << ts;
    EXPECT_EQ(reports[1]["time"], ts.substr(11, 8));
}

TEST(Cli, ExitCodesForScripts) {
    // A plan that misspells a check: refused, never silently ignored.
    // Named by the process: another run of this suite (another checkout's) may share the folder.
    std::string unknownPlan =
        ::testing::TempDir() + "vorstal-plan-unknown-" + std::to_string(getpid()) + ".toml";
    std::ofstream(unknownPlan) << "expect-ids = \"1-3\"\nexpect-idz = \"4\"\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool gateway;
        int exitCode;
        const char* stderrText;  // found in standard error; "" for nothing written there at all
    } cases[] = {
        {"online expected and seen", {"--exit-on-online", "--timeout", "20"}, true, 0, ""},
        {"online expected, nobody came", {"--exit-on-online", "--timeout", "1"}, false, 1, ""},
        {"more transmitters expected", {"--expect-transmitters", "5", "--timeout", "2"}, true, 1, ""},
        {"just a time limit", {"--timeout", "1"}, false, 0, ""},
        {"port not a number", {"--port", "abc"}, false, 2, "云端端口格式不对"},
        {"port too large", {"--port", "70000"}, false, 2, "云端端口格式不对"},
        {"port empty", {"--port", ""}, false, 2, "云端端口不能为空"},
        {"name empty", {"--name", ""}, false, 2, "设备名称不能为空"},
        {"unknown option", {"--frobnicate"}, false, 2, "frobnicate"},
        {"timeout zero", {"--timeout", "0"}, false, 2, "--timeout must be"},
        {"timeout negative", {"--timeout", "-5"}, false, 2, "--timeout must be"},
        {"timeout over a year", {"--timeout", "1e10"}, false, 2, "--timeout must be"},
        {"timeout not a number", {"--timeout", "soon"}, false, 2, "soon"},
        {"timeout NaN", {"--timeout", "nan"}, false, 2, "--timeout must be"},
        {"transmitters beyond the table", {"--expect-transmitters", "501"}, false, 2, "501"},
        {"transmitters not a number", {"--expect-transmitters", "3x"}, false, 2, "3x"},
        {"id list malformed",
         {"--expect-ids", "1-3,x"},
         false,
         2,
         "--expect-ids: \"x\" is not a transmitter id"},
        {"id list backwards",
         {"--expect-ids", "5-2"},
         false,
         2,
         "--expect-ids: the range 5-2 runs backwards"},
        {"only expected ids without a list", {"--only-expected-ids"}, false, 2, "needs --expect-ids"},
        {"battery limit beyond the wire's", {"--min-battery", "151"}, false, 2, "151"},
        {"heartbeat gap zero", {"--max-heartbeat-gap", "0"}, false, 2, "--max-heartbeat-gap must be"},
        // A reference means nothing without the tolerance either side of it.
        {"temperature reference without its tolerance",
         {"--temp-ref", "25"},
         false,
         2,
         "--temp-ref needs --temp-tol"},
        {"temperature range backwards",
         {"--temp-range", "35:15"},
         false,
         2,
         "--temp-range: \"35:15\" runs backwards"},
        // A report cannot carry a humidity of 200 %.
        {"humidity range beyond a report's",
         {"--humidity-range", "0:200"},
         false,
         2,
         "--humidity-range: \"200\""},
        {"temperature finer than a report's",
         {"--temp-ref", "25.05", "--temp-tol", "1"},
         false,
         2,
         "--temp-ref must be"},
        {"unchanged stretch of zero", {"--max-flat", "0"}, false, 2, "--max-flat must be"},
        {"plan with an unknown name", {"--plan", unknownPlan}, false, 2, "expect-idz"},
        {"plan missing", {"--plan", unknownPlan + ".missing"}, false, 2, ".missing"},
        // Without a time-out a run that keeps going after a violation would end only by a signal.
        {"keep going without a time-out",
         {"--no-sensor-faults", "--keep-going"},
         false,
         2,
         "--keep-going needs --timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = freePort();
        ChildProcess cli(cliArgs(port, c.args));
        ASSERT_TRUE(cli.started());
        if (c.gateway) {
            ASSERT_NE("", cli.waitLine("等待网关接入")) << cli.stderrText();
            SimOptions o = simFlatOut(port, kDefaultPassword, 2);
            o.holdSeconds = 0.5;
            SimStats stats;
            simRun(o, &stats);
        }
        EXPECT_EQ(c.exitCode, cli.wait(20000));
        std::string err = cli.stderrText();
        if (*c.stderrText)
            EXPECT_NE(std::string::npos, err.find(c.stderrText)) << err;
        else
            EXPECT_EQ("", err);
    }
    remove(unknownPlan.c_str());
}

TEST(Cli, PortInUseIsReportedWithThePanelsLine) {
    NetSock other;
    int err;
    const char* step;
    ASSERT_EQ(0, netSockListen(0, 1, &other, &err, &step));
    ChildProcess cli(cliArgs(netSockLocalPort(other), {}));
    EXPECT_EQ(2, cli.wait());
    auto lines = cli.allLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("端口被占用，无法打开端口", textOf(lines.back()));
    netSockClose(other);
}

// The port is read as atoi reads it: " 9000x" listens on 9000.
TEST(Cli, PortTextIsReadUpToItsFirstNonDigit) {
    uint16_t port = freePort();
    ChildProcess cli(
        cliArgs(port, {"--port", " " + std::to_string(port) + "x", "--exit-on-online", "--timeout", "20"}));
    ASSERT_NE("", cli.waitLine("等待网关接入")) << cli.stderrText();
    GwClient gw;
    ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
    uint32_t serial;
    ASSERT_EQ(GW_OK, gwLogin(&gw, "dev001", kDefaultPassword, &serial));
    EXPECT_EQ(0, cli.wait(20000));
}

TEST(Cli, SigtermWhileAGatewayIsConnectedClosesCleanly) {
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {}));
    ASSERT_NE("", cli.waitLine("等待网关接入"));
    GwClient gw;
    ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
    uint32_t serial;
    ASSERT_EQ(GW_OK, gwLogin(&gw, "dev001", kDefaultPassword, &serial));
    ASSERT_NE("", cli.waitLine("连接成功"));
    cli.signal(SIGTERM);
    EXPECT_EQ(0, cli.wait());
    EXPECT_EQ(0, gwWaitClosed(&gw, 3000)) << "the gateway connection was not closed";
}

TEST(Cli, PasswordFromStandardInputReplacesTheDefault) {
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--password-stdin", "--exit-on-online", "--timeout", "20"}));
    cli.writeStdin("bench-secret\n");
    cli.closeStdin();
    ASSERT_NE("", cli.waitLine("等待网关接入"));
    GwClient gw;
    ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
    uint32_t serial;
    EXPECT_EQ(GW_AUTH_REFUSED, gwLogin(&gw, "dev001", kDefaultPassword, &serial));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // challenges pause after a refusal
    EXPECT_EQ(GW_OK, gwLogin(&gw, "dev001", "bench-secret", &serial));
    EXPECT_EQ(0, cli.wait());
    for (const std::string& l : cli.allLines()) EXPECT_EQ(std::string::npos, l.find("bench-secret"));
    EXPECT_EQ(std::string::npos, cli.stderrText().find("bench-secret"));
}

TEST(Cli, PasswordsThatWouldChangeSilentlyAreRefused) {
    std::string path = ::testing::TempDir() + "vorstal-refuse-test.ini";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        const char* message;
    } cases[] = {
        {"stored with a blank at the end", {"--config", path, "--store-password"}, "secret \n", "blank"},
        {"stored, 32 bytes", {"--config", path, "--store-password"}, std::string(32, 'x') + "\n", "31 bytes"},
        {"from standard input, 32 bytes", {"--password-stdin"}, std::string(32, 'x') + "\n", "31 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {VORSTAL_CLI_PATH, "--port", std::to_string(freePort())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess cli(args);
        cli.writeStdin(c.input);
        cli.closeStdin();
        EXPECT_EQ(2, cli.wait());
        EXPECT_NE(std::string::npos, cli.stderrText().find(c.message)) << cli.stderrText();
    }
    remove(path.c_str());
}

// Settings files and input that are no settings or no password: each is refused with a
// message that names what is wrong, at once, never by hanging or filling the memory.
TEST(Cli, HostileSettingsAndInputAreRefusedAtOnce) {
    std::string dir = ::testing::TempDir() + "vorstal-hostile-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    auto file = [&](const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    std::string fifo = dir + "/fifo.ini", folder = dir + "/folder.ini";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    std::string huge = file("huge.ini", "[device]\npassword=531642\n" + std::string(10 * 1024 * 1024, '\n'));
    std::string locked = file("locked.ini", "[device]\npassword=531642\n");
    ASSERT_EQ(0, chmod(locked.c_str(), 0));
    // Root reads any file; without its capabilities it reads a mode-000 file no more than
    // anyone else (setpriv drops them for the console alone).
    std::vector<std::string> asUser;
    if (geteuid() == 0) asUser = {"/usr/bin/setpriv", "--bounding-set=-all", "--inh-caps=-all"};
    std::string gbkName = "\xC9\xE8\xB1\xB8";  // "设备" in GBK, which is not UTF-8
    struct Case {
        const char* name;
        std::vector<std::string> prefix;  // a program the console runs under
        std::vector<std::string> args;
        const char* stdinFile;  // null: the input below on a pipe
        std::string input;
        std::string message;  // found in standard error
    } cases[] = {
        // Opening a FIFO for reading would wait for a writer that never comes.
        {"FIFO", {}, {"--config", fifo}, nullptr, "", fifo + " is a pipe"},
        {"folder", {}, {"--config", folder}, nullptr, "", folder + " is a folder"},
        // Endless: read until the memory runs out.
        {"/dev/zero", {}, {"--config", "/dev/zero"}, nullptr, "", "/dev/zero is a device"},
        {"10 MB file", {}, {"--config", huge}, nullptr, "", huge + " is larger than 64 KiB"},
        // Cut to 31 bytes, it would let in any password with the same start.
        {"40-byte password in the file",
         {},
         {"--config", file("long.ini", "[device]\npassword=" + std::string(40, 'p') + "\n")},
         nullptr,
         "",
         "longer than 31 bytes"},
        // GBK bytes where UTF-8 belongs: the file's text would become "??".
        {"not UTF-8 in the file",
         {},
         {"--config", file("gbk.ini", "[device]\npassword=" + gbkName + "\n")},
         nullptr,
         "",
         "is not UTF-8 text"},
        {"unreadable file",
         asUser,
         {"--config", locked},
         nullptr,
         "",
         "cannot read " + locked + ": Permission denied"},
        {"endless standard input", {}, {"--password-stdin"}, "/dev/zero", "", "longer than 31 bytes"},
        {"40-byte password on standard input",
         {},
         {"--password-stdin"},
         nullptr,
         std::string(40, 'p') + "\n",
         "longer than 31 bytes"},
        {"not UTF-8 on standard input",
         {},
         {"--password-stdin"},
         nullptr,
         gbkName + "\n",
         "converts exactly to code page 936"},
        {"not UTF-8, stored",
         {},
         {"--config", file("store.ini", "[device]\npassword=531642\n"), "--store-password"},
         nullptr,
         gbkName + "\n",
         "converts exactly to code page 936"},
        // The gateway's name field holds 31 bytes; a cut name would never match.
        {"name of 32 bytes", {}, {"--name", std::string(32, 'n')}, nullptr, "", "more than the gateway's 31"},
        {"name of 16 Chinese characters",
         {},
         {"--name", "设备设备设备设备设备设备设备设备"},
         nullptr,
         "",
         "is 32 bytes in code page 936"},
        {"name not UTF-8", {}, {"--name", gbkName}, nullptr, "", "device name is not UTF-8 text"},
        {"name outside GBK",
         {},
         {"--name", "dev\xF0\x9F\x98\x80"},
         nullptr,
         "",
         "device name is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.prefix;
        std::vector<std::string> cli = cliArgs(freePort(), c.args);
        args.insert(args.end(), cli.begin(), cli.end());
        ChildProcess child(args, c.stdinFile);
        ASSERT_TRUE(child.started());
        if (!c.stdinFile) {
            child.writeStdin(c.input);
            child.closeStdin();
        }
        EXPECT_EQ(2, child.wait(10000)) << "not refused in time";
        std::string err = child.stderrText();
        EXPECT_NE(std::string::npos, err.find(c.message)) << err;
        EXPECT_EQ(std::string::npos, err.find("设备密码不能为空")) << "reported as an empty password";
    }
    // The refused store left the old password.
    std::ifstream kept(dir + "/store.ini");
    std::string keptText((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, keptText.find("531642"));
    for (const char* name : {"/fifo.ini", "/huge.ini", "/locked.ini", "/long.ini", "/gbk.ini", "/store.ini"})
        remove((dir + name).c_str());
    rmdir(folder.c_str());
    EXPECT_EQ(0, rmdir(dir.c_str())) << "a file was left behind";
}

namespace {

// Each entry of dir (and of the folders in it) as lstat sees it, with a regular file's
// bytes and a link's target: what a refused run must leave exactly as it was.
std::map<std::string, std::string> lookAtFolder(const std::string& dir) {
    std::map<std::string, std::string> seen;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name, path = dir + "/" + name;
        struct stat st;
        if (name == "." || name == ".." || lstat(path.c_str(), &st) != 0) continue;
        std::ostringstream s;
        s << std::oct << st.st_mode << std::dec << " inode " << st.st_ino << " device " << major(st.st_rdev)
          << "," << minor(st.st_rdev) << " links " << st.st_nlink;
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            s << " bytes " << in.rdbuf();
        }
        char target[512];
        ssize_t n = S_ISLNK(st.st_mode) ? readlink(path.c_str(), target, sizeof(target)) : -1;
        if (n >= 0) s << " -> " << std::string(target, (size_t)n);
        seen[path] = s.str();
        if (S_ISDIR(st.st_mode))
            for (const auto& inner : lookAtFolder(path)) seen.insert(inner);
    }
    if (d) closedir(d);
    return seen;
}

}  // namespace

// An output that would replace what is not its own, and a plan that is not exactly a plan,
// are refused with exit status 2 before the port opens, and no file is touched: a device
// is still the device, a FIFO still a FIFO, the plan's bytes and the other outputs as
// they were.
TEST(Cli, OutputsAndPlansThatWouldHarmAreRefusedBeforeTheRun) {
    std::string dir = ::testing::TempDir() + "vorstal-outputs-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    auto file = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    };
    file("old.json", "{\"verdict\":\"old\"}\n");
    file("plan.toml", "exit-on-online = true\n");
    file("vorstal.ini", "[device]\npassword=531642\n");
    ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0600));
    ASSERT_EQ(0, mkdir((dir + "/folder").c_str(), 0700));
    file("folder/inside", "kept\n");
    ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0700));
    ASSERT_EQ(0, symlink((dir + "/sub").c_str(), (dir + "/subLink").c_str()));
    ASSERT_EQ(0, symlink((dir + "/old.json").c_str(), (dir + "/link.json").c_str()));
    ASSERT_EQ(0, link((dir + "/old.json").c_str(), (dir + "/hard.json").c_str()));
    // A device as /dev/null is (1,3): root, as these tests run, makes one of its own here, so
    // that a fault replaces this one and not the system's; anyone else gets the real one.
    std::string device = dir + "/null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
    const std::string at = dir + "/";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* plan;  // a plan's text, given as --plan at bad.toml; or null
        std::string said;  // found in standard error
    } cases[] = {
        // As root, a record renamed over a device replaces the device for the whole system.
        {"the record on a device", {"--record", device}, nullptr, "--record " + device + " is a device"},
        // A FIFO's reader would get nothing and lose its writer.
        {"the JUnit file on a FIFO", {"--junit", at + "fifo", "--exit-on-online"}, nullptr, "is a FIFO"},
        {"the report on a folder",
         {"--report", at + "folder"},
         nullptr,
         "--report " + at + "folder is a folder"},
        // Replacing the link loses it; writing through it replaces a file nobody named.
        {"the record on a link", {"--record", at + "link.json"}, nullptr, "is a symbolic link"},
        // Written one after the other, the last would be all that is left of the run.
        {"all three outputs on one file",
         {"--record", at + "old.json", "--junit", at + "old.json", "--report", at + "old.json",
          "--exit-on-online"},
         nullptr,
         "--record and --junit name the same file"},
        {"the same file spelled with ./ and ..",
         {"--record", at + "old.json", "--junit", at + "./sub/../old.json", "--exit-on-online"},
         nullptr,
         "--record and --junit name the same file"},
        {"the same file by a hard link",
         {"--junit", at + "hard.json", "--report", at + "old.json", "--exit-on-online"},
         nullptr,
         "--junit and --report name the same file"},
        {"a file not there yet, through a linked folder",
         {"--record", at + "subLink/r.json", "--report", at + "sub/r.json"},
         nullptr,
         "--record and --report name the same file"},
        // The record would replace the plan it was judged by.
        {"the record on the plan",
         {"--plan", at + "plan.toml", "--record", at + "sub/../plan.toml"},
         nullptr,
         "--plan and --record name the same file"},
        {"the report on the settings file",
         {"--config", at + "vorstal.ini", "--report", at + "vorstal.ini", "--exit-on-online"},
         nullptr,
         "--config and --report name the same file"},
        // A plan that turns every check off judges nothing, in each spelling.
        {"every check false", {}, "no-sensor-faults = false\n", "turns no check on"},
        {"a check as the string \"false\"",
         {},
         "no-sensor-faults = \"false\"\n",
         "no-sensor-faults: true or false"},
        {"a check as the string \"0\"", {}, "no-sensor-faults = \"0\"\n", "no-sensor-faults: true or false"},
        {"a check as the number 0", {}, "no-sensor-faults = 0\n", "no-sensor-faults: true or false"},
        // Read as far as they go, these would listen on 21302 or 21303.
        {"a port in a string with letters",
         {},
         "exit-on-online = true\nport = \"21302abc\"\n",
         "port: a whole number is needed"},
        {"a port with trailing letters",
         {},
         "exit-on-online = true\nport = 21302abc\n",
         "port: a whole number is needed"},
        {"a fraction for the port",
         {},
         "exit-on-online = true\nport = 21303.9\n",
         "port: a whole number is needed"},
        // Accepted, the rest of the file would be the station's name.
        {"a string left open",
         {},
         "exit-on-online = true\nstation = \"line 3\n",
         "station: the string is not closed"},
        {"a string for the time-out",
         {},
         "exit-on-online = true\ntimeout = \"20\"\n",
         "timeout: a number is needed"},
        {"an unknown key", {}, "exit-on-online = true\nexpect-idz = \"4\"\n", "may not set \"expect-idz\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        if (c.plan) {
            file("bad.toml", c.plan);
            args.insert(args.end(), {"--plan", at + "bad.toml"});
        }
        // A run that wrongly starts ends on its own.
        args.insert(args.end(), {"--timeout", "1"});
        std::map<std::string, std::string> before = lookAtFolder(dir);
        struct stat devBefore, devAfter;
        ASSERT_EQ(0, lstat(device.c_str(), &devBefore));
        ChildProcess cli(cliArgs(freePort(), args));
        ASSERT_TRUE(cli.started());
        EXPECT_EQ(2, cli.wait(20000));
        std::string err = cli.stderrText();
        EXPECT_NE(std::string::npos, err.find(c.said)) << err;
        for (const std::string& line : cli.allLines())
            EXPECT_EQ(std::string::npos, line.find("等待网关接入")) << "the port was opened";
        EXPECT_EQ(before, lookAtFolder(dir));
        ASSERT_EQ(0, lstat(device.c_str(), &devAfter));
        EXPECT_TRUE(S_ISCHR(devAfter.st_mode));
        EXPECT_EQ(devBefore.st_rdev, devAfter.st_rdev);
        EXPECT_EQ(devBefore.st_ino, devAfter.st_ino);
    }
    for (const char* n : {"folder/inside", "old.json", "plan.toml", "vorstal.ini", "fifo", "subLink",
                          "link.json", "hard.json", "bad.toml", "null"})
        remove((at + n).c_str());
    for (const char* n : {"/folder", "/sub"}) rmdir((dir + n).c_str());
    EXPECT_EQ(0, rmdir(dir.c_str())) << "a file was left behind";
}

// "It is now private" only when it is: a refused store leaves the file, and its mode, as
// they were.
TEST(Cli, StoreSaysTheFileIsPrivateOnlyWhenItMadeItSo) {
    std::string path = ::testing::TempDir() + "vorstal-store-refused.ini";
    std::ofstream(path) << "[device]\npassword=531642\n";
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    ChildProcess store({VORSTAL_CLI_PATH, "--config", path, "--store-password"});
    store.writeStdin(std::string(32, 'x') + "\n");
    store.closeStdin();
    EXPECT_EQ(2, store.wait());
    std::string err = store.stderrText();
    EXPECT_NE(std::string::npos, err.find("31 bytes")) << err;
    EXPECT_EQ(std::string::npos, err.find("private")) << err;
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    remove(path.c_str());
}

TEST(Cli, StorePasswordWritesAPrivateSettingsFile) {
    std::string path = ::testing::TempDir() + "vorstal-store-test.ini";
    {
        std::ofstream f(path);
        f << "; kept\n[device]\npassword=531642\n";
    }
    chmod(path.c_str(), 0644);
    ChildProcess store({VORSTAL_CLI_PATH, "--config", path, "--store-password"});
    store.writeStdin("new-secret\n");
    store.closeStdin();
    EXPECT_EQ(0, store.wait());
    EXPECT_NE(std::string::npos, store.stderrText().find("readable by other users")) << "no warning";
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    uint16_t port = freePort();
    ChildProcess cli({VORSTAL_CLI_PATH, "--config", path, "--port", std::to_string(port), "--exit-on-online",
                      "--timeout", "20"});
    ASSERT_NE("", cli.waitLine("等待网关接入"));
    GwClient gw;
    ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
    uint32_t serial;
    EXPECT_EQ(GW_OK, gwLogin(&gw, "dev001", "new-secret", &serial));
    EXPECT_EQ(0, cli.wait());
    EXPECT_EQ("", cli.stderrText()) << "a private file gets no warning";
    std::ifstream f(path);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, all.find("; kept"));
    EXPECT_EQ(std::string::npos, all.find("531642"));
    remove(path.c_str());
}

TEST(Cli, AsksForThePasswordWithoutEchoOnATerminal) {
    std::string config = ::testing::TempDir() + "vorstal-no-password.ini";
    {
        std::ofstream f(config);
        f << "[device]\n";
    }
    int master, slave;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    uint16_t port = freePort();
    std::string portText = std::to_string(port);
    const char* argv[] = {VORSTAL_CLI_PATH,   "--config",  config.c_str(), "--port", portText.c_str(),
                          "--exit-on-online", "--timeout", "20",           nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd < 3; fd++) posix_spawn_file_actions_adddup2(&fa, slave, fd);
    posix_spawn_file_actions_addclose(&fa, master);
    pid_t pid;
    ASSERT_EQ(0, posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ));
    posix_spawn_file_actions_destroy(&fa);
    close(slave);

    // Everything the console writes to its terminal, until needle shows up.
    std::string screen;
    auto readUntil = [&](const std::string& needle) {
        for (int i = 0; i < 200 && screen.find(needle) == std::string::npos; i++) {
            pollfd p = {master, POLLIN, 0};
            char buf[512];
            if (poll(&p, 1, 50) > 0) {
                ssize_t n = read(master, buf, sizeof(buf));
                if (n > 0) screen.append(buf, (size_t)n);
            }
        }
        return screen.find(needle) != std::string::npos;
    };
    ASSERT_TRUE(readUntil("Device password: ")) << screen;
    ASSERT_EQ(11, write(master, "pty-secret\n", 11));
    ASSERT_TRUE(readUntil("等待网关接入")) << screen;
    EXPECT_EQ(std::string::npos, screen.find("pty-secret")) << "the password was echoed";

    GwClient gw;
    ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
    uint32_t serial;
    EXPECT_EQ(GW_OK, gwLogin(&gw, "dev001", "pty-secret", &serial));
    int status = -1;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(master);
    remove(config.c_str());
}

namespace {

// A burst of reports in one write, from transmitters 1 and 2 and, last of all, 3, and the
// lines the console shows for them, made one by one with the model's formatter.
struct Burst {
    std::vector<uint8_t> bytes;
    std::vector<std::string> lines;
};

Burst makeBurst(int count) {
    Burst b;
    uint8_t frame[NET_MAX_FRAME];
    char text[UI_TEXT_SIZE];
    for (int i = 0; i < count; i++) {
        uint32_t id = i == count - 1 ? 3 : 1 + i % 2;
        std::vector<uint8_t> data = {(uint8_t)(i >> 8), (uint8_t)i, (uint8_t)(i % 100)};
        auto p = gwReportPayload(id, 0x95, 0xC4, data, (uint32_t)i);
        size_t len = netBuildFrame(NET_CMD_DATA_REPORT, p.data(), p.size(), frame);
        b.bytes.insert(b.bytes.end(), frame, frame + len);
        NetEvent e = {};
        e.kind = NET_EVENT_REPORT;
        EXPECT_EQ(0, netDecodeReport(p.data(), p.size(), &e.report));
        uiFormatEventText(&e, text);
        b.lines.push_back(gbkToUtf8(text));
    }
    return b;
}

// Waits until every byte written on sock has reached the peer's side of the connection.
bool waitDelivered(NetSock sock) {
    for (int i = 0; i < 2000; i++) {
        int unsent = 0;
        if (ioctl(sock, TIOCOUTQ, &unsent) != 0) return false;
        if (unsent == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

// Ending the run right after a burst loses nothing that had reached the console: every
// report line is written, in order, exactly as the one-line-at-a-time console wrote it.
TEST(Cli, EveryLineOfABurstIsWrittenWhenTheRunEnds) {
    // More than the console shows in the 20 ms its main loop sleeps between checks.
    const int kReports = 100000;
    Burst burst = makeBurst(kReports);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool sigterm;
    } cases[] = {
        {"SIGTERM at once", {"--timeout", "30"}, true},
        {"three transmitters expected", {"--expect-transmitters", "3", "--timeout", "30"}, false},
        {"JSON, SIGTERM at once", {"--json", "--timeout", "30"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = freePort();
        ChildProcess cli(cliArgs(port, c.args));
        ASSERT_NE("", cli.waitLine("等待网关接入"));
        GwClient gw;
        ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
        uint32_t serial;
        ASSERT_EQ(GW_OK, gwLogin(&gw, "dev001", kDefaultPassword, &serial));
        // Read as it comes, like a log file, so the console is never held up by its output.
        bool readAll = false;
        std::thread reader([&] { readAll = cli.readToEnd(60000); });
        bool sent = gwWrite(&gw, burst.bytes.data(), burst.bytes.size()) == 0;
        // The end comes as soon as the whole burst has reached the console's machine.
        bool delivered = sent && (!c.sigterm || waitDelivered(gw.sock));
        if (c.sigterm || !delivered) cli.signal(SIGTERM);
        reader.join();
        ASSERT_TRUE(sent);
        ASSERT_TRUE(delivered);
        ASSERT_TRUE(readAll);
        EXPECT_EQ(0, cli.wait());

        std::vector<std::string> shown;
        for (const std::string& l : cli.allLines()) {
            if (l.find("变送器") == std::string::npos) continue;
            bool json = l[0] == '{';
            shown.push_back(json ? nlohmann::json::parse(l)["text"].get<std::string>() : textOf(l));
        }
        ASSERT_EQ(burst.lines.size(), shown.size());
        for (size_t i = 0; i < shown.size(); i++) ASSERT_EQ(burst.lines[i], shown[i]) << "report " << i;
    }
}

// A reader that never reads: the run still ends on time, and on SIGTERM, with the status
// it would have had.
TEST(Cli, AStalledStandardOutputDoesNotHoldUpTheEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool sigterm;
        int status;
    } cases[] = {
        {"time-out with an unmet expectation", {"--expect-transmitters", "500", "--timeout", "2"}, false, 1},
        {"SIGTERM", {}, true, 0},
        {"SIGTERM with the trace on and standard error not read either", {"--trace"}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = freePort();
        ChildProcess cli(cliArgs(port, c.args));
        ASSERT_NE("", cli.waitLine("等待网关接入"));  // from here on nothing is read
        std::atomic<bool> stop{false};
        std::thread gateway([&] {
            SimOptions o = simFlatOut(port, kDefaultPassword, 2000000, 10);  // far more than a pipe holds
            o.stop = &stop;
            SimStats stats;
            simRun(o, &stats);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(c.sigterm ? 1500 : 0));
        auto t0 = std::chrono::steady_clock::now();
        if (c.sigterm) cli.signal(SIGTERM);
        int status = cli.wait(10000);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stop = true;
        gateway.join();
        EXPECT_EQ(c.status, status);
        EXPECT_LT(seconds, c.sigterm ? 2.5 : 3.5) << "the console was held up by its output";
    }
}

// A reader that takes 160 KiB/s and a gateway that floods: the end, whatever asks for it,
// writes out for 3 s at most, a second SIGTERM ends it at once, and standard error counts
// the lines the reader did not get; it gets only whole lines.
TEST(Cli, ASlowReaderHoldsUpTheEndForThreeSecondsAtMost) {
    const size_t kReaderPace = 160 * 1024;
    Burst burst = makeBurst(10000);  // transmitters 1 to 3 only
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int sigterms;
        int status;
        double endsWithin;  // seconds from the (last) signal, or from the start for the time-out
    } cases[] = {
        {"SIGTERM", {"--timeout", "60"}, 1, 0, 3 + 2.0},
        {"SIGTERM twice", {"--timeout", "60"}, 2, 0, 1.0},
        {"time-out, expectation unmet",
         {"--expect-transmitters", "500", "--timeout", "3"},
         0,
         1,
         3 + 3 + 2.0},
    };
    std::regex notWritten(R"(^vorstal-cli: (\d+) lines not written: standard output did not keep up\n$)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = freePort();
        auto started = std::chrono::steady_clock::now();
        ChildProcess cli(cliArgs(port, c.args));
        ASSERT_NE("", cli.waitLine("等待网关接入"));
        GwClient gw;
        ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
        uint32_t serial;
        ASSERT_EQ(GW_OK, gwLogin(&gw, "dev001", kDefaultPassword, &serial));
        bool readAll = false;
        std::thread reader([&] { readAll = cli.readToEnd(60000, kReaderPace); });
        std::atomic<bool> stop{false};
        std::thread gateway([&] {
            while (!stop && gwWrite(&gw, burst.bytes.data(), burst.bytes.size()) == 0) {
            }
        });
        auto t0 = started;
        if (c.sigterms > 0) {
            // Well over a second of flooding: far more is waiting than 3 s of reading takes.
            for (int i = 0; i < 1000 && cli.stdoutBytes() < 2 * kReaderPace; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_GE(cli.stdoutBytes(), 2 * kReaderPace);
            t0 = std::chrono::steady_clock::now();
            cli.signal(SIGTERM);
        }
        if (c.sigterms > 1) {
            ASSERT_TRUE(cli.signalTaken(SIGTERM));
            t0 = std::chrono::steady_clock::now();
            cli.signal(SIGTERM);
        }
        int status = cli.wait(30000);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stop = true;
        gateway.join();
        reader.join();
        EXPECT_EQ(c.status, status);
        EXPECT_LT(seconds, c.endsWithin) << "the end was held up by the slow reader";
        if (c.sigterms == 0) {
            EXPECT_GE(seconds, 3.0) << "the time-out came early";
        }
        EXPECT_TRUE(readAll);
        std::string err = cli.stderrText();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(err, m, notWritten)) << err;
        EXPECT_GT(std::stoull(m[1]), 0u);
        // The end cuts the output between lines. (A second signal may cut the piece being
        // written in two.)
        if (c.sigterms < 2) {
            EXPECT_EQ("", cli.unendedLine());
        }
    }
}

// With the console otherwise idle a report's line reaches a reading pipe at once, not
// when some buffer fills.
TEST(Cli, AnIdleConsoleShowsAReportWithinFiftyMilliseconds) {
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--timeout", "30"}));
    ASSERT_NE("", cli.waitLine("等待网关接入"));
    GwClient gw;
    ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
    uint32_t serial;
    ASSERT_EQ(GW_OK, gwLogin(&gw, "dev001", kDefaultPassword, &serial));
    ASSERT_NE("", cli.waitLine("-- status: 已连接"));
    std::vector<double> delays;
    for (uint32_t id = 1; id <= 5; id++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto p = gwReportPayload(id, 0x95, 0xC4, {0x00, 0xFA, 0x37});
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(0, gwSendFrame(&gw, NET_CMD_DATA_REPORT, p.data(), p.size()));
        ASSERT_NE("", cli.waitLine("变送器" + std::to_string(id) + "："));
        delays.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(delays.begin(), delays.end());
    EXPECT_LT(delays[2], 50.0) << "median delay from report to line";
    cli.signal(SIGTERM);
    EXPECT_EQ(0, cli.wait());
}

// Whatever stop signal ends a run, and whenever it comes, the run ends the same way: the
// summary, the record and the JUnit file, and the verdict as the exit status. SIGHUP is what
// a closed SSH session sends. The signal is sent to the process, and the kernel may give it to
// any thread: none of the console's threads may take it for itself.
TEST(Cli, EveryStopSignalEndsARunWithItsRecordsAndVerdict) {
    std::string dir = ::testing::TempDir() + "vorstal-stop-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    enum When { AT_START, LISTENING, AUTHENTICATED };
    const struct {
        const char* name;
        When when;
    } moments[] = {
        {"as soon as the console has started, before the port opens", AT_START},
        {"while listening, before a gateway authenticated", LISTENING},
        {"after the gateway authenticated", AUTHENTICATED},
    };
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        for (const auto& m : moments) {
            SCOPED_TRACE(std::string(strsignal(sig)) + ", " + m.name);
            std::string record = dir + "/unit.json", junit = dir + "/unit.xml";
            uint16_t port = freePort();
            // The gateway's login passes the first check; no transmitter comes for the second,
            // so only the signal ends the run.
            ChildProcess cli(cliArgs(port, {"--exit-on-online", "--expect-transmitters", "1", "--timeout",
                                            "60", "--record", record, "--junit", junit}));
            ASSERT_TRUE(cli.blocks(sig)) << cli.signalState();
            GwClient gw;
            if (m.when != AT_START) {
                ASSERT_NE("", cli.waitLine("等待网关接入"));
            }
            if (m.when == AUTHENTICATED) {
                ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
                uint32_t serial;
                ASSERT_EQ(GW_OK, gwLogin(&gw, "dev001", kDefaultPassword, &serial));
                ASSERT_NE("", cli.waitLine("-- status: 已连接"));
            }
            std::vector<std::string> open = cli.threadsNotBlocking(sig);
            EXPECT_TRUE(open.empty())
                << "threads that could take the signal: " << ::testing::PrintToString(open);
            cli.signal(sig);
            int status = cli.wait(10000);
            const auto& lines = cli.allLines();
            std::string shown;
            for (const std::string& line : lines) shown += line + "\n";
            ASSERT_EQ(1, status) << cli.signalState() << "output:\n" << shown;
            // Before its time-out a run proves nothing: with the gateway in, what is pending is
            // not decided and the run aborted; without one, it fails for want of evidence.
            std::string verdict = m.when == AUTHENTICATED ? "aborted" : "fail";
            EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                                  "-- verdict: " + verdict + " (ended by signal)") != lines.end())
                << shown;
            EXPECT_EQ("", cli.stderrText());

            std::ifstream r(record);
            ASSERT_TRUE(r.good()) << "no record";
            auto j = nlohmann::json::parse(r);
            EXPECT_EQ("signal", j["ended_by"]);
            EXPECT_EQ(verdict, j["verdict"]);
            ASSERT_EQ(2u, j["checks"].size()) << j["checks"];
            EXPECT_EQ("exit-on-online", j["checks"][0]["name"]);
            EXPECT_EQ(m.when == AUTHENTICATED ? "pass" : "fail", j["checks"][0]["outcome"]);
            EXPECT_EQ(m.when == AUTHENTICATED ? "not-decided" : "fail", j["checks"][1]["outcome"]);
            // The gateway's link, ended by the console's end, is in the record.
            if (m.when == AUTHENTICATED) {
                ASSERT_EQ(1u, j["links"].size()) << j["links"];
                EXPECT_TRUE(j["links"][0]["authenticated"].is_string()) << j["links"][0];
                EXPECT_TRUE(j["links"][0]["ended"].is_string()) << j["links"][0];
            } else {
                EXPECT_EQ(0u, j["links"].size()) << j["links"];
            }
            std::ifstream x(junit);
            std::string xml((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
            EXPECT_NE(std::string::npos, xml.find("<testcase name=\"exit-on-online\"")) << xml;
            EXPECT_NE(std::string::npos, xml.find("<testcase name=\"expect-transmitters\"")) << xml;
            remove(record.c_str());
            remove(junit.c_str());
        }
    EXPECT_EQ(0, rmdir(dir.c_str()));
}

// A stop while the password is awaited on standard input, from a producer that sends
// nothing, ends the run as a stop ends it, before the port opens: the record says so.
TEST(Cli, AStopWhileThePasswordIsAwaitedOnStandardInputEndsTheRun) {
    std::string dir = ::testing::TempDir() + "vorstal-stdin-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    std::string record = dir + "/unit.json";
    ChildProcess cli(
        cliArgs(freePort(), {"--password-stdin", "--exit-on-online", "--timeout", "60", "--record", record}));
    ASSERT_TRUE(cli.blocks(SIGTERM)) << cli.signalState();
    cli.signal(SIGTERM);
    EXPECT_EQ(1, cli.wait(10000)) << cli.signalState();
    EXPECT_EQ("vorstal-cli: no password given (stopped)\n", cli.stderrText());
    std::ifstream r(record);
    ASSERT_TRUE(r.good()) << "no record";
    auto j = nlohmann::json::parse(r);
    EXPECT_EQ("signal", j["ended_by"]);
    EXPECT_EQ("fail", j["verdict"]);
    remove(record.c_str());
    EXPECT_EQ(0, rmdir(dir.c_str()));
}

// Started under nohup, the console leaves hangups ignored, as nohup asked: a SIGHUP does not
// end the run, which goes on until its checks decide it.
TEST(Cli, UnderNohupAHangupDoesNotEndTheRun) {
    uint16_t port = freePort();
    std::vector<std::string> args = cliArgs(port, {"--exit-on-online", "--timeout", "60"});
    args.insert(args.begin(), "/usr/bin/nohup");
    ChildProcess cli(args);
    ASSERT_NE("", cli.waitLine("等待网关接入"));
    ASSERT_TRUE(cli.blocks(SIGTERM)) << cli.signalState();
    cli.signal(SIGHUP);
    // Gone from the pending set: discarded as ignored (or, were it kept, taken: the run
    // would then end by the signal, not by its check).
    ASSERT_TRUE(cli.signalTaken(SIGHUP)) << cli.signalState();
    GwClient gw;
    ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
    uint32_t serial;
    ASSERT_EQ(GW_OK, gwLogin(&gw, "dev001", kDefaultPassword, &serial));
    EXPECT_EQ(0, cli.wait(10000)) << cli.signalState();
    const auto& lines = cli.allLines();
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "-- verdict: pass (ended by checks)") != lines.end())
        << ::testing::PrintToString(lines);
}

namespace {

// A terminal of the test's own: a tmux server on a socket of its own with one pane running
// a shell; the server ends with the object.
class TmuxPane {
   public:
    TmuxPane() : socket_("vorstal-test-" + std::to_string(getpid())) {
        ok_ = tmux("new-session -d -x 200 -y 50 'exec bash --norc --noprofile'") == 0;
    }
    ~TmuxPane() { tmux("kill-server"); }
    bool ok() const { return ok_; }
    // Types a command line and Enter.
    void type(const std::string& line) {
        tmux("send-keys -l " + quote(line));
        tmux("send-keys Enter");
    }
    void keys(const std::string& keys) { tmux("send-keys " + keys); }
    std::string screen() { return output("capture-pane -p -J"); }
    std::string tty() {
        std::string t = output("display-message -p '#{pane_tty}'");
        return t.substr(0, t.find('\n'));
    }
    // Waits until the screen matches pattern; returns the match's first group.
    bool waitFor(const std::regex& pattern, int ms, std::string* group = nullptr) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            std::string text = screen();
            std::smatch m;
            if (std::regex_search(text, m, pattern)) {
                if (group) *group = m.size() > 1 ? m[1].str() : "";
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

   private:
    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    int tmux(const std::string& args) {
        return system(("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
    }
    std::string output(const std::string& args) {
        std::string text;
        FILE* p = popen(("tmux -L " + socket_ + " " + args + " 2>/dev/null").c_str(), "r");
        if (!p) return text;
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) text.append(buf, n);
        pclose(p);
        return text;
    }
    std::string socket_;
    bool ok_ = false;
};

// The local modes of a terminal as stty -a shows them: "echo" on, "-echo" off.
bool echoOn(const std::string& sttyText) {
    return std::regex_search(sttyText, std::regex(R"((^|\s)echo(\s|$))"));
}

}  // namespace

// Ctrl+C at the password prompt, on a real terminal: the run ends as a stop ends it (the
// record says so, the unmet check makes it exit 1) and the terminal echoes again.
TEST(Cli, CtrlCAtThePasswordPromptEndsTheRunAndRestoresEcho) {
    if (system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed (scripts/setup.sh)";
    std::string dir = ::testing::TempDir() + "vorstal-prompt-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    std::string config = dir + "/empty.ini", record = dir + "/unit.json", stty = dir + "/stty.txt";
    std::ofstream(config) << "[device]\n";  // no password: the console asks for one
    TmuxPane pane;
    ASSERT_TRUE(pane.ok());
    pane.type(std::string(VORSTAL_CLI_PATH) + " --config " + config + " --port " +
              std::to_string(freePort()) + " --exit-on-online --timeout 60 --record " + record +
              "; echo \"status=$?\"");
    ASSERT_TRUE(pane.waitFor(std::regex("Device password: "), 10000)) << pane.screen();
    // The prompt has turned echo off; the shell's own stty reads the same terminal.
    ASSERT_EQ(0, system(("stty -a -F " + pane.tty() + " > " + stty).c_str()));
    std::ifstream before(stty);
    EXPECT_FALSE(
        echoOn(std::string((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>())));

    pane.keys("C-c");
    std::string status;
    ASSERT_TRUE(pane.waitFor(std::regex(R"((?:^|\n)status=(\d+)\s*(?:\n|$))"), 5000, &status))
        << "Ctrl+C did not end the run:\n"
        << pane.screen();
    EXPECT_EQ("1", status);
    std::ifstream r(record);
    ASSERT_TRUE(r.good()) << "no record";
    auto j = nlohmann::json::parse(r);
    EXPECT_EQ("signal", j["ended_by"]);
    EXPECT_EQ("fail", j["verdict"]);

    pane.type("stty -a > " + stty + "; echo \"stty=$?\"");
    ASSERT_TRUE(pane.waitFor(std::regex(R"((?:^|\n)stty=0\s*(?:\n|$))"), 5000)) << pane.screen();
    std::ifstream after(stty);
    std::string text((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(echoOn(text)) << text;
    for (const std::string& f : {config, record, stty}) remove(f.c_str());
    EXPECT_EQ(0, rmdir(dir.c_str()));
}

// Records and settings get their modes whatever the umask: a record owner rw and readable by
// others, the settings file private to its owner.
TEST(Cli, RecordsAndSettingsGetTheirModesWhateverTheUmask) {
    std::string dir = ::testing::TempDir() + "vorstal-modes-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    auto modeOf = [](const std::string& path) {
        struct stat st = {};
        char octal[16] = "none";
        if (stat(path.c_str(), &st) == 0)
            snprintf(octal, sizeof(octal), "%04o", (unsigned)(st.st_mode & 07777));
        return std::string(octal);
    };
    for (const char* mask : {"0000", "0022", "0027", "0277", "0777"}) {
        SCOPED_TRACE(std::string("umask ") + mask);
        std::string config = dir + "/vorstal.ini", record = dir + "/unit.json", junit = dir + "/unit.xml";
        std::ofstream(config) << "[device]\npassword=531642\n";
        ASSERT_EQ(0, chmod(config.c_str(), 0644));
        // The shell sets the umask, then becomes the console.
        std::vector<std::string> underMask = {"/bin/sh", "-c", std::string("umask ") + mask + "; exec \"$@\"",
                                              "sh"};
        std::vector<std::string> args = underMask;
        // A check, without which a JUnit file is refused; no gateway comes, so it fails.
        for (const std::string& a :
             cliArgs(freePort(), {"--config", config, "--timeout", "0.2", "--no-link-drop", "--record",
                                  record, "--junit", junit}))
            args.push_back(a);
        ChildProcess run(args);
        EXPECT_EQ(1, run.wait(10000)) << run.stderrText();
        EXPECT_EQ("0644", modeOf(record));
        EXPECT_EQ("0644", modeOf(junit));

        args = underMask;
        for (const char* a :
             {VORSTAL_CLI_PATH, "--config", config.c_str(), "--store-password", "--password-stdin"})
            args.push_back(a);
        ChildProcess store(args);
        store.writeStdin("bench-secret\n");
        store.closeStdin();
        EXPECT_EQ(0, store.wait(10000)) << store.stderrText();
        EXPECT_EQ("0600", modeOf(config));
        for (const std::string& f : {config, record, junit}) remove(f.c_str());
    }
    EXPECT_EQ(0, rmdir(dir.c_str())) << "a file was left behind";
}

// A stop signal during the end cuts the output short; the lines counted as not written are
// exactly those the reader did not get: what the file took, even of a piece the cut
// interrupted, is not counted, and a line cut in two counts as not written. The run ends by
// its check, so that every line is made before the end; the same run with a reader that
// keeps up says how many lines there are.
TEST(Cli, AStopDuringTheEndCountsExactlyTheLinesNotWritten) {
    Burst burst = makeBurst(30000);  // far more than a pipe holds
    struct Case {
        const char* name;
        bool keepsUp;
        size_t readFirst;  // bytes read after the end began, before the signal
    } cases[] = {
        {"a reader that keeps up", true, 0},
        {"nothing read", false, 0},
        {"part of a piece read", false, 10000},
    };
    std::regex notWritten(R"(^vorstal-cli: (\d+) lines not written: standard output did not keep up\n$)");
    size_t total = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = freePort();
        ChildProcess cli(cliArgs(port, {"--expect-transmitters", "3", "--timeout", "60"}));
        ASSERT_NE("", cli.waitLine("等待网关接入"));
        GwClient gw;
        ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
        uint32_t serial;
        ASSERT_EQ(GW_OK, gwLogin(&gw, "dev001", kDefaultPassword, &serial));
        ASSERT_EQ(0, gwWrite(&gw, burst.bytes.data(), burst.bytes.size()));
        if (c.keepsUp) {
            ASSERT_TRUE(cli.readToEnd(60000));
            EXPECT_EQ(0, cli.wait());
            EXPECT_EQ("", cli.stderrText());
            total = cli.lines().size();
            EXPECT_GT(total, burst.lines.size());
            continue;
        }
        // The console closes the gateway's connection once its end has begun.
        ASSERT_EQ(0, gwWaitClosed(&gw, 20000));
        int fd = cli.stdoutFd();
        std::string got = cli.unendedLine();
        auto readSome = [&](size_t n, int ms) {
            char buf[4096];
            for (size_t left = n; left > 0;) {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, ms) <= 0) return false;
                ssize_t r = read(fd, buf, std::min(left, sizeof(buf)));
                if (r <= 0) return false;
                got.append(buf, (size_t)r);
                left -= (size_t)r;
            }
            return true;
        };
        if (c.readFirst) {
            int before = 0, now = 0;
            ASSERT_EQ(0, ioctl(fd, FIONREAD, &before));
            ASSERT_TRUE(readSome(c.readFirst, 5000));
            // The room made is taken: the piece being written is now partly in the pipe.
            int left = before - (int)c.readFirst;
            for (int i = 0; i < 1000 && now <= left; i++) {
                ASSERT_EQ(0, ioctl(fd, FIONREAD, &now));
                if (now <= left) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_GT(now, left);
        }
        cli.signal(SIGTERM);
        EXPECT_EQ(0, cli.wait(10000));
        // The rest, which the pipe still holds.
        char buf[65536];
        for (ssize_t r = 1; r > 0;) {
            pollfd p = {fd, POLLIN, 0};
            ASSERT_EQ(1, poll(&p, 1, 5000));
            r = read(fd, buf, sizeof(buf));
            if (r > 0) got.append(buf, (size_t)r);
        }
        size_t received = cli.lines().size() + (size_t)std::count(got.begin(), got.end(), '\n');
        std::string err = cli.stderrText();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(err, m, notWritten)) << err;
        uint64_t counted = std::stoull(m[1]);
        EXPECT_GT(counted, 0u);
        EXPECT_EQ(total, received + counted)
            << "received " << received << ", counted as not written " << counted;
    }
}

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The kernel's listening TCP sockets on port, as "0100007F" (127.0.0.1, as /proc/net/tcp
// writes addresses) for each local address one is bound to.
std::vector<std::string> listeningAddresses(uint16_t port) {
    std::vector<std::string> found;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char portHex[8];
    snprintf(portHex, sizeof(portHex), ":%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state) || state != "0A") continue;
        if (local.size() == 13 && local.substr(8) == portHex) found.push_back(local.substr(0, 8));
    }
    return found;
}

}  // namespace

// Each error found at the start ends the run at once: exit status 2, standard error says the
// value, the cause and the fix, and the record carries the error's stable code. None of these
// runs has a gateway or a time-out, so a run the error did not end would wait for ever: the
// wait gives up and the row fails.
TEST(Cli, EveryStartUpErrorEndsTheRunAtOnceWithItsCode) {
    std::string dir = ::testing::TempDir() + "vorstal-start-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    std::ofstream(dir + "/misspelt.toml") << "expect-transmitters = 2\nmin_battery = 30\n";
    std::ofstream(dir + "/file") << "not a folder\n";
    // A port this test holds; close-on-exec, so that the console does not hold it too.
    int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    ASSERT_EQ(0, bind(held, (sockaddr*)&any, sizeof(any)));
    ASSERT_EQ(0, listen(held, 1));
    socklen_t len = sizeof(any);
    ASSERT_EQ(0, getsockname(held, (sockaddr*)&any, &len));
    std::string heldPort = std::to_string(ntohs(any.sin_port));
    std::string record = dir + "/unit.json", report = dir + "/unit.html";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* code;
        std::vector<std::string> said;  // each found in standard error
    } cases[] = {
        // Beyond the 16 bits of a TCP port; the panel's own line stays beside the English one.
        {"a port beyond 65535",
         {"--port", "99999"},
         "bad-port",
         {"云端端口格式不对", "vorstal-cli: --port 99999: not a port", "1 to 65535"}},
        // Another program listens there: this test, which the message names.
        {"the port in use",
         {"--port", heldPort},
         "port-in-use",
         {"vorstal-cli: port " + heldPort + " is in use by process " + std::to_string(getpid()),
          "choose another port with --port"}},
        // Found only when the report is written, the whole run would be lost.
        {"the report's folder missing",
         {"--report", dir + "/missing/unit.html"},
         "no-output-folder",
         {"vorstal-cli: --report " + dir + "/missing/unit.html: the folder " + dir +
              "/missing does not exist",
          "create it first"}},
        // A file where a folder belongs.
        {"the JUnit file's folder a file",
         {"--junit", dir + "/file/unit.xml", "--exit-on-online"},
         "no-output-folder",
         {"--junit " + dir + "/file/unit.xml: the folder " + dir + "/file is not a folder"}},
        {"the plan missing",
         {"--plan", dir + "/nofile.toml"},
         "no-plan-file",
         {"vorstal-cli: --plan " + dir + "/nofile.toml: no such file", "check the path"}},
        // An underscore for the dash: the key is refused, with the one that was meant.
        {"a misspelt plan key",
         {"--plan", dir + "/misspelt.toml"},
         "bad-plan",
         {"may not set \"min_battery\": did you mean \"min-battery\"?", "its keys are: exit-on-online"}},
        // A name: which of its addresses would be listened on is not for the console to guess.
        {"--bind a name",
         {"--bind", "localhost"},
         "bad-bind",
         {"vorstal-cli: --bind localhost: not a numeric IPv4 address", "such as 127.0.0.1"}},
        // An address of the documentation's network, which no machine of a test has.
        {"--bind an address not of this machine",
         {"--bind", "192.0.2.1"},
         "bad-bind",
         {"vorstal-cli: --bind 192.0.2.1: no interface of this machine has this address",
          "leave --bind out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remove(record.c_str());
        remove(report.c_str());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--record", record});
        bool ownReport = std::find(args.begin(), args.end(), "--report") != args.end();
        if (!ownReport) args.insert(args.end(), {"--report", report});
        ChildProcess cli(cliArgs(freePort(), args));
        ASSERT_TRUE(cli.started());
        int status = cli.wait(10000);
        if (status < 0) cli.signal(SIGKILL);
        ASSERT_EQ(2, status) << "the error did not end the run";
        std::string err = cli.stderrText();
        for (const std::string& s : c.said) EXPECT_NE(std::string::npos, err.find(s)) << s << "\n" << err;
        for (const std::string& line : cli.allLines())
            EXPECT_EQ(std::string::npos, line.find("等待网关接入")) << "the port was opened";
        nlohmann::json rec = nlohmann::json::parse(fileText(record), nullptr, false);
        ASSERT_TRUE(rec.is_object()) << "no record";
        EXPECT_EQ("error", rec["verdict"]);
        EXPECT_EQ(c.code, rec["error_code"]);
        EXPECT_TRUE(rec["error"].is_string() && !rec["error"].get<std::string>().empty());
        if (!ownReport) {
            EXPECT_NE(std::string::npos, fileText(report).find(c.code)) << "not in the report";
        }
    }
    close(held);
    for (const char* n : {"/misspelt.toml", "/file", "/unit.json", "/unit.html"}) remove((dir + n).c_str());
    EXPECT_EQ(0, rmdir(dir.c_str())) << "a file was left behind";
}

// A refused login is said as its own line beside the lost connection's, with why, the name
// the gateway sent and where from; in JSON the lost connection says it never authenticated.
TEST(Cli, ARefusedLoginSaysWhyTheNameSentAndTheAddress) {
    struct Case {
        const char* name;
        const char* mode;  // gateway-sim --mode
        bool json;
        const char* reason;  // the text's and the JSON's
        const char* text;
    } cases[] = {
        {"wrong password, text", "wrong-password", false, "wrong-password",
         "login refused: wrong password, name sent \"dev001\", from 127.0.0.1"},
        {"wrong password, JSON", "wrong-password", true, "wrong-password",
         "login refused: wrong password, name sent \"dev001\", from 127.0.0.1"},
        {"wrong name, text", "wrong-name", false, "wrong-name",
         "login refused: wrong name, name sent \"dev001-unknown\", from 127.0.0.1"},
        {"wrong name, JSON", "wrong-name", true, "wrong-name",
         "login refused: wrong name, name sent \"dev001-unknown\", from 127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = freePort();
        std::vector<std::string> args;
        if (c.json) args.push_back("--json");
        ChildProcess cli(cliArgs(port, args));
        ASSERT_NE("", cli.waitLine("等待网关接入")) << cli.stderrText();
        ChildProcess sim(
            {VORSTAL_SIM_PATH, "--port", std::to_string(port), "--password-file", "-", "--mode", c.mode});
        sim.writeStdin(std::string(kDefaultPassword) + "\n");
        sim.closeStdin();
        EXPECT_EQ(0, sim.wait(20000)) << "the gateway was not refused";
        std::string refused = cli.waitLine(c.json ? "\"login-refused\"" : "login refused");
        std::string offline = cli.waitLine(c.json ? "\"offline\"" : "丢失连接");
        cli.signal(SIGTERM);
        EXPECT_EQ(0, cli.wait());
        ASSERT_NE("", refused);
        ASSERT_NE("", offline) << "the lost connection's line is gone";
        if (!c.json) {
            EXPECT_EQ(c.text, textOf(refused));
            EXPECT_EQ("网关dev001丢失连接", textOf(offline));
            continue;
        }
        auto j = nlohmann::json::parse(refused);
        EXPECT_EQ(c.reason, j["reason"]);
        EXPECT_EQ(
            std::string(c.text).substr(std::string(c.text).find('"') + 1,
                                       std::string(c.text).rfind('"') - std::string(c.text).find('"') - 1),
            j["name"]);
        EXPECT_EQ("127.0.0.1", j["address"]);
        EXPECT_EQ(c.text, j["text"]);
        EXPECT_FALSE(j.contains("name_cut"));
        auto o = nlohmann::json::parse(offline);
        EXPECT_EQ(false, o["authenticated"]);
        EXPECT_EQ("网关dev001丢失连接", o["text"]);
    }
}

// The name in a refused login is whatever a peer sent: GBK shown as UTF-8, a quote,
// backslash or control character (an escape sequence a terminal would act on) escaped,
// and no more than 31 bytes of it, said to be cut.
TEST(Cli, ARefusedNameIsShownEscapedAndBounded) {
    // "设" in GBK, a quote, a backslash, ESC [2J (clear the screen), then 30 more bytes: 42 sent.
    std::string sent =
        "\xC9\xE8"
        "ev\"il\\\x1b[2J" +
        std::string(30, 'x');
    std::string kept = "设ev\\\"il\\\\\\x1b[2J" + std::string(19, 'x');  // 31 bytes of it, escaped
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON" : "text");
        uint16_t port = freePort();
        ChildProcess cli(
            cliArgs(port, json ? std::vector<std::string>{"--json"} : std::vector<std::string>{}));
        ASSERT_NE("", cli.waitLine("等待网关接入")) << cli.stderrText();
        {
            GwClient gw;
            ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
            std::string payload = sent + '\0';
            ASSERT_EQ(0, gwSendFrame(&gw, NET_CMD_LOGIN_REQ, (const uint8_t*)payload.data(), payload.size()));
            GwFrame reply;
            ASSERT_EQ(0, gwRecvFrame(&gw, 5000, &reply));
            EXPECT_EQ(NET_CMD_LOGIN_ACK, reply.cmd);
        }
        std::string refused = cli.waitLine(json ? "\"login-refused\"" : "login refused");
        ASSERT_NE("", cli.waitLine(json ? "\"offline\"" : "丢失连接"));
        cli.signal(SIGTERM);
        EXPECT_EQ(0, cli.wait());
        std::string text =
            "login refused: wrong name, name sent \"" + kept + "\" (cut; 42 bytes sent), from 127.0.0.1";
        EXPECT_EQ(std::string::npos, refused.find('\x1b')) << "an escape reached the terminal";
        if (!json) {
            EXPECT_EQ(text, textOf(refused));
            continue;
        }
        auto j = nlohmann::json::parse(refused);
        EXPECT_EQ("设ev\"il\\\x1b[2J" + std::string(19, 'x'), j["name"]);
        EXPECT_EQ(true, j["name_cut"]);
        EXPECT_EQ(text, j["text"]);
    }
}

// --bind listens on that one address: the kernel's table shows the listener bound to
// 127.0.0.1 alone, another loopback address of this machine reaches nothing, and a gateway on
// 127.0.0.1 is served.
TEST(Cli, BindListensOnTheOneAddressGiven) {
    uint16_t port = freePort();
    ChildProcess cli(cliArgs(port, {"--bind", "127.0.0.1", "--exit-on-online"}));
    ASSERT_NE("", cli.waitLine("等待网关接入")) << cli.stderrText();
    EXPECT_EQ(std::vector<std::string>{"0100007F"}, listeningAddresses(port));
    // 127.0.0.2 is this machine's wherever the loopback network is whole, as on Linux; a
    // listener on every address would take it.
    NetSock probe;
    int err;
    const char* step;
    uint32_t second;
    ASSERT_TRUE(netParseIpv4("127.0.0.2", &second));
    if (netSockListen(0, 1, &probe, &err, &step, second) == 0) {
        netSockClose(probe);
        NetSock other = netSockConnect("127.0.0.2", port);
        EXPECT_EQ(NET_INVALID_SOCK, other) << "the listener takes another address";
        netSockClose(other);
    }
    GwClient gw;
    ASSERT_EQ(0, gwConnect(&gw, "127.0.0.1", port));
    uint32_t serial;
    ASSERT_EQ(GW_OK, gwLogin(&gw, "dev001", kDefaultPassword, &serial));
    EXPECT_EQ(0, cli.wait(20000));
}
