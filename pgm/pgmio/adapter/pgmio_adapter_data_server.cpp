// The programming adapter database: adapter records, the archive server that
// reads and builds "adapter_db", and the manager that brackets the engine's
// reads.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "core_general.h"
#include "core_messages.h"
#include "persist_db.h"
#include "pgmio_adapter_export.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"

namespace {

// Serves adapter records from one process-wide entry that is loaded from the archive on first use.
// An entry owns its mappings by id, and a mapping owns the lists and masks behind its maps, so
// copies are deep and comparisons go by content. A lookup runs from the manager through the data
// server to the entry; the manager's outermost end() drops archive and entry, and with them the
// mappings handed out. A build calls begin_write(), inserts mappings, which opens the archive, and
// stores the whole entry with end_write().
const char* const SOURCE_ADAPTER_DATA_SERVER = "pgm/pgmio/pgmio_adapter_data_server";
// init_adapter() and end_write() both name the root object with this type and field, so a change
// here also concerns archives already written.
const char* const ROOT_TYPE = "class PGMIO_ADAPTER_ENTRY";
const char* const ROOT_FIELD = "ptr";

// Takes over the message and deletes it after posting; a null message is skipped.
template <class M>
void post(M* msg)
{
    if (msg) {
        msg->post();
        delete msg;
    }
}

// A database error other than a missing archive or root object, as a message
// naming the archive. An old-version archive is reported only when reading
// (a build replaces it).
void post_database_error(const std::string& archive_file, const PDB_EXCEPTION& error, bool reading)
{
    // A missing path stays silent here because get_adapter_info() reports the missing file itself
    // and a build takes it as a fresh start.
    switch (error.get_errc()) {
        case PDB_INVALID_PATH_ERRC:
            return;
        case PDB_OLD_VERSION_ERRC:
            if (reading) post(pgmio_msg_corrupted_file(archive_file, "corrupted", error.what()));
            return;
        case PDB_IO_ERRC:
            post(pgmio_msg_file_io_error(archive_file));
            return;
        default:
            post(pgmio_msg_corrupted_file(archive_file, "corrupted", error.what()));
            return;
    }
}

// Null lists and null masks are copied as null, so dies and list positions stay the same as in the
// source, which same_masks() depends on.
PGMIO_PIN_BIT_MASK_MAP copy_masks(const PGMIO_PIN_BIT_MASK_MAP& map)
{
    PGMIO_PIN_BIT_MASK_MAP copy;
    for (const auto& [die, list] : map) {
        PGMIO_PIN_BIT_MASK_LIST* new_list = nullptr;
        if (list) {
            new_list = new PGMIO_PIN_BIT_MASK_LIST();
            new_list->reserve(list->size());
            for (const PGMIO_PIN_BIT_MASK* mask : *list)
                new_list->push_back(mask ? new PGMIO_PIN_BIT_MASK(*mask) : nullptr);
        }
        copy.emplace(die, new_list);
    }
    return copy;
}

// Walks both maps in step, which the size check keeps within bounds, and compares masks by value
// and position. The paired negations are unequal when exactly one of two pointers is null.
bool same_masks(const PGMIO_PIN_BIT_MASK_MAP& a, const PGMIO_PIN_BIT_MASK_MAP& b)
{
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !ia->second != !ib->second) return false;
        if (!ia->second) continue;
        const PGMIO_PIN_BIT_MASK_LIST& la = *ia->second;
        const PGMIO_PIN_BIT_MASK_LIST& lb = *ib->second;
        if (la.size() != lb.size()) return false;
        for (std::size_t i = 0; i < la.size(); ++i) {
            if (!la[i] != !lb[i]) return false;
            if (la[i] && !(*la[i] == *lb[i])) return false;
        }
    }
    return true;
}

