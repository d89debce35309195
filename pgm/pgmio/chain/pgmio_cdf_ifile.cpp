// The chain file tokenizer and the default chain-element operations of the
// chain description reader and writer.
#include <cctype>
#include <climits>
#include <cstdio>
#include <memory>

#include "pgmio_bitfield_export.h"
#include "core_fileio.h"
#include "core_fileio_input.h"
#include "pgmio_cdf_internal.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"

// Turns the text of a chain file into tokens and numbers, reads the header such files share, and
// forwards chain-element work to a replaceable set of operations. Bytes go from the blocks that
// refill loads through take_byte, which counts lines and checks bounds, to get, which blanks
// comments; read_token and read_number build on get. An exceeded bound goes to refuse, which posts
// the reason and makes later reads behave as at the end of the file. Callers construct the
// tokenizer, check m_file_opened, and then read.
void pgmio_cdf_post_syntax_error(int line, const FIO_PATH& file)
{
    // The message is owned here and freed after posting; a null result posts nothing.
    std::unique_ptr<MSG_E> msg(pgmio_msg_syntax_error(line, file.fullpath()));
    if (msg) msg->post();
}

// --- Tokenizer ---------------------------------------------------------------

std::string pgmio_cdf_quoted(const std::string& text)
{
    if (text.size() <= PGMIO_CDF_IFILE::QUOTED_BYTES) return text;
    // Reserved and appended: substr() + "..." raised GCC's false array-bounds warning.
    std::string quoted;
    // Room for 80 bytes and three dots, so the appends do not reallocate: a text of 100 bytes
    // comes back as 83.
    quoted.reserve(PGMIO_CDF_IFILE::QUOTED_BYTES + 3);
    quoted.append(text, 0, PGMIO_CDF_IFILE::QUOTED_BYTES).append("...");
    return quoted;
}

namespace {

const char* kind_text(int kind)
{
    switch (kind) {
        case PGMIO_CDF_KIND_JCF:
            return "JCF";
        case PGMIO_CDF_KIND_KCF:
            return "KCF";
        case PGMIO_CDF_KIND_USER_PARTS:
            return "user parts";
        default:
            return "Chain Description";
    }
}

}  // namespace

// --- Tokenizer ---------------------------------------------------------------

PGMIO_CDF_IFILE::PGMIO_CDF_IFILE(const FIO_PATH& file, int kind) : m_kind(kind)
{
    // An empty path, a missing file or a directory returns without a message. m_end_reached then
    // stays false although no buffer exists, so m_file_opened must be tested before reading.
    if (file.empty() || !FIO_FILE_SYSTEM::exists(file) || FIO_FILE_SYSTEM::is_directory(file.fullpath())) return;
    // Mended: a FIFO or device named as the chain description blocked or was
    // read without end; it is refused by name.
    if (const std::string refused = fio_check_input_file(file.fullpath(), UINT64_MAX); !refused.empty()) {
        // refuse puts m_path in its message, so it is set first. m_file_opened is set although
        // nothing was read, which lets the caller tell a refused file from a missing one.
        m_path = file.fullpath();
        m_file_opened = true;
        refuse(refused);
        return;
    }
    m_in.open(fio_get_unc_full_path(file), std::ios::in | std::ios::binary);
    if (!m_in.is_open()) return;
    m_path = file.fullpath();
    m_file_opened = true;
    FIO_STAT info{};
    // Checked before the buffer is allocated; a file of exactly 16 << 20 = 16777216 bytes passes.
    if (FIO_FILE_SYSTEM::status(file.fullpath(), &info) && static_cast<uint64_t>(info.st_size) > MAX_FILE_BYTES) {
        refuse("The file holds " + std::to_string(static_cast<uint64_t>(info.st_size)) +
               " bytes, more than a chain of " + std::to_string(MAX_DEVICES) + " devices needs (at most " +
               std::to_string(MAX_FILE_BYTES) + " bytes).");
        return;
    }
    m_buffer = std::make_unique<char[]>(BUFFER_SIZE);
    refill();
    // Mended: a file saved with a UTF-8 byte-order mark was refused at its first byte.
    if (m_in_block >= 3 && std::string_view(m_pos, 3) == FIO_UTF8_BOM) {
        m_pos += 3;
        m_consumed = 3;
        // A file holding just the mark is used up here; the refill finds no bytes and sets
        // m_end_reached, which keeps take_byte from reading past the block.
        if (m_consumed >= m_in_block) refill();
    }
}

