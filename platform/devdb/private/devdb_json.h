// Reading the JSON data files of the device database.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

enum class DEVDB_JSON_STATUS { OK, UNREADABLE, INVALID };

// Reads a data file whose top level is a JSON object. Files above 64 MiB are
// refused as invalid; root is left alone unless the result is OK.
DEVDB_JSON_STATUS devdb_read_json_object(const std::string& path, nlohmann::json& root);

// The text a data file's problem is reported with.
const char* devdb_json_status_text(DEVDB_JSON_STATUS status);