// Compares the channel lists by value, since a copied mapping holds different pointers to equal
// lists.
bool same_channels(const PGMIO_DEV_CHANNEL_MAP& a, const PGMIO_DEV_CHANNEL_MAP& b)
{
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !ia->second != !ib->second) return false;
        if (ia->second && *ia->second != *ib->second) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// PGMIO_ADAPTER_MAPPING
// ---------------------------------------------------------------------------
PGMIO_ADAPTER_MAPPING::PGMIO_ADAPTER_MAPPING(const PGMIO_ADAPTER_MAPPING& other)
{
    copy_from(other);
}

PGMIO_ADAPTER_MAPPING::PGMIO_ADAPTER_MAPPING(DEV_PKG_ENUM package, std::vector<DEV_DEVICE_ENUM> dies,
                                             std::int32_t n_pins)
    : m_package(package), m_die_list(std::move(dies)), m_n_pins(n_pins)
{}

// A new data member has to be added here, in copy_from() and in operator==, or it is lost on
// assignment or ignored in comparison.
PGMIO_ADAPTER_MAPPING& PGMIO_ADAPTER_MAPPING::operator=(const PGMIO_ADAPTER_MAPPING& other)
{
    if (this != &other) {
        // The copy is made before anything is released, so a failed allocation leaves this object
        // as it was. The swaps then leave the copy with the emptied maps, and its destructor frees
        // nothing still in use.
        PGMIO_ADAPTER_MAPPING copy(other);
        release_all();
        m_n_chgrps = copy.m_n_chgrps;
        m_package = copy.m_package;
        m_die_list = std::move(copy.m_die_list);
        m_exc_chn_list = std::move(copy.m_exc_chn_list);
        m_n_pins = copy.m_n_pins;
        m_channel_pin_pair_list = std::move(copy.m_channel_pin_pair_list);
        m_compatible_list = std::move(copy.m_compatible_list);
        m_dev_channel_map.swap(copy.m_dev_channel_map);
        m_sdin_map.swap(copy.m_sdin_map);
        m_rdin_map.swap(copy.m_rdin_map);
        m_sco_map.swap(copy.m_sco_map);
        m_rdo_sdo_map.swap(copy.m_rdo_sdo_map);
    }
    return *this;
}

PGMIO_ADAPTER_MAPPING::~PGMIO_ADAPTER_MAPPING()
{
    release_all();
}

// Copying the map pointers would leave two owners of every list (released
// twice); a copy owns copies of them instead.
void PGMIO_ADAPTER_MAPPING::copy_from(const PGMIO_ADAPTER_MAPPING& other)
{
    m_n_chgrps = other.m_n_chgrps;
    m_package = other.m_package;
    m_die_list = other.m_die_list;
    m_exc_chn_list = other.m_exc_chn_list;
    m_n_pins = other.m_n_pins;
    m_channel_pin_pair_list = other.m_channel_pin_pair_list;
    m_compatible_list = other.m_compatible_list;
    // emplace() keeps an existing key and the mask maps below are overwritten without a release,
    // so copy_from() needs a target whose maps are empty, as in the constructor.
    for (const auto& [die, list] : other.m_dev_channel_map)
        m_dev_channel_map.emplace(die, list ? new PGMIO_CHANNEL_PIN_PAIR_LIST(*list) : nullptr);
    m_sdin_map = copy_masks(other.m_sdin_map);
    m_rdin_map = copy_masks(other.m_rdin_map);
    m_sco_map = copy_masks(other.m_sco_map);
    m_rdo_sdo_map = copy_masks(other.m_rdo_sdo_map);
}

// Deletes masks, then their list, then empties the map so that a second release finds nothing. No
// mask or list may appear in two places, as it would be deleted twice.
void PGMIO_ADAPTER_MAPPING::release(PGMIO_PIN_BIT_MASK_MAP& map)
{
    for (auto& [die, list] : map) {
        if (list)
            for (PGMIO_PIN_BIT_MASK* mask : *list) delete mask;
        delete list;
    }
    map.clear();
}

