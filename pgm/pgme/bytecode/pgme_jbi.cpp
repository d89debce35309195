// The byte-code player: opens the whole chain, runs one action of an
// element's byte code per operation, reports progress and the result, and
// plays byte code that the STAPL writer generates for a chain.
#include "pgme_jbi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "core_fileio_input.h"
#include "core_settings.h"
#include "pgme_algorithm.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jam_export.h"

// Code of the last action that ended with status 0 and exit code 0. run_action clears
// pgme_jbi_expected_ticks when the next code differs, so the expected ticks carry over only
// between runs of the same action. It is global, so all players share it.
int pgme_jbi_last_action_code = 0;

namespace {

const char* const SOURCE = "pgm/pgme/pgme_jbi";

// The entries of the initialisation list, in list order.
// clang-format off
#define PGME_JBI_INIT_ENTRIES(X) \
    X(DO_ERASE) \
    X(DO_BLANKCHECK) \
    X(DO_PROGRAM) \
    X(DO_VERIFY) \
    X(DO_SECURE) \
    X(DO_SECURE_ALL) \
    X(DO_CONFIGURE) \
    X(DO_BLANK_CHECK) \
    X(DO_READ_USERCODE) \
    X(DO_READ_UES) \
    X(DO_INIT_CONFIGURATION) \
    X(DO_EXAMINE) \
    X(DO_REAL_TIME_ISP) \
    X(DO_KEY_SECURE) \
    X(DO_HALT_ON_CHIP_CC) \
    X(DO_PFL_AT_HIGH_SPEED)
// clang-format on

enum INIT_ENTRY : int {
// Enumerators and INIT_TEXTS expand from the same entry list, so an entry's index fits both.
// DO_ERASE is 0, DO_PFL_AT_HIGH_SPEED is 15 and N_INIT_ENTRIES comes out as 16.
#define PGME_JBI_ENUM(name) name,
    PGME_JBI_INIT_ENTRIES(PGME_JBI_ENUM)
#undef PGME_JBI_ENUM
        N_INIT_ENTRIES
};

// Column 0 holds the "=0" text and column 1 the "=1" text, so INIT_TEXTS[DO_VERIFY][1] is
// "DO_VERIFY=1". These are string literals, so an initialisation list can point at them without
// owning anything.
const char* const INIT_TEXTS[N_INIT_ENTRIES][2] = {
#define PGME_JBI_TEXTS(name) {#name "=0", #name "=1"},
    PGME_JBI_INIT_ENTRIES(PGME_JBI_TEXTS)
#undef PGME_JBI_TEXTS
};

struct ACTION {
    // Passed to the interpreter as the action to run, so it must match the action name in the byte
    // code.
    const char* name;
    // printf format with exactly one %d, filled with the elapsed whole seconds as an int.
    const char* trace;
};

// By action code 1 to 9.
const ACTION ACTIONS[10] = {
    {nullptr, nullptr},
    {"PROGRAM", "Programming time -- %d seconds"},
    {"VERIFY", "Verifying time -- %d seconds"},
    {"BLANKCHECK", "Blank Check time -- %d seconds"},
    {"CONFIGURE", "Configuration time -- %d seconds"},
    {"READ_CHECKSUM", "Programming time -- %d seconds"},
    {"EXAMINE", "Blank Check time -- %d seconds"},
    {"KEY_PROGRAM", "Programming time -- %d seconds"},
    {"KEY_CONFIGURE", "Programming time -- %d seconds"},
    {"ERASE", "Erasing time -- %d seconds"},
};

// Gives 0 for a null element or one without a bitfield, so every test of a type bit then fails.
std::uint32_t device_type(const PGM_CHAIN_ELEMENT* element)
{
    const PGMIO_BITFIELD* image = element != nullptr ? element->get_bitfield() : nullptr;
    return image != nullptr ? image->get_jam_device_type() : 0;
}

// Stands in as the export hook for generated byte code and drops whatever it is given.
void ignore_export(const char*, const std::uint8_t*, std::uint32_t, std::int32_t, std::int32_t, PGM_CHAIN_ELEMENT*) {}

// A private folder (owner only) in the system's temporary folder holding one
// exclusively created "JAM*.jbc" file; both go when it goes.
class TEMPORARY_BYTE_CODE {
public:
    // Failure shows only as an empty file(), which the user of the object has to test. m_folder is
    // set before the file is created, so the destructor still removes the folder when mkstemps
    // fails.
    TEMPORARY_BYTE_CODE()
    {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) return;
        std::string folder = (base / "JAMXXXXXX").string();
        if (!fio_make_tracked_temp_folder(folder)) return;  // removed by a stop signal too
        m_folder = folder;
        std::string file = folder + "/JAMXXXXXX.jbc";
        // The 4 is the length of ".jbc", which mkstemps leaves alone while it replaces the six X's
        // before it in place. Only the created name is needed, so the descriptor is closed at
        // once.
        const int fd = ::mkstemps(file.data(), 4);
        if (fd < 0) return;
        ::close(fd);
        m_file = file;
    }
    // The error_code overload keeps remove_all from throwing out of a destructor. The folder is
    // forgotten only after its removal, so it stays tracked until then.
    ~TEMPORARY_BYTE_CODE()
    {
        std::error_code error;
        if (m_folder.empty()) return;
        std::filesystem::remove_all(m_folder, error);
        fio_forget_temp_folder(m_folder);
    }
    // A copy would have the same folder removed twice, the first time while the other object still
    // uses it.
    TEMPORARY_BYTE_CODE(const TEMPORARY_BYTE_CODE&) = delete;
    TEMPORARY_BYTE_CODE& operator=(const TEMPORARY_BYTE_CODE&) = delete;
    const std::string& file() const { return m_file; }

private:
    std::string m_folder, m_file;
};

}  // namespace

