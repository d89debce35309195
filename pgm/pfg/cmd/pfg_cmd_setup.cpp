// brenmor_imggen: the setup built from the command line: the input file (one
// file, a list of root key or raw binary files, or the default input of the
// image-only modes), the output file with its secondary files, and for flash
// outputs the flash device with its partitions, the loader and the
// assignment.
#include <map>
#include <memory>

#include "core_messages_count.h"
#include "pfg_cmd.h"
#include "pfg_util.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "prog_common.h"

namespace {

// Builds the setup tree from the parsed command line by handing parameter lists to apply. The
// input step comes first: set_input_file enters the bitstreams and leaves the device and, for
// internal images, the configuration mode in members that set_output_files reads later.
// set_output_files settles the output type through update_output_file_type, enters the main file
// and its secondary files, and for flash types goes on to partitions, loader and assignment. A
// false result ends the build, and elements entered before it stay in the tree.
bool is_internal_image_scheme(PGMIO_CONFIG_SCHEME scheme)
{
    // The range test leans on the order of the enumeration: both bounds count, and so does a value
    // placed between them.
    return scheme >= PGMIO_CONFIG_SINGLE_IMAGE && scheme <= PGMIO_CONFIG_DUAL_COMP_IMAGE;
}

void require(bool condition, const char* text, int line)
{
    if (!condition) MSG_INTERNAL_ERROR::report(text, PFG_CMD_MODULE, PFG_CMD_SOURCE, line);
}

std::string dec(unsigned long value)
{
    return PFG_FILE_ASSISTANT::convert_dword_to_string(value);
}

}  // namespace

