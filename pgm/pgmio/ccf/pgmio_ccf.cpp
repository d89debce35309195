// Conversion job: pages, chains and their elements, the firmware and
// partial-reconfiguration pages; and the usage-report data collector.
#include "pgmio_ccf_export.h"

#include <cstring>

#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_internal.h"
#include "pgmio_cdf_internal.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"

namespace {

// Holds a conversion job in memory: a fixed set of pages whose chains carry elements loaded from
// SOF files, a separate list of partial-reconfiguration pages, and a rank list that records pages
// as they are added. A file is first loaded into an element, then inserted into a chain, and only
// then is its page ranked, so a failed load or insert leaves the ranks alone. Chains hold raw
// pointers, and a successful insert hands the element to the page. The last part is a process-wide
// collector of device names and the configuration scheme for the usage report.
const char* const SOURCE_CCF = "pgm/pgmio/pgmio_cof";

// Default embedder. An embedder reports success with an empty string, so this fixed text makes
// add_hps_file fail and leave the chain as it was.
std::string refuse_hps_embedding(const std::string&, const std::string&, const std::string&)
{
    return "the bitstream assembler cannot embed an HPS boot image into an SRAM object file";
}

// One hook for the whole process, shared by all jobs; null selects the refusing default. Access is
// not synchronised.
PGMIO_CCF_HPS_EMBEDDER s_hps_embedder = nullptr;

PGMIO_CCF_HPS_EMBEDDER hps_embedder()
{
    return s_hps_embedder != nullptr ? s_hps_embedder : &refuse_hps_embedding;
}

// Deletes an element the way its page does: elements carrying key data or a
// key file stay with their creator.
void dispose_element(PGM_CHAIN_ELEMENT* element)
{
    // Reads the element's encryption setting at disposal time, so the setting decides who frees
    // it: if it is on, the creator must still hold the pointer and delete it.
    if (element != nullptr && !element->encrypt_bitstream()) delete element;
}

// Inserts an element pointer at a position (END or the length appends).
bool insert_element(CCF_PAGE::CHAIN& chain, PGM_CHAIN_ELEMENT* element, unsigned position)
{
    return chain.add_item(element, position);
}

// Accepts one position past the last element, since that appends: a chain of 2 elements takes 0,
// 1, 2 or END and refuses 3.
bool position_fits(const CCF_PAGE::CHAIN& chain, unsigned position)
{
    return position == PGMIO_CCF::END || position <= chain.n_items();
}

}  // namespace

// Returns the hook that was installed before, so a caller can put it back afterwards; passing null
// restores the refusing default.
PGMIO_CCF_HPS_EMBEDDER pgmio_ccf_set_hps_embedder(PGMIO_CCF_HPS_EMBEDDER embedder)
{
    PGMIO_CCF_HPS_EMBEDDER previous = s_hps_embedder;
    s_hps_embedder = embedder;
    return previous;
}

// ---------------------------------------------------------------------------
// CCF_PAGE
// ---------------------------------------------------------------------------
CCF_PAGE::CCF_PAGE(uint32_t n_chains, uint32_t page_flags) : m_n_chains(n_chains), m_page_flags(page_flags) {}

