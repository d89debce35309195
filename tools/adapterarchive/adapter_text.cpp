// Reader of the adapter text sources (see adapter_text.h).
#include "adapter_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// An adapter while its statements are read; the lists pass into the
// mapping at "end".
struct PENDING {
    std::int32_t id = 0;
    // Both flags are tested at "end". Separate flags are needed because 0 is an accepted package
    // code and pin count, so the numbers can't show whether the statement was given. Everything
    // else may be left out and stays 0 or empty.
    bool has_package = false, has_pins = false;
    std::int32_t package = 0, n_pins = 0, n_chgrps = 0;
    std::vector<DEV_DEVICE_ENUM> dies;
    std::vector<std::int32_t> excluded;
    PGMIO_CHANNEL_PIN_PAIR_LIST pins;
    std::vector<PGMIO_DIE_PKG_PAIR> compatible;
    std::map<DEV_DEVICE_ENUM, PGMIO_CHANNEL_PIN_PAIR_LIST> die_pins;
    // The index runs parallel to GROUP_NAMES and to the maps array in build(), so the three orders
    // must change together.
    std::map<DEV_DEVICE_ENUM, std::vector<PGMIO_PIN_BIT_MASK>> groups[4];
};

const char* const GROUP_NAMES[4] = {"sdin", "rdin", "sco", "rdo_sdo"};

// Accepts a token only if it is a number from first to last character, and leaves value untouched
// on failure. Hexadecimal takes no sign, a leading "+" is refused, and "010" is ten because a
// leading zero doesn't mean octal.
bool parse_number(const std::string& token, std::int64_t low, std::int64_t high, std::int64_t& value)
{
    if (token.empty()) return false;
    const char* begin = token.c_str();
    char* end = nullptr;
    // The conversions set errno on overflow but don't clear it on success, so an old value would
    // make a good number fail.
    errno = 0;
    const bool negative = token[0] == '-';
    long long v = 0;
    if (!negative && token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        if (token.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) return false;
        unsigned long long u = std::strtoull(begin + 2, &end, 16);
        // Without this bound, 0xFFFFFFFFFFFFFFFF would turn into -1 in the cast and could pass a
        // range that admits negative numbers.
        if (errno || u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return false;
        v = static_cast<long long>(u);
    } else {
        // The digit search starts after the minus sign and finds nothing wrong with a lone "-",
        // hence the extra test.
        if (token.find_first_not_of("0123456789", negative ? 1 : 0) != std::string::npos || token == "-") return false;
        v = std::strtoll(begin, &end, 10);
        if (errno) return false;
    }
    if (v < low || v > high) return false;
    value = v;
    return true;
}

// Turns the collected statements into a mapping. It checks nothing itself: the caller has made
// sure that package and pins were given, and the parser has limited each number to the type it is
// cast to here.
std::unique_ptr<PGMIO_ADAPTER_MAPPING> build(PENDING& p)
{
    auto mapping = std::make_unique<PGMIO_ADAPTER_MAPPING>(static_cast<DEV_PKG_ENUM>(p.package), p.dies, p.n_pins);
    mapping->set_n_chgrps(static_cast<std::uint8_t>(p.n_chgrps));
    mapping->set_exc_chn_list(p.excluded);
    mapping->set_channel_pin_pair_list(p.pins);
    mapping->set_compatible_pkg_list(p.compatible);
    PGMIO_DEV_CHANNEL_MAP channels;
    // Each die gets its own heap copy of its list, and the pointers go to the mapping with the
    // moved map.
    for (auto& [die, list] : p.die_pins) channels.emplace(die, new PGMIO_CHANNEL_PIN_PAIR_LIST(list));
    mapping->set_dev_channel_map(std::move(channels));
    PGMIO_PIN_BIT_MASK_MAP maps[4];
    for (int g = 0; g < 4; ++g)
        for (auto& [die, masks] : p.groups[g]) {
            auto* list = new PGMIO_PIN_BIT_MASK_LIST();
            // The list goes into the map while still empty. The map holds the pointer, so masks
            // added afterwards show up there, in source order.
            maps[g].emplace(die, list);
            for (const PGMIO_PIN_BIT_MASK& mask : masks) list->push_back(new PGMIO_PIN_BIT_MASK(mask));
        }
    mapping->set_sdin_map(std::move(maps[0]));
    mapping->set_rdin_map(std::move(maps[1]));
    mapping->set_sco_map(std::move(maps[2]));
    mapping->set_rdo_sdo_map(std::move(maps[3]));
    return mapping;
}

}  // namespace