void PGMIO_CDF_IFILE::refuse(const std::string& reason)
{
    // Set before the m_refused test, so a repeated call still stops reading but posts nothing. The
    // pushed-back character is dropped because get would hand it out without looking at
    // m_end_reached.
    m_end_reached = true;
    m_pushed = false;
    if (m_refused) return;
    m_refused = true;
    pgmio_post(pgmio_msg_fail_to_parse_file(kind_text(m_kind), m_path, reason));
}

bool PGMIO_CDF_IFILE::refuse_long_name(const std::string& name)
{
    // This limit is lower than that of a token: a name of 300 bytes passes read_token and is
    // refused here, so readers must call this for names themselves.
    if (name.size() <= MAX_NAME_BYTES) return false;
    refuse("Line " + std::to_string(m_line_count + 1) + ": the name \"" + pgmio_cdf_quoted(name) +
           "\" is longer than " + std::to_string(MAX_NAME_BYTES) + " characters.");
    return true;
}

void PGMIO_CDF_IFILE::refill()
{
    m_in.read(m_buffer.get(), BUFFER_SIZE);
    m_in_block = static_cast<uint32_t>(m_in.gcount());
    m_consumed = 0;
    m_pos = m_buffer.get();
    // A short last block is still data; the end is flagged when a read yields zero bytes.
    m_end_reached = (m_in_block == 0);
}

bool PGMIO_CDF_IFILE::take_byte(char& c)
{
    if (m_end_reached) return false;
    // Copied out before the refill below can overwrite the buffer. That refill runs as soon as the
    // block is used up, so m_end_reached turns true together with the delivery of the last byte,
    // while c is still valid.
    c = *m_pos++;
    ++m_consumed;
    if (c == '\n') {
        ++m_line_count;
        m_line_bytes = 0;
    } else if (++m_line_bytes > MAX_LINE_BYTES) {
        // The newline is not counted: a line of 262144 bytes passes and one more byte is refused.
        // m_line_count holds finished lines, hence the + 1.
        refuse("Line " + std::to_string(m_line_count + 1) + " is longer than " + std::to_string(MAX_LINE_BYTES) +
               " characters.");
        return false;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    // Compares the unsigned value, since bytes from 0x80 up could be negative as char and fall
    // below 0x20. They pass here and are left to separator_ok.
    if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') || u == 0x7F) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", u);
        refuse("Line " + std::to_string(m_line_count + 1) + " holds the byte " + code + ", which is not text.");
        return false;
    }
    if (m_consumed >= m_in_block) refill();
    return true;
}

bool PGMIO_CDF_IFILE::separator_ok(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) return true;
    refuse("Line " + std::to_string(m_line_count + 1) + " holds a byte that cannot start a statement.");
    return false;
}

bool PGMIO_CDF_IFILE::get(char& c)
{
    for (;;) {
        if (m_pushed) {
            c = m_pushed_char;
            m_pushed = false;
        } else if (!take_byte(c)) {
            return false;
        }
        if (!m_in_comment) {
            if (c != '/') return true;
            char n;
            if (!take_byte(n)) return true;  // a '/' at the very end
            if (n == '*') {
                m_in_comment = true;
                c = ' ';
                return true;
            }
            m_pushed_char = n;
            m_pushed = true;
            return true;
        }
        if (c != '*') continue;
        char n;
        if (!take_byte(n)) return false;
        if (n == '/')
            m_in_comment = false;
        else {
            m_pushed_char = n;
            m_pushed = true;
        }
    }
}

char PGMIO_CDF_IFILE::next_char()
{
    // A '0' in the text gives the same result as the end of the file, so the return value alone
    // does not tell them apart.
    char c;
    return get(c) ? c : '0';
}

bool PGMIO_CDF_IFILE::is_token_char(char c) const
{
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') return true;
    // An unquoted b.sof is one token in these kinds and splits at the dot in the others.
    if (m_kind == PGMIO_CDF_KIND_JCF || m_kind == PGMIO_CDF_KIND_KCF)
        return c == '.' || c == '/' || c == ':' || c == '\\';
    return false;
}

// Skips separators, then collects up to the character that ends the token, which is consumed as
// well: PartName(KRDQ64) gives partname, then krdq64.
PGMIO_CDF_IFILE& PGMIO_CDF_IFILE::read_token(std::string& token)
{
    token.clear();
    m_last_quoted = false;
    char c;
    do {
        if (!get(c) || !separator_ok(c)) return *this;
    } while (!is_token_char(c) && c != '"');
    auto too_long = [&] {
        // Tested before a character is added, so 4096 characters fit and the next is refused.
        if (token.size() < MAX_TOKEN_BYTES) return false;
        refuse("Line " + std::to_string(m_line_count + 1) + ": the text \"" + pgmio_cdf_quoted(token) +
               "\" is longer than " + std::to_string(MAX_TOKEN_BYTES) + " characters.");
        token.clear();
        return true;
    };
    if (c == '"') {
        m_last_quoted = true;
        while (get(c) && c != '"') {
            if (too_long()) return *this;
            token += c;
        }
    } else {
        do {
            if (too_long()) return *this;
            token += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } while (get(c) && is_token_char(c));
    }
    // A token cut short by a refusal is no token.
    if (m_refused) token.clear();
    return *this;
}

