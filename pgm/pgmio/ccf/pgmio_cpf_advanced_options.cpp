// Advanced conversion options: held per job, handed to the conversion code
// through ini variables.
#include "pgmio_cpf_advanced_options_export.h"

#include "core_messages.h"
#include "core_settings.h"

namespace {

// Gate for the whole group: commit() sets it to "1" when at least one option was written and to
// "0" otherwise. init() loads nothing while it is off, and the destructor rereads the ini file
// only while it is off.
const char* const USING_OPTIONS = "PGMIO_USING_CPF_ADVANCED_OPTIONS";
const char* const KRDS_ID_CHECK = "PGMIO_IGNORE_KRDS_ID_CHECK";
const char* const CONDONE_CHECKS = "PGMIO_IGNORE_CONDONE_CHECKS";
const char* const PLC_FINE_TUNING = "PGMIO_PLC_FINE_TUNING_KNOB";
const char* const POST_CHAIN_PAD = "PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES";
const char* const POST_DEVICE_PAD = "PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES";
const char* const BITSLICE_PRE_PADDING = "PGMIO_BITSLICE_PRE_PADDING";
const char* const ASX1_DUMMY_CLK = "PGMIO_ASx1_DUMMY_CLK";
const char* const ASX4_DUMMY_CLK = "PGMIO_ASx4_DUMMY_CLK";

void reread_ini_file()
{
    cfg_close_ini_file();
    cfg_read_ini_file();
}

// A check switch: "1" for ignore, "0" otherwise; state 2 writes nothing.
bool commit_state(const char* name, int32_t state)
{
    if (state == PGMIO_CPF_ADVANCED_OPTIONS::STATE_LEAVE) return false;
    cfg_set_value(name, state == PGMIO_CPF_ADVANCED_OPTIONS::STATE_IGNORE ? "1" : "0");
    return true;
}

// Writes only a value that differs from its default, so an untouched option leaves no trace and
// does not count as written. With default -1, a pad of 0 bytes is written and -1 is not.
bool commit_int(const char* name, int32_t value, int32_t default_value)
{
    if (value == default_value) return false;
    cfg_set_int_value(name, value);
    return true;
}

// A dummy clock byte is written, marker bits included, once it was set.
bool commit_dummy_clk(const char* name, uint8_t value)
{
    if ((value & 0x80) == 0) return false;
    cfg_set_int_value(name, value);
    return true;
}

}  // namespace

PGMIO_CPF_ADVANCED_OPTIONS::PGMIO_CPF_ADVANCED_OPTIONS()
{
    init();
}

PGMIO_CPF_ADVANCED_OPTIONS::~PGMIO_CPF_ADVANCED_OPTIONS()
{
    // With the gate on, the ini variables set by commit() must outlive this object, so the file is
    // not reread.
    if (!cfg_is_on(USING_OPTIONS, false)) reread_ini_file();
}

void PGMIO_CPF_ADVANCED_OPTIONS::init()
{
    // The first call only prepares the ini file and returns; the members are filled by a later
    // call, once the gate is on.
    if (!m_ini_loaded) {
        reread_ini_file();
        cfg_set_value("PGMW_USING_CPF_ADVANCED_OPTIONS", "0");
        if (cfg_is_on("PGMW_ENABLE_CPF_ADVANCED_OPTIONS", true) && msg_local_debug_enabled(2)) {
            msg_local_vdebug("PGMIO", 2, "Current INI file: %s", cfg_get_ini_file_path_name().c_str());
        }
        m_ini_loaded = true;
        return;
    }
    if (!cfg_is_on(USING_OPTIONS, false)) return;
    m_ignore_krds_id_check_state = cfg_is_on(KRDS_ID_CHECK, false) ? STATE_IGNORE : STATE_CHECK;
    m_ignore_condone_checks_state = cfg_is_on(CONDONE_CHECKS, false) ? STATE_IGNORE : STATE_CHECK;
    m_plc_adjustment = cfg_get_int_value(PLC_FINE_TUNING, 0);
    m_n_post_chain_bitstream_pad_bytes = cfg_get_int_value(POST_CHAIN_PAD, -1);
    m_n_post_device_bitstream_pad_bytes = cfg_get_int_value(POST_DEVICE_PAD, -1);
    m_bitslice_pre_padding = cfg_get_int_value(BITSLICE_PRE_PADDING, 1) != 0 ? 1 : 0;
    // The mask keeps the low four bits and drops the marker bits: a stored 0xC4 loads as 0x04.
    m_asc_asx1_dummy_clk = static_cast<uint8_t>(cfg_get_int_value(ASX1_DUMMY_CLK, 0) & 0x0F);
    m_asc_asx4_dummy_clk = static_cast<uint8_t>(cfg_get_int_value(ASX4_DUMMY_CLK, 0) & 0x0F);
}

void PGMIO_CPF_ADVANCED_OPTIONS::commit()
{
    // Rereading comes first, because it would otherwise undo the values written below.
    reread_ini_file();
    bool written = false;
    // The operator |= does not short-circuit, so each option is committed even after an earlier
    // one was written.
    written |= commit_state(KRDS_ID_CHECK, m_ignore_krds_id_check_state);
    written |= commit_state(CONDONE_CHECKS, m_ignore_condone_checks_state);
    written |= commit_int(PLC_FINE_TUNING, m_plc_adjustment, 0);
    written |= commit_int(POST_CHAIN_PAD, m_n_post_chain_bitstream_pad_bytes, -1);
    written |= commit_int(POST_DEVICE_PAD, m_n_post_device_bitstream_pad_bytes, -1);
    written |= commit_int(BITSLICE_PRE_PADDING, m_bitslice_pre_padding, 1);
    written |= commit_dummy_clk(ASX1_DUMMY_CLK, m_asc_asx1_dummy_clk);
    written |= commit_dummy_clk(ASX4_DUMMY_CLK, m_asc_asx4_dummy_clk);
    cfg_set_value(USING_OPTIONS, written ? "1" : "0");
}
