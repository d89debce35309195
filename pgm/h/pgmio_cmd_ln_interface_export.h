// The vector-file entry point of the console programs: a chain becomes a
// STAPL or byte-code file through the STAPL writer, or an SVF file through
// the SVF writer. Neither form takes ownership of the chain.
#pragma once

#include <string>
#include <vector>

class FIO_PATH;
class PGM_CHAIN_ELEMENT;

class PGMIO_CMD_LN_INTERFACE {
public:
    // STAPL text, byte code or IEEE 1532 file, by the output's extension.
    bool create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& output);
    // SVF file. voltage: "3.3v", "1.8v" or "5.0v"; flags bit 1 (value 2)
    // asks for verify vectors, else programming vectors.
    bool create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string frequency, std::string voltage,
                            const FIO_PATH& output, bool blank_check, unsigned flags);
};
