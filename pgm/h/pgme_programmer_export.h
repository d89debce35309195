// PGME_PROGRAMMER: the one object through which callers (the programmer
// command line, the Tcl package, the chain debugger) use the programming
// engine. It holds the selected download cable, the progress and completion
// callbacks, the user-stop flag and the handles of the engine's optional
// companions, and offers the services around a programming run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_threads.h"
#include "jtag_link.h"
#include "pgmbkp_plugin.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_option_enums.h"

class KEST2_PROGRAMMER_ENGINE;
class PGME_UNIFIED_CUSTOM_ALGORITHM;
class PGMALGO;
class PGME_BKP_ENGINE;
class BrenmorContext;
class PGME_ENGAGE_FACTORY;
enum Status_t : int;
enum PGMALGO_ENGINE_TYPE : int;

// The process-wide last reported progress percentage, shared by every
// programmer and every algorithm object: a percentage equal to it is not
// reported again. Initially 0.
extern uint32_t pgme_last_reported_percent;

// Bits of a chain element's operation mask.
inline constexpr uint32_t PGM_OP_PROGRAM = 0x01;
inline constexpr uint32_t PGM_OP_VERIFY = 0x02;
inline constexpr uint32_t PGM_OP_BLANK_CHECK = 0x04;
inline constexpr uint32_t PGM_OP_EXAMINE = 0x08;
inline constexpr uint32_t PGM_OP_ERASE = 0x80;

// Legal-operation masks of device_is_legal.
inline constexpr uint32_t PGME_LEGAL_PROGRAM_ONLY = 0x01;

// The device name of the placeholder elements that stand for one-bit TAPs
// the user did not describe.
inline constexpr const char* PGME_DUMMY_PART_NAME = "PGM_DUMMY_PART";

// The flash-loader image that answers on a device's debug hub (its node id).
enum PGM_JIC_ID : uint32_t {
    PGM_JIC_NONE = 0,
    PGM_JIC_SFL = 4,
    PGM_JIC_PFL = 5,
    PGM_JIC_OLD_PFL = 6,
    PGM_JIC_OLD_PFL2 = 7,
    PGM_JIC_QPFL = 11,
    PGM_JIC_NPFL = 12
};

// The manufacturer code of the maker's debug-hub nodes.
inline constexpr uint32_t PGME_SLD_MAKER_ID = 110;

class PGME_PROGRAMMER {
public:
    using PROGRESS_FUNC = void (*)(uint32_t percent);
    using REMOVE_ELEMENT_CALLBACK = void (*)(PGM_CHAIN_ELEMENT* element);
    using PROGRAMMING_DONE_CALLBACK = void (*)(std::vector<PGM_CHAIN_ELEMENT*> chain);
    using BKP_PROVISION_FUNC = Status_t (*)(BrenmorContext& context);

    // The context record handed to the JTAG server with progress_callback.
    struct PROGRESS_CONTEXT {
        PGME_PROGRAMMER* programmer;
        uint32_t total;
    };

    PGME_PROGRAMMER();
    ~PGME_PROGRAMMER();

    // Cable selection. set_hardware finds the cable by persistent id (or
    // 1-based index) through the JTAG server; false leaves no cable selected.
    bool set_hardware(uint32_t persistent_id);
    PJI_CHAIN* get_chain_id() const;
    uint32_t get_pji_pid() const;
    const char* get_pji_hardware_name() const;
    uint32_t get_pji_feautures() const;
    bool request_hardware();
    bool release_hardware();

    // JTAG clock of a chain's cable and its text form ("24 MHz", "16 kHz",
    // "999 Hz"; "" for 0). The bool of the text form has no effect.
    static uint32_t get_jtagclk(PJI_CHAIN* chain);
    static bool is_jtagclk_auto_adjust_enabled(PJI_CHAIN* chain);
    static std::string convert_jtagclk_to_string(uint32_t frequency, bool unused = false);

    // The user-stop flag; any thread may set it.
    void set_user_stop(bool stop);
    bool get_user_stop() const;
    bool* get_user_stop_ptr() { return &m_user_stop; }

    // Progress.
    void set_progress_func(PROGRESS_FUNC func) { m_progress_func = func; }
    PROGRESS_FUNC get_progress_func() const { return m_progress_func; }
    void set_external_progress_meter(uint32_t* meter) { m_external_progress_meter = meter; }
    uint32_t* get_external_progress_meter() const { return m_external_progress_meter; }
    void set_percent_complete(uint32_t percent);
    // The JTAG server's progress callback: context is a PROGRESS_CONTEXT.
    static void progress_callback(void* context, uint32_t count);

