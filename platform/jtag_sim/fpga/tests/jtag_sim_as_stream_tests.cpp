// The reload of an FPGA with the active-serial hold-time issue: its flash
// stream is walked frame by frame, taking repeated write-last-frame blocks
// and skip frames, and a CRAM frame across a 32 MiB boundary fails the load.
#include "jtag_sim_as_stream.h"
#include "jtag_sim_flash.h"
#include "jtag_sim_sram.h"
#include "prog_devices_flash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// CRC-16/MODBUS, bit by bit.
std::uint16_t modbus(const Bytes& data)
{
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : data)
        for (int i = 0; i < 8; ++i) {
            const bool bit = ((crc ^ (b >> i)) & 1) != 0;
            crc = static_cast<std::uint16_t>((crc >> 1) ^ (bit ? 0xA001 : 0));
        }
    return crc;
}

void put_word(Bytes& out, std::uint32_t w)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

// A CRAM frame of four data words (layout word 0x40000: four segments of one word).
Bytes frame(std::uint8_t seed)
{
    Bytes data;
    for (int i = 0; i < 16; ++i) data.push_back(static_cast<std::uint8_t>(seed * 7 + i));
    Bytes out;
    put_word(out, 0);
    put_word(out, 0);
    put_word(out, 0x40000);
    out.insert(out.end(), data.begin(), data.end());
    put_word(out, modbus(data));
    return out;
}

Bytes write_last_frame()
{
    Bytes out;
    put_word(out, 0x000064EC);
    put_word(out, 2);
    put_word(out, 0);
    put_word(out, 0);
    put_word(out, modbus(out));
    return out;
}

Bytes closing()
{
    Bytes out = write_last_frame();
    put_word(out, 0x0000FBAE);
    for (int i = 0; i < 3; ++i) put_word(out, 0);
    return out;
}

Bytes skip_frame(std::uint32_t count, bool first)
{
    Bytes out = {std::uint8_t(first ? 0xF2 : 0x34), std::uint8_t(first ? 0x0C : 0xAD), std::uint8_t(first ? 1 : 0), 0};
    put_word(out, count);
    out.push_back(0);
    out.push_back(0);
    const std::uint16_t crc = modbus(out);
    out.push_back(static_cast<std::uint8_t>(crc));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.resize(out.size() + 4 * count, 0);
    return out;
}

// A sparse flash: erased except where pieces were laid.
struct Flash {
    std::map<std::uint64_t, std::uint8_t> bytes;
    std::uint64_t at = 0;
    void lay(const Bytes& piece)
    {
        for (std::uint8_t b : piece) bytes[at++] = b;
    }
    SIM_AS_STREAM walk(std::uint64_t size = 2 * SIM_AS_BOUNDARY) const
    {
        return sim_walk_as_stream(
            [this](std::uint64_t a) {
                const auto it = bytes.find(a);
                return it == bytes.end() ? std::uint8_t(0xFF) : it->second;
            },
            size, bytes.empty() ? 0 : bytes.begin()->first);
    }
};

TEST(SimAsStream, WalksFramesRepeatsAndSkips)
{
    struct Case {
        const char* what;
        std::uint64_t start;
        bool workaround;  // the block repeated with skip frames before the boundary
        bool complete;
        std::uint64_t repeats, skips;
        const char* why;
    };
    const Case cases[] = {
        {"far from a boundary", 32, false, true, 0, 0, ""},
        {"a frame across the boundary", SIM_AS_BOUNDARY - 132, false, false, 0, 0, "crosses a 32 MiB boundary"},
        {"stepped over the boundary", SIM_AS_BOUNDARY - 132, true, true, 1, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Flash f;
        f.at = c.start;
        f.lay(Bytes(52, 0xFF));  // the stream's leading ones
        f.lay(Bytes(20, 0x11));  // an option area that is no frame
        for (std::uint8_t i = 0; i < 6; ++i) {
            // Frame 1 would start 28 bytes below the boundary and cross it:
            // the repeated block and two skip frames of two words carry the
            // stream 32 bytes past it.
            if (c.workaround && i == 1) {
                f.lay(write_last_frame());
                f.lay(skip_frame(2, false));
                f.lay(skip_frame(2, true));
            }
            f.lay(frame(i));
        }
        f.lay(closing());
        const SIM_AS_STREAM r = f.walk();
        EXPECT_EQ(r.complete, c.complete) << r.why;
        if (c.complete) EXPECT_EQ(r.frames, 6u);
        EXPECT_EQ(r.repeats, c.repeats);
        EXPECT_EQ(r.skips, c.skips);
        EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
    }
}

TEST(SimAsStream, DamagedStreamsStopTheLoad)
{
    struct Case {
        const char* what;
        std::size_t flip;  // byte of the laid stream flipped (from the first frame)
        const char* why;
    };
    const Case cases[] = {
        {"frame data", 32 + 20, "fails its CRC"},
        {"write-last-frame word", 2 * 32 + 9, "is damaged"},
        {"end word", 2 * 32 + 20, "unknown data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Flash f;
        f.at = 64;
        f.lay(frame(1));
        f.lay(frame(2));
        f.lay(closing());
        f.bytes[64 + c.flip] ^= 0x10;
        const SIM_AS_STREAM r = f.walk();
        EXPECT_FALSE(r.complete);
        EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
    }
    EXPECT_EQ(Flash().walk(4096).why, "no CRAM frame");
    Flash cut;
    cut.lay(frame(1));
    EXPECT_EQ(cut.walk(32).why, "the stream ends before its closing block");
}

// The SRAM model reloads from its flash by walking the stream: CONF_DONE
// follows the walk, and the log says what it took.
TEST(SimAsStream, ReloadFollowsTheWalk)
{
    const PGMDEV_FLASH_RECORD* record = PGMDEV_FLASH_MANAGER::find_by_name("KRDQ64");
    ASSERT_NE(record, nullptr);
    for (bool damaged : {false, true}) {
        SIM_SERIAL_FLASH flash(*record);
        Bytes stream = frame(1);
        const Bytes more = frame(2), end = closing();
        stream.insert(stream.end(), more.begin(), more.end());
        stream.insert(stream.end(), end.begin(), end.end());
        if (damaged) stream[32 + 14] ^= 1;  // the second frame's data
        for (std::size_t i = 0; i < stream.size(); ++i) flash.poke(32 + i, stream[i]);
        SIM_SRAM_DESCRIPTION d;
        d.present = true;
        d.config_instruction = 2;
        d.as_hold_time = true;
        SIM_SRAM_FPGA fpga(d);
        fpga.set_flash(&flash);
        fpga.instruction_loaded(SIM_SRAM_RECONFIG_INSTRUCTION);
        EXPECT_EQ(fpga.conf_done(), !damaged);
        ASSERT_FALSE(fpga.log().empty());
        const std::string expected = damaged ? "reload from flash: 1 CRAM frames" : "reload from flash: 2 CRAM frames";
        EXPECT_EQ(fpga.log().back().rfind(expected, 0), 0u) << fpga.log().back();
    }
}

}  // namespace
