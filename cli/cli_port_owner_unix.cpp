// Who holds a port, on Linux: the listening socket's inode from /proc/net/tcp and tcp6, then
// the process with a descriptor on that socket in /proc/PID/fd. Any step the system does not
// allow (another user's process) leaves the answer empty.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/cli_port_owner.h"

namespace {

constexpr int TCP_LISTEN = 0x0A;  // the kernel's state number of a listening socket

// Adds the inodes of the sockets listening on port that table (/proc/net/tcp) lists.
void listeningInodes(const char* table, uint16_t port, std::set<std::string>* inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        // "  0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  0  0 12345 ..."
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        if (strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        if (strtoul(state.c_str(), nullptr, 16) != TCP_LISTEN || inode == "0") continue;
        inodes->insert("socket:[" + inode + "]");
    }
}

// Whether process pid (a /proc entry's name) holds one of the sockets.
bool holds(const std::string& pid, const std::set<std::string>& sockets) {
    std::string fds = "/proc/" + pid + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char target[64];
        ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (sockets.count(target)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

std::string cliPortOwner(uint16_t port) {
    std::set<std::string> sockets;
    listeningInodes("/proc/net/tcp", port, &sockets);
    listeningInodes("/proc/net/tcp6", port, &sockets);
    if (sockets.empty()) return "";
    DIR* proc = opendir("/proc");
    if (!proc) return "";
    std::string owner, self = std::to_string(getpid());
    while (dirent* e = readdir(proc)) {
        std::string pid = e->d_name;
        // The console holds no listener of its own yet; one it inherited is not the holder.
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self || !holds(pid, sockets))
            continue;
        std::string name;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::getline(comm, name);
        // Any user names a process as it likes: no control character reaches the terminal.
        for (char& c : name)
            if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
        owner = "process " + pid + (name.empty() ? "" : " (" + name + ")");
        break;
    }
    closedir(proc);
    return owner;
}
