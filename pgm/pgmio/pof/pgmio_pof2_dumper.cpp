// Tagged second-generation programming files: the dumper, a listener that
// prints one line per call (scalar values and flag names, never the bulk
// bytes).
#include <ostream>
#include <sstream>

#include "pgmio_pof2_internal.h"

namespace {

// Turns listener calls into readable text on a stream that the caller owns and must keep alive for
// as long as the dumper. Simple records are written directly by their override, while texts,
// section data and masks go through private helpers that fix the layout of each group. What
// carries over from one call to the next is the stream's number format, so an override that
// switches to hexadecimal restores decimal before it returns. Bulk data parameters are left
// unnamed and are not read. The class sits in an unnamed namespace, so other files reach it
// through the factory function at the end.
class POF_DEBUG : public PGMIO_IPOF2_LISTENER {
public:
    POF_DEBUG(std::ostream& out, int option) : m_option(option), m_out(out) {}

    void header(const std::string& extension, uint16_t version, uint32_t packet_count) override
    {
        m_out << "header(\"" << extension << "\"," << version << "," << packet_count << ")\n";
    }
    void creator_id(const std::string& text) override { quoted("creator_id", text); }
    void device_name(const std::string& text) override { quoted("device_name", text); }
    void icd_device_name(const std::string& text) override { quoted("icd_device_name", text); }
    void icd_device_name2(const std::string& device, const std::string& version) override
    {
        m_out << "icd_device_name2(\"" << device << "\",\"" << version << "\")\n";
    }
    void comment_text(const std::string& text) override { quoted("comment_text", text); }
    void flash_device_name(const std::string& text) override { quoted("flash_device_name", text); }
    void clamp_string(const std::string& text) override { quoted("clamp_string", text); }
    void pofid(uint32_t id) override { m_out << "pofid(" << id << ")\n"; }
    void prpof_id(uint32_t id) override { m_out << "prpof_id(" << id << ")\n"; }
    // Shares the record name of the single-id call; the colon inside each entry tells the two
    // apart. Each 64-bit id is split into its upper and lower 32 bits, both in decimal, and a
    // comma follows every entry including the last. The id 0x0000000100000002 prints as "1:2,",
    // and an empty list prints "prpof_id()".
    void prpof_ids(const std::vector<uint64_t>& ids) override
    {
        m_out << "prpof_id(";
        for (uint64_t id : ids) m_out << (id >> 32) << ":" << (id & 0xFFFFFFFFu) << ",";
        m_out << ")\n";
    }
    void project_hash(const std::string& hash) override
    {
        std::ostringstream text;
        text << "0x";
        // The width applies to the next insertion only, so it has to come after the "0x" prefix
        // and directly before the hash. It is a minimum: the hash "a" becomes "0x0a", while a hash
        // of two or more characters is printed unchanged.
        text.width(2);
        text.fill('0');
        text << std::hex << hash;
        m_out << "project_hash(" << text.str() << ")\n";
    }
    void options(uint8_t selector, uint32_t, const uint8_t*) override
    {
        // Only bit 0 of the selector is tested: 3 prints IS_MASK and 2 prints NOT_MASK. The empty
        // place after the comma stands for the omitted bytes.
        m_out << "options(<" << ((selector & 1) != 0 ? "IS_MASK" : "NOT_MASK") << ">,)\n";
    }
    // The cram and eram records use the wide form, which adds the spare row and ordering flags;
    // the cff and mcu records below use the narrow form without them.
    void cram_data(uint16_t flags, uint32_t n_bits, const uint8_t*) override { wide_data("cram_data", flags, n_bits); }
    void eram_data(uint16_t flags, uint32_t n_bits, const uint8_t*) override { wide_data("eram_data", flags, n_bits); }
    void cff_data(uint16_t flags, uint32_t n_bits, const uint8_t*) override { narrow_data("cff_data", flags, n_bits); }
    void mcu_data(uint16_t flags, uint32_t n_bits, const uint8_t*) override { narrow_data("mcu_data", flags, n_bits); }
    void pr_cram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t*) override
    {
        mask("pr_cram_mask_data", name, flags, n_bits);
    }
    void pr_eram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t*) override
    {
        mask("pr_eram_mask_data", name, flags, n_bits);
    }
    void pr_initialized_block_ram_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                       const uint8_t*) override
    {
        mask("pr_initialized_block_ram_data", name, flags, n_bits);
    }
    void pr_ram_powerdown_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t*) override
    {
        mask("pr_ram_powerdown_High_data", name, flags, n_bits);
    }
    void pr_lutram_prev_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t*) override
    {
        mask("pr_lutram_prev_High_data", name, flags, n_bits);
    }
    void pr_freeze_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t*) override
    {
        mask("pr_freeze_High_data", name, flags, n_bits);
    }
    void pr_freeze_ram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t*) override
    {
        mask("pr_freeze_ram_High_data", name, flags, n_bits);
    }
    void pr_lutram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t*) override
    {
        mask("pr_lutram_High_data", name, flags, n_bits);
    }
    void pr_bidir_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t*) override
    {
        mask("pr_bidir_High_data", name, flags, n_bits);
    }
    void pr_bidir_Low_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t*) override
    {
        mask("pr_bidir_Low_data", name, flags, n_bits);
    }
    void terminator() override { m_out << "terminator()\n"; }
    void security_bit(uint16_t value) override { m_out << "security_bit(" << value << ")\n"; }
    void flash_options(uint32_t first, uint32_t second, uint32_t, const uint8_t*) override
    {
        m_out << "flash_options(" << first << "," << second << ",)\n";
    }
    void jic_scheme(uint32_t first, uint32_t second) override
    {
        m_out << "jic_scheme(" << first << "," << second << ")\n";
    }
    void unvm_data(uint32_t n_bits, const std::string&) override { m_out << "unvm_data(" << n_bits << ",)\n"; }
    void sld_data(uint32_t, const uint8_t*) override { m_out << "sld_data()\n"; }
    void debug_files(uint32_t, const uint8_t*) override { m_out << "debug_files()\n"; }
    void asc_mode_info(uint32_t) override { m_out << "asc_mode_info(NYI)\n"; }
    void flash_logical_addr_data() override { m_out << "flash_logical_addr_data(NYI)\n"; }
    void sensitivity_map() override { m_out << "sensitivity_map(NYI)\n"; }
    // The value byte is printed as a hexadecimal number, like jtag_user_2's.
    void jtag_user_1(uint32_t index, uint8_t value) override
    {
        // The cast is needed because a uint8_t would be inserted as a character. Index 10 with
        // value 255 prints "jtag_user_1(0xa,0xff)"; a zero prints as plain "0", since showbase
        // adds no prefix to it.
        m_out << std::hex << std::showbase << "jtag_user_1(" << index << "," << unsigned(value) << ")\n";
        decimal();
    }
    void jtag_user_2(uint32_t index, uint32_t value) override
    {
        m_out << std::hex << std::showbase << "jtag_user_2(" << index << "," << value << ")\n";
        decimal();
    }
    void unknown_tag(uint16_t tag, uint32_t length) override
    {
        m_out << std::hex << std::showbase << "unknown_tag(" << tag << ",";
        // The tag is hexadecimal but the length is decimal, so the format is switched back in the
        // middle of the record: tag 0x1a with length 16 prints "unknown_tag(0x1a,[16])".
        decimal();
        m_out << "[" << length << "])\n";
    }

