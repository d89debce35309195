// pcfgen: turns the text form of a device's programming records into a
// programming-record file; several pairs make several files in one run (the
// build makes every file of the device database with one command).
//
//   pcfgen <records.txt> <output.pcf> [<records.txt> <output.pcf>]...
#include <cstdio>
#include <string>
#include <vector>

#include "pcfgen_text.h"

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: pcfgen <records.txt> <output.pcf> [<records.txt> <output.pcf>]...\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::vector<PCFGEN_RECORD> records;
        std::string error;
        const bool ok =
            PCFGEN_TEXT::parse_file(argv[i], records, error) && PCFGEN_WRITER::write_file(records, argv[i + 1], error);
        PCFGEN_TEXT::release(records);
        if (!ok) {
            std::fprintf(stderr, "pcfgen: %s\n", error.c_str());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
