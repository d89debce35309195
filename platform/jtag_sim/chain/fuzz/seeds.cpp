// Writes the seed corpus of the chain-file fuzz target: the shipped
// simulated chains of data/sim that fit the target's input (at most 4096
// bytes, no state folder).
#include <cstdio>
#include <string>

#include "pgm_fuzz_support.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::init();
    int written = 0;
    for (const std::string& path : PGM_FUZZ::files_in(std::string(PGM_SOURCE_DATA_DIR) + "/sim", ".chain")) {
        const PGM_FUZZ::Bytes bytes = PGM_FUZZ::read_file(path);
        const std::string text(bytes.begin(), bytes.end());
        if (text.empty() || text.size() > 4096 || text.find("state") != std::string::npos) continue;
        PGM_FUZZ::write_seed(argv[1], "chain_file_fuzz", path.substr(path.rfind('/') + 1), text);
        ++written;
    }
    if (written == 0) {
        std::fprintf(stderr, "no chain file of data/sim fits the chain-file target\n");
        return 1;
    }
    return 0;
}