PGMIO_CDF_IFILE& PGMIO_CDF_IFILE::read_number(int& value)
{
    value = 0;
    // Set up front, so a return while still looking for a token counts as a missing number.
    m_bad_number = true;
    char c;
    do {
        if (!get(c) || !separator_ok(c)) return *this;
    } while (!is_token_char(c));
    // Only decimal digits make a number, and it must fit an int.
    long long v = 0;
    bool ok = true;
    do {
        // A bad token such as 12ab or -5 is still read to its end, so that the next read starts
        // after it.
        if (c < '0' || c > '9')
            ok = false;
        else if (ok) {
            v = v * 10 + (c - '0');
            // 2147483648 clears ok and no further digit is added, so v cannot overflow however
            // long the token is.
            if (v > INT_MAX) ok = false;
        }
    } while (get(c) && is_token_char(c));
    // A refusal ends the loop just as the end of a token does; the digits before it must not
    // count.
    if (m_refused) ok = false;
    if (ok) value = static_cast<int>(v);
    m_bad_number = !ok;
    return *this;
}

// --- Default chain-element operations ------------------------------------------

namespace {

PGMIO_CDF_ELEMENT_OPS s_default_ops;
// Null selects s_default_ops. An installed set is not owned here and must outlive its use.
PGMIO_CDF_ELEMENT_OPS* s_ops = nullptr;

}  // namespace

bool PGMIO_CDF_ELEMENT_OPS::create_chain_element(PGM_CHAIN_ELEMENT* element, bool pcf_tree, const FIO_PATH* search_path,
                                                 bool bv_list, PGMIO_CONFIG_SCHEME scheme, bool option1, bool option2,
                                                 bool precheck_rbf)
{
    return PGM_CHAIN_ELEMENT::create_chain_element(element, pcf_tree, search_path, bv_list, scheme, option1, option2,
                                                   precheck_rbf);
}

bool PGMIO_CDF_ELEMENT_OPS::create_pcf_tree(PGM_CHAIN_ELEMENT* element, bool device_only)
{
    return element->create_pcf_tree(device_only);
}

bool PGMIO_CDF_ELEMENT_OPS::set_ekp_path(PGM_CHAIN_ELEMENT* element, const FIO_PATH& path)
{
    return element->set_ekp_path(path);
}

bool PGMIO_CDF_ELEMENT_OPS::setup_cfi_child_device(PGM_CHAIN_ELEMENT* element, const std::string& name, bool add_page)
{
    std::string flash = name;
    return element->setup_cfi_child_device(&flash, 0, add_page);
}

bool PGMIO_CDF_ELEMENT_OPS::setup_cfi_child_device(PGM_CHAIN_ELEMENT* element, const std::string& name,
                                                   const FIO_PATH& file, int flash)
{
    FIO_PATH path = file;
    // Flash devices set up from a list make the element a multiple-flash one.
    if (element->is_multiple_flash()) return element->setup_cfi_child_device(name, path, static_cast<uint32_t>(flash));
    // Without multiple flash devices the index is not used.
    return element->setup_cfi_child_device(name, path);
}

bool PGMIO_CDF_ELEMENT_OPS::setup_cfi_child_devices(PGM_CHAIN_ELEMENT* element, const std::vector<std::string>& names)
{
    // Taken before the setup call, because the merge below needs the flash mapping as it was. A
    // failed setup skips the merge.
    std::unique_ptr<PGMIO_BITFIELD> copy;
    if (element->get_bitfield() != nullptr) copy = std::make_unique<PGMIO_BITFIELD>(*element->get_bitfield(), 0);
    if (!element->setup_cfi_child_devices(names, 0, static_cast<uint32_t>(names.size()))) return false;
    // An element without an image before has nothing to merge back.
    if (copy && copy->get_flash_mapping() != nullptr) element->merge_flash_mapping(copy.get(), 0);
    return true;
}

bool PGMIO_CDF_ELEMENT_OPS::set_flash_index(PGM_CHAIN_ELEMENT* element, unsigned flash)
{
    element->set_flash_index(flash);
    return true;
}

