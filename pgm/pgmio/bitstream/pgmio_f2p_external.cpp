// Encryption by the key-file encryption tool and the family script, the
// CRC of a signing-key file and the certificate writer.
//
// The tool runs from an argument vector (never through a shell); its files
// and the key file live in a private folder (mode 0700) that is removed on
// every path, and the key text is never logged.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <type_traits>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_process.h"
#include "pgmio_support.h"
#include "pgmio_update_script_export.h"
#include "prog_bitassembler.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

const char* const EXT_SOURCE = "pgm/pgmio/pgmio_f2p_external";

// Exclusive upper bound for a split block type. encrypt_with_external_tool treats a device value
// of 0, or of 96 and above, as "no split".
constexpr uint32_t NPCF_BLOCK_MAX = 96;
constexpr uint32_t NPCF_BLOCK_OPTION_BITS = 33;
constexpr uint32_t NPCF_BLOCK_CRAM = 37;
constexpr uint32_t NPCF_BLOCK_ERAM = 38;

const char* const KEY_NAME = "dou9";

// The tool's switch of each security option (the first ten).
const char* const OPTION_SWITCHES[10] = {
    "--no-pr=",   "--no-jtag-key=", "--no-jtag-ext=", "--epof-only=",      "--no-config=",
    "--no-jtag=", "--no-hps-jtag=", "--no-otp-key=",  "--no-battery-key=", "--lock-battery-key="};
// Entry i of both tables belongs to options[i], so their order must follow the option array. This
// table has one entry more because options[10] has its own rule and its own switch, which
// encryption_tool_arguments writes out directly. The names here are only the texts of the range
// checks.
const char* const OPTION_NAMES[11] = {"no_pr",          "no_jtag_key",      "no_jtag_ext", "epof_only",
                                      "no_config",      "no_jtag",          "no_hps_jtag", "no_otp_key",
                                      "no_battery_key", "lock_battery_key", "secure"};

// Builds a message, posts it and frees it. The message type is deduced from the builder's return
// type, so unique_ptr deletes the object through exactly the pointer type it was handed out as. A
// builder that returns null posts nothing.
template <class BUILD, class... ARGS>
void post(BUILD build, ARGS... args)
{
    auto* raw = build(args...);
    std::unique_ptr<std::remove_pointer_t<decltype(raw)>> msg(raw);
    if (msg) msg->post();
}

// Makes one line for the debug log only. Arguments are not quoted, so an argument with a space
// can't be told from two; the process itself is started from the vector.
std::string join(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    return line;
}

// Writes the whole bytes of a vector (trailing bits of a vector that is not
// byte-aligned are not written).
bool write_vector(std::ofstream& out, const PGMIO_BIT_VECTOR* bv)
{
    const uint32_t n = bv->get_bit_size() / 8;
    // The stream converts to false once any earlier step on it has failed, so a failed open is
    // also reported here as a failed write.
    return bool(out.write(reinterpret_cast<const char*>(bv->get_base_address()), n));
}

// Reads one field of the device description, chosen by a member pointer. A missing device or
// description gives 0, which the caller's split test takes as "no split block", so neither needs
// its own error path there.
uint32_t device_info_value(const PGM_CHAIN_ELEMENT* element, uint32_t PGMDEV_DEVICE_INFO::*field)
{
    const DIZ_IVOICE* device = element->get_device();
    const PGMDEV_DEVICE_INFO* info = device ? device->get_info() : nullptr;
    return info ? info->*field : 0;
}

}  // namespace

