// Devices of the device list (DIZ_IVOICE) and the device index
// (DIZ_IVOICE_INDEX) that reads the maker's parts file "pgm_parts.txt" of the
// device database on first use.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devdb_devices.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_option_enums.h"

class PGMDEV_DEVICE_INFO;
class PGM_PCF_CONTAINER;
class DIZ_IVOICE_INDEX;
class PGM_CHAIN_ELEMENT;

// Bits of the extra-information field of a parts-file record.
constexpr unsigned DIZ_IVOICE_EXTRA_INFO_TOTAL_BITS = 80;

// One programmable device of the device list.
class DIZ_IVOICE {
public:
    // An empty device: empty strings, all numbers 0, hidden, nothing owned.
    DIZ_IVOICE(const DIZ_IVOICE&);
    DIZ_IVOICE& operator=(const DIZ_IVOICE&) = delete;
    ~DIZ_IVOICE();

    const std::string& get_name() const { return m_name; }
    DEV_DEVICE_ENUM get_die_type() const { return m_device_id; }
    DEV_FAMILY_ENUM get_family_type() const { return m_family; }
    DEV_FAMILY_ENUM get_user_family_type() const { return m_user_family; }
    DEV_PKG_ENUM get_pkg_type() const { return m_package; }
    unsigned get_n_pins() const { return m_n_pins; }
    const std::string& get_pcf() const { return m_pcf; }
    const std::string& get_family_pcf() const { return m_family_pcf; }
    bool get_fbgen_flow() const { return m_fbgen_flow; }
    bool is_microprocessor() const { return m_microprocessor; }
    bool get_is_hidden() const { return m_hidden; }
    bool get_no_pof() const { return m_no_pof; }
    bool is_pembry_provided() const { return m_pembry_provided; }
    uint16_t get_pof_id() const { return m_pof_id; }
    uint16_t get_family_variant() const { return m_family_variant; }
    PGM_JTAG_INFO* jtag_info() const { return m_jtag_info.get(); }
    // 0 for a user device added without a JTAG description (mends a null
    // dereference).
    unsigned ir_length() const { return m_jtag_info ? m_jtag_info->ir_length() : 0u; }
    PGM_PCF_CONTAINER* get_pcf_info() const { return m_pcf_info.get(); }
    // The device's information record; a parts-file device builds it on
    // first use (most runs touch one or two of the list's devices).
    const PGMDEV_DEVICE_INFO* get_info() const;
    unsigned get_n_swids() const { return static_cast<unsigned>(m_swids.size()); }

    // Software id i: the device's own, else 0 for a frame-bits-generator flow
    // device, else the bitstream builder's id of its first programming
    // record. 0 without programming data or such constants, and 0 after an
    // error message when the records cannot be loaded.
    uint32_t get_swid(unsigned i) const;
    // The code of an instruction: from the JTAG description for a user
    // device; from the first programming record for a maker's device with
    // programming data (the description's code, from the user family's
    // table, when the record has no JTAG constants or the records cannot be
    // loaded, which is reported); else only BYPASS may be asked for.
    const PGM_BIT_ARRAY& instr(PGM_INSTR_NAME name) const;
    // Bit `scheme` of the programming-mode mask of the first programming
    // record; false for a user device, a device without programming data,
    // and (reported) a device whose records cannot be loaded.
    bool is_config_scheme_supported(PGMIO_CONFIG_SCHEME scheme) const;

    // Hidden and listed states, computed once per name from the device
    // database and cached by the index.
    bool is_hidden() const;
    bool is_dev_not_listed() const;
    bool is_dev_no_pof() const;
    bool is_dev_programmer_only() const;

    bool test_part_trait(DEV_PART_TRAIT_ENUM trait) const;
    bool test_device_trait(DEV_DEVICE_TRAIT_ENUM trait) const;
    bool test_family_trait(DEV_FAMILY_TRAIT_ENUM trait) const;

private:
    friend class DIZ_IVOICE_INDEX;

