// Tagged second-generation programming files: the packet writer (a
// listener that turns each call into one packet) and the whole-file writers
// of SRAM object, mask and partial mask files.
#include <memory>

#include "core_fileio.h"
#include "core_settings.h"
#include "core_templates.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_packet_export.h"
#include "pgmio_pof2_internal.h"
#include "pgmio_support.h"

namespace {

// Writes packets in the order of the calls, each as a tag, a length and that many bytes. The
// sequence is open(), header(), the packets, terminator(), close(). The class doesn't compare the
// packet count in the header with what follows; that is up to the caller.
class POF_WRITER : public PGMIO_IPOF2_LISTENER {
public:
    POF_WRITER() : m_bin(m_zout), m_s(m_bin) {}
    // Covers the early exits: a writer dropped before its terminator was written discards its file
    // here. After an explicit close() this call does nothing.
    ~POF_WRITER() override { close(); }
    POF_WRITER(const POF_WRITER&) = delete;
    POF_WRITER& operator=(const POF_WRITER&) = delete;

    bool open(const FIO_PATH& path, bool compressed)
    {
        return m_zout.open(path.fullpath(), BTL_IOS_OUT | BTL_IOS_BINARY | BTL_IOS_TRUNC, compressed);
    }

    // Puts the file in place when it was closed by its terminator and every
    // write succeeded; otherwise drops it, leaving any earlier file alone.
    bool close()
    {
        // Later calls repeat the first result. The whole-file writers close explicitly and the
        // destructor then closes once more.
        if (m_closed) return m_ok;
        m_closed = true;
        // Both ends of the chain are tested, the packet stream and the file stream below it, so an
        // error in either one drops the file.
        if (!m_terminated || !m_s.good() || !m_zout.good()) {
            m_zout.discard();
            m_ok = false;
            return false;
        }
        m_ok = m_zout.close();
        return m_ok;
    }