// Builds the argument vector without running anything. The two "-b" arguments differ by position
// alone: the input comes first and the output second, so they must stay in this order at the end.
std::vector<std::string> PGMIO_F2P::encryption_tool_arguments(const std::string& tool, const std::string& input,
                                                              const std::string& output, const std::string& lockto,
                                                              const std::string& key_file, const std::string& key_name,
                                                              bool battery, bool lockto_flag,
                                                              const PGM_BKCRYPT_SECURITY_OPTS& options)
{
    std::vector<std::string> args = {tool, "-e", "--keyfile=" + key_file, "--keyname=" + key_name};
    // lockto_flag decides, not the text: a path given with the flag off is dropped, which is how
    // the second run of a split behaves when lock-to is disabled.
    if (lockto_flag) args.push_back("--lockto=" + lockto);
    if (battery) args.insert(args.end(), 1, "--keystore=battery");
    // Zero means that the switch is left out. For example options[3] = 2 gives "--epof-only=2",
    // while options[3] = 0 adds nothing.
    for (unsigned i = 0; i < 10; ++i)
        if (options[i] != 0) args.push_back(OPTION_SWITCHES[i] + std::to_string(options[i]));
    // Here 2, not 0, is the value that is left out. run_encryption_tool admits only 2 and 3, so on
    // that path the one switch ever sent is "--secure=3".
    if (options[10] != 2) args.push_back("--secure=" + std::to_string(options[10]));
    args.insert(args.end(), {"-b", input, "-b", output});
    return args;
}

// Writes the one-line key file, "name key", into dir. key_file is cleared first and set only after
// a complete write, so it stays empty on failure; key_name is set in either case and must match
// the name in the file, since both go to the tool.
bool PGMIO_F2P::gen_temp_key_file(const std::string& dir, const std::string& key, std::string& key_file,
                                  std::string& key_name)
{
    key_file.clear();
    key_name = KEY_NAME;
    const std::string placeholder = gen_create_temp_file(dir, "KEY");
    if (placeholder.empty()) return false;
    FIO_PATH path(placeholder);
    path.extension("key");
    {
        // Owner-only from the start: the key is never readable by others.
        std::FILE* file = std::fopen(path.c_str(), "wx");
        if (file == nullptr) return false;
        chmod(path.c_str(), 0600);
        const std::string line = key_name + " " + key + "\n";
        const bool ok = std::fwrite(line.data(), 1, line.size(), file) == line.size();
        // The close is checked as well as the write, because buffered bytes may reach the disk
        // only at this point and a full disk may show up only here. A partial key file is removed
        // at once.
        const bool closed = std::fclose(file) == 0;
        if (!ok || !closed) {
            std::remove(path.c_str());
            return false;
        }
    }
    key_file = path.fullpath();
    return true;
}

// Checks the option ranges, writes the key file, runs the tool and then checks its output. True
// means exit status 0 and an output file that is not empty; every failure after the range checks
// posts a message with its cause before returning false.
bool PGMIO_F2P::run_encryption_tool(const std::string& tool, const std::string& input, const std::string& output,
                                    const std::string& lockto, const std::string& key, bool battery, bool lockto_flag,
                                    const PGM_BKCRYPT_SECURITY_OPTS& options)
{
    for (unsigned i = 0; i < 10; ++i) PGMIO_CHECK(EXT_SOURCE, options[i] <= 3, OPTION_NAMES[i]);
    PGMIO_CHECK(EXT_SOURCE, options[10] >= 2 && options[10] <= 3, OPTION_NAMES[10]);

    // Declared at function level so that the folder outlives the process, which reads the key file
    // from it, and goes on each return below.
    PGMIO_PRIVATE_TEMP_DIR dir("pgmio_key_");
    std::string key_file, key_name;
    if (!dir.ok() || !gen_temp_key_file(dir.path(), key, key_file, key_name)) {
        post(pgmio_msg_external_tool_failed, tool, std::string("cannot write the temporary key file"));
        return false;
    }
    const std::vector<std::string> args =
        encryption_tool_arguments(tool, input, output, lockto, key_file, key_name, battery, lockto_flag, options);
    // The logged line holds the path and the name of the key, not its text, because the key
    // reaches the tool through the file. Keep it so if arguments are added.
    msg_local_vdebug(PGMIO_MODULE, 2, "run_encryption_tool: %s", join(args).c_str());
    std::string error;
    const int status = pgmio_run_process(args, &error);
    // The key file goes with the private folder when dir is destroyed.
    if (status != 0) {
        // A negative status means that the runner reported its own error text; a positive one is
        // the tool's exit code, so 2 is reported as "exit status 2".
        post(pgmio_msg_external_tool_failed, tool, status < 0 ? error : "exit status " + std::to_string(status));
        return false;
    }
    // Mended: a run that left no output, or an empty one, passed as encrypted data (an empty bitstream, success).
    FIO_STAT info;
    const bool present = FIO_FILE_SYSTEM::status(output, &info);
    // present is tested first, so the size is looked at only when the status call succeeded.
    if (!present || info.st_size == 0) {
        post(pgmio_msg_external_tool_failed, tool,
             (present ? "its output file " + output + " is empty" : "it wrote no output file " + output));
        return false;
    }
    return true;
}

