// Runs a program as a child process with pipes on its standard streams (POSIX only).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class ChildProcess {
   public:
    // stdinFile, when given, is opened as standard input instead of a pipe (e.g. /dev/zero).
    explicit ChildProcess(const std::vector<std::string>& argv, const char* stdinFile = nullptr) {
        int in[2], out[2], err[2];
        // Close-on-exec: a program started later (a broker, a gateway) must not hold this
        // child's pipes open, or closing its standard input would never end its input.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (stdinFile)
            posix_spawn_file_actions_addopen(&fa, 0, stdinFile, O_RDONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            posix_spawn_file_actions_addclose(&fa, fd);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The program starts with the stop signals as a terminal gives them, whatever this
        // process inherited (a run under nohup, or a sanitizer's runtime that keeps the real
        // disposition behind its own): default handling, nothing blocked.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, stops;
        sigemptyset(&none);
        sigemptyset(&stops);
        for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&stops, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &stops);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            wait(5000);
        }
        for (int fd : {stdin_, stdout_, stderr_})
            if (fd >= 0) close(fd);
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    void writeStdin(const std::string& text) {
        if (write(stdin_, text.data(), text.size()) < 0) return;
    }
    void closeStdin() {
        close(stdin_);
        stdin_ = -1;
    }
    void signal(int sig) { kill(pid_, sig); }
    // True once the process has taken every sig sent to it (its handler has run): a second
    // one sent then is not merged into the first.
    bool signalTaken(int sig, int ms = 2000) { return waitForSignalBit("ShdPnd:", sig, false, ms); }
    // True once the child keeps sig pending for itself to take (the kernel's SigBlk).
    bool blocks(int sig, int ms = 5000) { return waitForSignalBit("SigBlk:", sig, true, ms); }
    // The child's threads (their ids) that would run a handler for sig: sig not blocked.
    std::vector<std::string> threadsNotBlocking(int sig) const {
        std::vector<std::string> open;
        std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
        DIR* dir = opendir(tasks.c_str());
        if (!dir) return {"<no " + tasks + ">"};
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::string mask = fieldOf(tasks + "/" + e->d_name + "/status", "SigBlk:");
            // A thread that ended since the listing has no mask left to read.
            if (!mask.empty() && (std::stoull(mask, nullptr, 16) >> (sig - 1) & 1) == 0)
                open.push_back(e->d_name);
        }
        closedir(dir);
        return open;
    }
    // The kernel's view of the child's state and signals, for a failure message.
    std::string signalState() const {
        std::string text;
        for (const char* f : {"State:", "SigPnd:", "ShdPnd:", "SigBlk:", "SigIgn:", "SigCgt:"})
            text += std::string(f) + " " + statusField(f) + "\n";
        return text;
    }
    // Standard output as it is, for a test that reads it at a pace of its own.
    int stdoutFd() const { return stdout_; }

    // Reads standard output until a line containing needle arrives; returns that line,
    // or "" on time-out or end of output. Every line read is kept in lines().
    std::string waitLine(const std::string& needle, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (; scanned_ < lines_.size(); scanned_++)
                if (lines_[scanned_].find(needle) != std::string::npos) return lines_[scanned_++];
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0 || !readMore(stdout_, &outBuf_, left)) return "";
            splitLines();
        }
    }
    const std::vector<std::string>& lines() const { return lines_; }
    // Reads standard output until pred holds for every line read so far, for ms at most;
    // returns whether it did.
    template <class Pred>
    bool waitLines(Pred pred, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (pred(lines_)) return true;
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0 || !readMore(stdout_, &outBuf_, left)) return pred(lines_);
            splitLines();
        }
    }
    // Reads standard error until needle comes in what followed the last one found, for ms at
    // most; returns whether it came.
    bool waitStderr(const std::string& needle, int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t at = errBuf_.find(needle, errScanned_);
            if (at != std::string::npos) {
                errScanned_ = at + needle.size();
                return true;
            }
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0 || !readMore(stderr_, &errBuf_, left)) return false;
        }
    }

    // Waits for the exit; returns the exit status, or -1 when it did not exit in time.
    int wait(int ms = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (status_ < 0) {
            int st;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            usleep(10000);
        }
        return status_;
    }
    // Reads standard output until the child closes it; false when ms pass first. For a
    // child that writes more than a pipe holds before it exits. With bytesPerSecond, a
    // slow reader: never more than that on average since it began.
    bool readToEnd(int ms, size_t bytesPerSecond = 0) {
        auto start = std::chrono::steady_clock::now(), deadline = start + std::chrono::milliseconds(ms);
        char chunk[65536];
        size_t piece = bytesPerSecond ? std::min(sizeof(chunk), bytesPerSecond / 10) : sizeof(chunk);
        for (;;) {
            if (bytesPerSecond) {
                auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>((double)stdoutBytes_ / bytesPerSecond));
                std::this_thread::sleep_until(std::min(due, deadline));
            }
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
            pollfd p = {stdout_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            ssize_t n = read(stdout_, chunk, piece);
            if (n <= 0) break;
            outBuf_.append(chunk, (size_t)n);
            stdoutBytes_ += (size_t)n;
        }
        splitLines();
        return true;
    }
    // Bytes readToEnd has read so far; safe to ask from another thread.
    size_t stdoutBytes() const { return stdoutBytes_; }
    // A last line the child began but did not end (after the output has been read).
    const std::string& unendedLine() const { return outBuf_; }
    // Everything the child wrote on standard error (after it has exited).
    std::string stderrText() {
        while (readMore(stderr_, &errBuf_, 100)) {
        }
        return errBuf_;
    }
    // The rest of standard output, split into lines (after it has exited).
    const std::vector<std::string>& allLines() {
        while (readMore(stdout_, &outBuf_, 100)) splitLines();
        splitLines();
        return lines_;
    }

   private:
    // Waits until sig's bit in a signal mask of /proc/PID/status is as wanted.
    bool waitForSignalBit(const char* field, int sig, bool set, int ms) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            std::string mask = statusField(field);
            if (!mask.empty() && (std::stoull(mask, nullptr, 16) >> (sig - 1) & 1) == (set ? 1u : 0u))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    std::string statusField(const char* name) const {
        return fieldOf("/proc/" + std::to_string(pid_) + "/status", name);
    }
    static std::string fieldOf(const std::string& path, const char* name) {
        std::ifstream status(path);
        std::string line, key = name;
        while (std::getline(status, line))
            if (line.compare(0, key.size(), key) == 0) {
                size_t at = line.find_first_not_of(" \t", key.size());
                return at == std::string::npos ? "" : line.substr(at);
            }
        return "";
    }
    static bool readMore(int fd, std::string* buf, int ms) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n <= 0) return false;
        buf->append(chunk, (size_t)n);
        return true;
    }
    void splitLines() {
        size_t at = 0, nl;
        while ((nl = outBuf_.find('\n', at)) != std::string::npos) {
            lines_.push_back(outBuf_.substr(at, nl - at));
            at = nl + 1;
        }
        outBuf_.erase(0, at);
    }
    pid_t pid_ = -1;
    int status_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::string outBuf_, errBuf_;
    std::atomic<size_t> stdoutBytes_{0};
    std::vector<std::string> lines_;
    size_t scanned_ = 0, errScanned_ = 0;
};
