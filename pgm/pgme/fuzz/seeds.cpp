// Writes the seed corpus of the engine's fuzz targets.
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    const std::string root = argc > 1 ? argv[1] : "fuzz/seeds";
    const std::string dir = root + "/efn_reply_fuzz";
    ::mkdir(root.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    const std::string reply = "PEMBRY\nPRODUCT=Cable A\nHOSTNAME=bench1\nIPADDRESS=10.0.0.7\nPORT=1309\n";
    std::string input;
    input += static_cast<char>(reply.size() & 0xFF);
    input += static_cast<char>(reply.size() >> 8);
    input += reply;
    input += input;
    std::ofstream(dir + "/two_replies", std::ios::binary) << input;
    return 0;
}