bool PGMIO_F2P::run_encryption_tool(const std::string& tool, const std::string& input, const std::string& output,
                                    const std::string& lockto, const std::string& key, bool battery, bool lockto_flag)
{
    PGM_BKCRYPT_SECURITY_OPTS options{};
    // The secure entry has to be 2 here, the value that adds no switch, because the range check of
    // the full overload refuses anything but 2 and 3.
    options[10] = 2;
    return run_encryption_tool(tool, input, output, lockto, key, battery, lockto_flag, options);
}

// Encrypts the element's own bit vectors through temporary files and puts the result in list. The
// steps are: find the special blocks, patch them in place, write them out, run the tool once or
// twice, load the results, undo the split patches and only then replace the content of list. A
// failure leaves list as it was.
bool PGMIO_F2P::encrypt_with_external_tool(const std::string& /*tool*/, PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST& list,
                                           uint32_t /*value*/, PGMIO_CCF* ccf)
{
    const std::string tool = "bkcrypt";
    PGMIO_CHECK(EXT_SOURCE, element != nullptr, "element != NULL");
    const bool lockto_disabled = cfg_is_on("PGMIO_DISABLE_LOCK_TO_OPTION", false);

    uint32_t split_block = 0;
    bool split_wanted = false;
    // The two reasons for a split exclude each other and the first wins: with the CvP flag set,
    // the HPS setting of the conversion file is not looked at, even if the device gives no CvP
    // start block.
    if (element->get_cvp_pcie_enabled_flag()) {
        split_block = device_info_value(element, &PGMDEV_DEVICE_INFO::fbgen_cvp_core_start_block);
        split_wanted = true;
    } else if (ccf != nullptr && ccf->get_create_hps_iocsr_file()) {
        split_block = device_info_value(element, &PGMDEV_DEVICE_INFO::fbgen_hps_core_start_block);
        split_wanted = true;
    }
    // Without a usable start block the data is encrypted in one piece instead of being refused. A
    // start block of 37 splits, 0 or 96 does not.
    const bool split = split_wanted && split_block != 0 && split_block < NPCF_BLOCK_MAX;

    PGM_CHAIN_ELEMENT::BV_LIST* own = element->get_bv_list(0);
    PGMIO_CHECK(EXT_SOURCE, own != nullptr, "bv_list != NULL");
    PGMIO_BIT_VECTOR* option_block = nullptr;
    PGMIO_BIT_VECTOR* block20 = nullptr;
    PGMIO_BIT_VECTOR* block21 = nullptr;
    PGMIO_BIT_VECTOR* block26 = nullptr;
    uint64_t total = 0, core_total = 0;
    // One pass finds the blocks and adds up the sizes. If a type occurs twice, the last block of
    // that type is the one remembered, while the sizes of both are counted.
    for (PGMIO_BIT_VECTOR* bv : *own) {
        const uint32_t type = bv->get_fbgen_block_type();
        if (type == NPCF_BLOCK_OPTION_BITS) option_block = bv;
        if (type == 20) block20 = bv;
        if (type == 21) block21 = bv;
        if (type == 26) block26 = bv;
        total += bv->get_bit_size() / 8;
        if (type == NPCF_BLOCK_CRAM || type == NPCF_BLOCK_ERAM || type == 40) core_total += bv->get_bit_size() / 8;
    }
    // The size estimate and the split blocks need their blocks; a list
    // without them is refused before any file is written.
    PGMIO_CHECK(EXT_SOURCE, option_block != nullptr, "option_block != NULL");
    if (split) {
        PGMIO_CHECK(EXT_SOURCE, block20 && block21 && block26, "split blocks 20, 21 and 26 present");
        // Byte 12 is the thirteenth byte, so 13 * 8 = 104 bits are needed; of block 26 only byte 0
        // is touched, so 8 bits are enough.
        PGMIO_CHECK(EXT_SOURCE,
                    block20->get_bit_size() >= 104 && block21->get_bit_size() >= 104 && block26->get_bit_size() >= 8,
                    "split blocks hold byte 12");
    }

    // Adds one byte for each full 63 bytes of core data and turns the sum into bits. With total =
    // 100000 and core_total = 63000 this is (100000 + 1000) * 8 = 808000; in AS4 mode the next
    // step makes it 202000. The sum is formed in 64 bits and narrowed only at the end.
    uint32_t estimate = static_cast<uint32_t>((total + core_total / 63) * 8);
    uint8_t x1 = 1;
    if (m_pgm_mode == PGMIO_CONFIG_AS4) {
        estimate /= 4;
        x1 = 0;
    }
    const uint8_t ignore =
        cfg_is_on("PGMIO_IGNORE_KRDS_ID_CHECK", ccf != nullptr && ccf->get_ignore_krds_id_check()) ? 1 : 0;
    // Least significant byte first, the order in which the option writer consumes its data: 808000
    // is 0x000C5440 and becomes 40 54 0C 00.
    const uint8_t estimate_bytes[4] = {uint8_t(estimate), uint8_t(estimate >> 8), uint8_t(estimate >> 16),
                                       uint8_t(estimate >> 24)};
    uint32_t n_bits = 0;
    // The three options go into the block in place, so this has to happen before the blocks are
    // written to the first file. An option that the device's description does not list is skipped,
    // since the false result is not treated as an error. These values stay in the block
    // afterwards; restore() deals with the split changes only.
    modify_fbgen_option_frame(option_block, 51, estimate_bytes, 4, &n_bits);
    modify_fbgen_option_frame(option_block, 53, &ignore, 1, &n_bits);
    modify_fbgen_option_frame(option_block, 94, &x1, 1, &n_bits);

    // Split-run changes, undone at the end.
    uint8_t saved26 = 0;
    std::unique_ptr<uint8_t[]> saved107;
    if (split) {
        uint8_t* b20 = block20->get_base_address();
        uint8_t* b21 = block21->get_base_address();
        if (!lockto_disabled) b21[12] |= 0x20;
        b20[12] &= uint8_t(~0x02);
        b21[12] &= uint8_t(~0x01);
        saved26 = block26->get_base_address()[0];
        block26->get_base_address()[0] = 0;
        uint32_t bits107 = 0;
        // The old value has to be fetched before the zero is written over it. A null result means
        // that the option is absent, and then neither the write here nor the one in restore()
        // takes place.
        saved107.reset(
            get_option_data(option_block, static_cast<PGMIO_PCF_OPTIONS_ENUM>(107), m_cb_data_width, bits107));
        if (saved107) {
            const uint8_t zero = 0;
            modify_option_frame(option_block, static_cast<PGMIO_PCF_OPTIONS_ENUM>(107), &zero, 1, &n_bits);
        }
    }
    // Called on both ways out, after a failure to create the temporary files and after the tool
    // runs. It does nothing when there was no split, which matters because the block pointers it
    // uses were checked only for a split.
    auto restore = [&] {
        if (!split) return;
        block26->get_base_address()[0] = saved26;
        block21->get_base_address()[12] &= uint8_t(~0x20);
        block20->get_base_address()[12] |= 0x02;
        block21->get_base_address()[12] |= 0x01;
        if (saved107)
            modify_option_frame(option_block, static_cast<PGMIO_PCF_OPTIONS_ENUM>(107), saved107.get(), 8, &n_bits);
    };

    bool ok = false;
    std::unique_ptr<PGMIO_BIT_VECTOR> first, second;
    {
        // The inner scope sets the folder's lifetime: everything that reads the temporary files,
        // including loading the results, has to happen before its closing brace.
        PGMIO_PRIVATE_TEMP_DIR dir("pgmio_rbf_");
        const std::string base = dir.ok() ? gen_create_temp_file(dir.path(), "RBF") : std::string();
        if (base.empty()) {
            restore();
            post(pgmio_msg_external_tool_failed, tool, std::string("cannot create the temporary files"));
            post(pgmio_msg_bitstream_encryption_failed, element->get_user_display_name());
            return false;
        }
        // The first two names are the plain and encrypted first part. The last two are the plain
        // and encrypted second part and are used only in a split.
        const std::string rbf = base + ".rbf", rbfe = base + ".rbfe", rbfc = base + ".rbfc", rbfi = base + ".rbfi";

        bool written = true;
        {
            std::ofstream out(rbf, std::ios::binary | std::ios::trunc);
            std::ofstream out2;
            std::ofstream* current = &out;
            written = bool(out);
            for (const PGMIO_BIT_VECTOR* bv : *own) {
                // The test on current lets the switch happen once, at the first block of the split
                // type. That block and all that follow, whatever their type, go to the second
                // file.
                if (split && bv->get_fbgen_block_type() == split_block && current == &out) {
                    out.close();
                    written = written && !out.fail();
                    out2.open(rbfc, std::ios::binary | std::ios::trunc);
                    current = &out2;
                    written = written && bool(out2);
                }
                // After one failure no further block is written, because written is tested first;
                // the failure then keeps the tool from being started.
                written = written && write_vector(*current, bv);
            }
            current->close();
            written = written && !current->fail();
        }
        std::string key;
        element->get_key_string(PGM_AES_KEY_1, key, true);
        const PGM_BKCRYPT_SECURITY_OPTS options = element->get_bkcrypt_security_opts();
        const bool battery = element->get_configure_volatile_security_key();
        ok = written && run_encryption_tool(tool, rbf, rbfe, std::string(), key, battery, false, options);
        // The lock-to file is an extra product: if it can't be delivered a message is posted, but
        // ok stays true and the encryption goes on.
        if (ok && element->get_gen_bkcrypt_lockto()) {
            FIO_PATH blk(rbfe);
            blk.extension(fio_get_default_extension_string(FIO_FILE_TYPE_LOCK));
            const FIO_PATH& target = *element->get_gen_bkcrypt_blk_path();
            // Mended: a lock-to file that is not made now says why (none from the tool, or the system's reason).
            const bool made = FIO_FILE_SYSTEM::exists(blk);
            // Cleared so that an old error number is not reported as the reason for a failed copy.
            errno = 0;
            if (made && FIO_FILE_SYSTEM::copy(blk, target, true) && FIO_FILE_SYSTEM::exists(target))
                post(pgmio_msg_blk_file_created, target.fullpath());
            else
                post(pgmio_msg_file_io_error, made ? fio_output_error_text(target.fullpath(), errno)
                                                   : target.fullpath() + ": the tool wrote no lock-to file");
        }
        // The second part is locked to the encrypted first part, so this run needs rbfe as
        // finished output and can't be moved before the first run. With lock-to disabled the path
        // is still passed but the argument builder leaves it out.
        if (ok && split) ok = run_encryption_tool(tool, rbfc, rbfi, rbfe, key, battery, !lockto_disabled, options);
        // The key text is overwritten only after the last run that needs it, on success and
        // failure alike.
        std::fill(key.begin(), key.end(), '\0');
        if (ok) {
            first.reset(create_bv_from_file(rbfe));
            if (split) second.reset(create_bv_from_file(rbfi));
            // A split counts as successful only if both parts could be loaded; one part alone is
            // never put in the list.
            ok = first != nullptr && (!split || second != nullptr);
        }
        if (!written) post(pgmio_msg_file_io_error, rbf);
        // The folder and all four files go here, whatever happened.
    }
    restore();
    if (!ok) {
        post(pgmio_msg_bitstream_encryption_failed, element->get_user_display_name());
        return false;
    }
    // The list owns its vectors through raw pointers, so they are deleted before the list is
    // cleared. This comes after restore(), the last user of the block pointers found above.
    for (PGMIO_BIT_VECTOR* bv : list) delete bv;
    list.clear();
    for (PGMIO_BIT_VECTOR* bv : {first.get(), second.get()}) {
        if (bv == nullptr) continue;
        bv->set_encrypted_only(true);
        bv->set_dev_cfg_encrypted_only(true);
        bv->set_compressed_only(false);
        bv->set_dev_cfg_compressed_only(false);
    }
    // The second part takes the type of the block it starts with; the first part's type is not set
    // here.
    if (second) second->set_fbgen_block_type(split_block);
    // release() passes ownership to the list, and the first part must go in before the second.
    list.push_back(first.release());
    if (second) list.push_back(second.release());
    return true;
}

