// The JTAG server core: clients, cables and their chains, open handles,
// chain and device locks, claims, handle-level scans built on the drivers'
// whole-chain scans, queued reads, the call log and fault injection.
//
// One recursive mutex serialises every call; a thread waiting for a lock or
// a cable waits on a condition variable, polling the server's clock (which
// a test may replace). Handles are numbers dressed as pointers: nothing a
// caller passes in is ever dereferenced, so a stale or foreign handle is an
// error code, never a crash.
#include "jtag_bits.h"
#include "jtag_link.h"
#include "jtag_link_devices.h"
#include "jtag_link_driver.h"
#include "jtag_link_hooks.h"

#include "core_general.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>

#ifdef __linux__
#include <sys/prctl.h>
#endif

using namespace pji_bits;

namespace {

// 0 stands for "nobody" in lock_owner and foreign clients are numbered from 2, so 1 is free for
// this process.
constexpr std::uint32_t LOCAL_CLIENT = 1;
// Must stay a multiple of 64: dr_scan starts each chunk at word done / 64 of its buffers, and
// 65536 bits are exactly 1024 words.
constexpr std::uint64_t PROGRESS_CHUNK = 65536;  // bits between progress calls
// The low four bits of a handle tell its kind, so a chain handle given as an open handle is
// refused. Number 3 becomes 0x38 as a chain and 0x34 as an open handle.
constexpr std::uintptr_t CHAIN_TAG = 0x8;
constexpr std::uintptr_t OPEN_TAG = 0x4;

// One place in the chain, its index in CHAIN::positions being the position number of the API. An
// idcode of 0 means the scan saw no IDCODE there.
struct POSITION {
    std::uint32_t idcode = 0;
    std::uint32_t ir_length = 0;  // 0: unknown
    std::uint32_t features = 0;
    // Points at a literal or at text from intern, so copies of a POSITION may share it.
    const char* name = "";
    // Set for a device without IDCODE that a caller or the cable's set-up described. scan_chain
    // carries such an entry over to the next scan while that position still shows no IDCODE.
    bool defined = false;
    std::uint32_t idcode_instruction = 0;  // shared with every client besides BYPASS
    // 32 after a reset for a device with an IDCODE, otherwise 1, and 1 everywhere after an IR
    // scan. layout uses it to place the bits of the addressed devices.
    std::uint32_t dr_length = 1;           // the data register selected while the device is not addressed
};

// A read whose bits were copied from the scan but not yet given to the caller. The destination
// must stay valid until pji_flush, a PJI_DR_NOW scan on the chain, or the close of the handle.
struct QUEUED_READ {
    // A number and not a pointer, so that flush_chain can tell when the handle has gone.
    std::uint32_t open;
    std::uint8_t* destination;
    std::uint64_t offset;  // bits of the scan's TDO
    std::uint64_t length;
    WORDS bits;
};

// Shared ownership lets a call keep its chain while the server's mutex is released, even if the
// driver is removed in that time.
struct CHAIN {
    std::uint32_t number = 0;
    std::uint32_t driver = 0;
    PJI_DRIVER_CABLE cable;
    std::uint32_t persistent_id = 0;
    const char* hw_name = "";
    const char* port = nullptr;
    const char* server = nullptr;
    std::unique_ptr<PJI_DRIVER_CHAIN> link;
    bool scanned = false;
    std::vector<POSITION> positions;
    // The client number that holds the chain lock, 0 for nobody. lock_app is its name for
    // pji_get_error_info.
    std::uint32_t lock_owner = 0;
    std::string lock_app;
    // While it is not 0, scans are refused with PJI_SCAN_OUT_OF_RANGE, except a DR scan with
    // PJI_DR_CONTINUE from this same handle.
    std::uint32_t piece_open = 0;  // the handle of a DR scan left in Shift-DR
    // Bits of the devices behind the addressed one, worked out by the first piece and shifted with
    // the last.
    std::uint64_t piece_suffix = 0;
    std::vector<QUEUED_READ> queued;
    // Kept between scans and only ever grown, to save allocations. Old bits therefore remain in
    // them, and each scan must clear the part of tdi it does not write.
    WORDS tdi, tdo;        // the stream of a DR scan
    WORDS ir_tdi, ir_tdo;  // the stream of an IR scan (a DR scan's progress callback may scan IR)
};

// One handle given to a client. It refers to its chain by number, so a handle cannot keep a
// removed cable alive.
struct OPEN {
    std::uint32_t number = 0;
    std::uint32_t client = 0;
    std::uint32_t chain = 0;
    std::int64_t position = -1;  // -1: the whole chain
    std::uint32_t type = PJI_CHAIN_TYPE_JTAG;
    // The instruction values claimed at opening; do_open_device compares them with later claims of
    // other clients on the same position.
    std::vector<std::uint32_t> claims;
    std::string app;
    // One flag, not a count: locking twice needs just one unlock.
    bool locked = false;
    PJI_PROGRESS_CALLBACK callback = nullptr;
    void* context = nullptr;
};

// Counts down once for each call of its function. At 0 the call answers code and the entry is
// removed.
struct FAULT {
    std::uint32_t remaining;
    PJI_ERROR code;
};

class STEADY_CLOCK : public PJI_SIM_CLOCK {
public:
    // Counts from an arbitrary start, so only differences between two readings mean something.
    std::uint64_t now_us() override
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    void sleep_us(std::uint64_t us) override
    {
#ifdef __linux__
        // A wait for a device is short and many follow each other: the
        // system's default timer slack (50 us) would stretch every one.
        thread_local const bool tight = prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL) == 0;
        (void)tight;
#endif
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::microseconds(us));
    }
};

// The clock the server starts with: the system's steady clock, or with
// BRENMOR_SIM_TIME=virtual a clock that moves only by the waits, so that a
// run on the simulated cable does not sit out the devices' erase and program
// times (scripted runs and their tests).
// The virtual clock of BRENMOR_SIM_TIME: the server's own polling waits move
// it too, so that a wait for a cable that never comes ends.
class VIRTUAL_CLOCK : public PJI_SIM_MANUAL_CLOCK {};

// Any value other than exactly "virtual" gives the steady clock. The variable is read when the
// server is made and again at pji_sim_reset.
std::shared_ptr<PJI_SIM_CLOCK> default_clock()
{
    const char* env = std::getenv("BRENMOR_SIM_TIME");
    if (env != nullptr && std::string(env) == "virtual") return std::make_shared<VIRTUAL_CLOCK>();
    return std::make_shared<STEADY_CLOCK>();
}

// All shared state, guarded by mutex. Drivers, chains, handles and clients are numbered by rising
// counters, so a stale handle finds no entry instead of hitting a newer one.
struct SERVER {
    std::recursive_mutex mutex;
    // The _any form is needed because waits use a lock on a recursive mutex, which
    // std::condition_variable does not accept.
    std::condition_variable_any changed;
    bool started = false;
    std::map<std::uint32_t, std::unique_ptr<PJI_CABLE_DRIVER>> drivers;
    std::uint32_t next_driver = 1;
    std::uint32_t builtin_driver = 0;
    // The map's order is the order in which cables were attached, and pji_find_hardware counts its
    // list numbers along it.
    std::map<std::uint32_t, std::shared_ptr<CHAIN>> chains;
    std::uint32_t next_chain = 1;
    std::map<std::uint32_t, std::unique_ptr<OPEN>> opens;
    std::uint32_t next_open = 1;
    std::map<std::uint32_t, std::string> clients;  // the foreign clients
    std::uint32_t next_client = 2;
    std::map<std::string, std::vector<FAULT>> faults;
    bool log_on = false;
    std::vector<std::string> log;
    std::uint64_t secret_shifts = 0;  // scans that passed key bits (see CALL)
    std::shared_ptr<PJI_SIM_CLOCK> clock = default_clock();
    // A set keeps its elements in place, so the pointers intern gives out stay valid while more
    // texts arrive.
    std::set<std::string> names;  // texts handed out, never freed
};

// Never destroyed: threads may still call while the process ends.
SERVER& srv()
{
    static SERVER* s = new SERVER;
    return *s;
}

// How many CALL objects this thread has open: 1 in a plain call, more in a call made from a
// progress callback, 0 outside the server.
thread_local int t_depth = 0;
// The name of the application that stood in the way of this thread's last refused lock or scan. A
// later success does not clear it.
thread_local std::string t_error_app;
thread_local bool t_mask_data = false;  // the call log shows no scan data

// Gives text a permanent address, one for all equal texts. The set is not locked here, so callers
// hold the server's mutex.
const char* intern(const std::string& text)
{
    return srv().names.insert(text).first->c_str();
}

// Builds the handle from number and tag: number 5 with OPEN_TAG 0x4 gives 0x54. Nothing lives at
// that address.
template <class T>
T* handle_of(std::uint32_t number, std::uintptr_t tag)
{
    return reinterpret_cast<T*>((static_cast<std::uintptr_t>(number) << 4) | tag);
}

// The way back from handle_of. It answers 0 for null, a wrong tag or too large a value, and since
// numbering starts at 1 a lookup of 0 finds nothing.
std::uint32_t number_of(const void* handle, std::uintptr_t tag)
{
    const auto v = reinterpret_cast<std::uintptr_t>(handle);
    if ((v & 15) != tag || (v >> 4) > 0xFFFFFFFFu) return 0;
    return static_cast<std::uint32_t>(v >> 4);
}

// The lock of one call: the server's mutex, the call depth of the thread,
// the start of the server on first use.
void start_locked();

// Every API function holds one of these until it returns, so its whole body runs under the
// server's mutex.
class CALL {
public:
    // The mutex comes first, since start_locked changes shared state. The depth is raised before
    // the start so that a driver's calls made during it count as nested.
    CALL() : m_lock(srv().mutex)
    {
        ++t_depth;
        start_locked();
    }
    // m_lock is released only after this body has run, so the log line is rewritten while the
    // mutex is still held.
    ~CALL()
    {
        mask_secret_data();
        --t_depth;
    }
    CALL(const CALL&) = delete;
    CALL& operator=(const CALL&) = delete;
    // wait_until needs the lock itself, to release it while it waits.
    std::unique_lock<std::recursive_mutex>& lock() { return m_lock; }

    // Logs the call of this process's client and answers an injected fault.
    // The arguments are formatted only when the log is on (a template, not a
    // std::function: every scan passes through here).
    template <class ARGS>
    PJI_ERROR enter(const char* name, const ARGS& args)
    {
        SERVER& s = srv();
        // Logged before the faults are looked at, so a call that answers an injected fault still
        // appears in the log.
        if (s.log_on) {
            s.log.push_back(std::string(name) + "(" + args() + ")");
            // Kept to write the line again without its data should key bits pass.
            m_logged = LOGGED{s.log.size() - 1, s.secret_shifts, name, args};
        }
        if (s.faults.empty()) return PJI_NO_ERROR;
        auto it = s.faults.find(name);
        if (it == s.faults.end()) return PJI_NO_ERROR;
        PJI_ERROR code = PJI_NO_ERROR;
        // Every fault waiting for this name counts the call, not just the first. With faults set
        // for the 1st and the 3rd call, the first call fires one and takes the other from 3 to 2,
        // and the third call fires that one.
        for (auto f = it->second.begin(); f != it->second.end();) {
            if (--f->remaining == 0) {
                // If several run out on the same call, the one injected first gives the code and
                // all of them are removed.
                if (code == PJI_NO_ERROR) code = f->code;
                f = it->second.erase(f);
            } else {
                ++f;
            }
        }
        return code;
    }

private:
    struct LOGGED {
        std::size_t line = 0;
        // The server's count when the call began. A higher count at the end means that key bits
        // passed in between.
        std::uint64_t secret_shifts = 0;
        const char* name = nullptr;
        std::function<std::string()> args;
    };

    // A call that shifted key bits through a device leaves no scan data in
    // the log: its line is written again with every data buffer masked.
    void mask_secret_data()
    {
        if (!m_logged) return;
        SERVER& s = srv();
        // The second test covers a log that was cleared during the call, when the line no longer
        // exists.
        if (s.secret_shifts == m_logged->secret_shifts || m_logged->line >= s.log.size()) return;
        // data() reads this flag while args() formats the line again, which turns every data
        // buffer into "masked".
        t_mask_data = true;
        s.log[m_logged->line] = std::string(m_logged->name) + "(" + m_logged->args() + ")";
        t_mask_data = false;
    }

    std::unique_lock<std::recursive_mutex> m_lock;
    std::optional<LOGGED> m_logged;
};

// Waits until check answers 0 or the timeout has passed on the server's
// clock; a nested call (from a progress callback) does not wait.
PJI_ERROR wait_until(CALL& call, std::uint32_t timeout_ms, const std::function<PJI_ERROR(std::string&)>& check,
                     bool for_hardware = false)
{
    SERVER& s = srv();
    // Only the difference to this reading is used below, so any clock will do.
    const std::uint64_t start = s.clock->now_us();
    for (;;) {
        std::string app;
        // Runs at least once, even with timeout 0. It runs again after every wait, in which the
        // mutex was free, so it must look up chains and handles by number each time.
        const PJI_ERROR e = check(app);
        // Only a hold by someone else, or a missing cable when the caller asked for hardware, can
        // pass with time. Other errors end the wait at once.
        const bool waits = e == PJI_DEVICE_IN_USE || e == PJI_CHAIN_LOCKED_BY_OTHER || e == PJI_CHAIN_BUSY ||
                           (e == PJI_UNKNOWN_HARDWARE && for_hardware);
        if (e == PJI_NO_ERROR || !waits) return e;
        // Waiting would release just one level of the recursive mutex, so a nested call would
        // still shut out the thread it waits for. The timeout is widened first because the product
        // in microseconds can exceed 32 bits.
        if (t_depth > 1 || s.clock->now_us() - start >= std::uint64_t{timeout_ms} * 1000) {
            if (e == PJI_DEVICE_IN_USE || e == PJI_CHAIN_LOCKED_BY_OTHER || e == PJI_CHAIN_BUSY) t_error_app = app;
            return e;
        }
        // Wakes on a change, or after 2 ms to read the server's clock again, which may move
        // without any notification.
        s.changed.wait_for(call.lock(), std::chrono::milliseconds(2));
        // Mended: under BRENMOR_SIM_TIME=virtual nothing moved the clock
        // here, so a run without its cable waited for ever.
        if (auto* clock = dynamic_cast<VIRTUAL_CLOCK*>(s.clock.get())) clock->advance_us(50000);
    }
}

