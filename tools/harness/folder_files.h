// A test's own temporary folder and what lies in it: made fresh under the system's
// temporary folder, taken away whole at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <system_error>

struct TempFolder {
    std::string path;
    explicit TempFolder(const std::string& prefix) {
        std::random_device r;
        path = (std::filesystem::temp_directory_path() / (prefix + std::to_string(r()))).string();
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string at(const std::string& name) const { return path + "/" + name; }
};

inline std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names of what lies in dir, without the folder.
inline std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}