    DIZ_IVOICE(const std::string& name, DEV_DEVICE_ENUM device_id, DEV_FAMILY_ENUM family, DEV_FAMILY_ENUM user_family,
               DEV_PKG_ENUM package, unsigned n_pins, const std::string& pcf, const std::string& family_pcf,
               bool microprocessor, bool hidden, bool no_pof, bool pembry_provided, bool fbgen_flow,
               PGMDEV_DEVICE_INFO* info, uint16_t pof_id, uint16_t family_variant, uint8_t part_traits,
               uint32_t device_traits, uint16_t family_traits);

    void add_swid(uint32_t swid) { m_swids.push_back(swid); }
    void add_front_swid(uint32_t swid) { m_swids.insert(m_swids.begin(), swid); }

    // First: the record handed to the constructor is owned before anything
    // else can fail. Null until get_info for a parts-file device, whose
    // record is built from m_device_id then.
    mutable std::unique_ptr<PGMDEV_DEVICE_INFO> m_info;
    mutable std::once_flag m_info_built;
    bool m_info_lazy = false;
    std::string m_name;
    DEV_DEVICE_ENUM m_device_id = DEV_DEVICE_INVALID;
    DEV_FAMILY_ENUM m_family = DEV_FAMILY_INVALID;
    DEV_FAMILY_ENUM m_user_family = DEV_FAMILY_INVALID;
    DEV_PKG_ENUM m_package = DEV_PKG_INVALID;
    unsigned m_n_pins = 0;
    std::string m_pcf;
    std::string m_family_pcf;
    bool m_fbgen_flow = false;
    bool m_microprocessor = false;
    bool m_hidden = true;
    bool m_no_pof = false;
    bool m_pembry_provided = false;
    uint8_t m_part_traits = 0;
    uint32_t m_device_traits = 0;  // 24 bits used
    uint16_t m_family_traits = 0;
    uint16_t m_pof_id = 0;
    uint16_t m_family_variant = 0;
    std::unique_ptr<PGM_JTAG_INFO> m_jtag_info;  // null for a user device added without one
    std::unique_ptr<PGM_PCF_CONTAINER> m_pcf_info;
    std::vector<uint32_t> m_swids;
};

// Status bits of a device name in the index's status cache.
enum PGMIO_DEV_PART_TRAIT_INDEX {
    PGMIO_DEV_PART_TRAIT_INDEX_SET = 0,
    PGMIO_DEV_PART_TRAIT_INDEX_NOT_LISTED = 1,
    PGMIO_DEV_PART_TRAIT_INDEX_NO_POF = 2,
    PGMIO_DEV_PART_TRAIT_INDEX_PROGRAMMER_ONLY = 3
};

// The device list: built on first use from the parts file, deleted at exit.
// Threads: the index is built once under a lock, and the lookups, the status
// caches and the user-device operations hold that lock, so they may be called
// from several threads. The list that get_device_list returns must not be
// walked while another thread adds, edits or removes user devices, and
// delete_index must not run while another thread uses the index.
class DIZ_IVOICE_INDEX {
public:
    DIZ_IVOICE_INDEX() {}
    DIZ_IVOICE_INDEX& operator=(const DIZ_IVOICE_INDEX&) { return *this; }

    // The devices in reading order.
    static const std::deque<const DIZ_IVOICE*>& get_device_list();
    // The first device of the user family that is not hidden; null when none.
    static const DIZ_IVOICE* get_first_device_of_family(DEV_FAMILY_ENUM family);

    // Deletes the index and its devices; the next index operation builds a
    // new one (used by the exit handler, and when the database changed).
    static void delete_index();