// ---------------------------------------------------------------------------
// Cables.

std::uint32_t make_persistent_id(const PJI_DRIVER_CABLE& c)
{
    // An FNV-1a hash of the cable's texts, so the same cable on the same port gets the same number
    // in every run, unless another cable already holds it.
    std::uint32_t h = 2166136261u;
    // The "|" after each part keeps the borders apart: "ab" with port "" and "a" with port "b"
    // give different input.
    for (const std::string* part : {&c.hw_name, &c.port, &c.server})
        for (char ch : *part + "|") h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
    // Lower numbers are places in the cable list, so an id must not fall among them.
    if (h < PJI_FIRST_PERSISTENT_ID) h += PJI_FIRST_PERSISTENT_ID;
    // Moves on by one until no attached chain has the number, starting over at the first
    // persistent id after the highest. Two cables with equal texts thus get neighbouring numbers,
    // in order of attachment.
    for (bool taken = true; taken;) {
        taken = false;
        for (const auto& [n, chain] : srv().chains)
            if (chain->persistent_id == h) taken = true;
        if (taken) h = h == 0xFFFFFFFFu ? PJI_FIRST_PERSISTENT_ID : h + 1;
    }
    return h;
}

// Makes a CHAIN for each cable the driver can open. The driver must already be in s.drivers, and
// the caller holds the server's mutex.
void attach_driver(std::uint32_t id)
{
    SERVER& s = srv();
    PJI_CABLE_DRIVER& driver = *s.drivers.at(id);
    const std::vector<PJI_DRIVER_CABLE> cables = driver.list_cables();
    for (std::size_t i = 0; i < cables.size(); ++i) {
        PJI_ERROR error = PJI_NO_ERROR;
        // i is the cable's place in the list just read, which ties the link to cables[i].
        std::unique_ptr<PJI_DRIVER_CHAIN> link = driver.open_chain(i, &error);
        if (!link) continue;  // a cable that cannot be opened is not listed
        auto chain = std::make_shared<CHAIN>();
        chain->number = s.next_chain++;
        chain->driver = id;
        chain->cable = cables[i];
        chain->persistent_id = make_persistent_id(cables[i]);
        chain->hw_name = intern(cables[i].hw_name);
        // An empty text becomes null, the way PJI_HARDWARE shows a cable without port or server.
        chain->port = cables[i].port.empty() ? nullptr : intern(cables[i].port);
        chain->server = cables[i].server.empty() ? nullptr : intern(cables[i].server);
        chain->link = std::move(link);
        s.chains[chain->number] = std::move(chain);
    }
    // Wakes threads in pji_find_hardware that wait for a cable to appear.
    s.changed.notify_all();
}

// Erases the handles on each of the driver's chains, then the chain, and the driver last, so that
// a link held by nobody else is destroyed before the driver that opened it.
void detach_driver(std::uint32_t id)
{
    SERVER& s = srv();
    for (auto it = s.chains.begin(); it != s.chains.end();) {
        if (it->second->driver != id) {
            ++it;
            continue;
        }
        // Copied because the handles are compared with it before the chain itself is erased.
        const std::uint32_t number = it->first;
        for (auto o = s.opens.begin(); o != s.opens.end();)
            o = o->second->chain == number ? s.opens.erase(o) : std::next(o);
        it = s.chains.erase(it);
    }
    s.drivers.erase(id);
    if (s.builtin_driver == id) s.builtin_driver = 0;
    // Threads waiting for a lock on one of these chains wake, find the chain gone and answer with
    // an error.
    s.changed.notify_all();
}

// The factory of the built-in driver. It is set while the libraries load:
// a function's statics, never ones of namespace scope, and a lock of its own,
// so that setting it does not make the server (which reads its set-up when
// it is made) before the program has run.
struct BUILTIN_FACTORY {
    std::mutex mutex;
    std::function<std::unique_ptr<PJI_CABLE_DRIVER>()> make;
};

// Made on first use, so it works whichever library's initialisation calls it first.
BUILTIN_FACTORY& builtin_factory()
{
    static BUILTIN_FACTORY factory;
    return factory;
}

void start_locked()
{
    SERVER& s = srv();
    if (s.started) return;
    // Set before the driver is made. The factory or the driver may call the server, and that
    // nested CALL comes back here and must not start it again.
    s.started = true;
    std::function<std::unique_ptr<PJI_CABLE_DRIVER>()> make;
    {
        std::lock_guard<std::mutex> guard(builtin_factory().mutex);
        // Copied under the lock and run after it is released, so a factory that sets another one
        // does not block on its own mutex.
        make = builtin_factory().make;
    }
    // Without a factory, or when it returns null, the server runs with just the drivers added by
    // pji_server_add_driver.
    if (std::unique_ptr<PJI_CABLE_DRIVER> builtin = make ? make() : nullptr) {
        s.builtin_driver = s.next_driver++;
        s.drivers[s.builtin_driver] = std::move(builtin);
        attach_driver(s.builtin_driver);
    }
}

// Returns shared ownership, so the chain outlives a removal of its driver during the call. A
// foreign handle gives number 0 and so null.
std::shared_ptr<CHAIN> find_chain(PJI_CHAIN* handle)
{
    const std::uint32_t n = number_of(handle, CHAIN_TAG);
    auto it = srv().chains.find(n);
    return it == srv().chains.end() ? nullptr : it->second;
}

// A handle of another client counts as unknown. The pointer holds only until the handle is closed,
// so code that waits or runs a callback must keep the number and look it up again.
OPEN* find_open(PJI_OPEN* handle, std::uint32_t client)
{
    auto it = srv().opens.find(number_of(handle, OPEN_TAG));
    if (it == srv().opens.end() || it->second->client != client) return nullptr;
    return it->second.get();
}

// A known cable text: "name", "name [port]", "name on server [port]".
std::string cable_text(const CHAIN& c)
{
    std::string text = c.cable.hw_name;
    if (!c.cable.server.empty()) text += " on " + c.cable.server;
    if (!c.cable.port.empty()) text += " [" + c.cable.port + "]";
    return text;
}

bool cable_matches(const CHAIN& c, const std::string& name)
{
    // Besides the bare name and the full text, the forms with only the port or only the server are
    // accepted, so a user need add just the part that tells two cables apart.
    std::vector<std::string> forms = {c.cable.hw_name, cable_text(c)};
    if (!c.cable.port.empty()) forms.push_back(c.cable.hw_name + " [" + c.cable.port + "]");
    if (!c.cable.server.empty()) forms.push_back(c.cable.hw_name + " on " + c.cable.server);
    for (const std::string& f : forms)
        if (gen_stricmp(f, name) == 0) return true;
    return false;
}

void fill_hardware(const CHAIN& c, PJI_HARDWARE* hw)
{
    hw->chain = handle_of<PJI_CHAIN>(c.number, CHAIN_TAG);
    hw->persistent_id = c.persistent_id;
    hw->hw_name = c.hw_name;
    hw->port = c.port;
    hw->server = c.server;
    hw->features = c.cable.features;
}

// ---------------------------------------------------------------------------
// Reading the chain.

void reset_dr_lengths(CHAIN& c)
{
    // After Test-Logic-Reset a device with an IDCODE has its 32-bit identification register
    // selected and any other its 1-bit bypass register.
    for (POSITION& p : c.positions) p.dr_length = p.idcode != 0 ? 32 : 1;
}

// ir_scan puts BYPASS into each position it does not address, which leaves one bit there. An
// addressed device gets its real length from the next scan's target.
void assume_bypass(CHAIN& c)
{
    for (POSITION& p : c.positions) p.dr_length = 1;
}

// Looks an IDCODE up in the device database and among the user-defined
// devices.
void describe(POSITION& p, const PJI_DEVICE_DB& db)
{
    // The database comes first, so a user definition cannot override a device it knows.
    if (const PJI_DB_DEVICE* d = db.by_idcode(p.idcode)) {
        p.ir_length = d->ir_length;
        p.features = d->server_flags;
        p.name = intern(d->name);
        p.idcode_instruction = d->idcode_instruction;
        return;
    }
    std::uint32_t count = 0;
    std::vector<PJI_DEVICE> defined;
    // With null devices this answers PJI_TOO_MANY_DEVICES when anything is defined. With nothing
    // defined count stays 0 and the loop below does nothing.
    if (pji_get_defined_devices(&count, nullptr) == PJI_TOO_MANY_DEVICES) {
        defined.resize(count);
        // Another process may change the store between the two calls. If the list has grown, this
        // call fails and the definitions are ignored; if it has shrunk, count is the smaller
        // number.
        if (pji_get_defined_devices(&count, defined.data()) != PJI_NO_ERROR) count = 0;
    }
    // Bits set in the definition's mask are ignored on both sides, and the first match in order of
    // definition wins.
    for (std::uint32_t i = 0; i < count && i < defined.size(); ++i)
        if ((defined[i].device_id & ~defined[i].mask) == (p.idcode & ~defined[i].mask)) {
            p.ir_length = defined[i].instruction_length;
            p.name = intern(defined[i].device_name);
            return;
        }
}

// Resets every TAP and reads the IDCODEs: a 1 first bit starts a 32-bit
// IDCODE, a 0 is a device in BYPASS; the ones shifted in end the chain.
PJI_ERROR scan_chain(CHAIN& c)
{
    // Room for 1024 words of 32 bits: 1023 IDCODEs and the ones that mark the end.
    constexpr std::uint64_t MAX_BITS = 32 * 1024;
    // The reset selects IDCODE or BYPASS in every device, without which the bits read below could
    // not be told apart.
    if (PJI_ERROR e = c.link->test_logic_reset(); e != PJI_NO_ERROR) return e;
    // Ones are shifted in, so the first 32 ones that come out at the start of an entry are the
    // scan's own input, behind the last device.
    WORDS tdi(n_words(MAX_BITS) + 1, ~std::uint64_t{0}), tdo(n_words(MAX_BITS) + 1, 0);
    if (PJI_ERROR e = c.link->scan(PJI_SCAN_KIND::DR, MAX_BITS, tdi.data(), tdo.data(), 0); e != PJI_NO_ERROR) return e;
    std::vector<std::uint32_t> ids;
    // The cable's dummy bits are one bit each (TDO brings the last position first).
    const std::vector<bool> dummies = c.link->dummy_positions();
    std::uint64_t i = 0;
    for (;;) {
        // No end mark within the limit. A TDO line stuck at 0, for example, reads as one bypassed
        // device after another until this stops it.
        if (i + 32 > MAX_BITS) return PJI_BAD_JTAG_CHAIN;
        // ids fills from the last position backwards, so its size gives the dummy to test: with
        // four entries in dummies the first bit read is checked against dummies[3]. The value of a
        // dummy bit is not looked at.
        if (ids.size() < dummies.size() && dummies[dummies.size() - 1 - ids.size()]) {
            ids.push_back(0);
            i += 1;
        } else if (get_bit(tdo.data(), i)) {
            const auto id = static_cast<std::uint32_t>(get_bits(tdo.data(), i, 32));
            // An IDCODE of all ones cannot be told from the input, so it ends the chain.
            if (id == 0xFFFFFFFFu) break;
            ids.push_back(id);
            i += 32;
        } else {
            ids.push_back(0);
            i += 1;
        }
    }
    std::reverse(ids.begin(), ids.end());  // TDO brings the last position first
    // The shared pointer keeps the database alive while describe reads from it, and an empty one
    // stands in when there is none.
    const std::shared_ptr<const PJI_DEVICE_DB> shared_db = PJI_DEVICE_DB::current(nullptr);
    const PJI_DEVICE_DB empty_db;
    const PJI_DEVICE_DB& db = shared_db ? *shared_db : empty_db;
    std::vector<POSITION> positions(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        POSITION& p = positions[k];
        p.idcode = ids[k];
        if (p.idcode != 0) {
            describe(p, db);
            // A name reported by the cable replaces the one from the database or the user
            // definitions.
            if (std::string name; c.link->reported_name(k, name)) p.name = intern(name);
        } else if (c.scanned && k < c.positions.size() && c.positions[k].idcode == 0 && c.positions[k].defined) {
            p = c.positions[k];  // definitions stay
        } else if (dummies.size() == ids.size() && dummies[k]) {
            // Mended: a dummy bit's instruction length was unknown (0), which kept every open and scan off the chain.
            p.ir_length = 1;
        } else {
            // A device without IDCODE that the cable's set-up describes.
            std::uint32_t ir = 0;
            std::string name;
            // ir and name are used only if the cable knows the position. Otherwise ir_length stays
            // 0, unknown, and do_open_device refuses every device of the chain until someone
            // defines it.
            if (c.link->predefined_device(k, ir, name)) {
                p.ir_length = ir;
                p.name = intern(name);
                p.defined = true;
            }
        }
    }
    // Replaced only now, so a scan that failed above leaves the previous positions in place.
    c.positions = std::move(positions);
    c.scanned = true;
    // The reset took the chain out of Shift-DR, so a pieced scan cannot go on.
    c.piece_open = 0;
    // Fits the state the reset left behind, since no IR scan has followed it.
    reset_dr_lengths(c);
    c.link->chain_scanned();
    return PJI_NO_ERROR;
}

