// pcfarchive: builds a device's record archive from the text form of its
// programming records, so that the archive carries the whole records (the
// programming-record file holds only part of them). Several text files make
// several archives in one run (the build makes them all with one command).
//
//   pcfarchive <records.txt>... <device database folder>
//
// Each archive goes to "<device database folder>/programmer/<name>_pcf.ddb",
// <name> being the base name of its text file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core_messages.h"
#include "pcfgen_text.h"
#include "pgmio_pcf_info_export.h"

namespace {

// Builds the archive of one text file below the database folder.
bool archive_one(const std::filesystem::path& source)
{
    std::vector<PCFGEN_RECORD> records;
    std::string error;
    if (!PCFGEN_TEXT::parse_file(source.string(), records, error)) {
        std::fprintf(stderr, "pcfarchive: %s\n", error.c_str());
        return false;
    }
    auto* list = new PGMIO_PCF_FILE_INFO_LIST();
    for (PCFGEN_RECORD& record : records) {
        list->push_back(record.info);
        record.info = nullptr;
    }
    PGMIO_PCF_DATA_SERVER::begin_write();
    PGMIO_PCF_ENTRY* entry = nullptr;
    const std::string name = source.stem().string();
    bool ok =
        PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, list, &entry) && PGMIO_PCF_DATA_SERVER::end_write(entry);
    delete entry;
    PGMIO_PCF_DATA_SERVER::end_read();
    PGMIO_PCF_DATA_SERVER::begin_read();
    if (!ok) std::fprintf(stderr, "pcfarchive: the archive of %s could not be written\n", name.c_str());
    return ok;
}

int run(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: pcfarchive <records.txt>... <device database folder>\n");
        return 2;
    }
    const std::string devdb = argv[argc - 1];

    // The server writes below the device database that the general library
    // names; point it at the target folder.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(devdb) / "programmer", ec);
    if (ec || setenv("BRENMOR_DEVDB_DIR", devdb.c_str(), 1) != 0) {
        std::fprintf(stderr, "pcfarchive: cannot use the folder %s\n", devdb.c_str());
        return 1;
    }
    int failed = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (!archive_one(argv[i])) ++failed;
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    msg_set_stack_size(0);
    return msg_exe_main(argc, argv, run);
}
