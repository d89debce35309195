// XML text helpers and the loader of the XML reader module.
#include "core_xml.h"

#include <mutex>

#include "core_general.h"
#include "core_threads.h"

namespace {

// The module's file name, beside the library that holds this loader.
constexpr const char* MODULE_FILE = "libpgm_xml.so";

// A null handle means that loading failed, and error then holds the reason.
struct MODULE {
    THR_DRL_HANDLE handle = nullptr;
    std::string error;
};

// Loaded once; a module that failed to load is not tried again.
MODULE& module()
{
    // The language runs this initialisation once even when several threads arrive together; the
    // others wait for it.
    static MODULE* const loaded = [] {
        auto* m = new MODULE;  // lives until the process ends, like the module
        // The address of a function in this library leads to its folder. The file name is appended
        // directly, so the folder has to end with a slash.
        const std::string folder = gen_get_module_path(reinterpret_cast<const void*>(&xml_reader_entry));
        m->handle = thr_drl_load(folder + MODULE_FILE);
        // Copied now because the loader's text belongs to the thread that loaded and changes with
        // its next failure, while later callers on any thread need this one.
        if (m->handle == nullptr) m->error = "the XML reader module cannot be loaded: " + thr_drl_get_error();
        return m;
    }();
    return *loaded;
}

}  // namespace

void* xml_reader_entry(const char* name, std::string* error)
{
    MODULE& m = module();
    if (m.handle == nullptr) {
        if (error) *error = m.error;
        return nullptr;
    }
    THR_DRL_FUNCTION entry = thr_drl_find_function(m.handle, name);
    if (entry == nullptr && error) *error = "the XML reader module has no entry " + std::string(name);
    // The pointer carries no signature; the caller has to cast it back to the exact function type
    // before calling. On success *error is left untouched.
    return reinterpret_cast<void*>(entry);
}

// Counts open elements in one pass without recursion, so deep input cannot exhaust the stack. Tag
// names and well-formedness are not checked. With max_depth 2 a third nested start tag fails, but
// an empty element at that level passes, since it is never counted.
bool xml_check_nesting(std::string_view text, std::size_t max_depth, std::string* error)
{
    std::size_t depth = 0;
    std::size_t line = 1;
    // Searches from behind the opening mark and counts the line ends it passes. Without an end
    // mark it returns the text's length, which ends the main loop.
    const auto skip_to = [&](std::size_t from, std::string_view end) {
        const std::size_t at = text.find(end, from);
        const std::size_t stop = at == std::string_view::npos ? text.size() : at + end.size();
        for (std::size_t i = from; i < stop; ++i) line += text[i] == '\n';
        return stop;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            line += text[i] == '\n';
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        // Comments and CDATA come before the general declaration test, which would match them too
        // and stop at the first closing bracket inside them.
        if (rest.starts_with("<!--")) {
            i = skip_to(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skip_to(i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skip_to(i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            i = skip_to(i + 2, ">");
        } else if (rest.starts_with("</")) {
            // A stray end tag must not take the unsigned depth below zero, where it would wrap to
            // a huge value.
            if (depth > 0) --depth;
            i = skip_to(i + 2, ">");
        } else {
            // A start tag: to its '>' outside quoted values; "/>" closes it.
            const std::size_t tag_line = line;
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < text.size(); ++j) {
                const char c = text[j];
                line += c == '\n';
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // The slash counts only directly before the closing bracket. A tag cut off by the end
            // of the text counts as opened.
            const bool empty_element = j < text.size() && j > i + 1 && text[j - 1] == '/';
            if (!empty_element && ++depth > max_depth) {
                if (error)
                    *error = "line " + std::to_string(tag_line) + ": the elements nest more than " +
                             std::to_string(max_depth) + " deep";
                return false;
            }
            i = j < text.size() ? j + 1 : j;
        }
    }
    return true;
}

// Appends to out without clearing it. Readers turn raw tabs and line ends in attribute values into
// spaces, so these become character references there; a carriage return is written as one
// everywhere, since readers would otherwise change it to a line feed.
void xml_escape(std::string_view text, bool attribute, std::string& out)
{
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += attribute ? "&quot;" : "\"";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\n':
                out += attribute ? "&#10;" : "\n";
                break;
            case '\t':
                out += attribute ? "&#9;" : "\t";
                break;
            default:
                out += c;
        }
    }
}