// Scans only the first time. A chain whose devices have changed since needs pji_scan_device_chain.
PJI_ERROR ensure_scanned(CHAIN& c)
{
    return c.scanned ? PJI_NO_ERROR : scan_chain(c);
}

// ---------------------------------------------------------------------------
// Locks.

// Another client's hold that keeps client from using (or locking) a handle
// on position (-1: the whole chain) of c.
PJI_ERROR lock_conflict(const CHAIN& c, std::uint32_t client, std::int64_t position, std::string& app)
{
    // The chain lock is looked at first, because it shuts out every position at once.
    if (c.lock_owner != 0 && c.lock_owner != client) {
        app = c.lock_app;
        return PJI_CHAIN_LOCKED_BY_OTHER;
    }
    // Handles that are merely open do not stand in the way; only locked ones of other clients do.
    for (const auto& [n, o] : srv().opens) {
        if (o->chain != c.number || o->client == client || !o->locked) continue;
        // Two clients may hold different positions together, but a whole-chain handle on either
        // side collides with every position.
        if (o->position == -1 || position == -1 || o->position == position) {
            app = o->app;
            return PJI_DEVICE_IN_USE;
        }
    }
    return PJI_NO_ERROR;
}

// The local client has no entry in clients, so it is the one that gets the fallback text.
const std::string& client_app(std::uint32_t client)
{
    static const std::string local = "this program";
    auto it = srv().clients.find(client);
    return it == srv().clients.end() ? local : it->second;
}

// Takes the chain for one client, waiting while others hold it or lock any of its handles. A
// client that already holds it gets PJI_CHAIN_IN_USE, so the lock does not nest.
PJI_ERROR do_lock_chain(CALL& call, std::uint32_t client, PJI_CHAIN* handle, std::uint32_t timeout_ms)
{
    std::shared_ptr<CHAIN> c = find_chain(handle);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    if (c->lock_owner == client) return PJI_CHAIN_IN_USE;
    // The check finds the chain by number because it may be removed while wait_until has released
    // the mutex.
    const std::uint32_t number = c->number;
    PJI_ERROR e = wait_until(call, timeout_ms, [&](std::string& app) {
        auto it = srv().chains.find(number);
        if (it == srv().chains.end()) return PJI_UNKNOWN_HARDWARE;
        const PJI_ERROR conflict = lock_conflict(*it->second, client, -1, app);
        // Either kind of conflict is reported as PJI_CHAIN_BUSY, while app still names the holder.
        return conflict == PJI_NO_ERROR ? PJI_NO_ERROR : PJI_CHAIN_BUSY;
    });
    if (e != PJI_NO_ERROR) return e;
    // The mutex has been held since the last check, so c is still attached and nobody else can
    // have taken the lock.
    c->lock_owner = client;
    c->lock_app = client_app(client);
    return PJI_NO_ERROR;
}

// Unlocking a chain the client does not hold changes nothing and is no error.
PJI_ERROR do_unlock_chain(std::uint32_t client, PJI_CHAIN* handle)
{
    std::shared_ptr<CHAIN> c = find_chain(handle);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    if (c->lock_owner == client) {
        c->lock_owner = 0;
        c->lock_app.clear();
        // Wakes the threads in wait_until, which would otherwise notice only at their next 2 ms
        // poll.
        srv().changed.notify_all();
    }
    return PJI_NO_ERROR;
}

// Opens one device without waiting: a chain locked by another client is refused at once. Locked
// handles of others do not matter here; they are checked when this handle locks or scans.
PJI_ERROR do_open_device(std::uint32_t client, PJI_CHAIN* handle, std::uint32_t position, PJI_OPEN** open,
                         const PJI_CLAIM* claims, std::uint32_t claim_count, const std::string& app)
{
    SERVER& s = srv();
    std::shared_ptr<CHAIN> c = find_chain(handle);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    if (open == nullptr || (claims == nullptr && claim_count != 0) || claim_count > 4096) return PJI_INVALID_PARAMETER;
    *open = nullptr;
    if (PJI_ERROR e = ensure_scanned(*c); e != PJI_NO_ERROR) return e;
    if (position >= c->positions.size()) return PJI_INVALID_PARAMETER;
    // An IR scan passes through every device, so one unknown length anywhere blocks them all. The
    // limit of 32 fits the 32-bit instructions of the API.
    for (const POSITION& p : c->positions)
        if (p.ir_length == 0 || p.ir_length > 32) return PJI_BAD_JTAG_CHAIN;
    if (c->lock_owner != 0 && c->lock_owner != client) {
        t_error_app = c->lock_app;
        return PJI_CHAIN_LOCKED_BY_OTHER;
    }
    const POSITION& p = c->positions[position];
    // BYPASS is all ones in the width of the register, which is also the largest value that fits:
    // 0x3FF for ten bits.
    const std::uint64_t bypass = low_mask(p.ir_length);
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < claim_count; ++i) {
        if (claims[i].type != 0) return PJI_INVALID_PARAMETER;
        if (claims[i].value > bypass) return PJI_CHAIN_NOT_READY;
        values.push_back(claims[i].value);
    }
    // Only other clients on the same position can collide. Two handles of one client may claim the
    // same instruction.
    for (const auto& [n, o] : s.opens) {
        if (o->chain != c->number || o->client == client || o->position != position) continue;
        for (std::uint32_t v : values) {
            // BYPASS, and the IDCODE instruction of a device that has one, may be claimed by any
            // number of clients.
            const bool shared = v == bypass || (p.idcode != 0 && v == p.idcode_instruction);
            for (std::uint32_t w : o->claims)
                if (!shared && v == w) return PJI_CHAIN_NOT_READY;
        }
    }
    auto o = std::make_unique<OPEN>();
    o->number = s.next_open++;
    o->client = client;
    o->chain = c->number;
    o->position = position;
    o->claims = std::move(values);
    o->app = app;
    *open = handle_of<PJI_OPEN>(o->number, OPEN_TAG);
    // std::move here is just a cast, so o->number is read before the assignment empties o.
    s.opens[o->number] = std::move(o);
    return PJI_NO_ERROR;
}

// Needs no scan and no known lengths, since the caller supplies the bits of the whole chain.
// position keeps its -1, the mark of such a handle.
PJI_ERROR do_open_entire(std::uint32_t client, PJI_CHAIN* handle, PJI_OPEN** open, std::uint32_t type,
                         const std::string& app)
{
    SERVER& s = srv();
    std::shared_ptr<CHAIN> c = find_chain(handle);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    if (open == nullptr) return PJI_INVALID_PARAMETER;
    *open = nullptr;
    // Relies on the type constants forming one range from JTAG to active serial.
    if (type < PJI_CHAIN_TYPE_JTAG || type > PJI_CHAIN_TYPE_ACTIVE_SERIAL) return PJI_INVALID_PARAMETER;
    // Active serial is the one type that the cable must announce among its features.
    if (type == PJI_CHAIN_TYPE_ACTIVE_SERIAL && (c->cable.features & PJI_FEATURE_ACTIVE_SERIAL) == 0)
        return PJI_NOT_SUPPORTED;
    if (c->lock_owner != 0 && c->lock_owner != client) {
        t_error_app = c->lock_app;
        return PJI_CHAIN_LOCKED_BY_OTHER;
    }
    auto o = std::make_unique<OPEN>();
    o->number = s.next_open++;
    o->client = client;
    o->chain = c->number;
    o->type = type;
    o->app = app;
    *open = handle_of<PJI_OPEN>(o->number, OPEN_TAG);
    s.opens[o->number] = std::move(o);
    return PJI_NO_ERROR;
}

// Waits until no other client holds the device or the chain. With the lock held, scans skip the
// conflict check of scan_chain_of.
PJI_ERROR do_lock(CALL& call, std::uint32_t client, PJI_OPEN* handle, std::uint32_t timeout_ms,
                  std::uint32_t pack_style)
{
    OPEN* o = find_open(handle, client);
    if (o == nullptr) return PJI_INVALID_HANDLE;
    if (pack_style > 2) return PJI_INVALID_PARAMETER;
    if (o->locked) return PJI_NO_ERROR;
    // Another thread may close this handle during the wait, which would leave o dangling. From
    // here on only the number is used.
    const std::uint32_t number = o->number;
    PJI_ERROR e = wait_until(call, timeout_ms, [&](std::string& app) {
        auto it = srv().opens.find(number);
        if (it == srv().opens.end()) return PJI_INVALID_HANDLE;
        auto c = srv().chains.find(it->second->chain);
        if (c == srv().chains.end()) return PJI_UNKNOWN_HARDWARE;
        return lock_conflict(*c->second, client, it->second->position, app);
    });
    if (e != PJI_NO_ERROR) return e;
    // Looked up again for the same reason; the last check found it and the mutex has not been
    // released since.
    srv().opens.at(number)->locked = true;
    return PJI_NO_ERROR;
}

// Unlocking a handle that is not locked succeeds as well.
PJI_ERROR do_unlock(std::uint32_t client, PJI_OPEN* handle)
{
    OPEN* o = find_open(handle, client);
    if (o == nullptr) return PJI_INVALID_HANDLE;
    o->locked = false;
    srv().changed.notify_all();
    return PJI_NO_ERROR;
}

// Closing also gives up the handle's lock, its queued reads and a pieced scan it left open.
PJI_ERROR do_close(std::uint32_t client, PJI_OPEN* handle)
{
    SERVER& s = srv();
    OPEN* o = find_open(handle, client);
    if (o == nullptr) return PJI_INVALID_HANDLE;
    // Copied because o is gone after the erase below, while the number is still needed to look for
    // other handles.
    const std::uint32_t chain = o->chain;
    if (auto c = s.chains.find(o->chain); c != s.chains.end()) {
        auto& q = c->second->queued;
        // Reads not flushed before the close are dropped, and their destination buffers stay as
        // they were.
        std::erase_if(q, [&](const QUEUED_READ& r) { return r.open == o->number; });
        // Otherwise no handle could match piece_open any more, and every scan would be refused
        // until the next chain scan.
        if (c->second->piece_open == o->number) c->second->piece_open = 0;
    }
    s.opens.erase(o->number);
    const bool last =
        std::none_of(s.opens.begin(), s.opens.end(), [&](const auto& e) { return e.second->chain == chain; });
    // The driver is told when the last handle of any client on this chain has closed, not at every
    // close.
    if (auto c = s.chains.find(chain); last && c != s.chains.end() && c->second->link) c->second->link->released();
    s.changed.notify_all();
    return PJI_NO_ERROR;
}

// ---------------------------------------------------------------------------
// Scans.

struct TARGET {
    OPEN* open = nullptr;
    // Lengths and offsets are in bits. The write and read ranges count from the start of this
    // device's register, and bits outside the write range are shifted as 0.
    std::uint64_t length = 0;
    std::uint64_t write_offset = 0, write_length = 0;
    const std::uint8_t* write_data = nullptr;
    std::uint64_t read_offset = 0, read_length = 0;
    std::uint8_t* read_data = nullptr;
    std::uint64_t stream_offset = 0;  // where the device's bits sit in the scan
};

// The chain of a scan's handles, which must be this client's, of one
// chain, JTAG handles, and usable now (a handle not locked is locked for
// the scan when nobody else holds the device).
PJI_ERROR scan_chain_of(std::uint32_t client, std::span<OPEN* const> opens, std::shared_ptr<CHAIN>& chain,
                        bool pieces = false)
{
    chain.reset();
    for (OPEN* o : opens) {
        // Callers may pass the result of find_open unchecked, as pji_run_test_idle does.
        if (o == nullptr) return PJI_INVALID_HANDLE;
        auto it = srv().chains.find(o->chain);
        if (it == srv().chains.end()) return PJI_UNKNOWN_HARDWARE;
        if (chain && chain != it->second) return PJI_INVALID_PARAMETER;
        chain = it->second;
        if (o->type != PJI_CHAIN_TYPE_JTAG) return PJI_NOT_SUPPORTED;
        // The conflict is tested for this call only and the handle stays unlocked. Until the call
        // ends, the server's mutex keeps the other clients out.
        if (!o->locked) {
            std::string app;
            if (PJI_ERROR e = lock_conflict(*chain, client, o->position, app); e != PJI_NO_ERROR) {
                t_error_app = app;
                return e;
            }
        }
        // A rescan may have found fewer devices than there were when the handle was opened.
        if (o->position >= 0 && o->position >= static_cast<std::int64_t>(chain->positions.size()))
            return PJI_BAD_JTAG_CHAIN;
    }
    // Reached with no handles at all, for which there is no chain to scan.
    if (!chain) return PJI_INVALID_PARAMETER;
    if (chain->piece_open != 0 && !pieces) return PJI_SCAN_OUT_OF_RANGE;  // a pieced scan is open
    // Two handles on one device would both supply the bits of the same register.
    for (std::size_t i = 0; i < opens.size(); ++i)
        for (std::size_t j = i + 1; j < opens.size(); ++j)
            if (opens[i]->position == opens[j]->position) return PJI_INVALID_PARAMETER;
    // A whole-chain handle already covers every device, so it can only stand alone.
    if (opens.size() > 1)
        for (OPEN* o : opens)
            if (o->position < 0) return PJI_INVALID_PARAMETER;
    return PJI_NO_ERROR;
}

