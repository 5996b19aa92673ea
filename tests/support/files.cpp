/*
 * Gives tests real files, folders and environment variables to work on, and answers what the
 * system they run on can do. TempDir and ScopedEnv undo their change when they are destroyed, so a
 * test that fails early still cleans up. The rest are free functions that keep no state, apart
 * from the remembered answer about symbolic links.
 */
#include "support/files.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine/paths.hpp"
#include "engine/platform/platform.hpp"
#ifdef _WIN32
#include "engine/platform/windows/wide_text.hpp"
#endif

namespace tarvel::testing {

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("tarvel-test-" + std::to_string(random()) + std::to_string(random()));
        // Gives false when the folder already exists, and then another name is tried, so two tests
        // never share a folder.
        if (std::filesystem::create_directory(candidate)) {
            // Resolves links in the temporary folder's own path, so that it compares equal to
            // paths a program has resolved.
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

// Through the platform's removal: the C library's cannot list folders deeper than 260
// characters on Windows, which some tests make.
TempDir::~TempDir() {
    platform::remove_tree(path_text(path_));
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // A bare file name has an empty parent, which must not be passed on as a folder to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_sized_file(const std::filesystem::path& path, std::uintmax_t size) {
    write_file(path, "");
    // Growing the empty file fills it with zeros without writing them from here.
    std::filesystem::resize_file(path, size);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string json_path(const std::filesystem::path& path) {
    std::string text;
    for (const char c : path_text(path)) {
        if (c == '\\') text.push_back('\\');
        text.push_back(c);
    }
    return text;
}

bool symlinks_supported() {
    // Tried once per process and remembered. The target need not exist, since a link may point at
    // nothing.
    static const bool supported = [] {
        TempDir dir;
        std::error_code refused;
        std::filesystem::create_symlink(dir / "target", dir / "link", refused);
        return !refused;
    }();
    return supported;
}

bool running_under_wine() {
#ifdef _WIN32
    // Wine's ntdll exports this function and the one in Windows does not.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

std::string host_lines(std::string text) {
#ifdef _WIN32
    std::string crlf;
    for (const char c : text) {
        // Expects bare line feeds: a text that already has CR LF would get a second CR.
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    return crlf;
#else
    return text;
#endif
}

namespace {

#ifdef _WIN32
// The wide environment, which the program reads; an empty value removes the variable there.
void set_env(const std::string& name, const std::optional<std::string>& value) {
    ::_wputenv_s(platform::wide_text(name).c_str(),
                 value ? platform::wide_text(*value).c_str() : L"");
}
#else
void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}
#endif

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // An empty old value leaves previous_ as nothing, so the destructor then unsets the variable.
    if (const std::string old = platform::env_var(name_.c_str()); !old.empty()) previous_ = old;
    set_env(name_, value);
}

ScopedEnv::~ScopedEnv() {
    // Puts back what this object found, so objects for the same variable must end in the reverse
    // order of their making.
    set_env(name_, previous_);
}

}  // namespace tarvel::testing