// ---- The player object ------------------------------------------------------

PGME_JBI_PLAYER::PGME_JBI_PLAYER(PGME_PROGRAMMER* programmer)
    : m_state(std::make_unique<PGME_JBI_STATE>()), m_programmer(programmer)
{
    // The interpreter is handed only the state, so the programmer has to be reachable from there
    // too.
    m_state->programmer = programmer;
}

// Does not call end(), so whoever opened the chain calls end() before the player goes.
PGME_JBI_PLAYER::~PGME_JBI_PLAYER() = default;

// On success the device is open but not yet locked; prepare_chain_access, or a direct pji_lock,
// follows. The chain itself is locked only briefly, around the open and around the clock query.
bool PGME_JBI_PLAYER::open_chain(PJI_CHAIN* chain)
{
    PJI_ERROR rc = pji_lock_chain(chain, 10000);
    if (rc != PJI_NO_ERROR) {
        PGME_ALGORITHM::decode_pji_error(rc);
        return false;
    }
    PJI_OPEN* open = nullptr;
    rc = pji_open_entire_device_chain(chain, &open, PJI_CHAIN_TYPE_JTAG, "JAM Player");
    // Unlocked before rc is examined, so a failed open does not leave the chain locked.
    pji_unlock_chain(chain);
    if (rc != PJI_NO_ERROR) {
        PGME_ALGORITHM::decode_pji_error(rc);
        return false;
    }
    m_state->open_device = open;
    // The clock is optional: if the lock or the query fails, m_high_speed keeps its value and the
    // open still counts as a success.
    if (pji_lock_chain(chain, 10000) == PJI_NO_ERROR) {
        std::uint32_t clock = 0;
        // Strictly greater, so a clock of exactly 10000000 does not count as high speed. The flag
        // becomes DO_PFL_AT_HIGH_SPEED in the initialisation list.
        if (pji_get_parameter(chain, "JtagClock", &clock) == PJI_NO_ERROR) m_high_speed = clock > 10000000;
        pji_unlock_chain(chain);
    }
    return true;
}

// Needs a successful open_chain first, and takes the lock that end() releases. After a failure the
// device is still open, so end() is still due.
bool PGME_JBI_PLAYER::prepare_chain_access()
{
    const PJI_ERROR rc = pji_lock(m_state->open_device, 10000, 0);
    if (rc != PJI_NO_ERROR) {
        PGME_ALGORITHM::decode_pji_error(rc);
        return false;
    }
    return true;
}

// May be called repeatedly or without an open device, since the null pointer marks "nothing to
// close". The unlock comes first because the handle is gone after the close.
void PGME_JBI_PLAYER::end()
{
    if (m_state->open_device == nullptr) return;
    pji_unlock(m_state->open_device);
    pji_close_device(m_state->open_device);
    m_state->open_device = nullptr;
}