bool PGMIO_CDF_ELEMENT_OPS::setup_child_device(PGM_CHAIN_ELEMENT* element, const std::string& name)
{
    std::string flash = name;
    return element->setup_child_device(&flash, 0, true);
}

bool PGMIO_CDF_ELEMENT_OPS::load_child_data(PGM_CHAIN_ELEMENT* element, const FIO_PATH& file, bool sfl)
{
    FIO_PATH path = file;
    return element->load_child_data(path, sfl, 0);
}

bool PGMIO_CDF_ELEMENT_OPS::set_child_operation_mask(PGM_CHAIN_ELEMENT* element, uint32_t mask, unsigned child)
{
    element->set_child_operation_mask(mask, child);
    return true;
}

bool PGMIO_CDF_ELEMENT_OPS::setup_fuse_helper_image(PGM_CHAIN_ELEMENT* element)
{
    FIO_PATH helper;
    PGM_CHAIN_ELEMENT::get_helper_filename(element->get_device(), &helper, false, nullptr, PGM_HELPER_TYPE_FUSE);
    // An empty path counts as an internal error, not as bad input.
    if (helper.fullpath().empty())
        pgmio_internal_error("!helper_image_path.fullpath().empty()", "pgm/pgmio/pgmio_cdf", __LINE__);
    return element->setup_helper_image(helper);
}

bool PGMIO_CDF_ELEMENT_OPS::describe_flash(PGM_CHAIN_ELEMENT* element, PGMIO_CDF_FLASH_INFO& info)
{
    // Clears a reused struct, so an element without a bitfield gives empty lists and false flags,
    // and still succeeds.
    info = PGMIO_CDF_FLASH_INFO();
    if (element->get_bitfield() == nullptr) return true;
    auto name_of = [&](uint32_t flash) {
        const std::vector<PGMIO_SEC_BITFIELD*>* list = element->get_bitfield()->get_sec_bitfield_list();
        if (element->is_multiple_flash() && (list == nullptr || flash >= list->size())) return std::string();
        const DIZ_IVOICE* device = element->get_sec_device(flash);
        return device ? device->get_name() : std::string();
    };
    const uint32_t n = element->get_number_of_flash_device();
    if (n > 1) {
        // The names are taken with the flash index at each flash device.
        info.sec_devices.push_back(name_of(0));
        for (uint32_t i = 1; i < n; ++i) {
            // Empty names are kept in this branch, so positions match flash indexes. With three
            // devices the element is left at index 2.
            element->set_flash_index(i);
            info.sec_devices.push_back(name_of(i));
        }
    } else {
        const std::string name = name_of(0);
        // Here an empty name is dropped, so no device means an empty list.
        if (!name.empty()) info.sec_devices.push_back(name);
    }
    const uint32_t n_children = element->get_n_children(PGMIO_ALL_BLOCKS);
    for (uint32_t i = 0; i < n_children; ++i) {
        PGMIO_CDF_FLASH_INFO::CHILD child;
        child.operation_mask = element->get_child_operation_mask(i);
        child.display_name = element->get_child_user_display_name(i);
        element->get_child_filename(i, child.file);
        info.children.push_back(std::move(child));
    }
    info.is_pfl = element->is_pfl();
    info.is_sfl = element->is_sfl();
    return true;
}

PGMIO_CDF_ELEMENT_OPS& pgmio_cdf_element_ops()
{
    return s_ops ? *s_ops : s_default_ops;
}

PGMIO_CDF_ELEMENT_OPS* pgmio_cdf_set_element_ops(PGMIO_CDF_ELEMENT_OPS* ops)
{
    PGMIO_CDF_ELEMENT_OPS* previous = s_ops;
    s_ops = ops;
    // Null here means the default set was active; passing the result back in restores the former
    // state.
    return previous;
}

bool pgmio_cdf_read_header(PGMIO_CDF_IFILE& in, std::string& tok, std::string& default_mfr)
{
    // The comma operator reads first and then compares. Tokens are lower-cased, and a file that
    // ends early gives an empty token, which fails the test.
    if (in.read_token(tok), tok != "jedecchain") return false;
    if (in.read_token(tok), tok != "filerevision") return false;
    if (in.read_token(tok), tok != "jesd32a") return false;
    std::string ignored;
    in.read_token(tok);
    // Accepts both items in either order and drops the path. With DefaultMfr(DD); P the result is
    // default_mfr "dd" and tok "p"; without the item default_mfr keeps its value.
    for (;;) {
        if (tok == "defaultpath")
            in.read_token(ignored);
        else if (tok == "defaultmfr")
            in.read_token(default_mfr);
        else
            break;
        in.read_token(tok);
    }
    return true;
}