// Written with a subtraction so that huge offsets cannot wrap. For a total of 32, offset 8 with
// length 24 passes, while offset 16 with length 24 fails because 24 > 16. An empty range needs no
// buffer.
bool range_ok(std::uint64_t offset, std::uint64_t length, std::uint64_t total, const void* data)
{
    return offset <= total && length <= total - offset && (length == 0 || data != nullptr);
}

void deliver(const QUEUED_READ& r)
{
    bits_to_bytes(r.destination, r.bits.data(), r.offset, r.length);
}

// Delivers this client's queued reads in the order they were queued, keeps those of other clients
// and drops those whose handle no longer exists.
void flush_chain(CHAIN& c, std::uint32_t client)
{
    std::vector<QUEUED_READ> keep;
    for (QUEUED_READ& r : c.queued) {
        const auto it = srv().opens.find(r.open);
        if (it == srv().opens.end()) continue;
        if (it->second->client == client)
            deliver(r);
        else
            keep.push_back(std::move(r));
    }
    c.queued = std::move(keep);
}

// Lays out the data registers: targets with their lengths, the others with
// what they hold while not addressed; fills each target's stream offset and
// returns the total. TDO leaves the last position first.
std::uint64_t layout(CHAIN& c, std::span<TARGET> targets, bool ir, std::uint64_t& prefix, std::uint64_t& suffix)
{
    std::uint64_t total = 0;
    // Runs from the last position to the first, the order of the stream. With three devices, one
    // bit each at the ends and a 32-bit target in the middle, the target starts at bit 1 and the
    // total is 34, with prefix and suffix 1.
    for (std::size_t p = c.positions.size(); p-- > 0;) {
        std::uint64_t length = ir ? c.positions[p].ir_length : c.positions[p].dr_length;
        for (TARGET& t : targets)
            if (static_cast<std::size_t>(t.open->position) == p) {
                t.stream_offset = total;
                // The caller's length takes the place of the stored one, which holds only while
                // the device is not addressed.
                length = t.length;
            }
        total += length;
    }
    // With several targets there is no single front and back part, so both are 0 and only the
    // stream offsets count.
    prefix = targets.size() == 1 ? targets[0].stream_offset : 0;
    suffix = targets.size() == 1 ? total - prefix - targets[0].length : 0;
    return total;
}

// One DR scan of targets (device handles, or one whole-chain handle), in
// pieces or whole; progress reported to the first handle's callback.
PJI_ERROR dr_scan(std::uint32_t client, std::span<TARGET> targets, std::uint32_t flags)
{
    SERVER& s = srv();
    // Unknown bits are refused, not ignored.
    if ((flags & ~PJI_DR_FLAGS) != 0) return PJI_INVALID_PARAMETER;
    // One target (nearly every scan) needs no lists.
    OPEN* only = targets.size() == 1 ? targets[0].open : nullptr;
    std::vector<OPEN*> many;
    // The callback may close handles, which would leave the pointers in many dangling. The reads
    // after the scan go by these numbers.
    std::vector<std::uint32_t> many_numbers;
    if (targets.size() != 1)
        for (TARGET& t : targets) {
            many.push_back(t.open);
            many_numbers.push_back(t.open->number);
        }
    const std::span<OPEN* const> opens = only != nullptr ? std::span<OPEN* const>(&only, 1) : std::span<OPEN* const>(many);
    const std::uint32_t only_number = only != nullptr ? only->number : 0;
    auto number_of_target = [&](std::size_t i) { return only != nullptr ? only_number : many_numbers[i]; };
    // more leaves the chain in Shift-DR after this scan; cont goes on from where such a scan
    // stopped.
    const bool more = (flags & PJI_DR_MORE) != 0, cont = (flags & PJI_DR_CONTINUE) != 0;
    // The devices in front are shifted once before the first piece and those behind once after the
    // last, which works for a single target only.
    if ((more || cont) && targets.size() != 1) return PJI_INVALID_PARAMETER;
    std::shared_ptr<CHAIN> c;
    if (PJI_ERROR e = scan_chain_of(client, opens, c, cont); e != PJI_NO_ERROR) return e;
    // Also catches a continuation without a beginning, since piece_open is then 0 and no handle
    // has that number.
    if (cont && c->piece_open != targets[0].open->number) return PJI_SCAN_OUT_OF_RANGE;
    for (TARGET& t : targets)
        if (t.length == 0 || !range_ok(t.write_offset, t.write_length, t.length, t.write_data) ||
            !range_ok(t.read_offset, t.read_length, t.length, t.read_data))
            return PJI_SCAN_OUT_OF_RANGE;

    // The stream: [prefix] target data [suffix], bits of positions not
    // addressed shifted as 0.
    std::uint64_t total = 0, prefix = 0, suffix = 0;
    const bool whole_chain = targets[0].open->position < 0;
    // The caller's bits are the whole stream, so nothing goes before or after them and
    // stream_offset stays 0.
    if (whole_chain) {
        total = targets[0].length;
    } else {
        total = layout(*c, targets, false, prefix, suffix);
        if (more || cont) {
            // The first piece carries the bits in front, the last one those behind. With one
            // bypassed device on each side and 100 bits sent as 60 and 40, the scans are 1 + 60
            // and 40 + 1 bits long.
            const std::uint64_t before = cont ? 0 : prefix;
            const std::uint64_t after = more ? 0 : c->piece_suffix;
            // Saved by the first piece, so that the last one closes the layout that the first one
            // began.
            if (!cont) c->piece_suffix = suffix;
            targets[0].stream_offset = before;
            total = before + targets[0].length + after;
        }
    }
    // One word more than the data need: when the data end on a word border, index to / 64 below
    // lies one past them and must still be inside.
    const std::size_t words = n_words(total) + 1;
    if (c->tdi.size() < words) c->tdi.resize(words);
    if (c->tdo.size() < words) c->tdo.resize(words);
    if (targets.size() == 1 && targets[0].write_length != 0) {
        // Only the words the data do not cover whole need clearing.
        const std::uint64_t from = targets[0].stream_offset + targets[0].write_offset;
        const std::uint64_t to = from + targets[0].write_length;
        // Clears up to the word with the first data bit, and the next line clears from the word
        // where the data end. For bits 100 to 300 that is words 0 to 1 and 4 onwards; words 2 and
        // 3 are overwritten whole.
        std::fill(c->tdi.begin(), c->tdi.begin() + static_cast<long>(from / 64 + 1), 0);
        std::fill(c->tdi.begin() + static_cast<long>(to / 64), c->tdi.begin() + static_cast<long>(words), 0);
    } else {
        std::fill(c->tdi.begin(), c->tdi.begin() + static_cast<long>(words), 0);
    }
    // Must follow the clearing, which also wipes the words that the data share with other bits.
    for (TARGET& t : targets)
        bytes_to_bits(c->tdi.data(), t.stream_offset + t.write_offset, t.write_data, t.write_length);

    unsigned piece = (more ? PJI_PIECE_MORE : 0) | (cont ? PJI_PIECE_CONTINUE : 0);
    OPEN* first = targets[0].open;
    // Taken before the scan, because a callback may close the handle and leave first dangling.
    const std::uint32_t first_number = first->number;
    const std::uint32_t chain_number = c->number;
    PJI_ERROR e = PJI_NO_ERROR;
    // Chunks are used only when someone listens and the first device's data reach one chunk.
    // Otherwise a single scan does it.
    if (first->callback != nullptr && targets[0].length >= PROGRESS_CHUNK) {
        // Long shift: in chunks, with the bits of the first device's data
        // done so far after each.
        std::uint64_t done = 0, reported = 0;
        bool calls = true;
        while (done < total && e == PJI_NO_ERROR) {
            const std::uint64_t n = std::min(PROGRESS_CHUNK, total - done);
            // The chunks form one shift. The first continues only if the caller's scan does, the
            // last stays open only if the caller's scan does, and those between do both.
            const unsigned p = (done == 0 ? (piece & PJI_PIECE_CONTINUE) : PJI_PIECE_CONTINUE) |
                               (done + n < total ? PJI_PIECE_MORE : (piece & PJI_PIECE_MORE));
            // done is a multiple of 64 at the start of each chunk, so the word addresses need no
            // bit shift.
            e = c->link->scan(PJI_SCAN_KIND::DR, n, c->tdi.data() + done / 64, c->tdo.data() + done / 64, p);
            done += n;
            // Counts just the device's own bits, without those in front or behind. With 3 bits in
            // front and 100000 bits of data, the first chunk reports 65533 and the second 100000.
            const std::uint64_t mine = std::min<std::uint64_t>(
                targets[0].length, done > targets[0].stream_offset ? done - targets[0].stream_offset : 0);
            if (calls && e == PJI_NO_ERROR && mine > reported) {
                reported = mine;
                // Looked up before each report, as an earlier callback may have closed the handle
                // or removed the callback. The shift itself still runs to its end.
                auto it = s.opens.find(first_number);
                if (it == s.opens.end() || it->second->callback == nullptr) {
                    calls = false;
                } else {
                    // Runs with the mutex held. Calls it makes into the server are nested, so they
                    // do not wait for locks.
                    it->second->callback(it->second->context, static_cast<std::uint32_t>(mine));
                    // The callback removed the cable. c still keeps the object alive, but the
                    // chain has left the server.
                    if (s.chains.count(chain_number) == 0) return PJI_UNKNOWN_HARDWARE;
                    if (s.opens.count(first_number) == 0) calls = false;  // closed by the callback
                }
            }
        }
    } else {
        e = c->link->scan(PJI_SCAN_KIND::DR, total, c->tdi.data(), c->tdo.data(), piece);
    }
    if (e != PJI_NO_ERROR) return e;
    // Reached only after success; this either opens the chain for further pieces or closes it
    // again.
    c->piece_open = more ? first_number : 0;

    // PJI_DR_NOW overrides PJI_DR_QUEUE_READ.
    const bool queue = (flags & PJI_DR_QUEUE_READ) != 0 && (flags & PJI_DR_NOW) == 0;
    // Earlier queued reads are delivered before this scan's own, so where buffers overlap the
    // newest data stay.
    if ((flags & PJI_DR_NOW) != 0) flush_chain(*c, client);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const TARGET& t = targets[i];
        const std::uint32_t number = number_of_target(i);
        if (t.read_length == 0 || s.opens.count(number) == 0) continue;  // closed by the progress callback
        if (!queue) {
            bits_to_bytes(t.read_data, c->tdo.data(), t.stream_offset + t.read_offset, t.read_length);
            continue;
        }
        // The bits are copied out because the next scan reuses c->tdo. They start at bit 0 of the
        // copy, hence the offset 0.
        QUEUED_READ r{number, t.read_data, 0, t.read_length, WORDS(n_words(t.read_length) + 1, 0)};
        copy_bits(r.bits.data(), 0, c->tdo.data(), t.stream_offset + t.read_offset, t.read_length);
        c->queued.push_back(std::move(r));
    }
    return PJI_NO_ERROR;
}

// One IR scan: instruction values into targets (device handles), BYPASS
// into the others; or the whole chain's bits on a whole-chain handle. Each
// value and capture holds n_words(length) + 1 words; captures may be null.
PJI_ERROR ir_scan(std::uint32_t client, std::span<OPEN* const> opens, std::span<const std::uint64_t* const> values,
                  std::uint64_t* const* captures, std::uint64_t whole_length)
{
    std::shared_ptr<CHAIN> c;
    if (PJI_ERROR e = scan_chain_of(client, opens, c); e != PJI_NO_ERROR) return e;
    // One target (nearly every scan) needs no list.
    TARGET one;
    std::vector<TARGET> many(opens.size() > 1 ? opens.size() : 0);
    const std::span<TARGET> targets = opens.size() > 1 ? std::span<TARGET>(many) : std::span<TARGET>(&one, 1);
    std::uint64_t total = 0, prefix = 0, suffix = 0;
    // scan_chain_of has made sure that a whole-chain handle comes alone, so the first one decides.
    // whole_length is used for it only.
    if (opens[0]->position < 0) {
        total = whole_length;
        one = TARGET{opens[0], total};
    } else {
        for (std::size_t i = 0; i < opens.size(); ++i) {
            const POSITION& p = c->positions[static_cast<std::size_t>(opens[i]->position)];
            if (p.ir_length == 0 || p.ir_length > 32) return PJI_BAD_JTAG_CHAIN;
            // The length is at most 32 here, so the shift is defined. For a ten-bit register 0x3FF
            // leaves 0 and passes, 0x400 leaves 1 and is refused.
            if ((values[i][0] >> p.ir_length) != 0) return PJI_SCAN_OUT_OF_RANGE;  // wider than the register
            targets[i] = TARGET{opens[i], p.ir_length};
        }
        // The devices not addressed count too: without their lengths the values would land in the
        // wrong place.
        for (const POSITION& p : c->positions)
            if (p.ir_length == 0) return PJI_BAD_JTAG_CHAIN;
        total = layout(*c, targets, true, prefix, suffix);
    }
    // Happens on a whole-chain handle when the scan found no device.
    if (total == 0) return PJI_SCAN_OUT_OF_RANGE;
    const std::size_t words = n_words(total) + 1;
    WORDS& tdi = c->ir_tdi;
    WORDS& tdo = c->ir_tdo;
    if (tdi.size() < words) tdi.resize(words);
    if (tdo.size() < words) tdo.resize(words);
    std::fill(tdi.begin(), tdi.begin() + static_cast<long>(words), 0);
    std::fill(tdo.begin(), tdo.begin() + static_cast<long>(words), 0);
    // Ones are BYPASS in a register of any width. The targets' values are copied over them next,
    // so the order matters.
    if (opens[0]->position >= 0) fill_bits(tdi.data(), 0, total, true);  // BYPASS everywhere else
    for (std::size_t i = 0; i < targets.size(); ++i)
        copy_bits(tdi.data(), targets[i].stream_offset, values[i], 0, targets[i].length);
    if (PJI_ERROR e = c->link->scan(PJI_SCAN_KIND::IR, total, tdi.data(), tdo.data(), 0); e != PJI_NO_ERROR) return e;
    // Filled only after a successful scan. Each capture is cleared first so that the bits above
    // the register's length read as 0.
    if (captures != nullptr)
        for (std::size_t i = 0; i < targets.size(); ++i) {
            std::fill_n(captures[i], n_words(targets[i].length) + 1, 0);
            copy_bits(captures[i], 0, tdo.data(), targets[i].stream_offset, targets[i].length);
        }
    // After a failed scan the old lengths are kept.
    assume_bypass(*c);
    return PJI_NO_ERROR;
}

