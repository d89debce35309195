// The bitstream assembler's readers (see prog_bitassembler.h).
#include "prog_bitassembler.h"
#include "core_fileio_input.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "core_fileio.h"
#include "core_templates.h"
#include "prog_bitassembler_internal.h"
#include "prog_bitassembler_report.h"

namespace {

// A name longer than this is no device name.
constexpr uint32_t MAX_NAME = 4096;
// Bound of the text form of an option record.
constexpr uint32_t MAX_OPTIONS = 1u << 20;

struct READER {
    std::string path;  // the pair of files it was opened on (full paths)
    std::string smsf_path;
    std::string design;           // what the phases are built from
    BITASM_SOF_DEVICE_INFO info;  // as reported when it was opened
    std::string device_name;
    std::optional<int> prog_mode;
    std::optional<std::vector<uint8_t>> sld;
    bool sld_size_without_data = false;
    BITASM_DESIGN_REPORT report;
};

struct STATE {
    std::mutex lock;
    std::map<std::string, BITASM_SCRIPT> scripts;
    std::map<std::string, BITASM_DESIGN_REPORT> script_reports;
    std::set<READER*> readers;
};

STATE& state()
{
    // Never destroyed: images held by objects that static destructors free
    // release their readers after this file's statics would be gone (mends a
    // use after free at exit).
    static STATE* s = new STATE;
    return *s;
}

std::string full(const std::string& path)
{
    return FIO_PATH(path).fullpath();
}

const BITASM_SCRIPT* find_script(const std::string& path)
{
    STATE& s = state();
    auto it = s.scripts.find(full(path));
    return it == s.scripts.end() ? nullptr : &it->second;
}

uint32_t le(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The largest container (uncompressed): the largest image of the device
// library (512 MiB, a 4-Gbit flash) and 64 MiB of design records.
constexpr uint64_t MAX_CONTAINER_BYTES = (uint64_t{512} + 64) << 20;

// What one packet-container file holds for the assembler.
struct CONTAINER {
    uint64_t digest = 0;  // of the whole (uncompressed) file
    std::string kind;
    std::string device_name;
    std::string creator;
    std::optional<std::string> options[2];          // the text forms of the option records
    std::shared_ptr<const PB::OPTIONS> records[2];  // and the records read from them
    std::optional<int> prog_mode;
    std::optional<std::vector<uint8_t>> sld;
    std::optional<uint32_t> prpof_id;  // the PR bitstream id
    std::vector<uint32_t> prpof_ids;   // the PR bitstream id list: (high, low) halves of each identifier
};

// The packets of the PR bitstream id (u32) and of the id list (u32 count,
// then the high and low u32 halves of each 64-bit identifier).
constexpr uint16_t PTAG_PRPOF_ID = 51;
constexpr uint16_t PTAG_PRPOF_ID_LIST = 63;

// The largest design record (tag 29) a container keeps.
constexpr uint64_t MAX_DESIGN_RECORD = uint64_t{64} << 20;

// A container read as a stream, in chunks: the digest of every byte read,
// the uncompressed bytes bounded by MAX_CONTAINER_BYTES.
class CONTAINER_STREAM {
public:
    explicit CONTAINER_STREAM(BTL_ZIFSTREAM& in) : m_in(in) {}

    // Exactly n bytes into out; false at the end of the file, an error or
    // the bound.
    bool read(uint8_t* out, uint64_t n)
    {
        while (n > 0) {
            if (!fill()) return false;
            const uint64_t take = std::min<uint64_t>(n, m_end - m_at);
            std::memcpy(out, m_chunk + m_at, static_cast<size_t>(take));
            m_at += static_cast<size_t>(take);
            out += take;
            n -= take;
        }
        return true;
    }
    bool skip(uint64_t n)
    {
        while (n > 0) {
            if (!fill()) return false;
            const uint64_t take = std::min<uint64_t>(n, m_end - m_at);
            m_at += static_cast<size_t>(take);
            n -= take;
        }
        return true;
    }
    // Reads to the end; false on an error or the bound.
    bool skip_to_end()
    {
        while (fill()) m_at = m_end;
        return !m_damaged && !m_too_large;
    }
    uint64_t digest() const { return m_digest; }
    bool damaged() const { return m_damaged; }
    bool too_large() const { return m_too_large; }
    static std::string too_large_reason()
    {
        return "the file expands to more than " + std::to_string(MAX_CONTAINER_BYTES) +
               " bytes, more than any device's image and design records";
    }

private:
    // Bytes available at m_at; false when none can be read.
    bool fill()
    {
        if (m_at < m_end) return true;
        if (m_eof) return false;
        m_in.read(m_chunk, sizeof m_chunk);
        const auto got = static_cast<size_t>(m_in.gcount());
        if (got < sizeof m_chunk) {
            m_eof = true;
            m_damaged = m_in.has_error();
        }
        if (m_total + got > MAX_CONTAINER_BYTES) {
            m_too_large = true;
            m_eof = true;
            return false;
        }
        m_total += got;
        for (size_t i = 0; i < got; ++i)
            m_digest = (m_digest ^ static_cast<uint8_t>(m_chunk[i])) * 1099511628211ull;
        m_at = 0;
        m_end = got;
        return got > 0;
    }

    BTL_ZIFSTREAM& m_in;
    char m_chunk[65536];
    size_t m_at = 0, m_end = 0;
    uint64_t m_total = 0;
    uint64_t m_digest = 1469598103934665603ull;
    bool m_eof = false, m_damaged = false, m_too_large = false;
};

// Reads the container; false with a reason for anything malformed. Every
// length is checked against the bytes that are left before it is used.
bool read_container(const std::string& path, CONTAINER& c, std::string& reason)
{
    // Mended: a FIFO or device blocked or was read without end, and a small
    // compressed file could expand to gigabytes; the file must be a regular
    // file and its uncompressed bytes stay within what a device can need.
    if (const std::string refused = fio_check_input_file(path, MAX_CONTAINER_BYTES); !refused.empty()) {
        reason = refused;
        return false;
    }
    BTL_ZIFSTREAM in;
    if (!in.open(path, BTL_IOS_IN | BTL_IOS_BINARY)) {
        reason = "the file cannot be opened";
        return false;
    }
    // Mended: the whole (uncompressed) file was held in memory, twice its
    // size while it grew; it is read as a stream: only the small records
    // are kept, the image packets pass through the digest.
    CONTAINER_STREAM stream(in);
    uint8_t header[12];
    if (!stream.read(header, sizeof header)) {
        reason = stream.too_large() ? stream.too_large_reason() : stream.damaged() ? "the compressed data are damaged"
                                                                                   : "the file is too short";
        return false;
    }
    c.kind.assign(reinterpret_cast<const char*>(header), strnlen(reinterpret_cast<const char*>(header), 6));
    const uint32_t count = le(header + 8, 4);
    const auto cut_short = [&] {
        reason = stream.too_large() ? stream.too_large_reason()
                 : stream.damaged() ? "the compressed data are damaged"
                                    : "a packet runs past the end of the file";
        return false;
    };
    std::vector<uint8_t> payload;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t head[6];
        if (!stream.read(head, sizeof head)) return cut_short();
        const uint16_t tag = static_cast<uint16_t>(le(head, 2));
        const uint32_t length = le(head + 2, 4);
        const bool kept =
            (tag == 2 && length <= MAX_NAME) || (tag == 1 && length <= MAX_NAME) ||
            ((tag == BITASM_PTAG_OPTIONS || tag == BITASM_PTAG_SECOND_OPTIONS) && length <= MAX_OPTIONS) ||
            (tag == 52 && length == 4) || tag == 29 || (tag == PTAG_PRPOF_ID && length == 4) ||
            tag == PTAG_PRPOF_ID_LIST;
        if (!kept) {
            if (!stream.skip(length)) return cut_short();
            if (tag == 8) break;
            continue;
        }
        if (tag == 29 && length > MAX_DESIGN_RECORD) {
            reason = "a design record holds " + std::to_string(length) + " bytes, more than the " +
                     std::to_string(MAX_DESIGN_RECORD) + " a design can need";
            return false;
        }
        if (tag == PTAG_PRPOF_ID_LIST && (length < 4 || length > MAX_OPTIONS || (length - 4) % 8 != 0)) {
            reason = "the PR bitstream id list holds " + std::to_string(length) + " bytes, not a count and whole ids";
            return false;
        }
        payload.resize(length);
        if (!stream.read(payload.data(), length)) return cut_short();
        const char* text = reinterpret_cast<const char*>(payload.data());
        // An empty packet has no storage: its text is empty, never read.
        const auto text_length = [&](size_t most) { return most == 0 ? size_t(0) : strnlen(text, most); };
        if (tag == 2 && length > 0) {
            c.device_name.assign(text, text_length(length - 1));
        } else if (tag == 1) {
            c.creator.assign(text, text_length(length));
        } else if (tag == BITASM_PTAG_OPTIONS || tag == BITASM_PTAG_SECOND_OPTIONS) {
            c.options[tag - BITASM_PTAG_OPTIONS].emplace(text, text_length(length));
        } else if (tag == 52) {
            c.prog_mode = static_cast<int32_t>(le(payload.data(), 4));
        } else if (tag == 29) {
            c.sld.emplace(payload.begin(), payload.end());
        } else if (tag == PTAG_PRPOF_ID) {
            c.prpof_id = le(payload.data(), 4);
        } else if (tag == PTAG_PRPOF_ID_LIST) {
            const uint32_t ids = le(payload.data(), 4);
            if (ids != (length - 4) / 8) {
                reason = "the PR bitstream id list counts " + std::to_string(ids) + " ids in " +
                         std::to_string(length) + " bytes";
                return false;
            }
            c.prpof_ids.clear();
            for (uint32_t at = 4; at < length; at += 4) c.prpof_ids.push_back(le(payload.data() + at, 4));
        }
    }
    // The digest covers the whole file.
    if (!stream.skip_to_end()) return cut_short();
    c.digest = stream.digest();
    if (c.device_name.empty()) {
        reason = "the file names no device";
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (!c.options[i]) continue;
        auto record = std::make_shared<PB::OPTIONS>();
        std::string error;
        if (!PB::parse_options_text(*c.options[i], *record, error)) {
            reason = "the option record is damaged (" + error + ")";
            return false;
        }
        c.records[i] = std::move(record);
    }
    return true;
}

// The second option record of an SRAM object or partial mask file that
// carries none of its own: the file's device, with the PR identities the
// file holds (the identifiers of its id list, else its single id; 0 and
// 0xFFFFFFFF name none). A 64-bit identifier gives its high half as the
// region id and its low half as the hash (four bytes, least significant
// first); a single id is a region id without hash.
std::shared_ptr<const PB::OPTIONS> pr_identities_record(const CONTAINER& c)
{
    auto record = std::make_shared<PB::OPTIONS>();
    PB::OPTIONS_DEVICE* device = record->mutable_device();
    for (size_t i = 0; i + 1 < c.prpof_ids.size(); i += 2) {
        PB::OPTIONS_PRPOF_ID* id = record->add_prpof_id();
        id->set_region_id(c.prpof_ids[i]);
        std::string hash(4, '\0');
        for (int b = 0; b < 4; ++b) hash[size_t(b)] = char((c.prpof_ids[i + 1] >> (8 * b)) & 0xFF);
        id->set_hash(hash);
    }
    if (record->prpof_id_size() == 0 && c.prpof_id && *c.prpof_id != 0 && *c.prpof_id != 0xFFFFFFFFu)
        record->add_prpof_id()->set_region_id(*c.prpof_id);
    if (record->prpof_id_size() != 0) device->set_enable_pr_pof_id(true);
    return record;
}

// The phase data of a reader not yet handed out (its design set).
std::vector<BITASM_DATA> create_whole(READER& r, const std::string& selector, std::vector<BITASM_MSG>& messages)
{
    {
        std::lock_guard<std::mutex> guard(state().lock);
        state().readers.insert(&r);
    }
    std::vector<BITASM_DATA> out = BITASM_MGR::create_bitstream(r.device_name, "", "", r.path, "", false, 0, 0,
                                                                selector, nullptr, &r, 0, messages);
    std::lock_guard<std::mutex> guard(state().lock);
    state().readers.erase(&r);
    return out;
}

std::string lower_extension(const std::string& path)
{
    std::string ext = FIO_PATH(path).extension();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext;
}

// A text write-back file names its device in its first lines.
constexpr uint64_t MAX_TEXT_BYTES = uint64_t{64} << 20;

std::string text_writeback_device(const std::string& path)
{
    std::ifstream in;
    fio_open_input(in, full(path), MAX_TEXT_BYTES, nullptr, std::ios::in);
    std::string line;
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 6, "device") != 0) continue;
        std::string rest = line.substr(start + 6);
        if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t' && rest[0] != '=')) continue;
        rest.erase(0, rest.find_first_not_of(" \t="));
        rest.erase(rest.find_last_not_of(" \t\r") + 1);
        if (!rest.empty()) return rest;
    }
    return std::string();
}

}  // namespace

