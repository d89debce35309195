// Internals of the conversion job shared with its tests.
#pragma once

#include <memory>
#include <string>

// Writes a copy of an SRAM object file with an HPS boot image embedded:
// (SRAM object file, new file, HPS image), all full paths. Returns an error
// text, empty on success.
typedef std::string (*PGMIO_CCF_HPS_EMBEDDER)(const std::string& sof, const std::string& new_sof,
                                              const std::string& hps);

// Installs the embedder the job uses (null restores the built-in one, which
// refuses: embedding a boot image belongs to the bitstream assembler, which
// does not offer it yet). Returns the previous one.
PGMIO_CCF_HPS_EMBEDDER pgmio_ccf_set_hps_embedder(PGMIO_CCF_HPS_EMBEDDER embedder);

// XML text of a string for the setup file: the five special characters as
// entities, non-ASCII characters as character references (valid UTF-8 by
// its code point, other bytes as Latin-1), other control characters as '?'.
std::string pgmio_cof_escape(const std::string& text);

class DIZ_IVOICE;
class PGMIO_PCF_FILE_INFO;

// Why the last PGMIO_CCF::open_ccf of this thread refused its file; empty
// when it did not (or gave no reason).
std::string& pgmio_ccf_text_refusal();

// The first programming record of a device; null without one.
const PGMIO_PCF_FILE_INFO* pgmio_ccf_first_record(const DIZ_IVOICE* device);

// The configuration device of a job by name: a flash of the family flash
// database becomes a temporary serial configuration device (deleted with
// this object); any other name is looked up by its programming name.
class PGMIO_CCF_CFG_DEVICE {
public:
    explicit PGMIO_CCF_CFG_DEVICE(const std::string& name);
    ~PGMIO_CCF_CFG_DEVICE();
    PGMIO_CCF_CFG_DEVICE(const PGMIO_CCF_CFG_DEVICE&) = delete;
    PGMIO_CCF_CFG_DEVICE& operator=(const PGMIO_CCF_CFG_DEVICE&) = delete;
    const DIZ_IVOICE* get() const { return m_device; }
    bool is_database_flash() const { return m_database_flash; }

private:
    std::unique_ptr<DIZ_IVOICE> m_created;
    const DIZ_IVOICE* m_device = nullptr;
    bool m_database_flash = false;
};
