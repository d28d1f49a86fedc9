// Where and with what a run was made, as the records say it: the station's host name and
// the SHA-256 of the plan that was read.
#pragma once

#include <string>

// The host name (UTF-8), or "" when the system gives none.
std::string benchHostName();

// The SHA-256 of bytes as 64 lowercase hex digits, or "" when the system's hash failed.
std::string benchSha256Hex(const std::string& bytes);
