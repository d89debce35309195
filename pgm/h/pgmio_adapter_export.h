// The programming adapter database: which dies and packages a socket adapter
// takes, which programmer channel serves which device pin, and the pin bit
// masks of the signal groups SDIN, RDIN, SCO and RDO/SDO per die. The
// database is one archive "adapter_db" in the programmer folder of the device
// database; its root object is a PGMIO_ADAPTER_ENTRY mapping adapter ids to
// PGMIO_ADAPTER_MAPPING records.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devdb_devices.h"
#include "persist_db.h"

#include "pgmio_persistent_record.h"

// One device pin and the programmer channel that serves it.
class PGMIO_CHANNEL_PIN_PAIR {
public:
    PGMIO_CHANNEL_PIN_PAIR() = default;
    PGMIO_CHANNEL_PIN_PAIR(std::string pin, std::int32_t channel) : m_pin(std::move(pin)), m_channel(channel) {}
    bool operator==(const PGMIO_CHANNEL_PIN_PAIR&) const = default;

    std::string m_pin;
    std::int32_t m_channel = 0;

    PGMIO_PERSISTENT_RECORD();
};

// The bit mask of one channel in a signal group.
class PGMIO_PIN_BIT_MASK {
public:
    PGMIO_PIN_BIT_MASK() = default;
    PGMIO_PIN_BIT_MASK(std::uint8_t chn, std::uint32_t bit_mask) : m_chn(chn), m_bit_mask(bit_mask) {}
    bool operator==(const PGMIO_PIN_BIT_MASK&) const = default;

    std::uint8_t m_chn = 0;
    std::uint32_t m_bit_mask = 0;

    PGMIO_PERSISTENT_RECORD();
};

// A die accepted with a pin count (package size).
class PGMIO_DIE_PKG_PAIR {
public:
    PGMIO_DIE_PKG_PAIR() = default;
    PGMIO_DIE_PKG_PAIR(DEV_DEVICE_ENUM die, std::int32_t n_pins) : m_die(die), m_n_pins(n_pins) {}
    bool operator==(const PGMIO_DIE_PKG_PAIR&) const = default;

    DEV_DEVICE_ENUM m_die = DEV_DEVICE_INVALID;
    std::int32_t m_n_pins = 0;

    PGMIO_PERSISTENT_RECORD();
};

using PGMIO_CHANNEL_PIN_PAIR_LIST = std::vector<PGMIO_CHANNEL_PIN_PAIR>;
using PGMIO_PIN_BIT_MASK_LIST = std::vector<PGMIO_PIN_BIT_MASK*>;
// Pin-to-channel list per die; the map owns its vectors.
using PGMIO_DEV_CHANNEL_MAP = std::map<DEV_DEVICE_ENUM, PGMIO_CHANNEL_PIN_PAIR_LIST*>;
// Bit masks of one signal group per die; the map owns its vectors and masks.
using PGMIO_PIN_BIT_MASK_MAP = std::map<DEV_DEVICE_ENUM, PGMIO_PIN_BIT_MASK_LIST*>;

// One programming adapter.
class PGMIO_ADAPTER_MAPPING {
public:
    PGMIO_ADAPTER_MAPPING() = default;
    // Copies are deep: the copy owns its own lists and masks.
    PGMIO_ADAPTER_MAPPING(const PGMIO_ADAPTER_MAPPING& other);
    PGMIO_ADAPTER_MAPPING(DEV_PKG_ENUM package, std::vector<DEV_DEVICE_ENUM> dies, std::int32_t n_pins);
    PGMIO_ADAPTER_MAPPING& operator=(const PGMIO_ADAPTER_MAPPING& other);
    ~PGMIO_ADAPTER_MAPPING();

    // Same content (lists compared element by element).
    bool operator==(const PGMIO_ADAPTER_MAPPING& other) const;