bool bitasm_reader_design(void* reader, std::string& design, std::optional<int>* prog_mode,
                          std::shared_ptr<const PB::OPTIONS>* options)
{
    std::lock_guard<std::mutex> guard(state().lock);
    READER* r = static_cast<READER*>(reader);
    if (r == nullptr || state().readers.count(r) == 0) return false;
    design = r->design;
    if (prog_mode != nullptr) {
        const auto mode = r->info.int_traits.find("prog_mode");
        *prog_mode = mode == r->info.int_traits.end() ? std::nullopt : std::optional<int>(mode->second);
    }
    if (options != nullptr) *options = r->report.options;
    return true;
}

bool BITASM_MGR::is_sof_reader_file_match(void* reader, const std::string& path, const std::string& smsf_path)
{
    std::lock_guard<std::mutex> guard(state().lock);
    READER* r = static_cast<READER*>(reader);
    return r != nullptr && state().readers.count(r) != 0 && r->path == full(path) &&
           r->smsf_path == (smsf_path.empty() ? std::string() : full(smsf_path));
}

void* BITASM_MGR::get_sof_reader_ptr(const std::string& path, const std::string& smsf_path,
                                     BITASM_SOF_DEVICE_INFO& info, bool swizzle, bool unswizzle, bool flag,
                                     std::vector<BITASM_DATA>& data, std::vector<BITASM_DATA>& more_data,
                                     std::vector<BITASM_MSG>& messages, void* context)
{
    // A reader handed in is the one the caller already holds: it reports
    // what it reported when it was opened.
    if (context != nullptr) {
        std::lock_guard<std::mutex> guard(state().lock);
        READER* r = static_cast<READER*>(context);
        if (state().readers.count(r) != 0) info = r->info;
        return context;
    }
    auto reader = std::make_unique<READER>();
    reader->path = full(path);
    reader->smsf_path = smsf_path.empty() ? std::string() : full(smsf_path);
    const std::string options = std::string(swizzle ? "s" : "-") + (unswizzle ? "u" : "-") + (flag ? "e" : "-");
    bool whole = false;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        if (const BITASM_SCRIPT* script = find_script(path)) {
            info.basic_info.support_bitasm = script->support_bitasm;
            info.basic_info.device_name = script->device_name;
            info.error_condition = script->error_condition;
            info.error_detail = script->error_detail;
            if (script->prog_mode) info.int_traits["prog_mode"] = *script->prog_mode;
            for (const auto& [name, value] : script->bool_traits) info.bool_traits[name] = value;
            for (const auto& [name, value] : script->extra_int_traits) info.extra_int_traits[name] = value;
            for (const auto& [name, value] : script->byte_traits) info.byte_traits[name] = value;
            messages.insert(messages.end(), script->messages.begin(), script->messages.end());
            if (!script->error_detail.empty() || script->null_reader) return nullptr;
            reader->device_name = script->device_name;
            reader->design = "script " + reader->path + " " + options;
            reader->sld = script->sld_data;
            reader->sld_size_without_data = script->sld_size_without_data;
            const auto report = state().script_reports.find(full(path));
            if (report != state().script_reports.end()) {
                reader->report = report->second;
                for (const auto& [name, value] : report->second.int_traits) info.int_traits[name] = value;
                if (!report->second.error_detail.empty()) {
                    info.error_condition = report->second.error_condition;
                    info.error_detail = report->second.error_detail;
                }
            }
            whole = script->whole_data;
        }
    }
    if (!reader->design.empty()) {
        if (whole) {
            const bool cvp = info.bool_traits.count("cvp_capable") != 0 && info.bool_traits.at("cvp_capable");
            data = create_whole(*reader, cvp ? "FULL|CVP_CAPABLE" : "FULL", messages);
            if (cvp) more_data = create_whole(*reader, "PERIPH|CVP_CAPABLE", messages);
        }
        reader->info = info;
        std::lock_guard<std::mutex> guard(state().lock);
        READER* handle = reader.release();
        state().readers.insert(handle);
        return handle;
    }

    CONTAINER c;
    std::string reason;
    const std::string ext = lower_extension(path);
    bool ok = false;
    if (ext == "wbftxt") {
        c.device_name = text_writeback_device(path);
        ok = !c.device_name.empty();
        if (!ok) reason = "the file names no device";
    } else {
        ok = read_container(path, c, reason);
        const bool writeback = ext == "wbf";
        if (ok && (writeback ? c.kind != "WBF" : (c.kind != "SOF" && c.kind != "SOF_1" && c.kind != "PMSF"))) {
            ok = false;
            reason = "the file is of kind \"" + c.kind + "\"";
        }
    }
    if (!ok) {
        info.error_condition = "not a valid input of the bitstream assembler";
        info.error_detail = reason;
        messages.push_back(BITASM_MSG{false, full(path) + ": " + reason});
        return nullptr;
    }
    info.basic_info.support_bitasm = true;
    info.basic_info.device_name = c.device_name;
    if (c.prog_mode) info.int_traits["prog_mode"] = *c.prog_mode;
    // Mended: the JTAG user code the design names was not reported, so the
    // design file of a device-manager FPGA showed user code 0.
    if (c.records[0] && c.records[0]->device().has_jtag_user_code())
        info.int_traits["jtag_user_code"] = static_cast<int>(c.records[0]->device().jtag_user_code());
    reader->device_name = c.device_name;
    reader->design = "file " + std::to_string(c.digest) + " " + options;
    reader->prog_mode = c.prog_mode;
    reader->report.software_version = c.creator;
    reader->report.options = c.records[0];
    // Mends tool-written partial mask files (no second option record) read as naming no device.
    const bool design = c.kind == "SOF" || c.kind == "SOF_1" || c.kind == "PMSF";
    reader->report.second_options = c.records[1] || !design ? c.records[1] : pr_identities_record(c);
    reader->sld = std::move(c.sld);
    reader->info = info;
    std::lock_guard<std::mutex> guard(state().lock);
    READER* handle = reader.release();
    state().readers.insert(handle);
    return handle;
}