// ---------------------------------------------------------------------------
// Log texts.

std::string hex(std::uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

// Logs use the handle's number and not an address, so equal runs give equal logs. Anything that is
// not an open handle shows as "open#?".
std::string h(const PJI_OPEN* open)
{
    if (open == nullptr) return "null";
    const std::uint32_t n = number_of(open, OPEN_TAG);
    return n != 0 ? "open#" + std::to_string(n) : "open#?";
}

std::string h(const PJI_CHAIN* chain)
{
    if (chain == nullptr) return "null";
    const std::uint32_t n = number_of(chain, CHAIN_TAG);
    return n != 0 ? "chain#" + std::to_string(n) : "chain#?";
}

// The text goes in as it is, without escapes for quotes inside it.
std::string str(const char* text)
{
    if (text == nullptr) return "null";
    std::string quoted(1, '"');
    quoted.append(text).push_back('"');
    return quoted;
}

// An input buffer: its first bytes (at most 8) in hexadecimal ("masked" in
// a call that passed key bits).
std::string data(const std::uint8_t* bytes, std::uint64_t n_bits)
{
    // Tested before the mask, so a masked line still tells a missing buffer from a given one.
    if (bytes == nullptr) return "null";
    if (t_mask_data) return "masked";
    std::string out;
    // Bits are rounded up to whole bytes: 12 bits show two bytes.
    const std::uint64_t n = std::min<std::uint64_t>(8, (n_bits + 7) / 8);
    for (std::uint64_t i = 0; i < n; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        out += b;
    }
    // Marks a buffer longer than the eight bytes shown.
    if ((n_bits + 7) / 8 > 8) out += "...";
    return out.empty() ? "-" : out;
}

std::string out(const void* p)
{
    return p == nullptr ? "null" : "out";
}

// Runs before the API function has checked its arguments, so it copes with null and shows at most
// 64 items whatever count says.
template <class T, class F>
std::string list(std::uint32_t count, const T* items, F each)
{
    if (items == nullptr) return "null";
    std::string text = "[";
    for (std::uint32_t i = 0; i < count && i < 64; ++i) text += (i ? ", " : "") + each(items[i], i);
    return text + "]";
}

std::string args_join(std::initializer_list<std::string> parts)
{
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
    return text;
}

// Puts call into the function's own scope, so the mutex is held until the function returns, and
// returns from the function when a fault is due. The lambda leaves the arguments unformatted while
// the log is off.
#define PJI_ENTER(name, ...) \
    CALL call;               \
    if (PJI_ERROR fault = call.enter(name, [&] { return args_join({__VA_ARGS__}); }); fault != 0) return fault

}  // namespace

// ===========================================================================
// What the server offers its drivers.

std::uint64_t pji_server_now_us()
{
    // The copy keeps the clock alive should another thread replace it in the meantime.
    std::shared_ptr<PJI_SIM_CLOCK> clock = srv().clock;
    return clock->now_us();
}

namespace {

// The system's clock for a waiting client, whatever clock tests give the server.
STEADY_CLOCK& client_steady_clock()
{
    static STEADY_CLOCK clock;
    return clock;
}

}  // namespace

// Each reading moves the virtual clock on by 1 ms, so a client that loops until a time has passed
// gets there without sleeping. Any other clock, a test's manual one included, is bypassed in
// favour of the system's.
std::uint64_t pji_client_time_us()
{
    std::shared_ptr<PJI_SIM_CLOCK> clock = srv().clock;
    if (auto* simulated = dynamic_cast<VIRTUAL_CLOCK*>(clock.get())) {
        simulated->advance_us(1000);
        return simulated->now_us();
    }
    return client_steady_clock().now_us();
}

// Under virtual time it returns at once and merely moves the clock; otherwise the thread really
// sleeps, whatever clock the server has.
void pji_client_sleep_us(std::uint64_t us)
{
    std::shared_ptr<PJI_SIM_CLOCK> clock = srv().clock;
    if (auto* simulated = dynamic_cast<VIRTUAL_CLOCK*>(clock.get())) {
        simulated->advance_us(us);
        return;
    }
    client_steady_clock().sleep_us(us);
}

// To be called while the API call that shifts the key bits is still running: CALL compares this
// count at its start and end to decide whether to mask the log line.
void pji_server_secret_shifted()
{
    ++srv().secret_shifts;
}

void pji_server_sleep_us(std::uint64_t us)
{
    SERVER& s = srv();
    std::shared_ptr<PJI_SIM_CLOCK> clock = s.clock;
    // A manual clock returns at once, so letting others in gains nothing. At a depth above 1, one
    // unlock would not free the recursive mutex, and at depth 0 this thread has no call that holds
    // it.
    if (dynamic_cast<PJI_SIM_MANUAL_CLOCK*>(clock.get()) != nullptr || t_depth != 1) {
        clock->sleep_us(us);
        return;
    }
    // Other threads may close handles or remove chains from here on. Callers must hold what they
    // use afterwards by number or by shared pointer.
    s.mutex.unlock();  // let the others in while this thread waits
    clock->sleep_us(us);
    s.mutex.lock();
}

// Reached from pji_define_device when a chain is given, and logged under that name. The definition
// belongs to the chain's position and does not go into the registry store.
PJI_ERROR pji_server_define_at_position(PJI_CHAIN* chain, std::uint32_t position, const PJI_DEVICE* device)
{
    PJI_ENTER("pji_define_device", h(chain), std::to_string(position),
              device ? args_join({hex(device->device_id), std::to_string(device->instruction_length),
                                  str(device->device_name)})
                     : "null");
    std::shared_ptr<CHAIN> c = find_chain(chain);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    // Length 0 is refused because it would mean "unknown" in POSITION.
    if (device == nullptr || device->device_name == nullptr || device->device_name[0] == '\0' ||
        device->instruction_length < 1 || device->instruction_length > 255 || ::strnlen(device->device_name, 256) > 255)
        return PJI_INVALID_PARAMETER;
    // The number of positions is known only after a scan.
    if (PJI_ERROR e = ensure_scanned(*c); e != PJI_NO_ERROR) return e;
    if (position >= c->positions.size()) return PJI_INVALID_PARAMETER;
    POSITION& p = c->positions[position];
    // A device that reports an IDCODE is described by that and cannot be redefined.
    if (p.idcode != 0) return PJI_CHAIN_IN_USE;
    // The same definition again answers PJI_CHAIN_IN_USE, while a different one replaces the old.
    if (p.defined && p.ir_length == device->instruction_length && gen_stricmp(p.name, device->device_name) == 0)
        return PJI_CHAIN_IN_USE;
    // Makes scan_chain carry the entry over to later scans.
    p.defined = true;
    p.ir_length = device->instruction_length;
    p.name = intern(device->device_name);
    return PJI_NO_ERROR;
}

// ===========================================================================
// The API.

PJI_ERROR pji_find_hardware(std::uint32_t index_or_id, PJI_HARDWARE* hardware, std::uint32_t timeout_ms)
{
    PJI_ENTER("pji_find_hardware", hex(index_or_id), out(hardware), std::to_string(timeout_ms));
    if (hardware == nullptr) return PJI_INVALID_PARAMETER;
    // The final true lets a missing cable be waited for until the timeout.
    return wait_until(
        call, timeout_ms,
        [&](std::string&) {
            std::uint32_t index = 0;
            for (const auto& [n, c] : srv().chains) {
                ++index;
                // Small numbers are places in the list, counted from 1, and shift when a cable
                // goes. Larger ones are persistent ids, which stay with their chain.
                if (index_or_id < PJI_FIRST_PERSISTENT_ID ? index == index_or_id : c->persistent_id == index_or_id) {
                    fill_hardware(*c, hardware);
                    return PJI_NO_ERROR;
                }
            }
            return PJI_UNKNOWN_HARDWARE;
        },
        true);
}

PJI_ERROR pji_find_hardware(const char* name, PJI_HARDWARE* hardware, std::uint32_t timeout_ms)
{
    PJI_ENTER("pji_find_hardware", str(name), out(hardware), std::to_string(timeout_ms));
    if (hardware == nullptr || name == nullptr) return PJI_INVALID_PARAMETER;
    std::string wanted = name;
    // For a name of blanks alone this erases everything, and the next line then has nothing left
    // to do.
    wanted.erase(0, wanted.find_first_not_of(" \t"));
    wanted.erase(wanted.find_last_not_of(" \t") + 1);
    // Mended: a cable given by its number in the list ("-c 1") was never found; a name still wins.
    std::uint32_t number = 0;
    // The order of the tests matters: std::stoul runs only on one to five digits, so it can
    // neither throw nor overflow. number is assigned as part of the last test.
    const bool numeric = !wanted.empty() && wanted.size() <= 5 &&
                         wanted.find_first_not_of("0123456789") == std::string::npos &&
                         (number = std::uint32_t(std::stoul(wanted))) < PJI_FIRST_PERSISTENT_ID;
    return wait_until(
        call, timeout_ms,
        [&](std::string&) {
            const CHAIN* found = nullptr;
            std::uint32_t index = 0;
            const CHAIN* numbered = nullptr;
            for (const auto& [n, c] : srv().chains) {
                // index moves only for a numeric name, because && skips the increment otherwise.
                if (numeric && ++index == number) numbered = c.get();
                if (!cable_matches(*c, wanted)) continue;
                // Ends the wait at once, as more waiting would not make the name clear. Two cables
                // of one name must be told apart by port or server.
                if (found != nullptr) return static_cast<PJI_ERROR>(PJI_MULTIPLE_HARDWARE);
                found = c.get();
            }
            // The list number counts only when no cable bears the text as its name.
            if (found == nullptr) found = numbered;
            if (found == nullptr) return PJI_UNKNOWN_HARDWARE;
            fill_hardware(*found, hardware);
            return PJI_NO_ERROR;
        },
        true);
}

PJI_ERROR pji_print_hardware_name(PJI_CHAIN* chain, char* buffer, std::uint32_t size)
{
    PJI_ENTER("pji_print_hardware_name", h(chain), out(buffer), std::to_string(size));
    std::shared_ptr<CHAIN> c = find_chain(chain);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    if (buffer == nullptr || size == 0) return PJI_INVALID_PARAMETER;
    // A text too long for the buffer is cut and still terminated, and the call succeeds all the
    // same.
    std::snprintf(buffer, size, "%s", cable_text(*c).c_str());
    return PJI_NO_ERROR;
}

PJI_ERROR pji_lock_chain(PJI_CHAIN* chain, std::uint32_t timeout_ms)
{
    PJI_ENTER("pji_lock_chain", h(chain), std::to_string(timeout_ms));
    return do_lock_chain(call, LOCAL_CLIENT, chain, timeout_ms);
}

PJI_ERROR pji_unlock_chain(PJI_CHAIN* chain)
{
    PJI_ENTER("pji_unlock_chain", h(chain));
    return do_unlock_chain(LOCAL_CLIENT, chain);
}

PJI_ERROR pji_read_device_chain(PJI_CHAIN* chain, std::uint32_t* count, PJI_DEVICE* devices, bool scan)
{
    PJI_ENTER("pji_read_device_chain", h(chain), count ? std::to_string(*count) : "null", out(devices),
              scan ? "true" : "false");
    std::shared_ptr<CHAIN> c = find_chain(chain);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    if (count == nullptr) return PJI_INVALID_PARAMETER;
    // An earlier scan is reused even when scan is true. Asking for a fresh one is the task of
    // pji_scan_device_chain.
    if (!c->scanned) {
        if (!scan) return PJI_CHAIN_NOT_READY;
        if (PJI_ERROR e = scan_chain(*c); e != PJI_NO_ERROR) return e;
    }
    const auto n = static_cast<std::uint32_t>(c->positions.size());
    // Reports the needed count and writes no device. A chain without devices succeeds even with
    // null devices.
    if (n > 0 && (devices == nullptr || *count < n)) {
        *count = n;
        return PJI_TOO_MANY_DEVICES;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const POSITION& p = c->positions[i];
        // The mask is 0 because the IDCODE was read from the device and every bit of it counts.
        devices[i] = PJI_DEVICE{p.idcode, 0, p.ir_length, p.features, p.name};
    }
    *count = n;
    return PJI_NO_ERROR;
}

PJI_ERROR pji_read_device_records(PJI_CHAIN* chain, std::vector<PJI_DEVICE>& devices, bool scan)
{
    devices.clear();
    std::uint32_t count = 0;
    PJI_ERROR e = pji_read_device_chain(chain, &count, nullptr, scan);
    if (e == PJI_TOO_MANY_DEVICES) {
        devices.resize(count);
        e = pji_read_device_chain(chain, &count, devices.data(), scan);
        // The list is cut to what the second call delivered, or emptied if it failed, for instance
        // because another thread's rescan found more devices in between.
        devices.resize(e == PJI_NO_ERROR ? std::min<std::size_t>(count, devices.size()) : 0);
    }
    return e;
}