    // Callbacks.
    void set_remove_element_callback(REMOVE_ELEMENT_CALLBACK callback) { m_remove_element_callback = callback; }
    REMOVE_ELEMENT_CALLBACK get_remove_element_callback() const { return m_remove_element_callback; }
    void set_programming_done_device_chain_callback(PROGRAMMING_DONE_CALLBACK callback)
    {
        m_programming_done_callback = callback;
    }
    PROGRAMMING_DONE_CALLBACK get_programming_done_device_chain_callback() const { return m_programming_done_callback; }

    // Companions owned by other parts of the engine (null until they exist).
    KEST2_PROGRAMMER_ENGINE* get_kestii_programmer() const { return m_kestii_programmer.get(); }
    PGME_UNIFIED_CUSTOM_ALGORITHM* get_unified_custom_programmer() const { return m_unified_custom_programmer; }
    PGMALGO* get_unified_custom_engine() const { return m_unified_custom_engine; }
    PGME_BKP_ENGINE* get_bkp_programmer() const { return m_bkp_programmer; }
    BKP_PROVISION_FUNC get_bkp_provision_func() const { return m_bkp_provision_func; }

    // A custom object of the algorithm engine for the device at index of the
    // chain (which must outlive it), kept until terminate; false when one
    // exists already or it cannot be started. Terminate after every init.
    bool unified_custom_engine_init(std::vector<PGM_CHAIN_ELEMENT*>& chain, unsigned index, PGMALGO_ENGINE_TYPE type);
    void unified_custom_engine_terminate();