void BITASM_MGR::delete_sof_reader_ptr(void* reader)
{
    if (reader == nullptr) return;
    std::lock_guard<std::mutex> guard(state().lock);
    READER* r = static_cast<READER*>(reader);
    if (state().readers.erase(r) != 0) delete r;
}

uint8_t* BITASM_MGR::get_sld_data(void* reader, uint32_t& size)
{
    size = 0;
    std::lock_guard<std::mutex> guard(state().lock);
    READER* r = static_cast<READER*>(reader);
    if (r == nullptr || state().readers.count(r) == 0) return nullptr;
    if (r->sld_size_without_data) {
        size = 4;
        return nullptr;
    }
    if (!r->sld) return nullptr;
    size = static_cast<uint32_t>(r->sld->size());
    uint8_t* buffer = new uint8_t[std::max<size_t>(r->sld->size(), 1)];
    std::copy(r->sld->begin(), r->sld->end(), buffer);
    return buffer;
}

void BITASM_MGR::get_rbf_info(const std::string& path, uint32_t /*flag*/, BITASM_RBF_INFO& info)
{
    info.device_name.clear();
    info.kind.clear();
    {
        std::lock_guard<std::mutex> guard(state().lock);
        if (const BITASM_SCRIPT* script = find_script(path)) {
            info.device_name = script->device_name;
            info.kind = script->rbf_kind;
            return;
        }
    }
    std::ifstream in;
    fio_open_input(in, full(path), UINT64_MAX);
    char head[10] = {};
    if (!in.read(head, sizeof head)) return;
    // A file made of sections holds its descriptor in the firmware block
    // (mended: only a descriptor at the start of the file was looked for).
    if (le(reinterpret_cast<const uint8_t*>(head), 4) == BITASM_CMF_MAGIC &&
        (!in.seekg(BITASM_CMF_DESCRIPTOR_OFFSET) || !in.read(head, sizeof head)))
        return;
    if (std::memcmp(head, BITASM_RBF_DESCRIPTOR_MARK, 8) != 0) return;
    const uint32_t n = le(reinterpret_cast<const uint8_t*>(head) + 8, 2);
    if (n == 0 || n > MAX_NAME) return;
    std::string name(n, '\0');
    if (!in.read(name.data(), n)) return;
    name.resize(strnlen(name.c_str(), n));
    info.device_name = name;
}