// Reads the chain anew even if it was scanned before. Open handles stay open, and scan_chain_of
// later refuses those whose position no longer exists.
PJI_ERROR pji_scan_device_chain(PJI_CHAIN* chain)
{
    PJI_ENTER("pji_scan_device_chain", h(chain));
    std::shared_ptr<CHAIN> c = find_chain(chain);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    if (c->lock_owner != 0 && c->lock_owner != LOCAL_CLIENT) {
        t_error_app = c->lock_app;
        return PJI_CHAIN_LOCKED_BY_OTHER;
    }
    return scan_chain(*c);
}

PJI_ERROR pji_get_parameter(PJI_CHAIN* chain, const char* name, std::uint32_t* value)
{
    PJI_ENTER("pji_get_parameter", h(chain), str(name), out(value));
    std::shared_ptr<CHAIN> c = find_chain(chain);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    if (name == nullptr || value == nullptr) return PJI_INVALID_PARAMETER;
    return c->link->get_parameter(name, *value);
}

PJI_ERROR pji_set_parameter(PJI_CHAIN* chain, const char* name, std::uint32_t value)
{
    PJI_ENTER("pji_set_parameter", h(chain), str(name), std::to_string(value));
    std::shared_ptr<CHAIN> c = find_chain(chain);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    if (name == nullptr) return PJI_INVALID_PARAMETER;
    return c->link->set_parameter(name, value);
}

// The buffer works both ways: its content goes to the cable as the request and the answer replaces
// it. *size gives the request's length and returns the answer's.
PJI_ERROR pji_get_parameter(PJI_CHAIN* chain, const char* name, std::uint8_t* buffer, std::uint32_t* size)
{
    PJI_ENTER("pji_get_parameter", h(chain), str(name), out(buffer), size ? std::to_string(*size) : "null");
    std::shared_ptr<CHAIN> c = find_chain(chain);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    if (name == nullptr || size == nullptr) return PJI_INVALID_PARAMETER;
    // The buffer's bytes go to the cable as the request (a batch of commands).
    std::vector<std::uint8_t> value;
    if (buffer != nullptr) value.assign(buffer, buffer + std::min<std::uint32_t>(*size, 65536));
    if (PJI_ERROR e = c->link->get_parameter(name, value); e != PJI_NO_ERROR) return e;
    // The answer does not fit: *size tells how much is needed and the buffer keeps its old
    // content. By then the request has already gone to the cable.
    if (buffer == nullptr || *size < value.size()) {
        *size = static_cast<std::uint32_t>(value.size());
        return PJI_TOO_MANY_DEVICES;
    }
    std::copy(value.begin(), value.end(), buffer);
    *size = static_cast<std::uint32_t>(value.size());
    return PJI_NO_ERROR;
}

PJI_ERROR pji_set_parameter(PJI_CHAIN* chain, const char* name, const std::uint8_t* buffer, std::uint32_t size)
{
    PJI_ENTER("pji_set_parameter", h(chain), str(name), data(buffer, std::uint64_t{size} * 8), std::to_string(size));
    std::shared_ptr<CHAIN> c = find_chain(chain);
    if (!c) return PJI_UNKNOWN_HARDWARE;
    // A null buffer is accepted with size 0 and sends an empty value.
    if (name == nullptr || (buffer == nullptr && size != 0) || size > 65536) return PJI_INVALID_PARAMETER;
    return c->link->set_parameter(name, std::vector<std::uint8_t>(buffer, buffer + size));
}

PJI_ERROR pji_open_device(PJI_CHAIN* chain, std::uint32_t position, PJI_OPEN** open, const PJI_CLAIM* claims,
                          std::uint32_t claim_count, const char* application_name)
{
    PJI_ENTER("pji_open_device", h(chain), std::to_string(position), out(open),
              list(claim_count, claims, [](const PJI_CLAIM& c, std::uint32_t) { return hex(c.value); }),
              std::to_string(claim_count), str(application_name));
    // Checked here because do_open_device takes a std::string, which cannot be made from null.
    if (application_name == nullptr) return PJI_INVALID_PARAMETER;
    return do_open_device(LOCAL_CLIENT, chain, position, open, claims, claim_count, application_name);
}

PJI_ERROR pji_open_entire_device_chain(PJI_CHAIN* chain, PJI_OPEN** open, std::uint32_t chain_type,
                                       const char* application_name)
{
    PJI_ENTER("pji_open_entire_device_chain", h(chain), out(open), std::to_string(chain_type), str(application_name));
    if (application_name == nullptr) return PJI_INVALID_PARAMETER;
    return do_open_entire(LOCAL_CLIENT, chain, open, chain_type, application_name);
}

// A second call on a handle that is already locked succeeds at once and needs no second unlock.
PJI_ERROR pji_lock(PJI_OPEN* open, std::uint32_t timeout_ms, std::uint32_t pack_style)
{
    PJI_ENTER("pji_lock", h(open), std::to_string(timeout_ms), std::to_string(pack_style));
    return do_lock(call, LOCAL_CLIENT, open, timeout_ms, pack_style);
}

PJI_ERROR pji_unlock(PJI_OPEN* open)
{
    PJI_ENTER("pji_unlock", h(open));
    return do_unlock(LOCAL_CLIENT, open);
}

PJI_ERROR pji_close_device(PJI_OPEN* open)
{
    PJI_ENTER("pji_close_device", h(open));
    return do_close(LOCAL_CLIENT, open);
}

// Uses CALL without enter, so it is neither logged nor open to injected faults. The text is
// interned because the pointer is used after the mutex is released.
const char* pji_get_error_info()
{
    CALL call;
    return intern(t_error_app);
}

// One callback for each handle, replacing the one before. A null callback ends the reports and
// clears the context too. dr_scan reports only for the first handle of a scan.
PJI_ERROR pji_register_progress_callback(PJI_OPEN* open, PJI_PROGRESS_CALLBACK callback, void* context)
{
    PJI_ENTER("pji_register_progress_callback", h(open), callback ? "callback" : "null", context ? "context" : "null");
    OPEN* o = find_open(open, LOCAL_CLIENT);
    if (o == nullptr) return PJI_INVALID_HANDLE;
    o->callback = callback;
    o->context = callback != nullptr ? context : nullptr;
    return PJI_NO_ERROR;
}

// On a whole-chain handle the 32 bits of instruction hold the registers of all devices together,
// so the lengths must add up to 32 or less.
PJI_ERROR pji_access_ir(PJI_OPEN* open, std::uint32_t instruction, std::uint32_t* capture, std::uint32_t flags)
{
    PJI_ENTER("pji_access_ir", h(open), hex(instruction), out(capture), hex(flags));
    OPEN* o = find_open(open, LOCAL_CLIENT);
    if (o == nullptr) return PJI_INVALID_HANDLE;
    if (flags != 0) return PJI_INVALID_PARAMETER;
    std::uint64_t whole = 0;
    if (o->position < 0) {
        std::shared_ptr<CHAIN> c = srv().chains.count(o->chain) ? srv().chains.at(o->chain) : nullptr;
        if (!c) return PJI_UNKNOWN_HARDWARE;
        if (PJI_ERROR e = ensure_scanned(*c); e != PJI_NO_ERROR) return e;
        for (const POSITION& p : c->positions) {
            if (p.ir_length == 0) return PJI_BAD_JTAG_CHAIN;
            whole += p.ir_length;
        }
        // The first test keeps the shift below 64.
        if (whole > 32 || (std::uint64_t{instruction} >> whole) != 0) return PJI_SCAN_OUT_OF_RANGE;
    }
    // Two words, as ir_scan expects n_words(length) + 1 for each value and the length is at most
    // 32.
    const std::uint64_t value[2] = {instruction, 0};
    const std::uint64_t* values[1] = {value};
    std::uint64_t captured[2] = {0, 0};
    std::uint64_t* captures[1] = {captured};
    PJI_ERROR e = ir_scan(LOCAL_CLIENT, {&o, 1}, values, captures, whole);
    // Written after success only, so the caller's value survives an error.
    if (e == PJI_NO_ERROR && capture != nullptr) *capture = static_cast<std::uint32_t>(captured[0]);
    return e;
}

// The form for instructions of any length, given as bytes. On a whole-chain handle length is taken
// as the length of the whole scan.
PJI_ERROR pji_access_ir(PJI_OPEN* open, std::uint32_t length, const std::uint8_t* tdi, std::uint8_t* capture,
                        std::uint32_t flags)
{
    PJI_ENTER("pji_access_ir", h(open), std::to_string(length), data(tdi, length), out(capture), hex(flags));
    OPEN* o = find_open(open, LOCAL_CLIENT);
    if (o == nullptr) return PJI_INVALID_HANDLE;
    if (flags != 0) return PJI_INVALID_PARAMETER;
    if (tdi == nullptr || length == 0) return PJI_SCAN_OUT_OF_RANGE;
    if (o->position >= 0) {
        auto c = srv().chains.find(o->chain);
        if (c == srv().chains.end()) return PJI_UNKNOWN_HARDWARE;
        // A device handle must give exactly its register's length, since a shorter or longer scan
        // would shift the other devices' instructions.
        if (length != c->second->positions.at(static_cast<std::size_t>(o->position)).ir_length)
            return PJI_SCAN_OUT_OF_RANGE;
    }
    WORDS value(n_words(length) + 1, 0);
    bytes_to_bits(value.data(), 0, tdi, length);
    WORDS captured(value.size(), 0);
    const std::uint64_t* values[1] = {value.data()};
    std::uint64_t* captures[1] = {captured.data()};
    PJI_ERROR e = ir_scan(LOCAL_CLIENT, {&o, 1}, values, captures, length);
    if (e == PJI_NO_ERROR && capture != nullptr) bits_to_bytes(capture, captured.data(), 0, length);
    return e;
}

PJI_ERROR pji_access_ir_multiple(std::uint32_t count, PJI_OPEN* const* opens, const std::uint32_t* instructions,
                                 std::uint32_t* captures)
{
    PJI_ENTER("pji_access_ir_multiple", std::to_string(count),
              list(count, opens, [](PJI_OPEN* o, std::uint32_t) { return h(o); }),
              list(count, instructions, [](std::uint32_t v, std::uint32_t) { return hex(v); }), out(captures));
    if (count == 0 || count > PJI_MAX_CHAIN_DEVICES || opens == nullptr || instructions == nullptr)
        return PJI_INVALID_PARAMETER;
    std::vector<OPEN*> handles;
    // Sized in full before any pointer into them is taken; growing them later would leave values
    // and cap_ptrs dangling.
    std::vector<std::array<std::uint64_t, 2>> words(count), caps(count);
    std::vector<const std::uint64_t*> values;
    std::vector<std::uint64_t*> cap_ptrs;
    for (std::uint32_t i = 0; i < count; ++i) {
        OPEN* o = find_open(opens[i], LOCAL_CLIENT);
        if (o == nullptr) return PJI_INVALID_HANDLE;
        // Whole-chain handles are refused, because each instruction here belongs to one device.
        if (o->position < 0) return PJI_INVALID_PARAMETER;
        handles.push_back(o);
        words[i] = {instructions[i], 0};
        values.push_back(words[i].data());
        cap_ptrs.push_back(caps[i].data());
    }
    // All instructions go out in one scan, so the devices take them at the same moment.
    PJI_ERROR e = ir_scan(LOCAL_CLIENT, handles, values, cap_ptrs.data(), 0);
    if (e == PJI_NO_ERROR && captures != nullptr)
        for (std::uint32_t i = 0; i < count; ++i) captures[i] = static_cast<std::uint32_t>(caps[i][0]);
    return e;
}

PJI_ERROR pji_access_dr(PJI_OPEN* open, std::uint32_t length, std::uint32_t flags, std::uint32_t write_offset,
                        std::uint32_t write_length, const std::uint8_t* write_data, std::uint32_t read_offset,
                        std::uint32_t read_length, std::uint8_t* read_data)
{
    PJI_ENTER("pji_access_dr", h(open), std::to_string(length), hex(flags), std::to_string(write_offset),
              std::to_string(write_length), data(write_data, write_length), std::to_string(read_offset),
              std::to_string(read_length), out(read_data));
    OPEN* o = find_open(open, LOCAL_CLIENT);
    if (o == nullptr) return PJI_INVALID_HANDLE;
    // The order of these values is the order of TARGET's members. stream_offset is left 0 and
    // filled in by dr_scan.
    TARGET target{o, length, write_offset, write_length, write_data, read_offset, read_length, read_data};
    return dr_scan(LOCAL_CLIENT, {&target, 1}, flags);
}