    void header(const std::string& extension, uint16_t version, uint32_t packet_count) override
    {
        // An extension longer than the field keeps its first six characters.
        std::string field = pgmio_upper(extension).substr(0, PGMIO_PACKET_KIND_TEXT_SIZE);
        // Shorter names are filled with zero bytes: "SOF" becomes three letters and three zeros.
        // The fixed width keeps the version and the packet count at the same offset in all files.
        field.resize(PGMIO_PACKET_KIND_TEXT_SIZE, '\0');
        m_s.write(field.data(), field.size()).write_u16(version).write_u32(packet_count);
    }
    void creator_id(const std::string& text) override { string_packet(1, text); }
    void device_name(const std::string& text) override { string_packet(2, text); }
    void comment_text(const std::string& text) override { string_packet(3, text); }
    void clamp_string(const std::string& text) override { string_packet(25, text); }
    void flash_device_name(const std::string& text) override { string_packet(27, text); }
    void icd_device_name(const std::string& text) override { string_packet(43, text); }
    void icd_device_name2(const std::string& device, const std::string& version) override
    {
        // The 6 covers two counted strings, each with a 2-byte count and a closing zero. For "AB"
        // and "1" the length is 2 + 1 + 6 = 9, which is 5 bytes for the first string and 4 for the
        // second.
        head(47, length_of(uint64_t(device.size()) + version.size() + 6));
        counted(device);
        counted(version);
    }
    void pofid(uint32_t id) override { word_packet(23, id); }
    void prpof_id(uint32_t id) override { word_packet(51, id); }
    void asc_mode_info(uint32_t value) override { word_packet(35, value); }
    void security_bit(uint16_t value) override
    {
        head(5, 2);
        m_s.write_u16(value);
    }
    void jic_scheme(uint32_t first, uint32_t second) override
    {
        head(30, 8);
        m_s.write_u32(first).write_u32(second);
    }
    void project_hash(const std::string& hash) override
    {
        // The hash is written without a closing zero, unlike the string packets, so its length is
        // exactly the size of the text.
        head(59, length_of(hash.size()));
        m_s.write(hash.data(), hash.size());
    }
    void sld_data(uint32_t n_bytes, const uint8_t* data) override { raw_packet(29, n_bytes, data); }
    void debug_files(uint32_t n_bytes, const uint8_t* data) override { raw_packet(36, n_bytes, data); }
    void options(uint8_t selector, uint32_t n_bytes, const uint8_t* data) override
    {
        // The selector byte counts towards the length, hence the 1. write_sof_data() passes 0 for
        // the option register and 1 for its shadow.
        head(44, length_of(uint64_t(n_bytes) + 1));
        m_s.write_byte(selector);
        bytes(data, n_bytes);
    }
    void cram_data(uint16_t flags, uint32_t n_bits, const uint8_t* data) override
    {
        data_packet(17, flags, n_bits, data);
    }
    void cff_data(uint16_t flags, uint32_t n_bits, const uint8_t* data) override
    {
        data_packet(21, flags, n_bits, data);
    }
    void eram_data(uint16_t flags, uint32_t n_bits, const uint8_t* data) override
    {
        data_packet(41, flags, n_bits, data);
    }
    void mcu_data(uint16_t flags, uint32_t n_bits, const uint8_t* data) override
    {
        data_packet(42, flags, n_bits, data);
    }
    void unvm_data(uint32_t n_bits, const std::string& data) override
    {
        // The bytes are read through a bare pointer with a size derived from n_bits, so a shorter
        // string would be read past its end and a longer one cut off.
        POF2_CHECK(pgmio_pof2_n_bytes(n_bits) == data.size(), "get_n_bytes(n_bits) == data.size()");
        data_packet(24, 1, n_bits, reinterpret_cast<const uint8_t*>(data.data()));
    }
    void flash_options(uint32_t first, uint32_t second, uint32_t n_bytes, const uint8_t* data) override
    {
        // The 12 is the fixed part in front of the data: 4 bytes, 2, 4 for the bit count and 2.
        head(26, length_of(uint64_t(n_bytes) + 12));
        m_s.write_u32(first).write_u16(static_cast<uint16_t>(second)).write_u32(8 * n_bytes).write_u16(1);
        bytes(data, n_bytes);
    }
    void jtag_user_1(uint32_t index, uint8_t value) override
    {
        // 13 bytes follow: 4 for the index, 2, 4 and 2 for the fields after it, and 1 for the
        // value. Both fields set to 8 match the width of the value in bits.
        head(19, 13);
        m_s.write_u32(index).write_u16(8).write_u32(8).write_u16(1).write_byte(value);
    }
    void jtag_user_2(uint32_t index, uint32_t value) override
    {
        // The same layout as the one-byte form with a 4-byte value, so the length grows to 16 and
        // the two widths to 32.
        head(19, 16);
        m_s.write_u32(index).write_u16(32).write_u32(32).write_u16(1).write_u32(value);
    }
    void prpof_ids(const std::vector<uint64_t>& ids) override
    {
        // Four bytes hold the number of ids and each id takes eight, so two ids make a length of
        // 20.
        head(63, length_of(8 * uint64_t(ids.size()) + 4));
        m_s.write_u32(static_cast<uint32_t>(ids.size()));
        // An id is written as two words, the upper half first: 0x0000000100000002 goes out as 1
        // and then 2.
        for (uint64_t id : ids) m_s.write_u32(static_cast<uint32_t>(id >> 32)).write_u32(static_cast<uint32_t>(id));
    }
    void pr_cram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t* data) override
    {
        mask_packet(32, name, flags, n_bits, data);
    }
    void pr_eram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t* data) override
    {
        mask_packet(48, name, flags, n_bits, data);
    }
    void pr_initialized_block_ram_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                       const uint8_t* data) override
    {
        mask_packet(38, name, flags, n_bits, data);
    }
    void pr_ram_powerdown_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                    const uint8_t* data) override
    {
        mask_packet(34, name, flags, n_bits, data);
    }
    void pr_lutram_prev_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                  const uint8_t* data) override
    {
        mask_packet(50, name, flags, n_bits, data);
    }
    void pr_freeze_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t* data) override
    {
        mask_packet(33, name, flags, n_bits, data);
    }
    void pr_freeze_ram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t* data) override
    {
        mask_packet(37, name, flags, n_bits, data);
    }
    void pr_lutram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t* data) override
    {
        mask_packet(49, name, flags, n_bits, data);
    }
    void pr_bidir_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t* data) override
    {
        mask_packet(57, name, flags, n_bits, data);
    }
    void pr_bidir_Low_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t* data) override
    {
        mask_packet(64, name, flags, n_bits, data);
    }
    // Must be the last packet. Its head goes into the stream before the two CRC bytes it
    // announces, and close() keeps the file only after this call.
    void terminator() override
    {
        head(8, 2);
        m_s.write_crc();
        m_zout.flush();
        m_terminated = true;
    }
    // These two events produce no packet, so they must not be counted in the number given to
    // header().
    void flash_logical_addr_data() override {}
    void sensitivity_map() override {}
    void unknown_tag(uint16_t, uint32_t) override
    {
        pgmio_pof2_fail("Should never write an unknown tag", PGMIO_POF2_SOURCE, __LINE__);
    }

