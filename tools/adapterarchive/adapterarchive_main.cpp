// adapterarchive: builds the programming adapter database from its text
// source.
//
//   adapterarchive <adapters.txt> <device database folder>
//
// The archive goes to "<device database folder>/programmer/adapter_db.ddb";
// it is built afresh (an earlier archive there is replaced).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter_text.h"
#include "core_messages.h"
#include "pgmio_adapter_export.h"

namespace {

int run(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: adapterarchive <adapters.txt> <device database folder>\n");
        return 2;
    }
    const std::string devdb = argv[2];
    PGMIO_ADAPTER_ENTRY source;
    std::string error;
    if (!ADAPTER_TEXT::parse_file(argv[1], source, error)) {
        std::fprintf(stderr, "adapterarchive: %s\n", error.c_str());
        return 1;
    }

    // The server writes below the device database that the general library
    // names; point it at the target folder.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(devdb) / "programmer", ec);
    if (ec || setenv("BRENMOR_DEVDB_DIR", devdb.c_str(), 1) != 0) {
        std::fprintf(stderr, "adapterarchive: cannot use the folder %s\n", devdb.c_str());
        return 1;
    }
    std::filesystem::remove(PGMIO_ADAPTER_DATA_SERVER::get_archive_path() + PDB_DDB_SEG_BASE::extension(), ec);

    // Insert copies; ids that share an adapter share its copy, which the
    // server's entry owns once inserted.
    PGMIO_ADAPTER_DATA_SERVER::begin_write();
    bool ok = true;
    std::map<const PGMIO_ADAPTER_MAPPING*, PGMIO_ADAPTER_MAPPING*> copies;
    for (const auto& [id, mapping] : source.get_adapter_map()) {
        auto found = copies.find(mapping);
        const bool fresh = found == copies.end();
        auto copy = fresh ? std::make_unique<PGMIO_ADAPTER_MAPPING>(*mapping) : nullptr;
        PGMIO_ADAPTER_MAPPING* use = fresh ? copy.get() : found->second;
        if (!PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(id, use)) {
            ok = false;
            break;
        }
        if (fresh) copies.emplace(mapping, copy.release());
    }
    ok = ok && PGMIO_ADAPTER_DATA_SERVER::end_write();
    PGMIO_ADAPTER_DATA_SERVER::end_read();
    PGMIO_ADAPTER_DATA_SERVER::begin_read();
    if (!ok) {
        std::fprintf(stderr, "adapterarchive: the adapter archive could not be written\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    msg_set_stack_size(0);
    return msg_exe_main(argc, argv, run);
}
