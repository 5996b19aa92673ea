// Crate file bytes of any kind: the record reader never fails and never claims bytes that are
// not there; the track reader gives paths or a DecodeError, and its paths survive a rewrite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/crates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvel;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::size_t claimed = 0;
    for (const CrateRecord& record : parse_records(bytes)) {
        if (record.tag.empty()) std::abort();
        claimed += TAG + LEN + record.payload.size();
    }
    if (claimed > size) std::abort();

    try {
        const std::vector<std::string> paths = read_crate_paths_from_bytes(bytes);
        if (read_crate_paths_from_bytes(build_crate_bytes(paths)) != paths) std::abort();
    } catch (const DecodeError&) {
    }
    return 0;
}
