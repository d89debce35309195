#include "devdb_json.h"

#include <fstream>
#include <sstream>

namespace {
constexpr std::streamoff MAX_DATA_FILE_BYTES = 64 * 1024 * 1024;
}

DEVDB_JSON_STATUS devdb_read_json_object(const std::string& path, nlohmann::json& root)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return DEVDB_JSON_STATUS::UNREADABLE;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return DEVDB_JSON_STATUS::UNREADABLE;
    if (size > MAX_DATA_FILE_BYTES) return DEVDB_JSON_STATUS::INVALID;
    in.seekg(0, std::ios::beg);
    std::stringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) return DEVDB_JSON_STATUS::UNREADABLE;
    nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return DEVDB_JSON_STATUS::INVALID;
    root = std::move(parsed);
    return DEVDB_JSON_STATUS::OK;
}

const char* devdb_json_status_text(DEVDB_JSON_STATUS status)
{
    switch (status) {
        case DEVDB_JSON_STATUS::OK:
            return "";
        case DEVDB_JSON_STATUS::UNREADABLE:
            return "the file cannot be read";
        case DEVDB_JSON_STATUS::INVALID:
            return "the file is not a valid JSON object";
    }
    return "";
}
