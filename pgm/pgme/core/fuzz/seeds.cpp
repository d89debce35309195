// Writes the seed corpus of the cable discovery's fuzz target: two replies.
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
    const std::string root = argv[1];
    const std::string reply = "PEMBRY\nPRODUCT=Cable A\nHOSTNAME=bench1\nIPADDRESS=10.0.0.7\nPORT=1309\n";
    std::string input;
    input += static_cast<char>(reply.size() & 0xFF);
    input += static_cast<char>(reply.size() >> 8);
    input += reply;
    input += input;
    PGM_FUZZ::write_seed(root, "efn_reply_fuzz", "two_replies", input);
    return 0;
}