PJI_ERROR pji_access_dr_multiple(std::uint32_t count, std::uint32_t flags, PJI_OPEN* const* opens,
                                 const std::uint32_t* lengths, const std::uint32_t* write_offsets,
                                 const std::uint32_t* write_lengths, const std::uint8_t* const* write_data,
                                 const std::uint32_t* read_offsets, const std::uint32_t* read_lengths,
                                 std::uint8_t* const* read_data)
{
    // Stands before PJI_ENTER because the kept log arguments refer to it and may run again when
    // call is destroyed, at which time it must still exist.
    auto u32s = [count](const std::uint32_t* v) {
        return list(count, v, [](std::uint32_t x, std::uint32_t) { return std::to_string(x); });
    };
    PJI_ENTER("pji_access_dr_multiple", std::to_string(count), hex(flags),
              list(count, opens, [](PJI_OPEN* o, std::uint32_t) { return h(o); }), u32s(lengths), u32s(write_offsets),
              u32s(write_lengths),
              list(count, write_data,
                   [&](const std::uint8_t* d, std::uint32_t i) {
                       // The log line is made before the checks below, so the lengths may still be
                       // null here.
                       return data(d, write_lengths != nullptr ? write_lengths[i] : 0);
                   }),
              u32s(read_offsets), u32s(read_lengths), out(read_data));
    if (count == 0 || count > PJI_MAX_CHAIN_DEVICES || opens == nullptr || lengths == nullptr)
        return PJI_INVALID_PARAMETER;
    // Offsets, lengths and buffers come as a group: either all three are given or none. A mixed
    // set is refused.
    const bool writes = write_offsets != nullptr || write_lengths != nullptr || write_data != nullptr;
    const bool reads = read_offsets != nullptr || read_lengths != nullptr || read_data != nullptr;
    if ((writes && (write_offsets == nullptr || write_lengths == nullptr || write_data == nullptr)) ||
        (reads && (read_offsets == nullptr || read_lengths == nullptr || read_data == nullptr)))
        return PJI_INVALID_PARAMETER;
    std::vector<TARGET> targets;
    for (std::uint32_t i = 0; i < count; ++i) {
        OPEN* o = find_open(opens[i], LOCAL_CLIENT);
        if (o == nullptr) return PJI_INVALID_HANDLE;
        // Without a group its lengths stay 0, which range_ok accepts with a null buffer.
        TARGET t{o, lengths[i]};
        if (writes) {
            t.write_offset = write_offsets[i];
            t.write_length = write_lengths[i];
            t.write_data = write_data[i];
        }
        if (reads) {
            t.read_offset = read_offsets[i];
            t.read_length = read_lengths[i];
            t.read_data = read_data[i];
        }
        targets.push_back(t);
    }
    return dr_scan(LOCAL_CLIENT, targets, flags);
}

PJI_ERROR pji_access_dr_repeat_multiple(std::uint32_t count, std::uint32_t flags, PJI_OPEN* const* opens,
                                        std::uint32_t length, std::uint32_t write_offset, std::uint32_t write_length,
                                        const std::uint8_t* const* write_data, std::uint32_t read_offset,
                                        std::uint32_t read_length, std::uint8_t* const* read_data,
                                        const std::uint8_t* ready_mask, const std::uint8_t* ready_value,
                                        const std::uint8_t* fail_mask, const std::uint8_t* fail_value,
                                        std::uint32_t max_retries)
{
    PJI_ENTER("pji_access_dr_repeat_multiple", std::to_string(count), hex(flags),
              list(count, opens, [](PJI_OPEN* o, std::uint32_t) { return h(o); }), std::to_string(length),
              std::to_string(write_offset), std::to_string(write_length),
              list(count, write_data, [&](const std::uint8_t* d, std::uint32_t) { return data(d, write_length); }),
              std::to_string(read_offset), std::to_string(read_length), out(read_data), data(ready_mask, read_length),
              data(ready_value, read_length), data(fail_mask, read_length), data(fail_value, read_length),
              std::to_string(max_retries));
    if (count == 0 || count > PJI_MAX_CHAIN_DEVICES || opens == nullptr || (write_length != 0 && write_data == nullptr))
        return PJI_INVALID_PARAMETER;
    // Each attempt must be a complete scan, so pieces cannot be repeated.
    if ((flags & (PJI_DR_MORE | PJI_DR_CONTINUE | ~PJI_DR_FLAGS)) != 0) return PJI_INVALID_PARAMETER;
    const bool retry = (flags & PJI_DR_RETRY_UNTIL_READY) != 0;
    // The fail test needs the flag and both patterns. With one missing it is left out and no error
    // is given.
    const bool fail_check = (flags & PJI_DR_FAIL_PATTERN) != 0 && fail_mask != nullptr && fail_value != nullptr;
    if ((retry && (ready_mask == nullptr || ready_value == nullptr)) || ((retry || fail_check) && read_length > 32))
        return PJI_INVALID_PARAMETER;
    // Puts the bytes together with the first one lowest: 0x34, 0x12 with read_length 16 give
    // 0x1234. The length limit of 32 above keeps the shifts in range.
    auto pattern = [&](const std::uint8_t* p) {
        std::uint32_t v = 0;
        for (std::uint32_t k = 0; k < (read_length + 7) / 8; ++k) v |= std::uint32_t{p[k]} << (8 * k);
        return v;
    };
    const bool check = retry || fail_check;
    // While a check is on, the reads land here, so the caller's buffers are written only once
    // every device is ready.
    std::vector<std::vector<std::uint8_t>> status(count, std::vector<std::uint8_t>(8, 0));
    // The first scan is attempt 0, so there are at most max_retries + 1 scans.
    for (std::uint32_t attempt = 0;; ++attempt) {
        std::vector<TARGET> targets;
        for (std::uint32_t i = 0; i < count; ++i) {
            OPEN* o = find_open(opens[i], LOCAL_CLIENT);
            // Looked up for every attempt, because a progress callback during the last scan may
            // have closed a handle.
            if (o == nullptr) return PJI_INVALID_HANDLE;
            std::uint8_t* r = read_data != nullptr ? read_data[i] : nullptr;
            if (check) r = status[i].data();
            targets.push_back(TARGET{o, length, write_offset, write_length, write_data ? write_data[i] : nullptr,
                                     read_offset, (r != nullptr || check) ? read_length : 0, r});
        }
        // A check needs the bits at once, so queueing is dropped for it. Without a check the
        // caller's choice stands.
        const std::uint32_t scan_flags = check ? (flags & PJI_DR_NOW) : (flags & (PJI_DR_NOW | PJI_DR_QUEUE_READ));
        if (PJI_ERROR e = dr_scan(LOCAL_CLIENT, targets, scan_flags); e != PJI_NO_ERROR) return e;
        if (!check) return PJI_NO_ERROR;
        bool ready = true;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t bits = pattern(status[i].data());
            // Tested before readiness and device by device, so one failed device ends the call
            // even if another is still busy.
            if (fail_check && (bits & pattern(fail_mask)) == pattern(fail_value)) return PJI_NOT_RESPONDING;
            // A single device that is not ready makes all of them scan again.
            if (retry && (bits & pattern(ready_mask)) != pattern(ready_value)) ready = false;
        }
        if (ready) {
            if (read_data != nullptr)
                for (std::uint32_t i = 0; i < count; ++i)
                    if (read_data[i] != nullptr) std::copy_n(status[i].data(), (read_length + 7) / 8, read_data[i]);
            return PJI_NO_ERROR;
        }
        if (attempt >= max_retries) return PJI_NOT_RESPONDING;
        if (flags & PJI_DR_IDLE_BEFORE_RETRY) {
            // Found again, as the scan above may have run a callback that closed it.
            OPEN* o = find_open(opens[0], LOCAL_CLIENT);
            auto c = o != nullptr ? srv().chains.find(o->chain) : srv().chains.end();
            if (c == srv().chains.end()) return PJI_INVALID_HANDLE;
            if (PJI_ERROR e = c->second->link->run_test_idle(1); e != PJI_NO_ERROR) return e;
        }
    }
}

namespace {

// The words of one sequence: on the stack for the short sequences that
// nearly every call carries (a player's scan of a few dozen bits), on the
// heap beyond, so that such a call allocates nothing.
class SEQUENCE_WORDS {
public:
    SEQUENCE_WORDS(std::size_t n, std::uint64_t fill)
    {
        // Sixteen words, one of them spare, hold sequences of up to 960 bits without an
        // allocation.
        if (n <= m_small.size()) {
            std::fill_n(m_small.begin(), n, fill);
            m_data = m_small.data();
        } else {
            m_big.assign(n, fill);
            m_data = m_big.data();
        }
    }
    // Not copyable because m_data may point into the object's own m_small, and a copy would point
    // into the original.
    SEQUENCE_WORDS(const SEQUENCE_WORDS&) = delete;
    SEQUENCE_WORDS& operator=(const SEQUENCE_WORDS&) = delete;
    std::uint64_t* data() { return m_data; }

private:
    std::array<std::uint64_t, 16> m_small;
    WORDS m_big;
    std::uint64_t* m_data = nullptr;
};

PJI_ERROR any_sequence(std::uint32_t client, PJI_OPEN* open, std::uint32_t count, const std::uint8_t* tdi,
                       const std::uint64_t* tms, std::uint8_t* tdo)
{
    OPEN* o = find_open(open, client);
    if (o == nullptr) return PJI_INVALID_HANDLE;
    std::shared_ptr<CHAIN> c;
    // Also refuses a sequence while a pieced DR scan is open, since it would move the TAPs out of
    // Shift-DR.
    if (PJI_ERROR e = scan_chain_of(client, {&o, 1}, c); e != PJI_NO_ERROR) return e;
    const std::size_t words = n_words(count) + 1;
    // Only the directions the caller uses: a configuration scan is a quarter
    // of a billion bits.
    SEQUENCE_WORDS in(tdi != nullptr ? words : 0, 0), result(tdo != nullptr ? words : 0, 0);
    if (tdi != nullptr) bytes_to_bits(in.data(), 0, tdi, count);
    // A null pointer tells the link that a direction is not used.
    PJI_ERROR e = c->link->sequence(count, tdi != nullptr ? in.data() : nullptr, tms,
                                    tdo != nullptr ? result.data() : nullptr);
    if (e != PJI_NO_ERROR) return e;
    if (tdo != nullptr) bits_to_bytes(tdo, result.data(), 0, count);
    // The caller's TMS bits may have taken the TAPs anywhere, so the stored lengths are set to one
    // bit for each device, as after an IR scan.
    assume_bypass(*c);
    return PJI_NO_ERROR;
}

}  // namespace

PJI_ERROR pji_any_sequence(PJI_OPEN* open, std::uint32_t count, const std::uint8_t* tdi, const std::uint8_t* tms,
                           std::uint8_t* tdo)
{
    PJI_ENTER("pji_any_sequence", h(open), std::to_string(count), data(tdi, count), data(tms, count), out(tdo));
    // A null tms is handed on as null and not turned into zeros here.
    if (tms == nullptr) return any_sequence(LOCAL_CLIENT, open, count, tdi, nullptr, tdo);
    SEQUENCE_WORDS bits(n_words(count) + 1, 0);
    bytes_to_bits(bits.data(), 0, tms, count);
    return any_sequence(LOCAL_CLIENT, open, count, tdi, bits.data(), tdo);
}

PJI_ERROR pji_any_sequence(PJI_OPEN* open, std::uint32_t count, const std::uint8_t* tdi, std::uint8_t tms_pattern,
                           std::uint8_t* tdo)
{
    PJI_ENTER("pji_any_sequence", h(open), std::to_string(count), data(tdi, count), "pattern " + hex(tms_pattern),
              out(tdo));
    std::uint64_t word = 0;
    // Repeats the byte over all 64 bits: 0x01 becomes 0x0101010101010101. The pattern therefore
    // starts again every 8 clocks, also across words.
    for (int k = 0; k < 8; ++k) word |= std::uint64_t{tms_pattern} << (8 * k);
    SEQUENCE_WORDS bits(n_words(count) + 1, word);
    return any_sequence(LOCAL_CLIENT, open, count, tdi, bits.data(), tdo);
}

// Delivers all queued reads of this client on the chain, not just those of the given handle.
PJI_ERROR pji_flush(PJI_OPEN* open)
{
    PJI_ENTER("pji_flush", h(open));
    OPEN* o = find_open(open, LOCAL_CLIENT);
    if (o == nullptr) return PJI_INVALID_HANDLE;
    auto c = srv().chains.find(o->chain);
    if (c == srv().chains.end()) return PJI_UNKNOWN_HARDWARE;
    flush_chain(*c->second, LOCAL_CLIENT);
    return PJI_NO_ERROR;
}

PJI_ERROR pji_run_test_idle(PJI_OPEN* open, std::uint32_t clocks)
{
    PJI_ENTER("pji_run_test_idle", h(open), std::to_string(clocks));
    // o may be null here; scan_chain_of turns that into PJI_INVALID_HANDLE.
    OPEN* o = find_open(open, LOCAL_CLIENT);
    std::shared_ptr<CHAIN> c;
    if (PJI_ERROR e = scan_chain_of(LOCAL_CLIENT, {&o, 1}, c); e != PJI_NO_ERROR) return e;
    return c->link->run_test_idle(clocks);
}

PJI_ERROR pji_delay(PJI_OPEN* open, std::uint32_t microseconds)
{
    PJI_ENTER("pji_delay", h(open), std::to_string(microseconds));
    OPEN* o = find_open(open, LOCAL_CLIENT);
    // Only the handle is checked. Locks of other clients do not stop a delay.
    if (o == nullptr) return PJI_INVALID_HANDLE;
    auto it = srv().chains.find(o->chain);
    if (it == srv().chains.end()) return PJI_UNKNOWN_HARDWARE;
    std::shared_ptr<CHAIN> c = it->second;  // stays alive while the server waits unlocked
    return c->link->delay(microseconds);
}

namespace {

// The chain of an open handle for the active-serial port: the handle is
// this client's and the device is not held by another client.
PJI_ERROR serial_chain_of(PJI_OPEN* open, std::shared_ptr<CHAIN>& chain)
{
    OPEN* o = find_open(open, LOCAL_CLIENT);
    if (o == nullptr) return PJI_INVALID_HANDLE;
    auto it = srv().chains.find(o->chain);
    if (it == srv().chains.end()) return PJI_UNKNOWN_HARDWARE;
    chain = it->second;
    // The same conflict test as for scans, but without looking at the handle's type or at an open
    // pieced scan.
    if (!o->locked) {
        std::string app;
        if (PJI_ERROR e = lock_conflict(*chain, LOCAL_CLIENT, o->position, app); e != PJI_NO_ERROR) {
            t_error_app = app;
            return e;
        }
    }
    return PJI_NO_ERROR;
}

// Time of one polling frame with its turnaround.
constexpr std::uint64_t k_poll_us = 100;

}  // namespace

