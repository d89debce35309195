// Writes the seed corpus of the cable discovery's fuzz target: two replies.
#include <string>

#include "pgm_fuzz_support.h"

int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    const std::string reply = "PEMBRY\nPRODUCT=Cable A\nHOSTNAME=bench1\nIPADDRESS=10.0.0.7\nPORT=1309\n";
    std::string input;
    input += static_cast<char>(reply.size() & 0xFF);
    input += static_cast<char>(reply.size() >> 8);
    input += reply;
    input += input;
    PGM_FUZZ::write_seed(root, "efn_reply_fuzz", "two_replies", input);
    return 0;
}