// Walks the whole chain array rather than the current chain count, because chains beyond a reduced
// count keep their elements. Each pointer is cleared after disposal so that no stale one remains
// in the chain.
CCF_PAGE::~CCF_PAGE()
{
    for (CHAIN& chain : m_chains) {
        for (unsigned i = chain.n_items(); i-- > 0;) {
            dispose_element(chain[i]);
            chain[i] = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// Construction and the file options
// ---------------------------------------------------------------------------
PGMIO_CCF::PGMIO_CCF(FIO_PATH output, std::string device, PGMIO_FILE_OPTIONS* options, unsigned width, unsigned n_pages,
                     bool, double, double, bool, bool)
    : m_file_options(options),
      m_width(width),
      m_n_pages(n_pages),
      m_output_file(std::move(output)),
      m_device(device.empty() ? std::string("NONE") : std::move(device))
{
    // Every slot gets a page with one chain and no flags, whatever width and page count were
    // passed in. The accessors rely on this: they check the index but never test a slot for null.
    for (std::unique_ptr<CCF_PAGE>& page : m_pages) page = std::make_unique<CCF_PAGE>(1, 0);
    m_no_cpf_limits = cfg_is_on("pgmw_no_cpf_limits", false);
}

// The fixed pages free themselves through their smart pointers, while the partial-reconfiguration
// pages are raw pointers owned by the job and need an explicit delete. Deleting a page also
// disposes of its elements.
PGMIO_CCF::~PGMIO_CCF()
{
    for (std::unique_ptr<CCF_PAGE>& page : m_pages) page.reset();
    for (CCF_PAGE*& page : m_pr_sof_pages) {
        delete page;
        page = nullptr;
    }
    m_pr_sof_pages.clr_list();
}

// Single access point for methods that cannot work without file options; a null pointer is
// reported as an internal error. load_element tests the pointer itself instead, because it has a
// default for that case.
PGMIO_FILE_OPTIONS* PGMIO_CCF::options() const
{
    if (m_file_options == nullptr) pgmio_internal_error("m_file_options != NULL", SOURCE_CCF, __LINE__);
    return m_file_options;
}

uint32_t PGMIO_CCF::get_user_code() const
{
    return static_cast<uint32_t>(
        static_cast<unsigned long>(options()->get_option_value(PGMIO_PCF_OPT_EPROM_JTAG_CODE)));
}

void PGMIO_CCF::set_user_code(uint32_t code)
{
    options()->set_eprom_jtag_code(code);
}

bool PGMIO_CCF::get_prog_res() const
{
    return static_cast<bool>(options()->get_option_value(PGMIO_PCF_OPT_PROG_RES));
}

void PGMIO_CCF::set_prog_res(bool on)
{
    options()->set_prog_res(on);
}

bool PGMIO_CCF::get_low_voltage_eprom() const
{
    return static_cast<bool>(options()->get_option_value(PGMIO_PCF_OPT_LOW_VOLTAGE));
}

void PGMIO_CCF::set_low_voltage_eprom(bool on)
{
    options()->set_low_voltage(on);
}

void PGMIO_CCF::set_use_compression(bool on)
{
    options()->set_use_compression(on);
}

void PGMIO_CCF::set_passive_prog_mode(PGMIO_CONFIG_SCHEME mode)
{
    options()->set_mode(mode);
    // The mode is kept in the job as well as in the options because get_device_chain reads the
    // job's copy. Changing the mode in the options alone would leave chain selection on the old
    // value.
    m_mode = mode;
}

// ---------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------
bool PGMIO_CCF::set_n_pages(unsigned n)
{
    // Zero and MAX_PAGES itself are both accepted. Lowering the count deletes nothing: pages past
    // it keep their elements, but chain_of no longer reaches them until the count is raised again.
    if (n > MAX_PAGES) return false;
    m_n_pages = n;
    return true;
}

// Keeps three places in step: the options, the job's width and the chain count of every page slot,
// including slots past the page count. A width outside 1 to MAX_CHAINS changes none of them.
bool PGMIO_CCF::set_width(unsigned w)
{
    if (w < 1 || w > CCF_PAGE::MAX_CHAINS) return false;
    options()->set_data_width(w);
    m_width = w;
    for (std::unique_ptr<CCF_PAGE>& page : m_pages) page->set_n_chains(w);
    return true;
}

bool PGMIO_CCF::set_page(unsigned p)
{
    // The firmware slot is the highest page that can be selected. The page count is not consulted,
    // so a page can be selected before the count covers it.
    if (p > CCF_PAGE_CMF) return false;
    m_page = p;
    return true;
}

void PGMIO_CCF::set_next_page()
{
    // Without pages there is no next page (mends a division by zero).
    if (m_n_pages == 0) return;
    // Wraps at the page count: with 3 pages the current page goes 0, 1, 2 and back to 0.
    m_page = (m_page + 1) % m_n_pages;
}

void PGMIO_CCF::set_prev_page()
{
    m_page = m_page == 0 ? MAX_PAGES - 1 : m_page - 1;
}

bool PGMIO_CCF::set_page_number(unsigned number, unsigned page)
{
    page = resolve(page);
    if (page >= MAX_PAGES) return false;
    // Flags accumulate while the table keeps the latest number: setting 0 and then 1 on one page
    // leaves flags 0x3 and table entry 1. A number of N_PAGE_SLOTS or more has no flag bit and is
    // stored in the table only.
    if (number < N_PAGE_SLOTS) m_pages[page]->set_page_flags(m_pages[page]->get_page_flags() | (1u << number));
    m_page_table[page] = number;
    return true;
}

bool PGMIO_CCF::clr_page_number(unsigned number, unsigned page)
{
    page = resolve(page);
    // The count is stored unchecked by the constructor: the table bounds too.
    if (page >= m_n_pages || page >= N_PAGE_SLOTS) return false;
    // Clears one bit and keeps the others: removing number 1 from flags 0x3 leaves 0x1. Numbers
    // without a flag bit change nothing but still return true.
    if (number < N_PAGE_SLOTS) m_pages[page]->set_page_flags(m_pages[page]->get_page_flags() & ~(1u << number));
    return true;
}

// The three direct accessors check their index (mends reads and writes past
// the fixed arrays).
uint32_t PGMIO_CCF::get_page_flags(unsigned page) const
{
    // The index is used as given, without the resolve step of the other page methods, so callers
    // must pass a real slot number. Out of range reads as no flags.
    return page < N_PAGE_SLOTS ? m_pages[page]->get_page_flags() : 0;
}

uint32_t PGMIO_CCF::get_page_table(unsigned page) const
{
    return page < MAX_PAGES ? m_page_table[page] : 0;
}

void PGMIO_CCF::set_page_table(uint32_t value, unsigned page)
{
    if (page < MAX_PAGES) m_page_table[page] = value;
}

// Common gate of the page getters. It admits pages inside the count and the firmware slot, which
// counts as readable whatever the page count is; for anything else the getters fall back to zero
// or an empty string.
const CCF_PAGE* PGMIO_CCF::readable_page(unsigned page) const
{
    page = resolve(page);
    if (page >= N_PAGE_SLOTS) return nullptr;  // also for a count above 8 from the constructor
    if (page < m_n_pages || page == CCF_PAGE_CMF) return m_pages[page].get();
    return nullptr;
}

uint32_t PGMIO_CCF::get_start_address(unsigned page) const
{
    const CCF_PAGE* p = readable_page(page);
    return p ? p->get_start_address() : 0;
}

uint32_t PGMIO_CCF::get_end_address(unsigned page) const
{
    const CCF_PAGE* p = readable_page(page);
    return p ? p->get_end_address() : 0;
}

uint32_t PGMIO_CCF::get_requested_extra_space(unsigned page) const
{
    const CCF_PAGE* p = readable_page(page);
    return p ? p->get_requested_extra_space() : 0;
}

uint8_t PGMIO_CCF::get_padding_mask(unsigned page) const
{
    const CCF_PAGE* p = readable_page(page);
    return p ? p->get_padding_mask() : 0;
}

std::string PGMIO_CCF::get_page_user_name(unsigned page) const
{
    const CCF_PAGE* p = readable_page(page);
    return p ? p->get_user_name() : std::string();
}

// Writing is wider than reading: any existing slot is accepted, even past the page count. In a job
// with one page, an address stored for page 1 reads back as 0 until the count is raised to 2.
void PGMIO_CCF::set_start_address(uint32_t address, unsigned page)
{
    page = resolve(page);
    if (page < N_PAGE_SLOTS) m_pages[page]->set_start_address(address);
}

void PGMIO_CCF::set_end_address(uint32_t address, unsigned page)
{
    page = resolve(page);
    if (page < N_PAGE_SLOTS) m_pages[page]->set_end_address(address);
}

void PGMIO_CCF::set_requested_extra_space(uint32_t bytes, unsigned page)
{
    page = resolve(page);
    if (page < N_PAGE_SLOTS) m_pages[page]->set_requested_extra_space(bytes);
}

void PGMIO_CCF::set_page_user_name(std::string name, unsigned page)
{
    page = resolve(page);
    if (page < N_PAGE_SLOTS) m_pages[page]->set_user_name(std::move(name));
}

void PGMIO_CCF::set_padding_mask(uint8_t mask, unsigned page)
{
    page = resolve(page);
    // A page outside the count gets mask 0 instead of the requested value. Raising the count later
    // does not bring the mask back, so set the count first.
    if (page < N_PAGE_SLOTS) m_pages[page]->set_padding_mask(page < m_n_pages ? mask : 0);
}

// ---------------------------------------------------------------------------
// Chains and elements
// ---------------------------------------------------------------------------
CCF_PAGE::CHAIN* PGMIO_CCF::chain_of(unsigned chain, unsigned page) const
{
    page = resolve(page);
    if (page >= m_n_pages || page >= MAX_PAGES) return nullptr;
    CCF_PAGE& p = *m_pages[page];
    if (chain >= p.get_n_chains()) return nullptr;
    return p.get_chain(chain);
}

// Adds a page to the rank list once, however many elements it receives, so its rank is set by its
// first element. The index goes straight into the flag array, so callers must resolve and bound it
// beforehand.
void PGMIO_CCF::rank_page(unsigned page)
{
    if (m_page_in_rank_list[page]) return;
    m_rankings.push_back({PGMIO_COF_SOF_PAGE, page});
    m_page_in_rank_list[page] = true;
}

std::unique_ptr<PGM_CHAIN_ELEMENT> PGMIO_CCF::load_element(const FIO_PATH& file,
                                                           const PGMIO_CCF_ADD_FILE_OPTIONS* add) const
{
    // An input item without a file name has no device to stand for: refuse
    // it here rather than leave an element without a device (mends an
    // internal error on setup files that leave the file path out).
    if (file.empty()) {
        pgmio_post(pgmio_msg_missing_input_file("SOF"));
        return nullptr;
    }
    // Skipping is the default; it is switched off only when file options exist and ask for a PPB
    // file.
    const bool skip_eram = !(m_file_options != nullptr && m_file_options->create_ppb_file());
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    element->set_path(file);
    element->set_skip_eram_if_necessary(skip_eram);
    bool flag1 = false;
    bool flag2 = false;
    // The extra options must be on the element before create_chain_element runs, since that call
    // works on the element as it stands. Without them both factory flags stay false.
    if (add != nullptr) {
        element->set_seu_recovery_enabled_flag(add->m_seu_recovery);
        element->set_fw_source(add->m_fw_source.fullpath());
        element->set_smsf_path(add->m_smsf_path);
        element->set_pr_base_sof_path(add->m_pr_base_sof_path);
        element->set_rsu_boot(add->m_rsu_boot);
        flag1 = add->m_factory_flag1;
        flag2 = add->m_factory_flag2;
    }
    if (!pgmio_cdf_element_ops().create_chain_element(element.get(), flag1, nullptr, flag2, PGMIO_CONFIG_PS, false,
                                                      false, false)) {
        // The element is still held by the smart pointer here, so a failed creation frees it and
        // the caller sees only null.
        return nullptr;
    }
    return element;
}

bool PGMIO_CCF::add_sof_file(const FIO_PATH* file, unsigned element, unsigned chain, unsigned page,
                             const PGMIO_CCF_ADD_FILE_OPTIONS* options)
{
    // Resolved here as well as in chain_of because rank_page needs the final index. The chain_of
    // check also bounds the page for it.
    page = resolve(page);
    CCF_PAGE::CHAIN* target = chain_of(chain, page);
    if (target == nullptr || file == nullptr) return false;
    // A position past the end fails before the file is read.
    if (!position_fits(*target, element)) return false;
    std::unique_ptr<PGM_CHAIN_ELEMENT> created = load_element(*file, options);
    if (created == nullptr) return false;
    // Release comes only after a successful insert. If the insert fails, the smart pointer frees
    // the element; without the release after success, both it and the page would delete the same
    // element.
    if (!insert_element(*target, created.get(), element)) return false;
    created.release();  // the page owns it now
    rank_page(page);
    return true;
}

// Takes an element built by the caller, which must already have a bitfield. On success the page
// takes it over, subject to the encryption rule in dispose_element; on false it stays with the
// caller. Unlike add_sof_file, this tests only the fixed array limits and not the page or chain
// counts, so an element can be placed before those counts are raised.
bool PGMIO_CCF::add_chain_element(PGM_CHAIN_ELEMENT* element, unsigned position, unsigned chain, unsigned page)
{
    page = resolve(page);
    PGMIO_CHECK(SOURCE_CCF, element != nullptr, "chain_element != NULL");
    PGMIO_CHECK(SOURCE_CCF, element->get_bitfield() != nullptr, "chain_element->get_bitfield() != NULL");
    // Page and chain must lie inside the fixed arrays (mends writes past them).
    if (page >= N_PAGE_SLOTS || chain >= CCF_PAGE::MAX_CHAINS) return false;
    if (!insert_element(*m_pages[page]->get_chain(chain), element, position)) return false;
    rank_page(page);
    return true;
}

bool PGMIO_CCF::del_sof_file(unsigned element, unsigned chain, unsigned page)
{
    CCF_PAGE::CHAIN* target = chain_of(chain, page);
    return target != nullptr && target->del_item(element);
}

bool PGMIO_CCF::clear_chain(unsigned chain, unsigned page)
{
    page = resolve(page);
    // A page without a rank entry is refused, so clearing the same page twice in a row returns
    // false the second time.
    if (page >= N_PAGE_SLOTS || !m_page_in_rank_list[page]) return false;
    CCF_PAGE& p = *m_pages[page];
    // A chain past the chain count keeps its elements: deleting them while
    // their pointers stay would leave the page to delete them again.
    if (chain >= p.get_n_chains() || chain >= CCF_PAGE::MAX_CHAINS) return false;
    CCF_PAGE::CHAIN& target = *p.get_chain(chain);
    for (PGM_CHAIN_ELEMENT* element : target) delete element;
    target.clr_list();
    m_page_in_rank_list[page] = false;
    // The entry carries the kind as well as the index, so a partial-reconfiguration entry with the
    // same number is not taken for this page.
    const CCF_RANK entry{PGMIO_COF_SOF_PAGE, page};
    for (auto it = m_rankings.begin(); it != m_rankings.end(); ++it) {
        if (*it == entry) {
            // Erasing invalidates the iterator, so the loop must stop here. One removal is enough
            // for entries made by rank_page, which lists a page once.
            m_rankings.erase(it);
            break;
        }
    }
    return true;
}

PGM_CHAIN_ELEMENT* PGMIO_CCF::get_element(unsigned element, unsigned chain, unsigned page) const
{
    const CCF_PAGE::CHAIN* target = chain_of(chain, page);
    if (target == nullptr || element >= target->n_items()) return nullptr;
    return (*target)[element];
}

std::vector<PGM_CHAIN_ELEMENT*> PGMIO_CCF::get_device_chain(unsigned chain, unsigned page) const
{
    // In this mode every request is answered from chain 0: asking for chain 3 returns the elements
    // of chain 0. get_n_sof_files and get_element do not redirect, so their answers for chain 3
    // can differ.
    if (m_mode == PGMIO_CONFIG_FPP) chain = 0;
    const CCF_PAGE::CHAIN* target = chain_of(chain, page);
    if (target == nullptr) return {};
    // The vector is a copy of the pointers, so reordering it leaves the chain alone, but the
    // elements still belong to the page and must not be deleted by the caller.
    return std::vector<PGM_CHAIN_ELEMENT*>(target->begin(), target->end());
}

uint32_t PGMIO_CCF::get_n_sof_files(unsigned chain, unsigned page) const
{
    const CCF_PAGE::CHAIN* target = chain_of(chain, page);
    return target ? target->n_items() : 0;
}

FIO_PATH PGMIO_CCF::get_sof_file(unsigned element, unsigned chain, unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = get_element(element, chain, page);
    return e ? e->get_path() : FIO_PATH();
}

FIO_PATH PGMIO_CCF::get_hps_file(unsigned element, unsigned chain, unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = get_element(element, chain, page);
    return e ? e->get_hps_path() : FIO_PATH();
}

bool PGMIO_CCF::move_up_sof_files(int first, int count, unsigned chain, unsigned page)
{
    CCF_PAGE::CHAIN* target = chain_of(chain, page);
    return target != nullptr && target->move_up(first, count);
}

bool PGMIO_CCF::move_down_sof_files(int first, int count, unsigned chain, unsigned page)
{
    CCF_PAGE::CHAIN* target = chain_of(chain, page);
    return target != nullptr && target->move_down(first, count);
}

// Loads the new element before touching the old one, so a file that cannot be read leaves the
// chain unchanged. The position must already be inside the chain; both callers check that. The new
// element is built without extra options, so settings made on the old one, such as bitstream
// compression, do not carry over.
bool PGMIO_CCF::replace_element(CCF_PAGE::CHAIN& chain, unsigned position, const FIO_PATH& file, const FIO_PATH& hps)
{
    std::unique_ptr<PGM_CHAIN_ELEMENT> created = load_element(file, nullptr);
    if (created == nullptr) return false;
    created->set_hps_path(hps);
    // The replaced element belonged to the page: dispose of it as the page
    // would instead of dropping it (mends a leak per call).
    dispose_element(chain[position]);
    chain[position] = created.release();
    return true;
}

bool PGMIO_CCF::add_hps_file(const FIO_PATH* hps, unsigned element, unsigned chain, unsigned page)
{
    CCF_PAGE::CHAIN* target = chain_of(chain, page);
    if (target == nullptr || hps == nullptr || element >= target->n_items()) return false;
    const FIO_PATH sof = (*target)[element]->get_path();
    FIO_PATH embedded = sof;
    // The embedder gets a separate output path and the SOF in the chain is its input: a base name
    // of "top" gives "top_hps".
    embedded.base(sof.base() + "_hps");
    const std::string error = hps_embedder()(sof.fullpath(), embedded.fullpath(), hps->fullpath());
    if (!error.empty()) {
        msg_local_vdebug("PGMIO", 2, "add_hps_file fail: %s", error.c_str());
        // Said to the user as well: the caller sees only false.
        std::unique_ptr<MSG_E> msg(pgmio_msg_fail_to_update_bitstream_reason(error));
        if (msg) msg->post();
        return false;
    }
    // The element of the new file keeps the HPS path (the replaced element
    // would take it away with it).
    return replace_element(*target, element, embedded, *hps);
}

bool PGMIO_CCF::del_hps_file(unsigned element, unsigned chain, unsigned page)
{
    CCF_PAGE::CHAIN* target = chain_of(chain, page);
    if (target == nullptr || element >= target->n_items()) return false;
    const FIO_PATH sof = (*target)[element]->get_path();
    // Reloads the element from its current SOF path and gives it an empty HPS path. The file on
    // disk is not altered by this method.
    return replace_element(*target, element, sof, FIO_PATH());
}

void PGMIO_CCF::set_compress_bitstream(unsigned element, unsigned chain, unsigned page)
{
    // A missing element is ignored without a report, so a caller that needs to know must ask
    // get_element first.
    if (PGM_CHAIN_ELEMENT* e = get_element(element, chain, page)) e->set_compress_bitstream(true);
}

void PGMIO_CCF::set_decompression_pr_bitstream(unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = get_element(element, chain, page)) e->set_decompress_pr_bitstream(true);
}

void PGMIO_CCF::set_decryption_pr_bitstream(unsigned element, unsigned chain, unsigned page)
{
    if (PGM_CHAIN_ELEMENT* e = get_element(element, chain, page)) e->set_decrypt_pr_bitstream(true);
}

// ---------------------------------------------------------------------------
// Firmware and partial-reconfiguration pages
// ---------------------------------------------------------------------------
bool PGMIO_CCF::add_cmf_data(unsigned index)
{
    // The firmware page may be added once per job; a second call fails this check because the flag
    // is already set.
    PGMIO_CHECK(SOURCE_CCF, !m_page_in_rank_list[CCF_PAGE_CMF], "!page_in_rank_list[CCF_PAGE_CMF]");
    m_pages[CCF_PAGE_CMF]->set_start_address(0);
    m_pages[CCF_PAGE_CMF]->set_address_mode(PGMIO_PAGE_ADDRESS_START);
    // The index is kept in the rank entry and not in the page, so the rank list is where it must
    // be read from.
    m_rankings.push_back({PGMIO_COF_CMF_DATA, index});
    m_page_in_rank_list[CCF_PAGE_CMF] = true;
    return true;
}

bool PGMIO_CCF::add_pr_sof_file(const FIO_PATH* file, unsigned position, PGMIO_PAGE_ADDRESS_MODE mode, uint32_t start,
                                uint32_t end, std::string user_name)
{
    if (file == nullptr) return false;
    // A position past the end fails before the file is read.
    if (position != END && position > m_pr_sof_pages.n_items()) return false;
    std::unique_ptr<PGM_CHAIN_ELEMENT> element = load_element(*file, nullptr);
    if (element == nullptr) return false;
    auto page = std::make_unique<CCF_PAGE>(1, 0);
    // From here the new page owns the element, so if the insert into the job's list fails,
    // destroying the page disposes of the element too.
    page->get_chain(0)->add_item(element.release(), 0);
    page->set_address_mode(mode);
    page->set_start_address(start);
    page->set_end_address(end);
    page->set_user_name(std::move(user_name));
    // Taken before the insert because the list grows by one: with 2 pages present, END gives rank
    // index 2, the place the new page will occupy.
    const unsigned final_position = position == END ? m_pr_sof_pages.n_items() : position;
    if (!m_pr_sof_pages.add_item(page.get(), position)) return false;
    page.release();  // the job owns it now
    m_rankings.push_back({PGMIO_COF_PR_SOF_PAGE, final_position});
    return true;
}

// Shared by the address and name accessors, which treat a bad index as a broken precondition.
// get_pr_sof_file and get_pr_sof_device_chain answer a bad index with an empty result instead, so
// only those two suit probing. The page is returned writable even though the method is const.
CCF_PAGE& PGMIO_CCF::pr_page(unsigned i) const
{
    PGMIO_CHECK(SOURCE_CCF, i != END && i < m_pr_sof_pages.n_items(),
                "page != (UINT) -1 && page < UINT(m_pr_sof_pages.size())");
    return *m_pr_sof_pages[i];
}

FIO_PATH PGMIO_CCF::get_pr_sof_file(unsigned i) const
{
    if (i >= m_pr_sof_pages.n_items()) return FIO_PATH();
    // Chain 0 is the only one add_pr_sof_file fills, so its first element stands for the page's
    // file.
    const CCF_PAGE::CHAIN& chain = *m_pr_sof_pages[i]->get_chain(0);
    return chain.n_items() > 0 ? chain[0]->get_path() : FIO_PATH();
}

std::vector<PGM_CHAIN_ELEMENT*> PGMIO_CCF::get_pr_sof_device_chain(unsigned i) const
{
    if (i >= m_pr_sof_pages.n_items()) return {};
    const CCF_PAGE::CHAIN& chain = *m_pr_sof_pages[i]->get_chain(0);
    return std::vector<PGM_CHAIN_ELEMENT*>(chain.begin(), chain.end());
}

PGMIO_PAGE_ADDRESS_MODE PGMIO_CCF::get_pr_sof_addr_scheme(unsigned i) const
{
    return pr_page(i).get_address_mode();
}

uint32_t PGMIO_CCF::get_pr_sof_start_address(unsigned i) const
{
    return pr_page(i).get_start_address();
}

uint32_t PGMIO_CCF::get_pr_sof_end_address(unsigned i) const
{
    return pr_page(i).get_end_address();
}

std::string PGMIO_CCF::get_pr_sof_user_name(unsigned i) const
{
    return pr_page(i).get_user_name();
}

void PGMIO_CCF::set_pr_sof_addr_scheme(unsigned i, PGMIO_PAGE_ADDRESS_MODE mode)
{
    pr_page(i).set_address_mode(mode);
}

void PGMIO_CCF::set_pr_sof_start_address(uint32_t address, unsigned i)
{
    pr_page(i).set_start_address(address);
}

void PGMIO_CCF::set_pr_sof_end_address(uint32_t address, unsigned i)
{
    pr_page(i).set_end_address(address);
}

// ---------------------------------------------------------------------------
// PGMIO_FEEDLINE_DATA
// ---------------------------------------------------------------------------
const char* const PGMIO_FEEDLINE_DATA::S_NONE_STR = "None";

namespace {

// Copies at most 31 characters and a NUL; null or empty gives "None".
void copy_name(char (&target)[32], const char* name)
{
    if (name == nullptr || name[0] == '\0') name = PGMIO_FEEDLINE_DATA::S_NONE_STR;
    // The parameter is a reference to the array, so sizeof gives 32; with a plain pointer it would
    // give the pointer size. Zeroing first supplies the final NUL, which strncpy omits for names
    // of 31 characters or more.
    std::memset(target, 0, sizeof target);
    std::strncpy(target, name, sizeof target - 1);
}

}  // namespace

PGMIO_FEEDLINE_DATA::DEVICE_DATA::DEVICE_DATA(const char* name, bool f0, bool f1, bool f2, bool f3, bool f4, bool f5,
                                              bool f6, bool f7)
    : m_name{}, m_flags(0)
{
    copy_name(m_name, name);
    const bool flags[8] = {f0, f1, f2, f3, f4, f5, f6, f7};
    for (unsigned i = 0; i < 8; ++i) {
        // Bit i stands for argument i: with only f0 and f3 true the result is 0x09.
        if (flags[i]) m_flags = static_cast<uint8_t>(m_flags | (1u << i));
    }
}

PGMIO_FEEDLINE_DATA::PGMIO_FEEDLINE_DATA() : m_device_data(new std::deque<DEVICE_DATA*>()) {}

// A copy starts with an empty record list of its own. The destructor deletes the records, so
// sharing them between two collectors would delete them twice.
PGMIO_FEEDLINE_DATA::PGMIO_FEEDLINE_DATA(const PGMIO_FEEDLINE_DATA&) : m_device_data(new std::deque<DEVICE_DATA*>()) {}

PGMIO_FEEDLINE_DATA::~PGMIO_FEEDLINE_DATA()
{
    for (DEVICE_DATA* record : *m_device_data) delete record;
    delete m_device_data;
    m_device_data = nullptr;
}

PGMIO_FEEDLINE_DATA& PGMIO_FEEDLINE_DATA::get_instance()
{
    // Created on the first call and destroyed at program exit, which frees the collected records.
    // The language makes the creation thread-safe, but not later use of the object.
    static PGMIO_FEEDLINE_DATA instance;
    return instance;
}

void PGMIO_FEEDLINE_DATA::set_cfg_device_name(const char* name)
{
    copy_name(m_cfg_device_name, name);
}

void PGMIO_FEEDLINE_DATA::set_config_scheme(PGMIO_CONFIG_SCHEME scheme)
{
    // Any value outside the known schemes is folded into PGMIO_CONFIG_ILLEGAL, which keeps the
    // stored value inside the range that get_config_scheme_str checks.
    m_config_scheme = (scheme >= PGMIO_CONFIG_PS && scheme < PGMIO_CONFIG_ILLEGAL) ? scheme : PGMIO_CONFIG_ILLEGAL;
}

const char* PGMIO_FEEDLINE_DATA::get_config_scheme_str() const
{
    PGMIO_CHECK("pgm/pgmio/pgmio_cof", m_config_scheme >= PGMIO_CONFIG_PS, "m_config_scheme >= PGMIO_FIRST_SCHEME");
    PGMIO_CHECK("pgm/pgmio/pgmio_cof", m_config_scheme <= PGMIO_CONFIG_ILLEGAL, "m_config_scheme <= PGMIO_LAST_SCHEME");
    // The illegal scheme gives an empty string rather than a name, so a report shows nothing for a
    // scheme that was out of range.
    return m_config_scheme == PGMIO_CONFIG_ILLEGAL ? "" : pgmio_config_scheme_name(m_config_scheme);
}
