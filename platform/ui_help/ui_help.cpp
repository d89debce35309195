// ui_help: records the help contexts asked for.
#include "ui_help.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards the list behind contexts(); each caller locks it first.
std::mutex g_lock;

std::vector<std::string>& contexts()
{
    static std::vector<std::string> list;
    return list;
}

}  // namespace

void hlpq_dyn_show_context_impl(const char* context)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // A null context is recorded as an empty text, so the count still rises and a null from
    // hlpq_context_at means past the end.
    contexts().emplace_back(context != nullptr ? context : "");
}

std::size_t hlpq_context_count()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return contexts().size();
}

const char* hlpq_context_at(std::size_t index)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return index < contexts().size() ? contexts()[index].c_str() : nullptr;
}