    std::uint8_t get_n_chgrps() const { return m_n_chgrps; }
    std::int32_t get_n_pins() const { return m_n_pins; }
    std::size_t get_n_ios() const { return m_channel_pin_pair_list.size(); }
    DEV_PKG_ENUM get_package() const { return m_package; }
    PGMIO_CHANNEL_PIN_PAIR_LIST get_channel_pin_list() const { return m_channel_pin_pair_list; }
    std::vector<DEV_DEVICE_ENUM> get_die_types() const { return m_die_list; }
    std::vector<std::int32_t> get_exclusive_channels_list() const { return m_exc_chn_list; }
    std::vector<PGMIO_DIE_PKG_PAIR> get_compatible_pkg_list() const { return m_compatible_list; }
    const PGMIO_DEV_CHANNEL_MAP* get_dev_channel_map() const { return &m_dev_channel_map; }
    const PGMIO_PIN_BIT_MASK_MAP* get_sdin_map() const { return &m_sdin_map; }
    const PGMIO_PIN_BIT_MASK_MAP* get_rdin_map() const { return &m_rdin_map; }
    const PGMIO_PIN_BIT_MASK_MAP* get_sco_map() const { return &m_sco_map; }
    const PGMIO_PIN_BIT_MASK_MAP* get_rdo_sdo_map() const { return &m_rdo_sdo_map; }

    // By die: the stored list, or null when the die has none.
    const PGMIO_CHANNEL_PIN_PAIR_LIST* get_p2c_list(DEV_DEVICE_ENUM die) const;
    const PGMIO_PIN_BIT_MASK_LIST* get_sdin_list(DEV_DEVICE_ENUM die) const { return list_of(m_sdin_map, die); }
    const PGMIO_PIN_BIT_MASK_LIST* get_rdin_list(DEV_DEVICE_ENUM die) const { return list_of(m_rdin_map, die); }
    const PGMIO_PIN_BIT_MASK_LIST* get_sco_list(DEV_DEVICE_ENUM die) const { return list_of(m_sco_map, die); }
    const PGMIO_PIN_BIT_MASK_LIST* get_rdo_sdo_list(DEV_DEVICE_ENUM die) const { return list_of(m_rdo_sdo_map, die); }

    void set_n_chgrps(std::uint8_t n) { m_n_chgrps = n; }
    void set_n_pins(std::int32_t n) { m_n_pins = n; }
    void set_package(DEV_PKG_ENUM package) { m_package = package; }
    void set_die(std::vector<DEV_DEVICE_ENUM> dies) { m_die_list = std::move(dies); }
    void set_exc_chn_list(std::vector<std::int32_t> channels) { m_exc_chn_list = std::move(channels); }
    void set_channel_pin_pair_list(PGMIO_CHANNEL_PIN_PAIR_LIST pairs) { m_channel_pin_pair_list = std::move(pairs); }
    void set_compatible_pkg_list(std::vector<PGMIO_DIE_PKG_PAIR> list) { m_compatible_list = std::move(list); }
    // The map setters take the pointers of their argument over; the lists
    // they replace are released.
    void set_dev_channel_map(PGMIO_DEV_CHANNEL_MAP map);
    void set_sdin_map(PGMIO_PIN_BIT_MASK_MAP map) { replace(m_sdin_map, std::move(map)); }
    void set_rdin_map(PGMIO_PIN_BIT_MASK_MAP map) { replace(m_rdin_map, std::move(map)); }
    void set_sco_map(PGMIO_PIN_BIT_MASK_MAP map) { replace(m_sco_map, std::move(map)); }
    void set_rdo_sdo_map(PGMIO_PIN_BIT_MASK_MAP map) { replace(m_rdo_sdo_map, std::move(map)); }

    // The pin of the first pair with that channel; empty when none.
    std::string get_channel_to_pin(std::int32_t channel) const;
    // The channel of the first pair whose pin equals the upper-cased name; -1 when none.
    std::int32_t get_pin_to_channel(const std::string& pin) const;
    bool is_die_type_supported(DEV_DEVICE_ENUM die) const;
    // With the adapter's own pin count: the die is one of its dies; with
    // another pin count: the pair is in the compatible list.
    bool is_device_supported(DEV_DEVICE_ENUM die, std::int32_t n_pins) const;

    // Every bit mask the four signal-group maps hold (for ownership checks).
    std::vector<const PGMIO_PIN_BIT_MASK*> all_bit_masks() const;

    PGMIO_PERSISTENT_RECORD();

private:
    static const PGMIO_PIN_BIT_MASK_LIST* list_of(const PGMIO_PIN_BIT_MASK_MAP& map, DEV_DEVICE_ENUM die);
    static void release(PGMIO_PIN_BIT_MASK_MAP& map);
    static void release(PGMIO_DEV_CHANNEL_MAP& map);
    static void replace(PGMIO_PIN_BIT_MASK_MAP& target, PGMIO_PIN_BIT_MASK_MAP map);
    void release_all();
    void copy_from(const PGMIO_ADAPTER_MAPPING& other);