private:
    // Hex and showbase stay set on the stream after an insertion, so without this call the counts
    // and ids of later records would come out in hexadecimal. It sets plain decimal rather than
    // bringing back whatever format the caller had chosen.
    void decimal() { m_out << std::dec << std::noshowbase; }
    void quoted(const char* op, const std::string& text) { m_out << op << "(\"" << text << "\")\n"; }
    // Each tested bit prints one of two names, so a cleared flag is visible too, and bits outside
    // the tested ones are not shown. With flags 0x0A01 the wide form gives
    // "<PACKED|NOT_VIRGIN|COMPLEMENTED|HAS_SPARE_ROWS|BDATA_MAJOR>", and the narrow form stops
    // after COMPLEMENTED.
    void flags_text(uint16_t flags, bool wide)
    {
        m_out << "<" << ((flags & 0x0001) != 0 ? "PACKED|" : "NOT_PACKED|")
              << ((flags & 0x0002) != 0 ? "VIRGIN|" : "NOT_VIRGIN|")
              << ((flags & 0x0800) != 0 ? "COMPLEMENTED" : "NOT_COMPLEMENTED");
        if (wide)
            m_out << ((flags & 0x0200) != 0 ? "|HAS_SPARE_ROWS|" : "|NO_SPARE_ROWS|")
                  << ((flags & 0x0400) != 0 ? "BADD_MAJOR" : "BDATA_MAJOR");
        m_out << ">";
    }
    void wide_data(const char* op, uint16_t flags, uint32_t n_bits)
    {
        m_out << op << "(";
        flags_text(flags, true);
        m_out << "," << n_bits << ",)\n";
    }
    // The tail here is ", )" with a space, where the wide form writes ",)"; anything that compares
    // dumps as text depends on that difference.
    void narrow_data(const char* op, uint16_t flags, uint32_t n_bits)
    {
        m_out << op << "(";
        flags_text(flags, false);
        m_out << "," << n_bits << ", )\n";
    }
    // The name is written without quotes and runs straight into the flags, with no comma between
    // them: name "x", flags 1 and 16 bits give "x<PACKED|NOT_VIRGIN|NOT_COMPLEMENTED>,16, )" after
    // the opening parenthesis.
    void mask(const char* op, const std::string& name, uint16_t flags, uint32_t n_bits)
    {
        m_out << op << "(" << name;
        flags_text(flags, false);
        m_out << "," << n_bits << ", )\n";
    }

    [[maybe_unused]] int m_option;
    // A reference, not an owned stream: it is neither flushed nor closed here.
    std::ostream& m_out;
};

}  // namespace

std::unique_ptr<PGMIO_IPOF2_LISTENER> pgmio_pof2_make_dumper(std::ostream& out, int option)
{
    return std::make_unique<POF_DEBUG>(out, option);
}