    // Device-manager queries for the device at index of the chain: whether
    // the device manager answers, whether its flash access works, and the
    // generic name of the quad-SPI or SD/MMC flash behind it ("" when none).
    bool check_sdm_status(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index);
    bool check_sdm_trampoline(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index);
    std::string get_sdm_qspi_flash_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index);
    std::string get_sdm_sdmmc_flash_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index);

    // Key provisioning: loads the plug-in named by the options (absolute
    // path), finds its entry point and creates the context for the device at
    // index (a cable must be selected); false (posted) when a context exists
    // or the plug-in cannot be used. Terminate deletes the context.
    bool bkp_programmer_init(std::vector<PGM_CHAIN_ELEMENT*>& chain, unsigned index, PGMBKP_OPTIONS options);
    void bkp_programmer_terminate();

    // Chain description files and devices (progio's readers and writers).
    static bool read_cdf(const FIO_PATH& file, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                         PGM_UPDATE_DEVICE_CALLBACK callback, bool partial);
    static bool write_cdf(const FIO_PATH& file, PGM_PROGRAMMING_MODE mode,
                          const std::vector<PGM_CHAIN_ELEMENT*>& chain);
    static bool lookup_device(PGM_CHAIN_ELEMENT* element, PGMIO_CONFIG_SCHEME scheme, bool a, bool b, bool c);
    // Loads the element of a partial-reconfiguration file (its path set) for
    // the target device: a PMSF or an SDM raw file names its device; a raw PR
    // bitstream of another device is taken as that device's data as it stands.
    static bool lookup_pr_device(PGM_CHAIN_ELEMENT* element, const DIZ_IVOICE* target, PGMIO_CONFIG_SCHEME scheme);
    static bool old_lookup_device(PGM_CHAIN_ELEMENT* element);
    [[noreturn]] static void old_read_cdf();

    // STAPL and SVF files of a chain (its operation masks select what is
    // written).
    bool generate_jam_files(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& path);
    bool generate_svf_files(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& path, int p1, bool p2,
                            std::string text, int p3);

    // Whether a device can be handled in the mode, and which operations are
    // allowed on it (written exactly when the result is true). ext is the
    // programming file's extension ("" or "." for none).
    static bool device_is_legal(PGM_PROGRAMMING_MODE mode, const DIZ_IVOICE* device, uint32_t* legal_mask,
                                const std::string& ext, bool require_file, bool configure_only);

    // One programming run: every operation that the chain's elements ask
    // for, in the mode, over the selected cable. two_pass and status go to
    // the JTAG SRAM configuration. True when every claimed step succeeded.
    bool engage(PGM_PROGRAMMING_MODE mode, std::vector<PGM_CHAIN_ELEMENT*>* chain, bool two_pass, uint32_t* status);
    // Replaces the builder of engage's phase objects (null: the default).
    void set_engage_factory(std::unique_ptr<PGME_ENGAGE_FACTORY> factory);

    // Hands the element's soft-processor flash children to the soft-processor
    // engine; the result starts as proceed and turns false at the first
    // failing run.
    bool do_ufp(PGM_CHAIN_ELEMENT* element, bool proceed);

    // Flash-device naming. The generic quad-SPI name ("QSPI%dMB",
    // "QSPI%dGB") of a flash part name, or the name unchanged.
    static std::string get_generic_qspi_name(std::string name);
    // The serial configuration-flash name of a legacy silicon ID ("" when
    // unknown).
    static std::string get_legacy_flash_name(uint32_t silicon_id);
    // Names found through the flash loaders for the element at index (or the
    // TAP position) of the chain: the serial configuration-flash name from
    // its silicon ID ("" when not recognised), the CFI density name, the
    // number of CFI flash devices and the quad-SPI part name.
    std::string get_jic_device_name_from_id(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index);
    std::string get_cfi_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index);
    unsigned get_n_cfi_flash(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index);
    std::string get_qpfl_device_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned tap_position);
    // One CFI density name per cascaded flash of the element at index (names
    // is empty on entry and stays empty when a size cannot be read), and the
    // NAND flash name ("" when not found); both clear the element's matching
    // loader-child flag when the loader cannot tell.
    void get_cfi_name_list(std::vector<std::string>* names, std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index,
                           unsigned count);
    std::string get_npfl_device_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index);
    // Reads the ten-byte silicon ID from the user flash of the flash CPLD
    // named name at the TAP position of the hardware's chain into *siid (the
    // caller's buffer of ten bytes); true when it was read and begins with
    // the maker's text. config_device tells whether the CPLD is the
    // configuration-device variant. device and the unnamed value are not read.
    bool get_tev_siid(PJI_HARDWARE* hardware, std::string name, unsigned char** siid, PJI_DEVICE* device,
                      unsigned long unused, unsigned long tap_position, bool& config_device);

    // The number of placeholder elements (device "PGM_DUMMY_PART") of a chain.
    static uint32_t get_device_chain_dummy_bits(const std::vector<PGM_CHAIN_ELEMENT*>* chain);

    // A copy of the chain with one-bit placeholder elements where the JTAG
    // server shows TAPs the user did not describe (a plain copy when the
    // numbers differ); the user's elements are shared and renumbered. Give it
    // back to delete_device_chain_with_dummy_jtag_bit.
    static std::vector<PGM_CHAIN_ELEMENT*>* get_device_chain_with_dummy_jtag_bit(
        std::string client_name, std::vector<PGM_CHAIN_ELEMENT*>* chain, PJI_CHAIN* chain_id);
    static void delete_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*& chain);
    // The position, in a chain with placeholders, of the index-th user element.
    static uint32_t get_tap_position_in_chain_with_dummy_jtag_bit(const std::vector<PGM_CHAIN_ELEMENT*>* chain,
                                                                  uint32_t index);
    // False (posted) when a serial-flash-loader element names a flash the
    // device model does not know.
    bool check_sfl_flash_devices(const std::vector<PGM_CHAIN_ELEMENT*>* chain);
    // The loader image on the element's debug hub. count and names (both or
    // neither) keep the hub library's device list between calls.
    PGM_JIC_ID check_for_jic_ip(PGM_CHAIN_ELEMENT* element, const char* hw_name, uint32_t* count,
                                const char* const** names);

    // Passive-serial mode: downloads the chain's concatenated bitstream.
    bool configure_sram(std::vector<PGM_CHAIN_ELEMENT*>* chain);

    // Whether the operation masks fit the mode; numbers the positions.
    // (Called by engage.)
    bool check_chain(PGM_PROGRAMMING_MODE mode, std::vector<PGM_CHAIN_ELEMENT*>* chain);

private:
    // Not copyable: the copy only makes a fresh user-stop mutex, the
    // assignment leaves the object unchanged.
    PGME_PROGRAMMER(const PGME_PROGRAMMER& other);
    PGME_PROGRAMMER& operator=(const PGME_PROGRAMMER& other);

    PROGRESS_FUNC m_progress_func = nullptr;
    THR_MUTEX m_user_stop_mutex = nullptr;
    REMOVE_ELEMENT_CALLBACK m_remove_element_callback = nullptr;
    PROGRAMMING_DONE_CALLBACK m_programming_done_callback = nullptr;
    std::unique_ptr<PJI_HARDWARE> m_hardware;
    bool m_user_stop = false;
    uint32_t* m_external_progress_meter = nullptr;
    std::unique_ptr<KEST2_PROGRAMMER_ENGINE> m_kestii_programmer;
    PGME_UNIFIED_CUSTOM_ALGORITHM* m_unified_custom_programmer = nullptr;
    PGMALGO* m_unified_custom_engine = nullptr;
    PGME_BKP_ENGINE* m_bkp_programmer = nullptr;
    BKP_PROVISION_FUNC m_bkp_provision_func = nullptr;
    std::unique_ptr<PGME_ENGAGE_FACTORY> m_engage_factory;
};
