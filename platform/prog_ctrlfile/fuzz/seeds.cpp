// Seeds of the control-file targets: the shipped files.
#include "pgm_fuzz_support.h"

#include <cstdio>

// Writes the starting corpora of the three control-file targets below the folder given as the sole
// argument. The boundary-scan and family targets start from the files of the source data folder,
// the device target from a small inline document, and each also gets an empty JSON object.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::write_seed(argv[1], "ctrl_bsr_fuzz", "ctrl_bsr.json",
                         PGM_FUZZ::read_file(std::string(PGM_SOURCE_DATA_DIR) + "/devdb/ctrl_bsr.json"));
    PGM_FUZZ::write_seed(argv[1], "ctrl_bsr_fuzz", "empty.json", std::string("{}"));
    PGM_FUZZ::write_seed(argv[1], "ctrl_family_fuzz", "ctrl_family.json",
                         PGM_FUZZ::read_file(std::string(PGM_SOURCE_DATA_DIR) + "/devdb/ctrl_family.json"));
    PGM_FUZZ::write_seed(argv[1], "ctrl_family_fuzz", "empty.json", std::string("{}"));
    // The ids match what the device target looks up: constants 5 and 54, arguments 13 and 20.
    PGM_FUZZ::write_seed(argv[1], "ctrl_device_fuzz", "nd8.json",
                         std::string("{\"devices\": [{\"name\": \"nd8\", \"consts\": {\"5\": 3, \"6\": 4, "
                                     "\"54\": false}, \"args\": [{\"id\": 13, \"width\": 3, \"values\": "
                                     "[[0, -1, 1]]}, {\"id\": 20, \"width\": 4, \"values\": [[3, 2, -1, 0]]}]}]}"));
    PGM_FUZZ::write_seed(argv[1], "ctrl_device_fuzz", "empty.json", std::string("{}"));
    return 0;
}