    std::uint8_t m_n_chgrps = 0;
    DEV_PKG_ENUM m_package = DEV_PKG_INVALID;
    std::vector<DEV_DEVICE_ENUM> m_die_list;
    std::vector<std::int32_t> m_exc_chn_list;
    std::int32_t m_n_pins = 0;
    PGMIO_CHANNEL_PIN_PAIR_LIST m_channel_pin_pair_list;
    std::vector<PGMIO_DIE_PKG_PAIR> m_compatible_list;
    PGMIO_DEV_CHANNEL_MAP m_dev_channel_map;
    PGMIO_PIN_BIT_MASK_MAP m_sdin_map;
    PGMIO_PIN_BIT_MASK_MAP m_rdin_map;
    PGMIO_PIN_BIT_MASK_MAP m_sco_map;
    PGMIO_PIN_BIT_MASK_MAP m_rdo_sdo_map;
};

using PGMIO_ADAPTER_MAP = std::map<std::int32_t, PGMIO_ADAPTER_MAPPING*>;

// The root of the database: adapter ids to adapters. The entry owns its
// mappings; several ids may share one mapping, which is released once.
class PGMIO_ADAPTER_ENTRY {
public:
    PGMIO_ADAPTER_ENTRY() = default;
    // Copies are deep; ids that share a mapping share its copy.
    PGMIO_ADAPTER_ENTRY(const PGMIO_ADAPTER_ENTRY& other);
    PGMIO_ADAPTER_ENTRY& operator=(const PGMIO_ADAPTER_ENTRY& other);
    ~PGMIO_ADAPTER_ENTRY();

    bool operator==(const PGMIO_ADAPTER_ENTRY& other) const;

    // Adds the pair when the id is new (the entry takes the mapping over)
    // and returns true; else returns false and changes nothing (the caller
    // keeps the mapping).
    bool insert_adapter_info(std::int32_t id, PGMIO_ADAPTER_MAPPING* mapping);
    // The mapping of an id; an unknown id prompts "Adapter not recognized"
    // and gives null.
    PGMIO_ADAPTER_MAPPING* get_adapter_info(std::int32_t id) const;
    const PGMIO_ADAPTER_MAP& get_adapter_map() const { return m_adapter_map; }

    PGMIO_PERSISTENT_RECORD();

private:
    void release_all();
    void copy_from(const PGMIO_ADAPTER_ENTRY& other);

    PGMIO_ADAPTER_MAP m_adapter_map;
};

// The open adapter archive and its root entry (process-wide).
class PGMIO_ADAPTER_DATA_SERVER {
public:
    // Opens "<device database>/programmer/adapter_db" and reads its root entry.
    // True when the entry was read, or (when building) a new empty entry
    // was made; false in read mode when the archive holds no entry, and the
    // archive is closed again then.
    static bool init_adapter();
    // The archive is open.
    static bool is_init();
    static void begin_read();
    static void begin_write();
    // Closes the archive and releases the root entry.
    static void end_read();
    // Writes the root entry into the archive and closes it; false (with a
    // message) when it could not be written.
    static bool end_write();
    // Null when the id is unknown (prompted) or the database cannot be read
    // (an error is posted).
    static PGMIO_ADAPTER_MAPPING* get_adapter_info(std::int32_t id);
    // Takes the mapping over when the id is new (true); else false and the
    // caller keeps it.
    static bool insert_adapter_info(std::int32_t id, PGMIO_ADAPTER_MAPPING* mapping);
    static std::string get_archive_path();

private:
    static std::unique_ptr<PGMIO_ADAPTER_ENTRY> s_entry;
    static std::unique_ptr<PDB_ARCHIVE> s_adapter_db;
    static bool s_read_mode;
};

// The front end that the engine uses: begin/end bracket the reads.
class PGMIO_ADAPTER_MANAGER {
public:
    static PGMIO_ADAPTER_MANAGER* get_instance();
    static void delete_instance();
    void begin();
    void end();
    PGMIO_ADAPTER_MAPPING* get_adapter_info(std::int32_t id);
    int get_begin_count() const { return m_n_begin; }

private:
    PGMIO_ADAPTER_MANAGER() = default;
    static std::unique_ptr<PGMIO_ADAPTER_MANAGER> s_instance;
    int m_n_begin = 0;
};
