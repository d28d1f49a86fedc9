// Preloaded into vorstal-cli by the MQTT tests: a name lookup of STALLED_NAME stalls like
// a resolver that never answers, so that a test can end the console while its publisher
// is stuck in the lookup, without any traffic off this machine. Every other name goes to
// the C library's own getaddrinfo.
//
// The lookup gives up after STALL_SECONDS with EAI_AGAIN, as a resolver does in the end,
// so that a console under test is never left behind for long.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define STALLED_NAME "stalled-lookup.invalid"
#define STALL_SECONDS 30

typedef int (*getaddrinfo_fn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
    if (node && strcmp(node, STALLED_NAME) == 0) {
        // The test waits for this file: the lookup has begun and now holds its thread.
        const char* mark = getenv("VORSTAL_STALLED_LOOKUP_MARK");
        if (mark && *mark) {
            int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) close(fd);
        }
        // A signal that lands on this thread cuts a wait short; the stall goes on.
        double end = now() + STALL_SECONDS;
        for (double left; (left = end - now()) > 0;) poll(NULL, 0, (int)(left * 1000) + 1);
        return EAI_AGAIN;
    }
    // Through memcpy: ISO C has no cast from an object pointer to a function pointer.
    void* symbol = dlsym(RTLD_NEXT, "getaddrinfo");
    getaddrinfo_fn real = NULL;
    if (symbol) memcpy(&real, &symbol, sizeof(real));
    return real ? real(node, service, hints, res) : EAI_SYSTEM;
}