void PGMIO_ADAPTER_MAPPING::release(PGMIO_DEV_CHANNEL_MAP& map)
{
    for (auto& [die, list] : map) delete list;
    map.clear();
}

void PGMIO_ADAPTER_MAPPING::release_all()
{
    release(m_dev_channel_map);
    release(m_sdin_map);
    release(m_rdin_map);
    release(m_sco_map);
    release(m_rdo_sdo_map);
}

// The target takes ownership of the lists in the new map. They must not be the ones it already
// holds, since those are freed first.
void PGMIO_ADAPTER_MAPPING::replace(PGMIO_PIN_BIT_MASK_MAP& target, PGMIO_PIN_BIT_MASK_MAP map)
{
    if (&target == &map) return;
    release(target);
    target = std::move(map);
}

// Takes ownership of the lists passed in, which have to be distinct from the current ones because
// these are deleted before the assignment.
void PGMIO_ADAPTER_MAPPING::set_dev_channel_map(PGMIO_DEV_CHANNEL_MAP map)
{
    release(m_dev_channel_map);
    m_dev_channel_map = std::move(map);
}

// Order counts in the die list: the same dies in another sequence make two mappings unequal.
bool PGMIO_ADAPTER_MAPPING::operator==(const PGMIO_ADAPTER_MAPPING& other) const
{
    return m_n_chgrps == other.m_n_chgrps && m_package == other.m_package && m_die_list == other.m_die_list &&
           m_exc_chn_list == other.m_exc_chn_list && m_n_pins == other.m_n_pins &&
           m_channel_pin_pair_list == other.m_channel_pin_pair_list && m_compatible_list == other.m_compatible_list &&
           same_channels(m_dev_channel_map, other.m_dev_channel_map) && same_masks(m_sdin_map, other.m_sdin_map) &&
           same_masks(m_rdin_map, other.m_rdin_map) && same_masks(m_sco_map, other.m_sco_map) &&
           same_masks(m_rdo_sdo_map, other.m_rdo_sdo_map);
}

// Null means either an unknown die or a die stored without a list; the mapping keeps ownership of
// the result.
const PGMIO_CHANNEL_PIN_PAIR_LIST* PGMIO_ADAPTER_MAPPING::get_p2c_list(DEV_DEVICE_ENUM die) const
{
    auto it = m_dev_channel_map.find(die);
    return it == m_dev_channel_map.end() ? nullptr : it->second;
}

const PGMIO_PIN_BIT_MASK_LIST* PGMIO_ADAPTER_MAPPING::list_of(const PGMIO_PIN_BIT_MASK_MAP& map, DEV_DEVICE_ENUM die)
{
    auto it = map.find(die);
    return it == map.end() ? nullptr : it->second;
}

// The first pair with the channel wins, and an unknown channel gives an empty string.
std::string PGMIO_ADAPTER_MAPPING::get_channel_to_pin(std::int32_t channel) const
{
    for (const PGMIO_CHANNEL_PIN_PAIR& pair : m_channel_pin_pair_list)
        if (pair.m_channel == channel) return pair.m_pin;
    return std::string();
}

std::int32_t PGMIO_ADAPTER_MAPPING::get_pin_to_channel(const std::string& pin) const
{
    // Only the argument is converted, so "a1" finds a stored "A1", while a pin stored in lower
    // case is not found. The unsigned char parameter keeps negative char values out of toupper().
    std::string upper = pin;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const PGMIO_CHANNEL_PIN_PAIR& pair : m_channel_pin_pair_list)
        if (pair.m_pin == upper) return pair.m_channel;
    return -1;
}

bool PGMIO_ADAPTER_MAPPING::is_die_type_supported(DEV_DEVICE_ENUM die) const
{
    return std::find(m_die_list.begin(), m_die_list.end(), die) != m_die_list.end();
}