private:
    // Lengths are summed in 64 bits and narrowed here. Without the check, 0xFFFFFFFF data bytes
    // plus a fixed part of 12 would wrap to a length of 11.
    static uint32_t length_of(uint64_t n)
    {
        POF2_CHECK(n <= 0xFFFFFFFFu, "packet length fits 32 bits");
        return static_cast<uint32_t>(n);
    }
    // The length leaves out these six bytes of tag and length and counts only what follows. Each
    // caller must then write exactly that many bytes, or a reader would look for the next tag in
    // the wrong place.
    void head(uint16_t tag, uint32_t length) { m_s.write_u16(tag).write_u32(length); }
    // n bytes of data; zeros where the caller has no array.
    void bytes(const uint8_t* data, uint64_t n)
    {
        if (data != nullptr) {
            m_s.write(data, static_cast<size_t>(n));
            return;
        }
        static const uint8_t ZEROS[4096] = {};
        // The zeros keep the announced length true when there is no array. They go out in blocks
        // of at most 4096, so 10000 bytes are written as 4096, 4096 and 1808.
        for (uint64_t left = n; left > 0;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, sizeof ZEROS));
            m_s.write(ZEROS, chunk);
            left -= chunk;
        }
    }
    void string_packet(uint16_t tag, const std::string& text)
    {
        // The closing zero is part of the packet, so an empty text still makes a packet of length
        // 1.
        head(tag, length_of(uint64_t(text.size()) + 1));
        m_s.write(text.c_str(), text.size() + 1);
    }
    void counted(const std::string& text)
    {
        // The count includes the closing zero, so the longest text allowed is 65534 characters,
        // stored with a count of 65535.
        POF2_CHECK(text.size() < 0xFFFF, "counted string fits 16 bits");
        m_s.write_u16(static_cast<uint16_t>(text.size() + 1));
        m_s.write(text.c_str(), text.size() + 1);
    }
    void word_packet(uint16_t tag, uint32_t value)
    {
        head(tag, 4);
        m_s.write_u32(value);
    }
    void raw_packet(uint16_t tag, uint32_t n, const uint8_t* data)
    {
        head(tag, n);
        bytes(data, n);
    }
    void data_packet(uint16_t tag, uint16_t flags, uint32_t n_bits, const uint8_t* data)
    {
        const uint32_t n = pgmio_pof2_n_bytes(n_bits);
        // The fixed part is 12 bytes: three zero words of 2, the bit count of 4 and the flags of
        // 2. With 13 data bytes the length is 25.
        head(tag, length_of(uint64_t(n) + 12));
        m_s.write_u16(0).write_u16(0).write_u16(0).write_u32(n_bits).write_u16(flags);
        bytes(data, n);
    }
    void mask_packet(uint16_t tag, const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t* data)
    {
        const uint32_t n = pgmio_pof2_n_bytes(n_bits);
        // The 9 is made of the 2-byte name count, the closing zero of the name, 4 bytes for the
        // bit count and 2 for the flags. A name of 3 letters with 100 data bytes gives 112.
        head(tag, length_of(uint64_t(name.size()) + n + 9));
        counted(name);
        m_s.write_u32(n_bits).write_u16(flags);
        bytes(data, n);
        m_zout.flush();
    }

    // The declaration order matters: members are constructed from top to bottom, and m_bin and m_s
    // each take a reference to the stream above. They are destroyed in reverse, after close() has
    // run in the destructor.
    BTL_ZOFSTREAM m_zout;
    FIO_BIN_OFILE m_bin;
    PGMIO_CRC16_STREAM m_s;
    // While this is false, close() discards the file, so an abandoned write cannot replace an
    // earlier file.
    bool m_terminated = false;
    bool m_closed = false;
    bool m_ok = false;
};