bool ADAPTER_TEXT::parse_file(const std::string& path, PGMIO_ADAPTER_ENTRY& entry, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    // An empty file sets the fail state of this stream, but str() still returns an empty text,
    // which parses as a source without adapters.
    text << in.rdbuf();
    return parse_text(text.str(), path, entry, error);
}

bool ADAPTER_TEXT::parse_text(const std::string& text, const std::string& name, PGMIO_ADAPTER_ENTRY& entry,
                              std::string& error)
{
    // The limits are held in 64 bits so that a number is compared before it is narrowed; the later
    // casts to 32 bits then can't change it.
    constexpr std::int64_t S32_MIN = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t S32_MAX = std::numeric_limits<std::int32_t>::max();
    std::istringstream lines(text);
    std::string line;
    int line_no = 0;
    std::unique_ptr<PENDING> pending;
    // Returns false so that callers can report and leave in one statement. Adapters already
    // finished are dropped as well, so a failed source never leaves a partly filled entry.
    auto fail = [&](const std::string& what) {
        error = name + ":" + std::to_string(line_no) + ": " + what;
        entry = PGMIO_ADAPTER_ENTRY();
        return false;
    };
    while (std::getline(lines, line)) {
        ++line_no;
        const std::size_t hash = line.find('#');
        // The cut is made before the line is split into words, so a pin name can't contain "#".
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        const std::string& key = w[0];
        std::vector<std::int64_t> n;
        // The numbers of the statement: count given, each in its range.
        auto numbers = [&](std::size_t first, std::size_t count, std::int64_t low, std::int64_t high) {
            // The count must match exactly, so surplus words are an error. On failure n may be
            // partly filled, which is harmless because callers return at once.
            if (w.size() != first + count) return false;
            for (std::size_t i = first; i < w.size(); ++i) {
                std::int64_t v = 0;
                if (!parse_number(w[i], low, high, v)) return false;
                n.push_back(v);
            }
            return true;
        };
        if (!pending) {
            if (key == "adapter") {
                if (!numbers(1, 1, S32_MIN, S32_MAX)) return fail("\"adapter <id>\" expected");
                // Checked here as well as at "end", so that the message carries the line of the
                // repeated id.
                if (entry.get_adapter_map().count(static_cast<std::int32_t>(n[0])))
                    return fail("adapter " + w[1] + " is defined twice");
                pending = std::make_unique<PENDING>();
                pending->id = static_cast<std::int32_t>(n[0]);
            } else if (key == "same") {
                if (!numbers(1, 2, S32_MIN, S32_MAX)) return fail("\"same <id> <other id>\" expected");
                // For "same 7 3", n[0] is the new id 7 and n[1] the existing id 3. No new mapping
                // is built; what is stored for 3 is inserted under 7.
                auto found = entry.get_adapter_map().find(static_cast<std::int32_t>(n[1]));
                if (found == entry.get_adapter_map().end()) return fail("adapter " + w[2] + " is not defined yet");
                if (!entry.insert_adapter_info(static_cast<std::int32_t>(n[0]), found->second))
                    return fail("adapter " + w[1] + " is defined twice");
            } else {
                return fail("\"adapter\" or \"same\" expected, found \"" + key + "\"");
            }
            continue;
        }
        PENDING& p = *pending;
        if (key == "end") {
            if (w.size() != 1) return fail("\"end\" takes nothing");
            if (!p.has_package || !p.has_pins)
                return fail("adapter " + std::to_string(p.id) + " needs package and pins");
            std::unique_ptr<PGMIO_ADAPTER_MAPPING> mapping = build(p);
            // The unique_ptr keeps ownership until the insertion has succeeded, so a refused
            // mapping is freed on return. Only then does release() leave it to the entry.
            if (!entry.insert_adapter_info(p.id, mapping.get())) return fail("adapter defined twice");
            mapping.release();
            // Back to the state between adapters, where only "adapter" and "same" are accepted.
            // The reference p is dead from here on.
            pending.reset();
        } else if (key == "package") {
            if (!numbers(1, 1, 0, S32_MAX)) return fail("\"package <code>\" expected");
            p.package = static_cast<std::int32_t>(n[0]);
            p.has_package = true;
        } else if (key == "pins") {
            if (!numbers(1, 1, 0, S32_MAX)) return fail("\"pins <n>\" expected");
            p.n_pins = static_cast<std::int32_t>(n[0]);
            p.has_pins = true;
        } else if (key == "channel_groups") {
            if (!numbers(1, 1, 0, 255)) return fail("\"channel_groups <0..255>\" expected");
            p.n_chgrps = static_cast<std::int32_t>(n[0]);
        } else if (key == "dies") {
            // The size test comes first because a bare "dies" would ask numbers() for zero values
            // and succeed. Repeated lines add to the list, whereas a repeated "package" or "pins"
            // replaces the earlier value.
            if (w.size() < 2 || !numbers(1, w.size() - 1, 0, S32_MAX)) return fail("\"dies <die>...\" expected");
            for (std::int64_t die : n) p.dies.push_back(static_cast<DEV_DEVICE_ENUM>(die));
        } else if (key == "excluded") {
            if (w.size() < 2 || !numbers(1, w.size() - 1, S32_MIN, S32_MAX))
                return fail("\"excluded <channel>...\" expected");
            for (std::int64_t channel : n) p.excluded.push_back(static_cast<std::int32_t>(channel));
        } else if (key == "pin") {
            std::int64_t channel = 0;
            if (w.size() != 3 || !parse_number(w[2], S32_MIN, S32_MAX, channel))
                return fail("\"pin <name> <channel>\" expected");
            p.pins.emplace_back(w[1], static_cast<std::int32_t>(channel));
        } else if (key == "compatible") {
            if (!numbers(1, 2, 0, S32_MAX)) return fail("\"compatible <die> <pins>\" expected");
            p.compatible.emplace_back(static_cast<DEV_DEVICE_ENUM>(n[0]), static_cast<std::int32_t>(n[1]));
        } else if (key == "die_pin") {
            std::int64_t die = 0, channel = 0;
            if (w.size() != 4 || !parse_number(w[1], 0, S32_MAX, die) || !parse_number(w[3], S32_MIN, S32_MAX, channel))
                return fail("\"die_pin <die> <name> <channel>\" expected");
            // The first pin of a die creates its list, so lines of different dies may be mixed
            // while each die keeps its own order.
            p.die_pins[static_cast<DEV_DEVICE_ENUM>(die)].emplace_back(w[2], static_cast<std::int32_t>(channel));
        } else {
            int group = -1;
            for (int g = 0; g < 4; ++g)
                if (key == GROUP_NAMES[g]) group = g;
            if (group < 0) return fail("unknown statement \"" + key + "\"");
            if (w.size() != 4) return fail("\"" + key + " <die> <channel> <mask>\" expected");
            std::int64_t die = 0, channel = 0, mask = 0;
            // "sco 5 2 0x80000000" gives group 2, die 5, channel 2 and mask 2147483648, which
            // stays positive because it is parsed in 64 bits.
            if (!parse_number(w[1], 0, S32_MAX, die) || !parse_number(w[2], 0, 255, channel) ||
                !parse_number(w[3], 0, std::numeric_limits<std::uint32_t>::max(), mask))
                return fail("\"" + key + " <die> <channel 0..255> <32-bit mask>\" expected");
            p.groups[group][static_cast<DEV_DEVICE_ENUM>(die)].emplace_back(static_cast<std::uint8_t>(channel),
                                                                            static_cast<std::uint32_t>(mask));
        }
    }
    if (pending) {
        ++line_no;
        return fail("adapter " + std::to_string(pending->id) + " has no \"end\"");
    }
    return true;
}
