// The simulated fuse block of a processor system.
#include "jtag_sim_fuses.h"

#include "jtag_sim_state.h"

#include <cstring>

namespace {

// Models one-time fuses that register scans blow and read back. Each REG passes its capture and
// update on to the shared fuse block together with its kind; updates only OR ones into the state,
// and a blown fuse goes through changed, which saves it at once when there is a path. A UAF read
// takes two scans, the first leaving the row in m_read_row for the capture of the next. Only
// loading an image can replace the fuses as a whole.
constexpr char k_magic[8] = {'H', 'P', 'S', 'F', 'U', 'S', 'E', '1'};
constexpr std::size_t k_image_size = 8 + 4 + 4 + 8 * SIM_HPS_FUSES::UAF_ROWS;

// The address of a 64-bit fuse scan: bit i of the address in scan bit 63 - i.
std::uint64_t address_of(const std::uint64_t* bits)
{
    std::uint64_t address = 0;
    // The order is mirrored: address 11 (binary 1011) arrives as scan bits 63, 62 and 60.
    for (unsigned i = 0; i < 64; ++i)
        if ((bits[0] >> (63 - i)) & 1) address |= std::uint64_t{1} << i;
    return address;
}

}  // namespace

class SIM_HPS_FUSES::REG : public PJI_SIM_DATA_REGISTER {
public:
    REG(SIM_HPS_FUSES& fuses, KIND kind, std::uint32_t length) : m_fuses(fuses), m_kind(kind), m_length(length) {}
    std::uint32_t length() const override { return m_length; }
    void capture(std::uint64_t* bits) override { m_fuses.captured(m_kind, bits); }
    void update(const std::uint64_t* bits) override { m_fuses.updated(m_kind, bits); }

private:
    // Not owned, so the fuse block has to outlive the registers handed out by registers().
    SIM_HPS_FUSES& m_fuses;
    KIND m_kind;
    std::uint32_t m_length;
};

SIM_HPS_FUSES::SIM_HPS_FUSES(std::string path) : m_path(std::move(path))
{
    std::string error;
    if (!m_path.empty() && !load(m_path, &error)) pji_sim_report_state(error + "; the fuses start intact");
}