std::string BITASM_MGR::read_asic_writeback_device(const std::string& path)
{
    {
        std::lock_guard<std::mutex> guard(state().lock);
        if (const BITASM_SCRIPT* script = find_script(path)) return script->device_name;
    }
    if (lower_extension(path) == "wbftxt") return text_writeback_device(path);
    CONTAINER c;
    std::string reason;
    if (!read_container(path, c, reason) || c.kind != "WBF") return std::string();
    return c.device_name;
}

void BITASM_MGR::set_script(const std::string& path, const BITASM_SCRIPT& script)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().scripts[full(path)] = script;
}

void BITASM_MGR::clear_scripts()
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().scripts.clear();
    state().script_reports.clear();
}

const BITASM_DESIGN_REPORT* BITASM_REPORT::get_design_report(void* reader)
{
    std::lock_guard<std::mutex> guard(state().lock);
    READER* r = static_cast<READER*>(reader);
    return r != nullptr && state().readers.count(r) != 0 ? &r->report : nullptr;
}

void BITASM_REPORT::set_script_report(const std::string& path, const BITASM_DESIGN_REPORT& report)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().script_reports[full(path)] = report;
}

size_t BITASM_MGR::open_reader_count()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().readers.size();
}

void BITASM_MGR::read_legacy_pgm_file(const std::string& path, uint16_t* crc, std::string* creator,
                                      std::string* comment)
{
    // Header: 6 bytes kind text, u16 version, u32 packet count; packets:
    // u16 tag, u32 length, payload; tag 1 creator, 3 comment, 8 terminator
    // (its payload the u16 check value).
    constexpr size_t HEADER = 12;
    constexpr size_t HEAD = 6;
    constexpr size_t MAX_FILE = size_t(1) << 31;
    BTL_ZIFSTREAM in(path, BTL_IOS_IN | BTL_IOS_BINARY);
    if (!in.is_open()) return;
    std::vector<uint8_t> bytes;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > MAX_FILE) return;
    }
    if (in.has_error() || bytes.size() < HEADER) return;
    auto u16 = [&](size_t at) { return uint16_t(bytes[at] | bytes[at + 1] << 8); };
    auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    auto text = [&](size_t at, uint32_t length) {
        const auto begin = bytes.begin() + std::ptrdiff_t(at);
        return std::string(begin, std::find(begin, begin + std::ptrdiff_t(length), uint8_t(0)));
    };
    const uint32_t count = u32(8);
    std::string found_creator;
    std::string found_comment;
    size_t at = HEADER;
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes.size() - at < HEAD) return;
        const uint16_t tag = u16(at);
        const uint32_t length = u32(at + 2);
        at += HEAD;
        if (bytes.size() - at < length) return;
        if (tag == 1) found_creator = text(at, length);
        if (tag == 3) found_comment = text(at, length);
        if (tag == 8) {
            if (length < 2) return;
            if (crc) *crc = u16(at);
            if (creator) *creator = found_creator;
            if (comment) *comment = found_comment;
            return;
        }
        at += length;
    }
}

