// Comparing paths through std::filesystem, which hides the platforms' file identities.
#include "settings/file_same.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The path made absolute, its existing part's links resolved, "." and ".." taken out.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    if (!ec) return r;
    r = fs::absolute(p, ec);
    return (ec ? p : r).lexically_normal();
}

}  // namespace

bool fileSame(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    try {
        fs::path pa = fs::u8path(a), pb = fs::u8path(b);
        std::error_code ec;
        if (fs::equivalent(pa, pb, ec)) return true;
        return resolved(pa) == resolved(pb);
    } catch (...) {
        // A path Windows cannot spell in UTF-16 (or no memory to tell): only the same text
        // is known to be the same file.
        return a == b;
    }
}
