// Seeds of the programming-record targets: the record files and the segment
// payloads of the record archives that the record tools built into the
// build tree's device database.
#include "persist_db.h"
#include "pgm_fuzz_support.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::string programmer = std::string(PGM_BUILT_DEVDB_DIR) + "/programmer";
    for (const std::string& f : PGM_FUZZ::files_in(programmer, ".pcf"))
        PGM_FUZZ::write_seed(argv[1], "pcf_file_fuzz", std::filesystem::path(f).filename().string(),
                             PGM_FUZZ::read_file(f));
    for (const std::string& f : PGM_FUZZ::files_in(programmer, ".ddb")) {
        PDB_ARCHIVE archive;
        archive.open(f);
        for (const auto& [name, extension] : archive.segment_names())
            PGM_FUZZ::write_seed(argv[1], "pcf_archive_fuzz",
                                 std::filesystem::path(f).stem().string() + name + extension,
                                 archive.read_segment(name, extension));
    }
    return 0;
}