void BITASM_MGR::get_bky_fuse_info(const std::string& path, std::vector<uint8_t>& info)
{
    info.clear();
    std::ifstream in;
    fio_open_input(in, path, UINT64_MAX);
    char head[8] = {};
    if (!in.read(head, sizeof head) || std::memcmp(head, "BKY1", 4) != 0) return;
    const uint32_t n = uint32_t(uint8_t(head[4])) | uint32_t(uint8_t(head[5])) << 8 | uint32_t(uint8_t(head[6])) << 16 |
                       uint32_t(uint8_t(head[7])) << 24;
    if (n > 4096) return;
    std::vector<uint8_t> bytes(n);
    if (n > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), n)) return;
    info = std::move(bytes);
}

namespace {

constexpr uint32_t BEK_MAX_KEY = 64;

uint32_t fnv1a(const uint8_t* data, size_t n, uint32_t hash = 2166136261u)
{
    for (size_t i = 0; i < n; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// The masking stream of a key file: xorshift32 seeded from the pass phrase
// and the salt.
std::vector<uint8_t> bek_stream(const std::string& passphrase, const uint8_t salt[16], size_t n)
{
    uint32_t state = fnv1a(salt, 16, fnv1a(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size()));
    if (state == 0) state = 1;
    std::vector<uint8_t> stream(n);
    for (uint8_t& b : stream) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = uint8_t(state >> 24);
    }
    return stream;
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void BITASM_MGR::get_bek_fuse_info(const std::string& path, const std::string& passphrase, std::vector<uint8_t>& key)
{
    key.clear();
    std::ifstream in;
    fio_open_input(in, path, UINT64_MAX);
    uint8_t head[24] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "BEK1", 4) != 0) return;
    const uint32_t n = le32(head + 20);
    if (n == 0 || n > BEK_MAX_KEY) return;
    std::vector<uint8_t> bytes(n + 4);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) return;
    const std::vector<uint8_t> stream = bek_stream(passphrase, head + 4, n);
    std::vector<uint8_t> plain(n);
    for (uint32_t i = 0; i < n; ++i) plain[i] = bytes[i] ^ stream[i];
    if (fnv1a(plain.data(), n) != le32(bytes.data() + n)) {
        std::fill(plain.begin(), plain.end(), uint8_t(0));
        return;
    }
    key = std::move(plain);
}