bool PGMIO_F2P::encrypt_with_python_script(const std::string& script, PGM_CHAIN_ELEMENT* element, PGMIO_BV_LIST& list)
{
    PGMIO_CHECK(EXT_SOURCE, element != nullptr, "element != NULL");
    // One update-script entry, given as its fields so that a path may hold
    // any character; the key paths reach the script as arguments only.
    std::vector<std::string> fields = {script, "external_encrypt_function",
                                       "--key=" + element->get_bek_path()->fullpath()};
    // The passphrase is optional: with an empty path the script gets no such argument at all,
    // rather than an empty one.
    if (!element->get_password_path().empty())
        fields.push_back("--passphrase=" + element->get_password_path().fullpath());
    return pgmio_run_update_script_fields(&list, {fields}, "encrypt");
}

// CRC-32 over all fuse bytes read from the file, with the length given in bits: 32 bytes are
// passed as 256. A result of 0 also stands for a file that gave no fuse data, so a caller can't
// tell the two apart by the value.
uint32_t PGMIO_F2P::calculate_bky_crc(const FIO_PATH& path)
{
    std::vector<uint8_t> info;
    BITASM_MGR::get_bky_fuse_info(path.fullpath(), info);
    if (info.empty()) return 0;
    const uint32_t crc = PGM_COMMON::lsb_calculate_crc32(info.data(), 0, uint32_t(info.size() * 8), 0x80000000u,
                                                         0xC8DF352Fu, false, true);
    msg_local_vdebug(PGMIO_MODULE, 2, "bky path = %s, crc32 = 0x%08x", path.fullpath().c_str(), crc);
    return crc;
}

// Passes its arguments on without checking them; kind selects the certificate for the bit
// assembler and also names it in both messages.
bool PGMIO_F2P::create_cert(const std::string& kind, const std::string& path, const uint8_t* data, uint32_t n_data,
                            uint32_t value, const uint8_t* data2, const std::vector<std::vector<uint8_t>>& buffers,
                            uint32_t count, const std::string& text, bool flag)
{
    // "Created" only when the file was written (it used to be posted
    // whatever the bit assembler did).
    if (!BITASM_MGR::gen_cert(kind, path, data, n_data, value, data2, buffers, count, text, flag)) {
        post(pgmio_msg_cert_not_created, kind, path);
        return false;
    }
    post(pgmio_msg_file_created, kind, path);
    return true;
}