bool PGMIO_ADAPTER_MAPPING::is_device_supported(DEV_DEVICE_ENUM die, std::int32_t n_pins) const
{
    // For the mapping's own pin count the die list alone decides. For another count the exact pair
    // must be listed: a 100-pin mapping asked about 144 pins needs the die paired with 144.
    if (n_pins == m_n_pins) return is_die_type_supported(die);
    return std::find(m_compatible_list.begin(), m_compatible_list.end(), PGMIO_DIE_PKG_PAIR(die, n_pins)) !=
           m_compatible_list.end();
}

// The masks stay owned by the mapping, so the pointers end with it or with the next replacement of
// their map. Null masks in a list are passed on as null.
std::vector<const PGMIO_PIN_BIT_MASK*> PGMIO_ADAPTER_MAPPING::all_bit_masks() const
{
    std::vector<const PGMIO_PIN_BIT_MASK*> masks;
    for (const PGMIO_PIN_BIT_MASK_MAP* map : {&m_sdin_map, &m_rdin_map, &m_sco_map, &m_rdo_sdo_map})
        for (const auto& [die, list] : *map)
            if (list) masks.insert(masks.end(), list->begin(), list->end());
    return masks;
}

// ---------------------------------------------------------------------------
// PGMIO_ADAPTER_ENTRY
// ---------------------------------------------------------------------------
PGMIO_ADAPTER_ENTRY::PGMIO_ADAPTER_ENTRY(const PGMIO_ADAPTER_ENTRY& other)
{
    copy_from(other);
}

PGMIO_ADAPTER_ENTRY& PGMIO_ADAPTER_ENTRY::operator=(const PGMIO_ADAPTER_ENTRY& other)
{
    if (this != &other) {
        // Copying first keeps the old entry intact if the copy fails; after the swap the temporary
        // holds an empty map.
        PGMIO_ADAPTER_ENTRY copy(other);
        release_all();
        m_adapter_map.swap(copy.m_adapter_map);
    }
    return *this;
}

PGMIO_ADAPTER_ENTRY::~PGMIO_ADAPTER_ENTRY()
{
    release_all();
}

// Ids that share a mapping are released once. (Skipping a fixed set of ids
// instead would leak their mappings whenever they are not shared.)
void PGMIO_ADAPTER_ENTRY::release_all()
{
    std::set<PGMIO_ADAPTER_MAPPING*> released;
    // insert() reports true just the first time a pointer is seen, which is when it is deleted.
    for (auto& [id, mapping] : m_adapter_map)
        if (mapping && released.insert(mapping).second) delete mapping;
    m_adapter_map.clear();
}

void PGMIO_ADAPTER_ENTRY::copy_from(const PGMIO_ADAPTER_ENTRY& other)
{
    // Maps each source mapping to its copy so that sharing survives: if ids 1 and 2 point to one
    // mapping, both get the same new one.
    std::map<const PGMIO_ADAPTER_MAPPING*, PGMIO_ADAPTER_MAPPING*> copies;
    for (const auto& [id, mapping] : other.m_adapter_map) {
        PGMIO_ADAPTER_MAPPING* copy = nullptr;
        if (mapping) {
            auto found = copies.find(mapping);
            copy = found != copies.end() ? found->second : new PGMIO_ADAPTER_MAPPING(*mapping);
            copies.emplace(mapping, copy);
        }
        m_adapter_map.emplace(id, copy);
    }
}

// Sharing is not compared: two ids on one mapping equal two ids on separate mappings with the same
// content.
bool PGMIO_ADAPTER_ENTRY::operator==(const PGMIO_ADAPTER_ENTRY& other) const
{
    if (m_adapter_map.size() != other.m_adapter_map.size()) return false;
    for (auto ia = m_adapter_map.begin(), ib = other.m_adapter_map.begin(); ia != m_adapter_map.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !ia->second != !ib->second) return false;
        if (ia->second && !(*ia->second == *ib->second)) return false;
    }
    return true;
}

