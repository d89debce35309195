// The library's narrow file streams: standard file streams whose open takes
// the narrow path, turns it into its full path through core_fileio and
// opens that. Apart from opening they behave as the standard streams.
#pragma once

#include <fstream>
#include <string>

#include "core_fileio.h"

// Sharing modes of the open operation (no meaning on this platform).
constexpr int PEMBRY_SH_DENYNO = 0x40;

class pembry_ofstream : public std::ofstream {
public:
    pembry_ofstream() = default;
    pembry_ofstream(const std::string& path, std::ios_base::openmode mode = std::ios_base::out,
                    int share = PEMBRY_SH_DENYNO)
    {
        open(path, mode, share);
    }
    // Nothing when a file is already open; else opens the full path with the
    // output mode added. The failbit is set when the open fails, the state
    // cleared when it succeeds.
    void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::out,
              int /*share*/ = PEMBRY_SH_DENYNO)
    {
        if (is_open()) return;
        std::ofstream::open(fio_get_unc_full_path(path), mode | std::ios_base::out);
        if (is_open()) {
            clear();
        } else {
            setstate(std::ios_base::failbit);
        }
    }
};

class pembry_ifstream : public std::ifstream {
public:
    pembry_ifstream() = default;
    pembry_ifstream(const std::string& path, std::ios_base::openmode mode = std::ios_base::in,
                    int share = PEMBRY_SH_DENYNO)
    {
        open(path, mode, share);
    }
    // As pembry_ofstream::open, with the input mode added.
    void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::in,
              int /*share*/ = PEMBRY_SH_DENYNO)
    {
        if (is_open()) return;
        std::ifstream::open(fio_get_unc_full_path(path), mode | std::ios_base::in);
        if (is_open()) {
            clear();
        } else {
            setstate(std::ios_base::failbit);
        }
    }
};