// type is the action code 1 to 9 and bits the operation mask. With type 1 and bits 0x13, erase,
// program, the usercode and UES reads, verify (0x02) and both secure entries (0x10) are "=1",
// while both blank-check entries stay "=0" because 0x04 is clear.
void PGME_JBI_PLAYER::make_jam_init_list(PGME_JBI_INIT_LIST& list, int type, std::uint32_t bits,
                                         PGM_CHAIN_ELEMENT* element) const
{
    PGME_CHECK(element != nullptr, "element != NULL", SOURCE);
    // Everything starts off and a case names only what it turns on, so the byte code gets an
    // explicit "=0" for each remaining entry.
    bool on[N_INIT_ENTRIES] = {};
    on[DO_REAL_TIME_ISP] = element->get_back_ground_prog();
    on[DO_PFL_AT_HIGH_SPEED] = m_high_speed;
    const bool blank = (bits & 0x04) != 0;
    switch (type) {
        case 1:
            on[DO_ERASE] = on[DO_PROGRAM] = on[DO_READ_USERCODE] = on[DO_READ_UES] = true;
            // The two spellings of the blank-check entry are set together, so an image that knows
            // either one behaves the same.
            on[DO_BLANKCHECK] = on[DO_BLANK_CHECK] = blank;
            on[DO_VERIFY] = (bits & 0x02) != 0;
            on[DO_SECURE] = on[DO_SECURE_ALL] = (bits & 0x10) != 0;
            on[DO_INIT_CONFIGURATION] = element->get_initiate_config();
            break;
        case 2:
            on[DO_VERIFY] = on[DO_READ_USERCODE] = on[DO_READ_UES] = true;
            break;
        case 3:
            on[DO_BLANKCHECK] = on[DO_BLANK_CHECK] = true;
            break;
        case 4:
            on[DO_CONFIGURE] = on[DO_READ_USERCODE] = true;
            on[DO_HALT_ON_CHIP_CC] = element->use_config_io() || cfg_is_on("HALT_ON_CHIP_CC", false);
            break;
        case 5:
            break;
        case 6:
            on[DO_EXAMINE] = true;
            break;
        case 7:
        case 8:
            // Bit 0x80 of the image's device type decides this for both key actions, not the
            // operation mask.
            on[DO_KEY_SECURE] = (device_type(element) & 0x80) != 0;
            break;
        case 9:
            on[DO_ERASE] = true;
            on[DO_BLANKCHECK] = on[DO_BLANK_CHECK] = blank;
            break;
        default:
            PGME_CHECK(false, "make_jam_init_list", SOURCE);
    }
    // The interpreter gets no count, so the slots after the 16 entries are filled with null to end
    // the list.
    for (int i = 0; i < PGME_JBI_INIT_LIST_SIZE; ++i)
        list[i] = i < N_INIT_ENTRIES ? INIT_TEXTS[i][on[i] ? 1 : 0] : nullptr;
}

// Shared path of all the jam_ methods. code indexes ACTIONS and must be 1 to 9, and element must
// not be null. True means that both the interpreter's status and the program's exit code were 0;
// each outcome posts its own message.
bool PGME_JBI_PLAYER::run_action(PGM_CHAIN_ELEMENT* element, PGM_CHAIN_ELEMENT* export_element, int code)
{
    PGME_JBI_INIT_LIST list;
    make_jam_init_list(list, code, element->get_operation_mask(), element);
    const std::time_t start = std::time(nullptr);
    // Expected ticks from another action would not fit this one, so they are dropped before the
    // run.
    if (pgme_jbi_last_action_code != code) pgme_jbi_expected_ticks = 0;
    const PGMIO_BITFIELD* image = element->get_bitfield();
    int exit_code = 0;
    std::uint32_t position = 0;
    // Status 2 stands if the interpreter is not called, so a missing or oversized image is
    // reported as "File I/O error".
    int status = 2;
    // A byte-code file larger than 4 GiB cannot be a container.
    if (image != nullptr && image->get_jam_buffer() != nullptr && image->get_byte_size() <= 0xFFFFFFFFu)
        status = pgme_jbi_interpret(m_state.get(), reinterpret_cast<const std::uint8_t*>(image->get_jam_buffer()),
                                    std::uint32_t(image->get_byte_size()), ACTIONS[code].name, list, &position,
                                    &exit_code, export_element);
    // Done before the result is looked at, so progress ends at 100 after a failed or cancelled run
    // too.
    if (pgme_last_reported_percent != 100 && m_programmer != nullptr) m_programmer->set_percent_complete(100);
    if (status == 0 && exit_code == 0) {
        pgme_jbi_last_action_code = code;
        pgme_debug_print(2, ACTIONS[code].trace, int(std::time(nullptr) - start));
        pgme_post(pgme_msg_operation_succeeded());
        return true;
    }
    // A cancelled run leaves pgme_jbi_last_action_code alone, so a repeat of the same action would
    // not clear the expected ticks at the start; they are cleared here instead.
    if (status == 19) {
        pgme_jbi_expected_ticks = 0;
        pgme_post(pgme_msg_operation_cancelled());
        return false;
    }
    pgme_jbi_report_error(status, exit_code);
    return false;
}