PJI_ERROR pji_active_serial_command(PJI_OPEN* open, std::uint32_t n_out, const std::uint8_t* sent,
                                    std::uint32_t n_in, std::uint8_t* received)
{
    PJI_ENTER("pji_active_serial_command", h(open), std::to_string(n_out), data(sent, n_out), std::to_string(n_in),
              out(received));
    std::shared_ptr<CHAIN> c;
    if (PJI_ERROR e = serial_chain_of(open, c); e != PJI_NO_ERROR) return e;
    return c->link->active_serial_command(n_out, sent, n_in, received);
}

PJI_ERROR pji_active_serial_command_repeat(PJI_OPEN* open, std::uint32_t n_out, const std::uint8_t* sent,
                                           std::uint32_t n_in, std::uint8_t* received, std::uint8_t mask,
                                           std::uint8_t value, std::uint8_t mask2, std::uint8_t value2,
                                           std::uint32_t limit)
{
    PJI_ENTER("pji_active_serial_command_repeat", h(open), std::to_string(n_out), data(sent, n_out),
              std::to_string(n_in), out(received), std::to_string(mask), std::to_string(value), std::to_string(mask2),
              std::to_string(value2), std::to_string(limit));
    // The first received byte is always tested, so at least 8 bits must be read.
    if (n_in < 8 || received == nullptr) return PJI_INVALID_PARAMETER;
    std::shared_ptr<CHAIN> c;
    if (PJI_ERROR e = serial_chain_of(open, c); e != PJI_NO_ERROR) return e;
    for (std::uint64_t poll = 0;;) {
        if (PJI_ERROR e = c->link->active_serial_command(n_out, sent, n_in, received); e != PJI_NO_ERROR) return e;
        // The second pattern counts only when a second byte is read.
        const bool second_ok = n_in < 16 || (received[1] & mask2) == value2;
        if ((received[0] & mask) == value && second_ok) return PJI_NO_ERROR;
        // The command has already run once here, so limit 0 means one try without waiting.
        if (poll >= limit) return PJI_NOT_RESPONDING;
        // Where the cable knows when the flash is done, one wait to that time
        // stands for the polls it spans (within the limit's polls); each wait
        // is a context switch and oversleeps, so polling through a long erase
        // cost far more than the wait itself.
        const std::uint64_t busy = c->link->active_serial_busy_us();
        // What remains of the limit as time, which keeps one long wait from going past it.
        const std::uint64_t left = (limit - poll) * k_poll_us;
        const std::uint64_t wait = busy != 0 ? std::min(busy, left) : k_poll_us;
        // Releases the server's mutex in a call that is not nested, so other threads can work
        // during a long erase. c keeps the chain alive meanwhile.
        pji_server_sleep_us(wait);
        // Rounded up to whole polls: a wait of 250 us counts as 3. At least one is added each
        // time, so the loop ends.
        poll += (wait + k_poll_us - 1) / k_poll_us;
    }
}

PJI_ERROR pji_direct_pin_control(PJI_OPEN* open, std::uint32_t mask, std::uint32_t values, std::uint32_t* pins)
{
    PJI_ENTER("pji_direct_pin_control", h(open), std::to_string(mask), std::to_string(values), out(pins));
    std::shared_ptr<CHAIN> c;
    if (PJI_ERROR e = serial_chain_of(open, c); e != PJI_NO_ERROR) return e;
    return c->link->direct_pin_control(mask, values, pins);
}

PJI_ERROR pji_passive_serial_download(PJI_OPEN* open, const std::uint8_t* data, std::uint32_t n_bits,
                                      std::uint32_t* bits_sent)
{
    PJI_ENTER("pji_passive_serial_download", h(open), data != nullptr ? "data" : "null", std::to_string(n_bits),
              out(bits_sent));
    if (bits_sent == nullptr) return PJI_INVALID_PARAMETER;
    *bits_sent = 0;
    OPEN* o = find_open(open, LOCAL_CLIENT);
    if (o == nullptr) return PJI_INVALID_HANDLE;
    // Needs a handle opened on the entire chain with the passive serial type, as device handles
    // are of type JTAG.
    if (o->type != PJI_CHAIN_TYPE_PASSIVE_SERIAL) return PJI_INVALID_PARAMETER;
    std::shared_ptr<CHAIN> c;
    if (PJI_ERROR e = serial_chain_of(open, c); e != PJI_NO_ERROR) return e;
    // Copied so that the lambda does not depend on o, which the callback might close.
    const PJI_PROGRESS_CALLBACK callback = o->callback;
    void* const context = o->context;
    std::uint64_t sent = 0;
    const PJI_ERROR e =
        c->link->passive_serial_download(data, n_bits, &sent, [callback, context](std::uint64_t done) {
            if (callback != nullptr) callback(context, static_cast<std::uint32_t>(done));
        });
    *bits_sent = static_cast<std::uint32_t>(sent);
    return e;
}

PJI_ERROR pji_test_logic_reset(PJI_OPEN* open)
{
    PJI_ENTER("pji_test_logic_reset", h(open));
    OPEN* o = find_open(open, LOCAL_CLIENT);
    std::shared_ptr<CHAIN> c;
    if (PJI_ERROR e = scan_chain_of(LOCAL_CLIENT, {&o, 1}, c); e != PJI_NO_ERROR) return e;
    if (PJI_ERROR e = c->link->test_logic_reset(); e != PJI_NO_ERROR) return e;
    // After the reset the IDCODE registers are selected again, so the one-bit lengths of the last
    // IR scan no longer hold.
    reset_dr_lengths(*c);
    return PJI_NO_ERROR;
}

// ===========================================================================
// Drivers.

std::uint32_t pji_server_add_driver(std::unique_ptr<PJI_CABLE_DRIVER> driver)
{
    // The first CALL also starts the server, so the built-in driver's cables come before those of
    // this driver in the list.
    CALL call;
    SERVER& s = srv();
    const std::uint32_t id = s.next_driver++;
    // Must come before attach_driver, which looks the driver up by its number.
    s.drivers[id] = std::move(driver);
    attach_driver(id);
    return id;
}

void pji_server_remove_driver(std::uint32_t id)
{
    CALL call;
    // An unknown number is ignored, so removing a driver twice does no harm.
    if (srv().drivers.count(id) != 0) detach_driver(id);
}

// ===========================================================================
// The built-in driver and the hooks of tests.

std::function<std::unique_ptr<PJI_CABLE_DRIVER>()> pji_server_set_builtin_driver(
    std::function<std::unique_ptr<PJI_CABLE_DRIVER>()> factory)
{
    // Takes the factory's own lock only and does not start the server. A server already started
    // keeps its driver until pji_sim_reset makes it start again.
    std::lock_guard<std::mutex> guard(builtin_factory().mutex);
    // After the swap the parameter holds the previous factory, which the caller can use to put it
    // back.
    std::swap(builtin_factory().make, factory);
    return factory;
}

void pji_server_replace_builtin_driver(std::unique_ptr<PJI_CABLE_DRIVER> driver)
{
    // Starts the server if need be, so the driver of the factory is attached first and then
    // replaced like any other.
    CALL call;
    SERVER& s = srv();
    if (s.builtin_driver != 0) detach_driver(s.builtin_driver);
    // Null leaves the server without a built-in driver.
    if (!driver) return;
    s.builtin_driver = s.next_driver++;
    s.drivers[s.builtin_driver] = std::move(driver);
    attach_driver(s.builtin_driver);
}

PJI_ERROR pji_server_with_driver_chain(PJI_CHAIN* chain, const std::function<PJI_ERROR(PJI_DRIVER_CHAIN*)>& f)
{
    CALL call;
    std::shared_ptr<CHAIN> c = find_chain(chain);
    // f gets null for an unknown chain and must allow for it. It runs under the server's mutex,
    // and the link must not be kept beyond the call.
    return f(c ? c->link.get() : nullptr);
}

void pji_sim_reset()
{
    // A plain lock and not a CALL, because a CALL would start the server just before it is reset.
    std::unique_lock<std::recursive_mutex> lock(srv().mutex);
    SERVER& s = srv();
    if (s.builtin_driver != 0) detach_driver(s.builtin_driver);
    // The next call runs the factory again. Drivers added by pji_server_add_driver and foreign
    // clients remain.
    s.started = false;
    s.faults.clear();
    s.log.clear();
    s.log_on = false;
    s.clock = default_clock();
    s.changed.notify_all();
}

// The time is guarded by the server's mutex, which is recursive, so the server can read its clock
// from within a call.
std::uint64_t PJI_SIM_MANUAL_CLOCK::now_us()
{
    std::lock_guard<std::recursive_mutex> lock(srv().mutex);
    return m_now;
}

// Returns at once: for this clock, waiting means moving the time on.
void PJI_SIM_MANUAL_CLOCK::sleep_us(std::uint64_t us)
{
    advance_us(us);
}

void PJI_SIM_MANUAL_CLOCK::advance_us(std::uint64_t us)
{
    std::lock_guard<std::recursive_mutex> lock(srv().mutex);
    m_now += us;
    // Lets threads in wait_until check their timeouts against the new time.
    srv().changed.notify_all();
}

void pji_sim_set_clock(std::shared_ptr<PJI_SIM_CLOCK> clock)
{
    std::lock_guard<std::recursive_mutex> lock(srv().mutex);
    // Null selects the steady clock whatever BRENMOR_SIM_TIME says, unlike pji_sim_reset.
    srv().clock = clock ? std::move(clock) : std::make_shared<STEADY_CLOCK>();
    srv().changed.notify_all();
}

void pji_sim_inject_fault(const std::string& function, std::uint32_t nth, PJI_ERROR code)
{
    std::lock_guard<std::recursive_mutex> lock(srv().mutex);
    // nth counts calls from now on, 1 being the next. 0 is ignored, since CALL::enter lowers the
    // count before it tests it and 0 would wrap round.
    if (nth != 0) srv().faults[function].push_back(FAULT{nth, code});
}

void pji_sim_clear_faults()
{
    std::lock_guard<std::recursive_mutex> lock(srv().mutex);
    srv().faults.clear();
}

void pji_sim_enable_call_log(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(srv().mutex);
    // Switching the log off keeps the lines already written.
    srv().log_on = on;
}

std::vector<std::string> pji_sim_call_log()
{
    std::lock_guard<std::recursive_mutex> lock(srv().mutex);
    // Returns a copy, which later calls do not change.
    return srv().log;
}

void pji_sim_clear_call_log()
{
    std::lock_guard<std::recursive_mutex> lock(srv().mutex);
    srv().log.clear();
}

// ---------------------------------------------------------------------------

PJI_SIM_FOREIGN_CLIENT::PJI_SIM_FOREIGN_CLIENT(const std::string& application_name)
{
    CALL call;
    // The number marks this client's handles and locks, which the local client's calls then treat
    // as another program's.
    m_id = srv().next_client++;
    srv().clients[m_id] = application_name;
}

// Gives back everything the client holds, so a test cannot leave a chain locked. Reads it had
// queued are dropped at the next flush, when their handles are not found.
PJI_SIM_FOREIGN_CLIENT::~PJI_SIM_FOREIGN_CLIENT()
{
    CALL call;
    SERVER& s = srv();
    for (auto it = s.opens.begin(); it != s.opens.end();)
        it = it->second->client == m_id ? s.opens.erase(it) : std::next(it);
    // Handle locks went with the handles above; the chain lock is kept in the chain and is freed
    // here.
    for (auto& [n, c] : s.chains)
        if (c->lock_owner == m_id) c->lock_owner = 0;
    s.clients.erase(m_id);
    s.changed.notify_all();
}

// Like the other methods of this class it uses a bare CALL, so a foreign client's calls are not
// logged and use up no injected faults.
PJI_ERROR PJI_SIM_FOREIGN_CLIENT::lock_chain(PJI_CHAIN* chain, std::uint32_t timeout_ms)
{
    CALL call;
    return do_lock_chain(call, m_id, chain, timeout_ms);
}

PJI_ERROR PJI_SIM_FOREIGN_CLIENT::unlock_chain(PJI_CHAIN* chain)
{
    CALL call;
    return do_unlock_chain(m_id, chain);
}

PJI_ERROR PJI_SIM_FOREIGN_CLIENT::open_device(PJI_CHAIN* chain, std::uint32_t position, PJI_OPEN** open,
                                              const PJI_CLAIM* claims, std::uint32_t claim_count)
{
    CALL call;
    // The name given to the constructor is stored in the handle and is what pji_get_error_info
    // shows to a client this one keeps out.
    return do_open_device(m_id, chain, position, open, claims, claim_count, srv().clients[m_id]);
}

PJI_ERROR PJI_SIM_FOREIGN_CLIENT::open_entire_device_chain(PJI_CHAIN* chain, PJI_OPEN** open, std::uint32_t chain_type)
{
    CALL call;
    return do_open_entire(m_id, chain, open, chain_type, srv().clients[m_id]);
}

PJI_ERROR PJI_SIM_FOREIGN_CLIENT::lock(PJI_OPEN* open, std::uint32_t timeout_ms)
{
    CALL call;
    // A fixed pack style within the range that do_lock accepts.
    return do_lock(call, m_id, open, timeout_ms, 1);
}

PJI_ERROR PJI_SIM_FOREIGN_CLIENT::unlock(PJI_OPEN* open)
{
    CALL call;
    return do_unlock(m_id, open);
}

PJI_ERROR PJI_SIM_FOREIGN_CLIENT::close_device(PJI_OPEN* open)
{
    CALL call;
    return do_close(m_id, open);
}
