// The names of the start-up error codes, as records and docs spell them.
#include "bench/bench_error.h"

const char* benchErrorCodeName(int code) {
    static const char* const names[BENCH_ERROR_CODES] = {
        "",
        "bad-option",
        "bad-port",
        "bad-bind",
        "port-in-use",
        "port-open-failed",
        "no-plan-file",
        "bad-plan",
        "no-output-folder",
        "bad-output",
        "bad-name",
        "no-password",
        "broker",
        "internal",
        "bad-db",
    };
    return code >= 0 && code < BENCH_ERROR_CODES ? names[code] : "";
}