// Three ways lead to a bitstream, tried in this order: the default input of the image-only modes,
// one existing file, and a name split at ';'. True means that at least one bitstream was entered.
bool PFG_CMD_FRAMEWORK::set_input_file()
{
    if (!m_convert || m_input_file.fullpath().empty()) {
        if (!(m_helper_image || m_ccert || m_provision_image)) {
            pfg_cmd_post(pfg_cmd_msg_incomplete_command());
            return false;
        }
        m_input_file = m_default_input_file;
        PFG_PARAM_LIST list = {{PFG_CMD_PARAM_BITSTREAM_ID, m_bitstream_id},
                               {PFG_CMD_PARAM_BITSTREAM_PATH, m_input_file.fullpath()}};
        // find_option adds the -o parameters of the bitstream group to the list, so that apply
        // gets the fixed and the given values together.
        find_option(PFG_CMD_OPT_BITSTREAM, list);
        return apply(PFG_CMD_OPT_BITSTREAM, list);
    }

    // The input's precheck. Mended: the precheck hands back its reason
    // without posting it; an empty or damaged input ended the run silently.
    const auto precheck_said = [this](const DIZ_IVOICE** device) {
        std::string device_name;
        std::string error;
        if (PFG_UTIL::precheck_input_file(m_input_file, device, device_name, error, false)) return true;
        // With no reason from the precheck the message still names the file, so a false result
        // comes with a posted error.
        pfg_cmd_post(
            pfg_cmd_msg_invalid_options(error.empty() ? "Failed to parse " + m_input_file.fullpath() + "." : error));
        return false;
    };
    // The whole name is tried as one file before it is split, so an existing file with ';' in its
    // name stays one input.
    if (FIO_FILE_SYSTEM::exists(m_input_file.fullpath())) {
        bool result = true;
        // Kinds other than the three below go on unchecked: a .pmsf input, for example, is entered
        // by its path alone and leaves m_device as it was.
        const FIO_EXTENSION_TYPE kind = fio_get_extension_type(m_input_file.extension());
        if (kind == FIO_RBF_EXT) {
            std::string device_name;
            result = PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(m_input_file, &m_device, &device_name, 1);
            if (!result)
                pfg_cmd_post(pfg_cmd_msg_fail_to_parse_file("RBF", m_input_file.fullpath(), "The file is corrupted."));
        } else if (kind == FIO_SOF_EXT) {
            result = precheck_said(&m_device);
            if (result && m_device && m_device->get_user_family_type() == DEV_FAMILY_KELDRAVONN) {
                int64_t file_time = 0;
                PGMIO_BITFIELD* raw_image = nullptr;
                result =
                    PGMIO_DEVICE_FILE_READER::read_file(m_input_file, &file_time, &raw_image, &m_device, FIO_PATH());
                // Takes ownership before the result is looked at, so that an image handed over by
                // a failed read is released too.
                std::unique_ptr<PGMIO_BITFIELD> image(raw_image);
                if (result) {
                    require(m_device != nullptr, "m_device", __LINE__);
                    if (image && is_internal_image_scheme(image->get_prog_mode())) {
                        // Kept for set_output_files, which then takes the device's own name as
                        // flash type and CFM0 as partition.
                        m_config_mode = image->get_prog_mode();
                        if (!apply(PFG_CMD_OPT_SETTINGS,
                                   {{PFG_CMD_PARAM_SETTINGS_MODE,
                                     PFG_FILE_ASSISTANT::convert_xml_enum_to_string(PGM_XML_ENUM_INTERNAL)}}))
                            return false;
                    }
                }
            }
        } else if (kind == FIO_POF_EXT) {
            // Mended: a damaged programming object file is said to be damaged;
            // it went on unchecked and was refused later for its mode. The
            // device found here is not kept (the output step reads m_device
            // of SRAM object and raw binary files only).
            const DIZ_IVOICE* device = nullptr;
            result = precheck_said(&device);
            if (result) {
                // The precheck reads the file's head only: the whole file is
                // read, so that a truncated file is reported as damaged.
                const unsigned errors = msg_posted_error_count();
                int64_t file_time = 0;
                PGMIO_BITFIELD* raw_image = nullptr;
                result = PGMIO_DEVICE_FILE_READER::read_file(m_input_file, &file_time, &raw_image, &device, FIO_PATH());
                std::unique_ptr<PGMIO_BITFIELD> image(raw_image);
                if (!result && msg_posted_error_count() == errors)
                    pfg_cmd_post(
                        pfg_cmd_msg_fail_to_parse_file("POF", m_input_file.fullpath(), "The file is damaged."));
            }
        }
        if (!result) return false;
        PFG_PARAM_LIST list = {{PFG_CMD_PARAM_BITSTREAM_ID, m_bitstream_id},
                               {PFG_CMD_PARAM_BITSTREAM_PATH, m_input_file.fullpath()}};
        // For an .ekp output the bitstream element carries the path as well: out.ekp gives it
        // encryption="true" and an ekp_file attribute naming out.ekp.
        if (!m_output_file.fullpath().empty() && fio_get_extension_type(m_output_file.extension()) == FIO_EKP_EXT) {
            list.emplace_back(PFG_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION, "1");
            list.emplace_back(PFG_CMD_PARAM_BITSTREAM_PATH_EKP_FILE, m_output_file.fullpath());
        }
        find_option(PFG_CMD_OPT_BITSTREAM, list);
        return apply(PFG_CMD_OPT_BITSTREAM, list);
    }

    // Not one existing file: a list of files separated by ';' for two
    // output kinds.
    size_t min_pieces = 0;
    size_t max_pieces = 0;
    FIO_EXTENSION_TYPE piece_kind = FIO_NO_EXT;
    if (!m_output_file.fullpath().empty()) {
        const FIO_EXTENSION_TYPE out = fio_get_extension_type(m_output_file.extension());
        if (out == FIO_JAM_EXT || out == FIO_JBC_EXT) {
            min_pieces = 1;
            max_pieces = 3;
            piece_kind = FIO_BKY_EXT;
        } else if (out == FIO_RIM_EXT) {
            min_pieces = 1;
            max_pieces = SIZE_MAX;
            piece_kind = FIO_RBF_EXT;
        }
    }
    if (piece_kind != FIO_NO_EXT) {
        const std::vector<std::string> pieces = PGM_COMMON::split_string(m_input_file.fullpath(), ';');
        // The count is checked before a piece is entered: four .bky files for a .jam output leave
        // the tree empty.
        bool entered = pieces.size() >= min_pieces && pieces.size() <= max_pieces;
        for (size_t n = 0; entered && n < pieces.size(); ++n) {
            const FIO_PATH piece(pieces[n]);
            if (pieces[n].empty() || !FIO_FILE_SYSTEM::exists(piece.fullpath()) ||
                fio_get_extension_type(piece.extension()) != piece_kind) {
                // Pieces are entered as they are checked, so for a.bky followed by a .sof the
                // first stays in the tree as Bitstream_1 although the list is refused.
                entered = false;
                break;
            }
            PFG_PARAM_LIST list = {{PFG_CMD_PARAM_BITSTREAM_ID, "Bitstream_" + dec(n + 1)},
                                   {PFG_CMD_PARAM_BITSTREAM_PATH, piece.fullpath()}};
            find_option(PFG_CMD_OPT_BITSTREAM, list);
            if (!apply(PFG_CMD_OPT_BITSTREAM, list)) return false;
        }
        if (entered) {
            // From here on the first piece stands for the input, so that later tests of the
            // extension see one plain file name instead of the joined list.
            m_input_file = FIO_PATH(pieces.front());
            return true;
        }
    }
    pfg_cmd_post(pfg_cmd_msg_missing_file(m_input_file.fullpath()));
    return false;
}

