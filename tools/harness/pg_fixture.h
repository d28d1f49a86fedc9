// A PostgreSQL server of a test's own (POSIX only): initdb into a temporary folder, pg_ctl
// on a free loopback port with its socket in that folder, run as an unprivileged user when
// the test runs as root (the server refuses root). Its one role, "vorstal", logs in by
// password from a PGPASSFILE (mode 0600) of the test's own; the system's cluster is never
// touched. Stopped and taken away with the object.
#pragma once

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include "tools/harness/free_port.h"

namespace pg_fixture {

// The folder of Debian's PostgreSQL programs (the newest installed), "" when there are none.
inline std::string binFolder() {
    std::string best;
    int bestVersion = -1;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/usr/lib/postgresql", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string bin = it->path().string() + "/bin";
        int version = atoi(it->path().filename().c_str());
        if (access((bin + "/initdb").c_str(), X_OK) == 0 && access((bin + "/pg_ctl").c_str(), X_OK) == 0 &&
            version > bestVersion) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Server {
   public:
    // durable: the server syncs as a line's server does (for figures); else it skips the
    // syncs that only matter on a power cut, which saves tests seconds.
    explicit Server(bool durable = false) : durable_(durable) {}
    ~Server() {
        stop();
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    static bool installed() { return !binFolder().empty(); }

    // Makes the cluster on the first call, then starts the server and waits until it takes
    // connections; the same port every time after the first. Sets PGPASSFILE for this
    // process and the programs it starts.
    bool start(std::string* why) {
        if (base_.empty() && !makeCluster(why)) return false;
        for (int attempt = 0; attempt < 5; attempt++) {
            if (port_ == 0) port_ = freePort();
            std::string options =
                "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " + run_ + "/sock" +
                (durable_ ? "" : " -c fsync=off -c synchronous_commit=off -c full_page_writes=off");
            if (asServer(bin_ + "/pg_ctl -D " + run_ + "/data -l " + run_ + "/server.log -w -t 60 -o '" +
                         options + "' start")) {
                running_ = everStarted_ = true;
                setenv("PGPASSFILE", passFile_.c_str(), 1);
                return true;
            }
            // The port may have been taken between the look and the start: another one, unless
            // it was ours before (a restart keeps its port).
            if (everStarted_) break;
            port_ = 0;
        }
        *why = "the test's PostgreSQL server did not start: " + fileText(run_ + "/server.log");
        return false;
    }
    // Shuts it down as a service manager would; it can be started again.
    void stop() {
        if (!running_) return;
        asServer(bin_ + "/pg_ctl -D " + run_ + "/data -m fast -w -t 60 stop");
        running_ = false;
    }

    bool running() const { return running_; }
    uint16_t port() const { return port_; }
    const std::string& passFile() const { return passFile_; }
    // A database's URL: the role's password is in passFile, never in the URL.
    std::string url(const std::string& database = "results") const {
        return "postgresql://vorstal@127.0.0.1:" + std::to_string(port_) + "/" + database;
    }

    // A new, empty database (name: letters, digits and '_').
    bool createDatabase(const std::string& name, std::string* why) {
        return admin("CREATE DATABASE " + name, why);
    }
    bool dropDatabase(const std::string& name, std::string* why) {
        return admin("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)", why);
    }

   private:
    bool makeCluster(std::string* why) {
        bin_ = binFolder();
        if (bin_.empty()) {
            *why = "PostgreSQL's initdb is not installed (Debian package postgresql)";
            return false;
        }
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorstal-pg-XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            *why = "cannot make a temporary folder";
            return false;
        }
        base_ = pattern;
        run_ = base_ + "/server";
        passFile_ = base_ + "/pgpass";
        // The server runs as an unprivileged user when we are root: it may pass through the
        // base folder (0711) into its own, but never read the password file beside it.
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (uid == 0) {
            const passwd* pw = getpwnam("nobody");
            if (!pw) {
                *why = "no unprivileged user (nobody) to run the test's PostgreSQL server as";
                return false;
            }
            user_ = pw->pw_name;
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
        std::random_device r;
        std::ostringstream pw;
        for (int i = 0; i < 4; i++) pw << std::hex << r();
        password_ = pw.str();
        std::string pwFile = run_ + "/initdb-password";
        bool made = chmod(base_.c_str(), 0711) == 0 && mkdir(run_.c_str(), 0700) == 0 &&
                    mkdir((run_ + "/sock").c_str(), 0700) == 0 && writePrivate(pwFile, password_ + "\n") &&
                    writePrivate(passFile_, "127.0.0.1:*:*:vorstal:" + password_ + "\n");
        made = made && chown(run_.c_str(), uid, gid) == 0 && chown((run_ + "/sock").c_str(), uid, gid) == 0 &&
               chown(pwFile.c_str(), uid, gid) == 0;
        if (!made) {
            *why = "cannot set up the temporary folder " + base_;
            return false;
        }
        bool ok = asServer(bin_ + "/initdb -D " + run_ + "/data -U vorstal --pwfile=" + pwFile +
                           " -A scram-sha-256 --auth-local=trust -E UTF8 --no-locale --no-sync > " + run_ +
                           "/initdb.log 2>&1");
        unlink(pwFile.c_str());
        if (!ok) {
            *why = "initdb failed: " + fileText(run_ + "/initdb.log");
            return false;
        }
        return true;
    }

    static bool writePrivate(const std::string& path, const std::string& text) {
        {
            std::ofstream out(path, std::ios::binary);
            out << text;
            if (!out) return false;
        }
        return chmod(path.c_str(), 0600) == 0;
    }

    // Runs a server program as the server's user, from a folder that user may enter.
    bool asServer(const std::string& command) const {
        std::string line =
            "cd " + run_ + " && " + (user_.empty() ? "" : "runuser -u " + user_ + " -- ") + command;
        if (line.find('>') == std::string::npos) line += " >/dev/null 2>&1";
        return std::system(line.c_str()) == 0;
    }

    bool admin(const std::string& sql, std::string* why) const {
        std::string info = "host=127.0.0.1 port=" + std::to_string(port_) +
                           " user=vorstal dbname=postgres connect_timeout=10 passfile=" + passFile_;
        PGconn* c = PQconnectdb(info.c_str());
        bool ok = PQstatus(c) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(c, sql.c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        }
        if (!ok) *why = sql + ": " + PQerrorMessage(c);
        PQfinish(c);
        return ok;
    }

    bool durable_;
    std::string bin_, base_, run_, passFile_, user_, password_;
    uint16_t port_ = 0;
    bool running_ = false, everStarted_ = false;
};

}  // namespace pg_fixture