// The option register, shadow, user code and the four data packets.
constexpr uint32_t NUM_SOF_SECTIONS = 7;

// Writes two option packets, one user code and four data packets, 2 + 1 + 4 = 7, even for sections
// that are empty. The callers put this number in the header beforehand, so no packet here may
// become conditional without changing those counts.
uint32_t write_sof_data(PGMIO_IPOF2_IO& io, POF_WRITER& pl, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                        PGMIO_IPOF2_LEGACY* legacy)
{
    PGMIO_IPOF2_BITSREF& option = data.get_ref(0);
    PGMIO_IPOF2_BITSREF& shadow = data.get_ref(1);
    PGMIO_IPOF2_BITSREF& cram = data.get_ref(2);
    PGMIO_IPOF2_BITSREF& cff = data.get_ref(3);
    PGMIO_IPOF2_BITSREF& eram = data.get_ref(4);
    PGMIO_IPOF2_BITSREF& mcu = data.get_ref(5);
    const uint32_t num_option_bytes = option.get_n_bytes();
    const uint32_t num_shadow_option_bytes = shadow.get_n_bytes();
    // The shadow packet below is written with the option register's byte count, so the two sizes
    // must be equal.
    POF2_CHECK(num_option_bytes == num_shadow_option_bytes);
    // The checksum serves as user code unless legacy data is present and asks for its own. For a
    // device that is not found, compute_checksum() returns 0xFFFFFFFF and that value is written.
    const uint32_t user_code = legacy == nullptr || legacy->use_checksum() ? io.compute_checksum(metadata, data)
                                                                           : legacy->get_jtag_user_code();
    pl.options(0, num_option_bytes, option.get_data());
    pl.options(1, num_option_bytes, shadow.get_data());
    pl.jtag_user_2(0, user_code);
    pl.cram_data(cram.get_flags(), cram.get_n_bits(), cram.get_data());
    pl.cff_data(cff.get_flags(), cff.get_n_bits(), cff.get_data());
    pl.eram_data(eram.get_flags(), eram.get_n_bits(), eram.get_data());
    pl.mcu_data(mcu.get_flags(), mcu.get_n_bits(), mcu.get_data());
    return NUM_SOF_SECTIONS;
}

// The mask packets, all carrying the mask's name; returns how many.
uint32_t write_mask_sections(POF_WRITER& pl, PGMIO_IPOF2_MASK& mask)
{
    const std::string name = mask.get_name();
    uint32_t n_written = 0;
    // Writes one section through the given packet method. An empty section is skipped and not
    // counted unless always is set, so the total equals the packets really written.
    auto write = [&](void (POF_WRITER::*op)(const std::string&, uint16_t, uint32_t, const uint8_t*), int section,
                     bool always) {
        PGMIO_IPOF2_BITSREF& r = mask.get_ref(section);
        if (!always && r.get_n_bits() == 0) return;
        (pl.*op)(name, r.get_flags(), r.get_n_bits(), r.get_data());
        ++n_written;
    };
    // Sections 2 and 4 are written even with no bits; the others only when they have some. The
    // packets follow the order of these calls, which is not the order of the section numbers.
    write(&POF_WRITER::pr_cram_mask_data, 2, true);
    write(&POF_WRITER::pr_eram_mask_data, 4, true);
    write(&POF_WRITER::pr_initialized_block_ram_data, 6, false);
    write(&POF_WRITER::pr_ram_powerdown_High_data, 8, false);
    write(&POF_WRITER::pr_freeze_High_data, 7, false);
    write(&POF_WRITER::pr_freeze_ram_High_data, 11, false);
    write(&POF_WRITER::pr_lutram_High_data, 9, false);
    write(&POF_WRITER::pr_lutram_prev_High_data, 10, false);
    write(&POF_WRITER::pr_bidir_High_data, 12, false);
    write(&POF_WRITER::pr_bidir_Low_data, 13, false);
    return n_written;
}

