// Why a run could not start, as a stable code beside the record's error text: a line's
// tools sort and count failed starts by the code, whatever the wording of the text.
#pragma once

enum BenchErrorCode {
    BENCH_ERROR_NONE = 0,
    BENCH_ERROR_BAD_OPTION,        // an option's value, or options that do not go together
    BENCH_ERROR_BAD_PORT,          // --port is not 1 to 65535
    BENCH_ERROR_BAD_BIND,          // --bind is not an IPv4 address of this machine
    BENCH_ERROR_PORT_IN_USE,       // another program listens on the port
    BENCH_ERROR_PORT_OPEN_FAILED,  // the system refused the listening socket for another reason
    BENCH_ERROR_NO_PLAN_FILE,      // --plan names a file that cannot be read
    BENCH_ERROR_BAD_PLAN,          // the plan's text is not a plan that can be used
    BENCH_ERROR_NO_OUTPUT_FOLDER,  // an output's folder is missing, not a folder or not writable
    BENCH_ERROR_BAD_OUTPUT,        // an output would replace what is not its own
    BENCH_ERROR_BAD_NAME,          // the device name cannot go to the gateway
    BENCH_ERROR_NO_PASSWORD,       // no usable device password
    BENCH_ERROR_BROKER,            // the MQTT options or the publisher cannot be used
    BENCH_ERROR_INTERNAL,          // the console's own fault
    BENCH_ERROR_BAD_DB,            // --db cannot be used: a bad target, or a database that refuses it
    BENCH_ERROR_CODES
};

// The record's name of a code ("bad-port"); "" for BENCH_ERROR_NONE or a code out of range.
const char* benchErrorCodeName(int code);
