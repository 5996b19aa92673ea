// Any text as config.json and as state.json: loading gives a ConfigError or a record, never
// anything else, never rewrites the file, and a loaded record saved and loaded again is the
// same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/config.hpp"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, closed at the end of the statement, so the whole text is in the file
// before a loader opens it.
void put(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string get(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Record is named by the caller because it cannot be deduced from the callables.
template <typename Record, typename Load, typename ToText, typename FromJson>
void check(const fs::path& file, const std::string& text, Load load, ToText to_text,
           FromJson from_json) {
    put(file, text);
    try {
        const Record record = load();
        const Record again = from_json(tarvel::Json::parse(to_text(record)), "again");
        if (!(again == record)) std::abort();
    } catch (const tarvel::ConfigError&) {
    }
    // Outside the try block, so refused texts are compared too.
    if (get(file) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkdtemp replaces the X's in place, so it needs a writable buffer; static storage lets the
    // captureless exit handler reach the name.
    static std::string folder =
        (fs::temp_directory_path() / "tarvel-fuzz-settings-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    // Registered after the string is constructed, so the handler runs before the string is
    // destroyed.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    ::setenv("APPDATA", folder.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvel;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Each input is tried as both files.
    check<Config>(config_path(), text, load_config, config_text, config_from_json);
    check<AppState>(state_path(), text, load_state, state_text, state_from_json);
    return 0;
}