bool PGME_JBI_PLAYER::jam_program(PGM_CHAIN_ELEMENT* element)
{
    return run_action(element, nullptr, 1);
}

bool PGME_JBI_PLAYER::jam_verify(PGM_CHAIN_ELEMENT* element)
{
    return run_action(element, nullptr, 2);
}

bool PGME_JBI_PLAYER::jam_blank_check(PGM_CHAIN_ELEMENT* element)
{
    return run_action(element, nullptr, 3);
}

bool PGME_JBI_PLAYER::jam_configure(PGM_CHAIN_ELEMENT* element)
{
    return run_action(element, nullptr, 4);
}

bool PGME_JBI_PLAYER::jam_checksum(PGM_CHAIN_ELEMENT* element)
{
    return run_action(element, nullptr, 5);
}

// The only action that passes an export element on to the interpreter.
bool PGME_JBI_PLAYER::jam_examine(PGM_CHAIN_ELEMENT* element, PGM_CHAIN_ELEMENT* export_element)
{
    return run_action(element, export_element, 6);
}

bool PGME_JBI_PLAYER::jam_key_program(PGM_CHAIN_ELEMENT* element)
{
    return run_action(element, nullptr, 7);
}

bool PGME_JBI_PLAYER::jam_key_configure(PGM_CHAIN_ELEMENT* element)
{
    return run_action(element, nullptr, 8);
}

bool PGME_JBI_PLAYER::jam_erase(PGM_CHAIN_ELEMENT* element)
{
    return run_action(element, nullptr, 9);
}

// Runs the first group that matches, in the order 0x80, 0x01, 0x04, 0x02, 0x20. A mask of 0x07
// therefore starts no separate blank-check or verify; those bits reach the PROGRAM action as
// initialisation entries. A mask with none of these bits returns true without running anything.
bool PGME_JBI_PLAYER::run_operations(PGM_CHAIN_ELEMENT* element)
{
    const std::uint32_t bits = element->get_operation_mask();
    const std::uint32_t type = device_type(element);
    if (bits & 0x80) return jam_erase(element);
    if (bits & 0x01) {
        bool ok = true;
        // Configuration precedes programming and each step needs the one before it: for type 0x0C,
        // a failed CONFIGURE means PROGRAM is not started.
        if (type & 0x08) ok = jam_configure(element);
        if (ok && (type & 0x04)) ok = jam_program(element);
        // At most one key action runs. For a type with both 0x40 and 0x20, the element's volatile
        // key setting selects KEY_CONFIGURE, otherwise KEY_PROGRAM runs.
        if (ok && (type & 0x40) && element->get_configure_volatile_security_key())
            ok = jam_key_configure(element);
        else if (ok && (type & 0x20))
            ok = jam_key_program(element);
        return ok;
    }
    if (bits & 0x04) return jam_blank_check(element);
    if (bits & 0x02) return jam_verify(element);
    if (bits & 0x20) return jam_checksum(element);
    return true;
}

// ---- Results ----------------------------------------------------------------

const char* pgme_jbi_status_text(int status)
{
    // Codes without a case, 0 among them, give "Unknown error". run_action handles 19 itself and
    // does not ask for its text.
    switch (status) {
        case 1:
            return "Out of memory";
        case 2:
            return "File I/O error";
        case 4:
            return "Unexpected end of file";
        case 5:
            return "Undefined symbolic name";
        case 7:
            return "Integer overflow";
        case 8:
            return "Division by zero";
        case 9:
            return "CRC mismatch";
        case 10:
            return "Internal error";
        case 11:
            return "Bounds error";
        case 18:
            return "Unrecognized vector signal name";
        case 19:
            return "Processing cancelled";
        case 20:
            return "Stack error";
        case 21:
            return "Illegal instruction code";
        case 24:
            return "ACTION statement not found";
        default:
            return "Unknown error";
    }
}