// The PRPOF packet of the mask files: the list when it has entries, else
// the single id when set, else none. True when one was written.
bool prpof_packet_needed(const PGMIO_IPOF2_METADATA& metadata)
{
    // Has to test the same conditions as write_prpof_packet(): the header count is based on this
    // answer before the packet is written.
    return !metadata.get_prpof_ids().empty() || metadata.get_prpof_id() != 0xFFFFFFFF;
}

void write_prpof_packet(POF_WRITER& pl, const PGMIO_IPOF2_METADATA& metadata)
{
    // The list wins over the single id, so at most one packet results even when both are set.
    if (!metadata.get_prpof_ids().empty())
        pl.prpof_ids(metadata.get_prpof_ids());
    else if (metadata.get_prpof_id() != 0xFFFFFFFF)
        pl.prpof_id(metadata.get_prpof_id());
}

// Writes four packets, which the header counts of all three file kinds include as a constant. The
// ICD device name appears twice, once alone and once with its version.
void write_names(POF_WRITER& pl, const PGMIO_IPOF2_METADATA& metadata)
{
    pl.creator_id(metadata.get_creator_id());
    pl.device_name(metadata.get_device_name());
    pl.icd_device_name(metadata.get_icd_device_name());
    pl.icd_device_name2(metadata.get_icd_device_name(), metadata.get_icd_version());
}

std::unique_ptr<POF_WRITER> open_writer(const FIO_PATH& path, bool compressed)
{
    auto writer = std::make_unique<POF_WRITER>();
    // Returning null destroys the writer, whose destructor then takes the discard path.
    if (!writer->open(path, compressed)) return nullptr;
    return writer;
}

bool msf_compressed()
{
    // Mask files are compressed unless the setting is turned on; SRAM object files are opened
    // uncompressed whatever it says.
    return !cfg_is_on("pgmio_disable_msf_compression", false);
}

}  // namespace

// Returns null when the file cannot be opened. The caller has to send header() and finally
// terminator(); the file is then put in place when the listener is destroyed, because that is when
// close() runs.
std::unique_ptr<PGMIO_IPOF2_LISTENER> pgmio_pof2_make_writer(const FIO_PATH& path, bool compressed)
{
    return open_writer(path, compressed);
}

bool PGMIO_POF2_IO::write_sof(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                              PGMIO_IPOF2_LEGACY* user_code)
{
    const PGMIO_IPOF2_METADATA::DESIGN_FILES files = metadata.get_design_files();
    const std::string annotation = metadata.get_annotation();
    const uint32_t pof_id = metadata.get_pofid();
    const uint32_t prpof_id = metadata.get_prpof_id();
    const std::string hash = metadata.get_project_hash();
    // Adds 1 for each optional packet, under the same conditions that guard the writes below. A
    // condition changed in one place must change in the other.
    const uint32_t optional = (pof_id != 0xFFFFFFFF) + (prpof_id != 0xFFFFFFFF) + (files.first != nullptr) +
                              (files.second != nullptr) + !hash.empty();

    std::unique_ptr<POF_WRITER> pl = open_writer(path, false);
    if (!pl) return false;
    // The 13 fixed packets are 4 names, 1 comment, 7 from write_sof_data() and the terminator.
    // With a POF id and a project hash the header says 15.
    pl->header("SOF", 0, 13 + optional);
    write_names(*pl, metadata);
    if (pof_id != 0xFFFFFFFF) pl->pofid(pof_id);
    // A non-empty annotation takes the place of the comment text and is put in parentheses: "rev
    // A" becomes "(rev A)". One comment packet is written either way.
    pl->comment_text(annotation.empty() ? metadata.get_comment_text() : "(" + annotation + ")");
    if (prpof_id != 0xFFFFFFFF) pl->prpof_id(prpof_id);
    if (files.first != nullptr)
        pl->sld_data(static_cast<uint32_t>(files.first->size()), reinterpret_cast<const uint8_t*>(files.first->data()));
    if (files.second != nullptr)
        pl->debug_files(static_cast<uint32_t>(files.second->size()),
                        reinterpret_cast<const uint8_t*>(files.second->data()));
    if (!hash.empty()) pl->project_hash(hash);
    const uint32_t m_num_sof_sections = NUM_SOF_SECTIONS;
    // The seven packets are written by the call inside the check, so dropping the check would drop
    // them from the file.
    POF2_CHECK(m_num_sof_sections == write_sof_data(*this, *pl, metadata, data, user_code),
               "m_num_sof_sections == write_sof_data(pl, metadata, data, legacy)");
    pl->terminator();
    // Returns true only if the terminator was written, no stream reported an error and the file
    // could be put in place.
    return pl->close();
}