// Takes the type that the extension gave and narrows it by mode, input kind and the cvp and hps
// options. On false a message is posted and the type is left as it came.
bool PFG_CMD_FRAMEWORK::update_output_file_type(PFG_FILE_TYPE& type)
{
    const auto refuse = [this] {
        pfg_cmd_post(pfg_cmd_msg_unsupported_output_file_type(m_output_file.extension()));
        return false;
    };
    if (type == PFG_FILE_TYPE_NONE) return refuse();
    if (m_helper_image) {
        if (type != PFG_FILE_TYPE_RBF) return refuse();
        type = PFG_FILE_TYPE_HELPER_RBF_CMD;
        return true;
    }
    if (m_ccert) return type == PFG_FILE_TYPE_CCERT ? true : refuse();
    if (m_provision_image) {
        if (type != PFG_FILE_TYPE_RBF) return refuse();
        type = PFG_FILE_TYPE_NON_JTAG_PROVISION_RBF;
        return true;
    }
    // The input kind settles the type before cvp and hps are looked at, so these two do not change
    // it.
    if (fio_get_extension_type(m_input_file.extension()) == FIO_PMSF_EXT) {
        type = PFG_FILE_TYPE_PRRBF;
        return true;
    }
    PFG_PARAM_PAIR pair;
    const bool cvp = find_param(PFG_CMD_OPT_OUTPUT_FILE, PFG_CMD_PARAM_OUTPUT_FILE_CVP, pair) &&
                     PFG_FILE_ASSISTANT::convert_string_to_bool(pair.second);
    // cvp goes first: when it is on, hps is not even looked up.
    const bool hps = !cvp && find_param(PFG_CMD_OPT_OUTPUT_FILE, PFG_CMD_PARAM_OUTPUT_FILE_HPS, pair) &&
                     PFG_FILE_ASSISTANT::convert_string_to_bool(pair.second);
    if (!cvp && !hps) return true;
    switch (type) {
        case PFG_FILE_TYPE_RBF:
            type = PFG_FILE_TYPE_PERIPH_RBF;
            return true;
        case PFG_FILE_TYPE_JIC:
            type = PFG_FILE_TYPE_PERIPH_JIC;
            return true;
        case PFG_FILE_TYPE_POF:
            type = PFG_FILE_TYPE_PERIPH_POF;
            return true;
        case PFG_FILE_TYPE_JAM:
        case PFG_FILE_TYPE_JBC:
        case PFG_FILE_TYPE_SVF:
            // These three take cvp with their type unchanged and refuse hps; .rpd below does the
            // opposite, so cvp=1 is refused there and hps=on gives PFG_FILE_TYPE_PERIPH_RPD.
            return cvp ? true : refuse();
        case PFG_FILE_TYPE_RPD:
            if (cvp) return refuse();
            type = PFG_FILE_TYPE_PERIPH_RPD;
            return true;
        default:
            return refuse();
    }
}

