// Base64 (RFC 4648) for the protected password blob in the settings file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string base64Encode(const std::vector<uint8_t>& data);
// Returns false when text is not valid base64.
bool base64Decode(const std::string& text, std::vector<uint8_t>* out);