bool PGMIO_ADAPTER_ENTRY::insert_adapter_info(std::int32_t id, PGMIO_ADAPTER_MAPPING* mapping)
{
    // On success the entry owns the mapping. An id already present keeps its old mapping, the
    // result is false and the rejected one stays with the caller.
    return m_adapter_map.emplace(id, mapping).second;
}

// An unknown id prompts the user and gives null; an id stored with a null mapping gives null
// without a prompt.
PGMIO_ADAPTER_MAPPING* PGMIO_ADAPTER_ENTRY::get_adapter_info(std::int32_t id) const
{
    auto it = m_adapter_map.find(id);
    if (it != m_adapter_map.end()) return it->second;
    MSG_O* prompt = pgmio_msg_unrecognized_adapter();
    if (prompt) {
        prompt->prompt();
        delete prompt;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// PGMIO_ADAPTER_DATA_SERVER
// ---------------------------------------------------------------------------
std::unique_ptr<PGMIO_ADAPTER_ENTRY> PGMIO_ADAPTER_DATA_SERVER::s_entry;
// A non-null archive is what is_init() takes as loaded, so s_entry has to be set whenever this is.
std::unique_ptr<PDB_ARCHIVE> PGMIO_ADAPTER_DATA_SERVER::s_adapter_db;
// Starts in read mode, so a lookup before any begin_read() does not replace an archive.
bool PGMIO_ADAPTER_DATA_SERVER::s_read_mode = true;

std::string PGMIO_ADAPTER_DATA_SERVER::get_archive_path()
{
    // The name has no extension here; get_adapter_info() adds it when it tests whether the file
    // exists.
    return gen_get_device_db_fullpath() + "/programmer/" + "adapter_db";
}

bool PGMIO_ADAPTER_DATA_SERVER::init_adapter()
{
    const std::string path = get_archive_path();
    s_entry.reset();
    s_adapter_db.reset();
    s_adapter_db = std::make_unique<PDB_ARCHIVE>();
    s_adapter_db->open(path);
    try {
        PGMIO_ADAPTER_ENTRY* read = nullptr;
        pdb_read_ptr(*s_adapter_db, "", PDB_DDB_SEG_BASE::extension(), ROOT_TYPE, ROOT_FIELD, read, PGMIO_MODULE);
        if (read) {
            s_entry.reset(read);
            return true;
        }
        // Thrown inside the try so that a null root takes the same route as a failed read and is
        // reported as a corrupted file.
        throw PDB_EXCEPTION(PDB_CORRUPT_ERRC, "the archive " + s_adapter_db->file_path() + " holds no adapter entry");
    } catch (const PDB_EXCEPTION& error) {
        // Has to come before the read branch drops the archive, because the message needs its file
        // path.
        post_database_error(s_adapter_db->file_path(), error, s_read_mode);
        if (s_read_mode) {
            // Nothing to read from: stay closed, so that every later lookup
            // reports the database instead of answering from an empty one.
            s_adapter_db.reset();
            return false;
        }
        // A build starts from an empty entry; the next write replaces
        // whatever the archive held.
        if (error.get_errc() != PDB_INVALID_PATH_ERRC) s_adapter_db->create(path);
        // Lookups and insertions dereference s_entry without a check, so a successful return must
        // leave one in place.
        s_entry = std::make_unique<PGMIO_ADAPTER_ENTRY>();
        return true;
    }
}

bool PGMIO_ADAPTER_DATA_SERVER::is_init()
{
    return s_adapter_db != nullptr;
}

void PGMIO_ADAPTER_DATA_SERVER::begin_read()
{
    // Sets just the mode; the archive is opened by the first lookup.
    s_read_mode = true;
}

// A root entry loaded for reading is released (not forgotten) before a build.
void PGMIO_ADAPTER_DATA_SERVER::begin_write()
{
    s_read_mode = false;
    end_read();
}

// Frees the entry and all its mappings, so pointers obtained from get_adapter_info() must not be
// used afterwards.
void PGMIO_ADAPTER_DATA_SERVER::end_read()
{
    s_adapter_db.reset();
    s_entry.reset();
}

bool PGMIO_ADAPTER_DATA_SERVER::end_write()
{
    // begin_write() leaves the archive closed, and an insertion or lookup opens it, so at least
    // one has to come before end_write().
    if (!is_init()) pgmio_internal_error("is_init()", SOURCE_ADAPTER_DATA_SERVER, __LINE__);
    bool written = false;
    try {
        // A plain pointer for the write call; s_entry still owns the object.
        PGMIO_ADAPTER_ENTRY* entry = s_entry.get();
        written = pdb_write_ptr(*s_adapter_db, "", PDB_DDB_SEG_BASE::extension(), ROOT_TYPE, ROOT_FIELD, entry, 0u, 7,
                                0, PGMIO_MODULE);
    } catch (const PDB_EXCEPTION& error) {
        // Whatever went wrong, nothing was written: always say so.
        if (error.get_errc() == PDB_IO_ERRC || error.get_errc() == PDB_INVALID_PATH_ERRC ||
            error.get_errc() == PDB_OLD_VERSION_ERRC)
            post(pgmio_msg_file_io_error(s_adapter_db->file_path()));
        else
            post(pgmio_msg_corrupted_file(s_adapter_db->file_path(), "corrupted", error.what()));
    }
    // Closed after the handler, which still reads the file path. The entry stays in memory until
    // the next load or release, and the next lookup opens the archive anew.
    s_adapter_db.reset();
    return written;
}

PGMIO_ADAPTER_MAPPING* PGMIO_ADAPTER_DATA_SERVER::get_adapter_info(std::int32_t id)
{
    if (!is_init() && !init_adapter()) {
        // A missing or unreadable database is an error message and no
        // adapter, not the end of the process (a damaged archive was
        // reported while opening).
        const std::string file = get_archive_path() + PDB_DDB_SEG_BASE::extension();
        if (!PDB_ARCHIVE::exists(file)) post(pgmio_msg_file_io_error(file));
        return nullptr;
    }
    return s_entry->get_adapter_info(id);
}

// False means that the database could not be opened or that the id is taken; either way the caller
// still owns the mapping.
bool PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(std::int32_t id, PGMIO_ADAPTER_MAPPING* mapping)
{
    if (!is_init() && !init_adapter()) return false;
    return s_entry->insert_adapter_info(id, mapping);
}

// ---------------------------------------------------------------------------
// PGMIO_ADAPTER_MANAGER
// ---------------------------------------------------------------------------
std::unique_ptr<PGMIO_ADAPTER_MANAGER> PGMIO_ADAPTER_MANAGER::s_instance;

PGMIO_ADAPTER_MANAGER* PGMIO_ADAPTER_MANAGER::get_instance()
{
    if (!s_instance) s_instance.reset(new PGMIO_ADAPTER_MANAGER());
    return s_instance.get();
}

void PGMIO_ADAPTER_MANAGER::delete_instance()
{
    // Pointers from earlier get_instance() calls dangle after this; the next call creates a new
    // manager.
    s_instance.reset();
}

void PGMIO_ADAPTER_MANAGER::begin()
{
    // Counts nested brackets: in begin, begin, end, end, the first begin sets read mode and the
    // last end releases the data.
    if (m_n_begin++ == 0) PGMIO_ADAPTER_DATA_SERVER::begin_read();
}

// An end without its begin changes nothing.
void PGMIO_ADAPTER_MANAGER::end()
{
    if (m_n_begin == 0) return;
    if (--m_n_begin == 0) PGMIO_ADAPTER_DATA_SERVER::end_read();
}

PGMIO_ADAPTER_MAPPING* PGMIO_ADAPTER_MANAGER::get_adapter_info(std::int32_t id)
{
    // The count is not checked, so a lookup outside a bracket also loads the database, which then
    // stays loaded until a later release.
    return PGMIO_ADAPTER_DATA_SERVER::get_adapter_info(id);
}