void SIM_HPS_FUSES::changed()
{
    // save clears the flag after a successful write, so it stays set when there is no path or the
    // write fails.
    m_dirty = true;
    std::string error;
    if (!m_path.empty() && !save(m_path, &error)) pji_sim_report_state(error);
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<PJI_SIM_DATA_REGISTER>>> SIM_HPS_FUSES::registers()
{
    return {
        {0x375, std::make_shared<REG>(*this, BOOT, 64)},     {0x0B1, std::make_shared<REG>(*this, UAF_WRITE, 64)},
        {0x132, std::make_shared<REG>(*this, UAF_READ, 64)}, {0x36A, std::make_shared<REG>(*this, LOCKOUT1, 1)},
        {0x376, std::make_shared<REG>(*this, LOCKOUT2, 1)},  {0x381, std::make_shared<REG>(*this, LOCKOUT_EXT, 1)},
        {0x013, std::make_shared<REG>(*this, SECURE, 20)},
    };
}

std::uint32_t SIM_HPS_FUSES::secure_fuses() const
{
    // Boot fuse 2 and UAF_LOCKOUT1 read as 0x20 | 0x1 = 0x21. Boot fuses 17 to 31 are masked off,
    // which keeps the result within the 20 bits of the register.
    return (m_lockouts & 0x7) | (m_boot & 0x1FFFF) << 3;
}

void SIM_HPS_FUSES::captured(KIND kind, std::uint64_t* bits)
{
    if (kind == SECURE) {
        bits[0] = secure_fuses();
        m_log.push_back("secure fuse read");
    } else if (kind == UAF_READ) {
        // The row asked for is stored unchecked, so the range is tested here; a row past the last
        // reads as zero.
        const std::uint64_t row = m_read_row < UAF_ROWS ? m_uaf[m_read_row] : 0;
        std::uint64_t out = 0;
        for (unsigned c = 0; c < 64; ++c)
            if ((row >> c) & 1) out |= std::uint64_t{1} << (63 - c);
        bits[0] = out;
    }
}

void SIM_HPS_FUSES::updated(KIND kind, const std::uint64_t* bits)
{
    switch (kind) {
        case BOOT: {
            const std::uint64_t address = address_of(bits);
            // The test against 11 comes first because the unsigned subtraction would wrap below
            // it. Address 75 gives 64 / 32 = 2, so fuse 2; address 76 leaves a remainder and is
            // ignored.
            if (address >= 11 && (address - 11) % 32 == 0 && (address - 11) / 32 < 32) {
                const auto b = static_cast<unsigned>((address - 11) / 32);
                m_boot |= 1u << b;
                m_log.push_back("boot fuse " + std::to_string(b));
                changed();
            } else {
                m_log.push_back("boot fuse address " + std::to_string(address) + " ignored");
            }
            break;
        }
        case UAF_WRITE: {
            const std::uint64_t address = address_of(bits);
            const std::uint64_t row = address % 16, column = address / 16;
            // Address 37 is row 5, column 2. From address 1024 on the column would be 64 or more,
            // a shift wider than the row.
            if (column < 64) {
                m_uaf[row] |= std::uint64_t{1} << column;
                m_log.push_back("uaf row " + std::to_string(row) + " column " + std::to_string(column));
                changed();
            } else {
                m_log.push_back("uaf address " + std::to_string(address) + " ignored");
            }
            break;
        }
        case UAF_READ:
            m_read_row = address_of(bits);
            m_log.push_back("uaf read row " + std::to_string(m_read_row));
            break;
        case LOCKOUT1:
        case LOCKOUT2:
        case LOCKOUT_EXT: {
            static const char* const names[] = {"UAF_LOCKOUT1", "UAF_LOCKOUT2", "UAF_EXT_LKOUT_WRT"};
            // Relies on the three lockouts standing next to each other in KIND, in the order of
            // names and of the bits in m_lockouts. The scanned bit itself is not looked at.
            const int i = kind - LOCKOUT1;
            m_lockouts |= 1u << i;
            m_log.push_back(std::string("lockout ") + names[i]);
            changed();
            break;
        }
        case SECURE:
            break;
    }
}

std::vector<std::uint8_t> SIM_HPS_FUSES::save_image() const
{
    std::vector<std::uint8_t> out(k_magic, k_magic + 8);
    pji_sim_put_le(out, m_boot, 4);
    pji_sim_put_le(out, m_lockouts, 4);
    for (std::uint64_t row : m_uaf) pji_sim_put_le(out, row, 8);
    return out;
}

bool SIM_HPS_FUSES::load_image(const std::vector<std::uint8_t>& image, std::string* error)
{
    if (image.size() != k_image_size || std::memcmp(image.data(), k_magic, 8) != 0) {
        if (error) *error = "not a fuse state file";
        return false;
    }
    const std::uint64_t lockouts = pji_sim_get_le(image, 12, 4);
    if (lockouts > 7) {
        if (error) *error = "the fuse state holds unknown lockouts";
        return false;
    }
    // Nothing is assigned before the checks above have passed, so a refused image leaves the fuses
    // as they were.
    m_boot = static_cast<std::uint32_t>(pji_sim_get_le(image, 8, 4));
    m_lockouts = static_cast<std::uint32_t>(lockouts);
    for (std::size_t r = 0; r < UAF_ROWS; ++r) m_uaf[r] = pji_sim_get_le(image, 16 + 8 * r, 8);
    return true;
}

bool SIM_HPS_FUSES::load(const std::string& path, std::string* error)
{
    std::vector<std::uint8_t> image;
    bool found = false;
    if (!pji_sim_read_state_file(path, k_image_size, image, &found, error)) return false;
    // A missing file is no error and leaves the present fuses alone.
    if (!found) return true;
    std::string why;
    if (!load_image(image, &why)) {
        if (error) *error = path + ": " + why;
        return false;
    }
    return true;
}

bool SIM_HPS_FUSES::save(const std::string& path, std::string* error)
{
    if (!pji_sim_write_state_file(path, save_image(), "the fuse state", error)) return false;
    m_dirty = false;
    return true;
}