bool BITASM_MGR::write_bek_file(const std::string& path, const std::string& passphrase, const std::vector<uint8_t>& key,
                                const uint8_t salt[16])
{
    if (key.empty() || key.size() > BEK_MAX_KEY) return false;
    std::string out = "BEK1";
    out.append(reinterpret_cast<const char*>(salt), 16);
    const std::vector<uint8_t> stream = bek_stream(passphrase, salt, key.size());
    std::string body;
    for (size_t i = 0; i < key.size(); ++i) body += char(key[i] ^ stream[i]);
    for (int i = 0; i < 4; ++i) out += char((uint32_t(key.size()) >> (8 * i)) & 0xFF);
    out += body;
    const uint32_t check = fnv1a(key.data(), key.size());
    for (int i = 0; i < 4; ++i) out += char((check >> (8 * i)) & 0xFF);
    // Through a temporary file of a unique name (removed on a stop signal too).
    return fio_write_whole_file(path, out.data(), out.size());
}

uint32_t BITASM_MGR::get_dminfo_subdevice_id(const uint8_t* data, uint64_t n_bytes)
{
    if (data == nullptr || n_bytes < 10 || std::memcmp(data, BITASM_RBF_DESCRIPTOR_MARK, 8) != 0) return 0;
    const uint64_t name_length = uint64_t(data[8]) | uint64_t(data[9]) << 8;
    const uint64_t at = 10 + name_length;
    if (n_bytes < at + 8 || std::memcmp(data + at, "DMIN", 4) != 0) return 0;
    return le32(data + at + 4);
}

namespace {

void put_u32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

void put_block(std::string& out, const void* data, size_t n)
{
    put_u32(out, uint32_t(n));
    if (n > 0) out.append(static_cast<const char*>(data), n);
}

}  // namespace

bool BITASM_MGR::gen_cert(const std::string& kind, const std::string& path, const uint8_t* data, uint32_t n_data,
                          uint32_t value, const uint8_t* data2, const std::vector<std::vector<uint8_t>>& buffers,
                          uint32_t count, const std::string& text, bool flag)
{
    if (path.empty() || (data == nullptr && n_data > 0)) return false;
    std::string out = "BCRT";
    put_block(out, kind.data(), kind.size());
    put_block(out, data, n_data);
    put_u32(out, value);
    // The second data block has the first one's length when given.
    put_block(out, data2, data2 != nullptr ? n_data : 0);
    put_u32(out, uint32_t(buffers.size()));
    for (const std::vector<uint8_t>& b : buffers) put_block(out, b.data(), b.size());
    put_u32(out, count);
    put_block(out, text.data(), text.size());
    out += char(flag ? 1 : 0);
    // Through a temporary file of a unique name (removed on a stop signal too).
    return fio_write_whole_file(path, out.data(), out.size());
}