// Needs the result of set_input_file and a settings mode already in the tree. The type is narrowed
// before anything is entered, since its name, its flash family and the options it accepts follow
// from it.
bool PFG_CMD_FRAMEWORK::set_output_files()
{
    if (m_output_file.fullpath().empty()) {
        pfg_cmd_post(pfg_cmd_msg_incomplete_command());
        return false;
    }
    PFG_FILE_TYPE type =
        PFG_FILE_ASSISTANT::map_ext_to_pfg_file_type(fio_get_extension_type(m_output_file.extension()), false);
    if (!update_output_file_type(type)) return false;
    const std::string type_text = PFG_FILE_ASSISTANT::convert_xml_enum_to_string(PFG_DB::get_xml_enum(type));
    const bool to_flash = !PFG_DB::get_config_device_family(type).empty();

    PFG_PARAM_LIST list = {
        {PFG_CMD_PARAM_OUTPUT_FILE_TYPE, type_text},
        {PFG_CMD_PARAM_OUTPUT_FILE_DIRECTORY, m_output_file.has_directory() ? m_output_file.full_directory() : "."},
        {PFG_CMD_PARAM_OUTPUT_FILE_NAME, m_output_file.base()},
    };
    if (PFG_DB::get_no_input_file(type) || !to_flash)
        list.emplace_back(PFG_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID, m_bitstream_id);
    else
        list.emplace_back(PFG_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID, m_flash_device_id);
    PFG_PARAM_LIST user;
    for (const PFG_CMD_OPTION_GROUP& group : m_options)
        if (group.kind == PFG_CMD_OPT_OUTPUT_FILE) user = group.params;
    for (const PFG_PARAM_PAIR& pair : user) {
        // An option limited to certain types is passed over when this type is not among them; one
        // without such a limit goes through.
        if (!PFG_DB::get_supported_output_file_type(pair.first).empty() &&
            !PFG_DB::supports_supported_output_file_type(pair.first, type))
            continue;
        list.push_back(pair);
        // Marks the option as used. One that neither the main file nor a secondary file takes,
        // such as start_address with a single .rbf output, is reported when
        // check_option_check_list runs later.
        set_option_check_list(pair.first);
    }
    if (!apply(PFG_CMD_OPT_OUTPUT_FILE, list)) return false;

    std::map<PFG_FILE_TYPE, std::string> given;  // the secondary file of each type
    for (const FIO_PATH& secondary : m_secondary_files) {
        // The flag true asks for the secondary reading of an extension: .rpd becomes SEC_RPD here.
        const PFG_FILE_TYPE s =
            PFG_FILE_ASSISTANT::map_ext_to_pfg_file_type(fio_get_extension_type(secondary.extension()), true);
        if (s == PFG_FILE_TYPE_NONE || !PFG_DB::supports_secondary_file_type(type, s)) {
            pfg_cmd_post(pfg_cmd_msg_unsupported_secondary_file_type(secondary.extension()));
            return false;
        }
        // Mended: a second secondary file of one type replaced the first, which was then never written.
        const auto [earlier, first] = given.emplace(s, secondary.fullpath());
        // emplace leaves the earlier entry alone, so a.map given twice passes, while a.map
        // followed by b.map is refused with both names.
        if (!first && earlier->second != secondary.fullpath()) {
            pfg_cmd_post(pfg_cmd_msg_invalid_options(
                "Output file " + m_output_file.fullpath() + " takes one secondary file of type ." +
                secondary.extension() + ": " + earlier->second + " and " + secondary.fullpath() + " are both given."));
            return false;
        }
        // The main type goes along so that the secondary file lands inside that output file's
        // element.
        PFG_PARAM_LIST entry = {
            {PFG_CMD_PARAM_OUTPUT_FILE_TYPE, type_text},
            {PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE,
             PFG_FILE_ASSISTANT::convert_xml_enum_to_string(PFG_DB::get_xml_enum(s))},
            {PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_NAME, secondary.base()},
        };
        for (const PFG_PARAM_PAIR& pair : user) {
            if (!PFG_DB::supports_supported_output_file_type(pair.first, s)) continue;
            set_option_check_list(pair.first);
            // Secondary files have a bitswap parameter of their own, so the id is exchanged and
            // the value kept: bitswap=ON with out.pof and c.rpd ends up on c alone.
            if (pair.first == PFG_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP)
                entry.emplace_back(PFG_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_BITSWAP, pair.second);
            else
                entry.push_back(pair);
        }
        if (!apply(PFG_CMD_OPT_OUTPUT_FILE, entry)) return false;
    }

    if (!to_flash) return true;
    // A flash output needs the device of the input for its reserved
    // partitions: an input that named none (a list, another file kind) is
    // refused here.
    if (!m_device) {
        pfg_cmd_post(pfg_cmd_msg_invalid_options("Output file " + m_output_file.fullpath() +
                                                 " needs an SRAM object file or raw binary file input that names "
                                                 "the device; " +
                                                 m_input_file.fullpath() + " names none."));
        return false;
    }
    // Read back from the tree, since the mode may come from the settings options or from the image
    // in the input step.
    PGMIO_CONFIG_SCHEME mode = PGMIO_CONFIG_ILLEGAL;
    PFG_FILE_ASSISTANT::get_config_mode(m_pfg.get(), mode);
    // Reserved partitions go in before the main one. For FSK66 in mode ASX4 this gives BOOT_INFO
    // from 0x00000000 to 0x0003FFFF with both ends fixed.
    for (const PFG_UTIL_PARTITION_INFO& partition : PFG_UTIL::get_reserved_partitions(
             mode, m_device->get_user_family_type(), m_device->get_die_type(), false, false, FIO_FILE_TYPE(0))) {
        const PFG_PARAM_LIST reserved = {
            {PFG_CMD_PARAM_FLASH_DEVICE_ID, m_flash_device_id},
            {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, partition.id},
            {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_RESERVED, "1"},
            {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR, partition.s_addr},
            {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR, partition.e_addr},
            {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_FIXED_S_ADDR, partition.fixed_s_addr ? "1" : "0"},
            {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_FIXED_E_ADDR, partition.fixed_e_addr ? "1" : "0"},
            {PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_SIZE, dec(partition.size)},
        };
        if (!apply(PFG_CMD_OPT_FLASH_DEVICE, reserved)) return false;
    }
    std::string partition_name = m_partition_id;
    PFG_PARAM_LIST device = {{PFG_CMD_PARAM_FLASH_DEVICE_ID, m_flash_device_id}};
    if (fio_get_extension_type(m_input_file.extension()) == FIO_SOF_EXT && is_internal_image_scheme(m_config_mode)) {
        device.emplace_back(PFG_CMD_PARAM_FLASH_DEVICE_TYPE, m_device->get_name());
        partition_name = "CFM0";
    }
    device.emplace_back(PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, partition_name);
    device.emplace_back(PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR, "auto");
    device.emplace_back(PFG_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR, "auto");
    find_option(PFG_CMD_OPT_FLASH_DEVICE, device);
    if (!apply(PFG_CMD_OPT_FLASH_DEVICE, device)) return false;
    if (!set_option(PFG_CMD_OPT_FLASH_LOADER)) return false;
    // Partition and bitstream are tied by name, so this must be the partition_name that was
    // entered above, CFM0 included.
    return apply(PFG_CMD_OPT_ASSIGNMENT, {{PFG_CMD_PARAM_ASSIGNMENT_PARTITION_ID, partition_name},
                                          {PFG_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID, m_bitstream_id}});
}