    // --- Lookups -----------------------------------------------------------
    // The device of a name (any case). Flash and cascade names offered to
    // users ("2*CFI_512MB", "QSPI_512MB*2", "NAND_1GB", "KRDQ256*2", ...) are
    // first rewritten to device-list names. *nand (may be null) is set to
    // true for a NAND flash name. Null when nothing matches.
    static const DIZ_IVOICE* lookup_device(const std::string& name, bool* nand = nullptr);
    // The first device whose JTAG description matches the IDCODE.
    static const DIZ_IVOICE* lookup_device(int idcode);
    // The first device with the device id.
    static const DIZ_IVOICE* lookup_device(DEV_DEVICE_ENUM id);
    // The device-list name that a name is searched under (the rewrites of
    // lookup_device, upper case); *nand as there.
    static std::string get_lookup_key(const std::string& name, bool* nand = nullptr);
    // The placeholder device "UNKNOWN_<IDCODE in hex>"; with create set it is
    // added as a user device when missing (created tells so).
    static const DIZ_IVOICE* lookup_unknown_device(int idcode, bool& created, bool create);
    // The placeholder device of a TAP that no device names, made (created
    // tells so) with the instruction length the JTAG server read for the TAP
    // (0: unknown), so that the chain's instruction bits add up.
    static const DIZ_IVOICE* lookup_unknown_tap_device(int idcode, unsigned ir_length, bool& created);
    // The display names for IDCODEs read from a chain: entry i is the
    // programmer names of the devices whose first IDCODE is idcodes[i],
    // joined with "/", or empty when there is none (or idcodes[i] is 0).
    static std::vector<std::string> get_idcode_display_names(const unsigned long* idcodes, size_t count);
    // Sets the user display names of the chain's elements from the IDCODEs
    // read from the chain (see get_idcode_display_names); returns true.
    static bool lookup_device_name(const std::vector<PGM_CHAIN_ELEMENT*>* chain, const unsigned long* idcodes);
    static bool is_brv_dreskan_device(const std::string& name);

    // --- User-defined devices ------------------------------------------------
    // Adds a generic device with the description (the index then owns it);
    // a duplicate name prompts OPGMIO_DUPLICATE_DEVICE (silently for
    // "MULTIPLE") and leaves the description with the caller. True when added.
    static bool add_user_device(const std::string& name, PGM_JTAG_INFO* jtag_info);
    // Whether a device has exactly the upper-cased name.
    static bool check_for_duplicate_name(const std::string& name);
    // Defines the device in the JTAG server (one definition per IDCODE) and
    // adds it; false, with nothing left defined by this call, when the server
    // refuses. A name that is already a device prompts and returns true.
    static bool define_user_device(std::string name, unsigned ir_length, unsigned n, const unsigned* idcodes,
                                   const unsigned* masks);
    // Replaces a generic device by a new one (moved to the end of the list).
    static void edit_user_device(const DIZ_IVOICE* device, const std::string& name, PGM_JTAG_INFO* jtag_info);
    // Deletes a generic device.
    static void remove_user_device(const DIZ_IVOICE* device);
    // Adds the JTAG server's user-defined devices, once per index.
    static void get_user_device_list();
    // A new configuration device (family ASC, SDMMC or ORVIX_CFI) that is not
    // entered into the list; the caller deletes it.
    static DIZ_IVOICE* create_new_cfg_device(std::string name, DEV_FAMILY_ENUM family);
    // Whether a serial configuration device may be used, by the flags of its
    // first programming record; false without records (reported when they
    // cannot be loaded).
    static bool enable_asc_device(const DIZ_IVOICE* device, bool need_default_package, bool check_restriction);

private:
    friend class DIZ_IVOICE;

    struct PART_CACHE_ENTRY {
        std::string pgm_name;
        std::string package_name;
        bool not_listed = false;
        bool no_pof = false;
        bool programmer_only = false;
    };

    struct INSTANCE;
    static INSTANCE* s_index;  // built on first use
    static INSTANCE& instance();
    static int get_device_status(const DIZ_IVOICE* device);
    static int compute_device_status(const DIZ_IVOICE* device);
    static void read_parts_file(INSTANCE& index);
    static void read_user_device_file(INSTANCE& index, const std::string& path);
    // A generic device (device id 1045, family 73, package 20) owning the
    // description (may be null).
    static std::unique_ptr<DIZ_IVOICE> create_generic_device(const std::string& name,
                                                             std::unique_ptr<PGM_JTAG_INFO> jtag_info);
    // Appends a device to the list, which owns it from then on.
    static void append_device(INSTANCE& index, std::unique_ptr<DIZ_IVOICE> device);
    static const DIZ_IVOICE* find_device_by_key(const std::string& key);
};

// ---------------------------------------------------------------------------
// The chain element record (its own header, so that this one stays about
// devices).
// ---------------------------------------------------------------------------
#include "pgmio_chain_element_export.h"