void pgme_jbi_report_error(int status, int exit_code)
{
    // The exit code counts only when the interpreter itself ended normally: status 9 with exit
    // code 6 reports "CRC mismatch" and no verify error.
    if (status != 0) {
        pgme_post(pgme_msg_processing_error(pgme_jbi_status_text(status)));
        return;
    }
    switch (exit_code) {
        case 0:
            return;
        case 2:
            pgme_post(pgme_msg_jam_device_idcode_error());
            return;
        case 5:
            pgme_post(pgme_msg_jam_device_blank_check_error());
            return;
        case 6:
            pgme_post(pgme_msg_jam_device_verify_error());
            return;
        case 7:
        case 9:
            pgme_post(pgme_msg_configuration_failed());
            return;
        default:
            // Mends a silent failure: exit codes without a message of their
            // own (4 and 10 included) report that the operation failed.
            pgme_post(pgme_msg_operation_failed());
            return;
    }
}

// ---- Generated byte code for a chain ------------------------------------------

bool pgme_jbi_play_chain(PGME_ALGORITHM* algorithm, std::vector<PGM_CHAIN_ELEMENT*>* chain, std::uint32_t bits,
                         PGM_CHAIN_ELEMENT* examine_element)
{
    return pgme_jbi_play_chain(algorithm, chain, bits, examine_element, false, 0, false);
}

// Writes the chain as byte code to a temporary file, loads that file into an element of its own
// and plays one operation of it through a new player. The caller's elements serve only as the
// writer's input and, for an examine, as the export target.
bool pgme_jbi_play_chain(PGME_ALGORITHM* algorithm, std::vector<PGM_CHAIN_ELEMENT*>* chain, std::uint32_t bits,
                         PGM_CHAIN_ELEMENT* examine_element, bool examine, std::uint32_t exam_index,
                         bool blank_check_pass)
{
    PGME_CHECK(algorithm != nullptr && chain != nullptr, "algorithm != NULL && chain != NULL", SOURCE);
    // Declared before the element and the player, so it is destroyed after them and the file
    // outlasts both.
    TEMPORARY_BYTE_CODE temporary;
    if (temporary.file().empty()) {
        pgme_post(pgme_msg_processing_error(pgme_jbi_status_text(2)));
        return false;
    }
    {
        // The inner block destroys the writer before the element below reads the file.
        PGMIO_JAM writer;
        writer.set_exam_only_file(examine);
        writer.set_exam_device_index(exam_index);
        writer.set_blank_check_only_file(blank_check_pass);
        if (!writer.create_output_file(chain, FIO_PATH(temporary.file()), true)) return false;
    }
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    element->set_path(FIO_PATH(temporary.file()));
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, false, PGMIO_CONFIG_SCHEME(0), false,
                                                 false, false))
        return false;
    element->set_operation_mask(bits);
    // Read only after create_chain_element, since the type comes from the element's bitfield.
    const std::uint32_t type = device_type(element.get());

    PGME_JBI_PLAYER player(algorithm->get_programmer());
    // Hook and quiet flag belong to the state that the interpreter receives, so they are set
    // before any action runs.
    player.state()->export_hook = ignore_export;
    player.state()->quiet_print = true;
    if (!player.open_chain(algorithm->get_chain_id())) return false;
    bool ok = false;
    const PJI_ERROR rc = pji_lock(player.state()->open_device, 10000, 0);
    // A failed lock leaves ok false and falls through to end(), because the device is already open
    // and has to be closed.
    if (rc != PJI_NO_ERROR) {
        PGME_ALGORITHM::decode_pji_error(rc);
    } else if (bits & 0x80) {
        // Mended: an erase request ran nothing and reported success.
        ok = player.jam_erase(element.get());
    } else if (bits == 0x08) {
        // The whole mask is compared here, so 0x08 together with other bits takes one of the other
        // branches: 0x09 programs.
        ok = player.jam_examine(element.get(), examine_element);
    } else if (bits & 0x01) {
        // Same order as in run_operations, but without the key actions.
        ok = true;
        if (type & 0x08) ok = player.jam_configure(element.get());
        if (ok && (type & 0x04)) ok = player.jam_program(element.get());
    } else if (bits & 0x04) {
        ok = player.jam_blank_check(element.get());
    } else if (bits & 0x02) {
        ok = player.jam_verify(element.get());
    } else if (bits & 0x20) {
        ok = player.jam_checksum(element.get());
    } else {
        ok = true;
    }
    // Every path after a successful open_chain passes here, so the device is closed whatever the
    // result.
    player.end();
    return ok;
}