bool PGMIO_POF2_IO::write_msf(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_MASK& mask)
{
    const uint32_t n_sections = static_cast<uint32_t>(mask.get_defined_sections().size());
    const uint32_t c = n_sections + (prpof_packet_needed(metadata) ? 1 : 0);
    std::unique_ptr<POF_WRITER> pl = open_writer(path, msf_compressed());
    if (!pl) return false;
    // The 6 stands for 4 names, the comment and the terminator. Two mask sections and a PRPOF
    // packet give c = 3 and a header count of 9.
    pl->header("MSF", 0, c + 6);
    write_names(*pl, metadata);
    write_prpof_packet(*pl, metadata);
    pl->comment_text(metadata.get_comment_text());
    const uint32_t n_written = write_mask_sections(*pl, mask);
    // The header was written from the number of defined sections. It holds only if those are
    // sections 2 and 4 plus the others that have bits, which is what write_mask_sections() writes.
    POF2_CHECK(n_sections == n_written);
    pl->terminator();
    return pl->close();
}

bool PGMIO_POF2_IO::write_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                               PGMIO_IPOF2_MASK& mask, PGMIO_IPOF2_LEGACY* user_code)
{
    const uint32_t n_sections = static_cast<uint32_t>(mask.get_defined_sections().size());
    const PGMIO_IPOF2_METADATA::DESIGN_FILES files = metadata.get_design_files();
    // Takes in the mask sections, the 7 packets of write_sof_data() and one more when a PRPOF
    // packet is due.
    const uint32_t c = n_sections + (prpof_packet_needed(metadata) ? 8 : 7);
    std::unique_ptr<POF_WRITER> pl = open_writer(path, msf_compressed());
    if (!pl) return false;
    // The added 7 is 4 names, comment, debug files and terminator, less 1 without debug files.
    // Three mask sections with neither PRPOF packet nor debug files give c = 10 and a count of 16.
    pl->header("PMSF", 0, c + 7 - (files.second == nullptr ? 1 : 0));
    write_names(*pl, metadata);
    write_prpof_packet(*pl, metadata);
    pl->comment_text(metadata.get_comment_text());
    if (files.second != nullptr)
        pl->debug_files(static_cast<uint32_t>(files.second->size()),
                        reinterpret_cast<const uint8_t*>(files.second->data()));
    POF2_CHECK(NUM_SOF_SECTIONS == write_sof_data(*this, *pl, metadata, data, user_code),
               "m_num_sof_sections == write_sof_data(pl, metadata, data, legacy)");
    // The mask packets come after the SRAM data. As in write_msf(), their number must match the
    // defined sections already counted in the header.
    const uint32_t n_written = write_mask_sections(*pl, mask);
    POF2_CHECK(n_sections == n_written);
    pl->terminator();
    return pl->close();
}

uint32_t PGMIO_POF2_IO::compute_checksum(PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(metadata.get_device_name());
    // An unknown device ends here, before the image is looked at, so in that case the data need
    // not be finished. Otherwise finish() must have built the image first.
    if (device == nullptr) return 0xFFFFFFFF;
    const PGMIO_BITFIELD* image = data.get_bitfield();
    // The user code is derived from the finished image.
    POF2_CHECK(image != nullptr, "data.get_bitfield() != NULL");
    return image->compute_checksum(device, true, 0, 0);
}
