// Files of the simulated devices' non-volatile contents in the state folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The folder of the simulated devices' non-volatile contents: dir when the
// chain file names one, else "jtag_sim_state" in the user's configuration
// folder; created owner-only when missing. Empty (reported) when it cannot
// be made.
std::string pji_sim_state_dir(const std::string& dir);
// Reports a problem with a state file (the run goes on).
void pji_sim_report_state(const std::string& text);

// Reads a state file of at most limit bytes (a longer one is read up to
// limit + 1 bytes, for the caller to refuse). A missing file gives an empty
// image, *found false and true; a file that cannot be read false with the
// reason.
bool pji_sim_read_state_file(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& image,
                             bool* found, std::string* error);
// Writes a state file owner-only, through a temporary file and a rename;
// what names the contents in the reason of a failure ("the flash state").
bool pji_sim_write_state_file(const std::string& path, const std::vector<std::uint8_t>& image, const std::string& what,
                              std::string* error);

// A device's state file at path (none when path is empty): load reads it, if
// there is one, into the device through `take` and keeps it as the saved
// image; a file that cannot be read or that `take` refuses is reported, the
// device staying as it was ("; the PROM starts erased" in `erased`). save
// writes the image when it differs from the saved one.
void pji_sim_load_state(const std::string& path, std::uint64_t limit,
                        const std::function<bool(const std::vector<std::uint8_t>&, std::string*)>& take,
                        const std::string& erased, std::vector<std::uint8_t>& saved);
void pji_sim_save_state(const std::string& path, std::vector<std::uint8_t> image, const std::string& what,
                        std::vector<std::uint8_t>& saved);

// Little-endian fields of the state files: the low `bytes` bytes of value
// appended to out; the `bytes`-byte field at `at` of in (the caller has
// checked that it lies inside).
inline void pji_sim_put_le(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline std::uint64_t pji_sim_get_le(const std::vector<std::uint8_t>& in, std::size_t at, unsigned bytes)
{
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= std::uint64_t{in[at + i]} << (8 * i);
    return v;
}
inline void pji_sim_put_le32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    pji_sim_put_le(out, value, 4);
}
inline std::uint32_t pji_sim_get_le32(const std::vector<std::uint8_t>& in, std::size_t at)
{
    return static_cast<std::uint32_t>(pji_sim_get_le(in, at, 4));
}
