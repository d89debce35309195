// The unified engine's SVF route: the algorithm objects of every prepared
// element write their SVF statements straight into the SVF output.
#include <memory>
#include <ostream>

#include "core_messages.h"
#include "pgmio_jtag_uni_engine.h"
#include "pgmio_support.h"

namespace {

// Walks the chain's algorithm elements in order and, for each engine key an element carries,
// builds an algorithm object that writes to the caller's stream. Keys flagged as deferred are held
// back until the element's other keys have been walked. The statements therefore land in the
// stream in run order.
const char* const SOURCE_JTAG_UNI_ENGINE_SVF = "pgm/pgmio/pgmio_jtag_unified_engine";

}  // namespace

bool PGMIO_JTAG_UNI_ENGINE::run_svf_object(const std::string& key, std::uint32_t n, PGMALGO_ENGINE_TYPE type,
                                           std::ostream* outfp, long tck_frequency)
{
    // The stream travels as void*, so the receiver must cast it back to exactly std::ostream*. The
    // object finds its element through the list and index n.
    std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object(key, &m_algo_elements, n, nullptr, type, PGMALGO_API_SVF,
                                                              nullptr, nullptr, int(tck_frequency),
                                                              static_cast<void*>(outfp)));
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SVF, algo != nullptr, "algo");
    bool ok = algo->prepare();
    if (ok) ok = algo->generate();
    // Runs after a failed prepare or generate too, and is told the outcome; generate is skipped
    // when prepare fails.
    algo->finish(ok);
    return ok;
}

bool PGMIO_JTAG_UNI_ENGINE::svf_create_vectors(std::ostream* outfp, long tck_frequency)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SVF, outfp != nullptr, "outfp");
    const bool debugging = msg_local_debug_enabled(2);
    if (debugging) msg_local_vdebug(PGMIO_MODULE, 2, "UNI_ENGINE: create_vectors");
    bool result = true;
    for (std::size_t n = 0; n < m_algo_elements.size() && result; ++n) {
        PGMALGO_ELEMENT* element = m_algo_elements[n];
        const auto& keys = element->get_engine_key_to_type_map();
        if (debugging)
            msg_local_vdebug(PGMIO_MODULE, 2, "UNI_ENGINE: element[%d] engine_key size %d", int(n), int(keys.size()));
        // An element without keys adds nothing and does not end the walk.
        if (keys.empty()) continue;
        bool secondary_seen = false;
        std::string secondary_key;
        PGMALGO_ENGINE_TYPE secondary_type = PGMALGO_ENGINE_TYPE(20);
        std::uint32_t secondary_flags = 0;
        for (auto it = keys.begin(); it != keys.end() && result; ++it) {
            const auto& [key, type] = *it;
            if (debugging)
                msg_local_vdebug(PGMIO_MODULE, 2, "UNI_ENGINE: \t+ %s (%s)", key.c_str(),
                                 PGMALGO_STRING::get_engine_type_name(type).c_str());
            const std::uint32_t flags = std::uint32_t(PGMALGO::get_algo_db_info(key).flags);
            // With keys A (deferred) and B, B runs in this loop and A after it.
            if (flags & PGMALGO_FLAG_DEFERRED) {
                secondary_seen = true;
                secondary_key = key;
                secondary_type = type;
                // Flags accumulate, while key and type are those of the last deferred key.
                secondary_flags |= flags;
                continue;
            }
            result = run_svf_object(key, std::uint32_t(n), type, outfp, tck_frequency);
        }
        if (secondary_seen) {
            // Set before the run, so that they are already on the element when the algorithm
            // object is created.
            element->set_flags(secondary_flags);
            result = run_svf_object(secondary_key, std::uint32_t(n), secondary_type, outfp, tck_frequency);
        }
    }
    return result;
}
