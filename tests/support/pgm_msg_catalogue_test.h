// Test helpers for a message catalogue kept as one .def list (see
// pgm_msg_catalogue.h): a call of every builder from the same list, and an
// independent reading of the placeholders of a text.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "pgm_msg_catalogue.h"

// Sample arguments: string n is "arg<n>", number n is 1000 + n.
#define PGM_MSG_SAMPLE_ARGS(...) PGM_MSG_LIST(PGM_MSG_SAMPLE_, __VA_ARGS__)
#define PGM_MSG_SAMPLE_(t, n) PGM_MSG_SAMPLE_##t(n)
#define PGM_MSG_SAMPLE_S(n) std::string("arg" #n)
#define PGM_MSG_SAMPLE_D(n) (1000 + n)
#define PGM_MSG_SAMPLE_X(n) static_cast<uint32_t>(1000 + n)

// The parameter letters as one lower-case string literal: "sdx".
#define PGM_MSG_LETTERS(...) "" PGM_MSG_EACH(PGM_MSG_LETTER_, __VA_ARGS__)
#define PGM_MSG_LETTER_(t, n) PGM_MSG_LETTER_##t
#define PGM_MSG_LETTER_S "s"
#define PGM_MSG_LETTER_D "d"
#define PGM_MSG_LETTER_X "x"

// One entry of the list and a call of its builder with the sample arguments.
struct PGM_MSG_CALL {
    const char* builder;
    const char* id_name;
    unsigned id;
    MSG_KIND kind;
    const char* format;
    int level;
    const char* letters;
    MSG_BASE* (*call)();
};

// Expands an entry of a catalogue's .def into a PGM_MSG_CALL initialiser:
//   #define PGMIO_MSG PGM_MSG_CALL_ENTRY
//   const PGM_MSG_CALL calls[] = {
//   #include "pgmio_msg.def"
//   };
#define PGM_MSG_CALL_ENTRY(kind, name, builder, id, level, params, text)                                      \
    {#builder, #name, id, PGM_MSG_KIND(kind), PGM_MSG_FORMAT(text, name), level, PGM_MSG_LETTERS params, [] { \
         return static_cast<MSG_BASE*>(builder(PGM_MSG_SAMPLE_ARGS params));                                  \
     }},

// A placeholder "%<number>!<conversion>!" of a text.
struct PGM_MSG_PLACEHOLDER {
    int number;
    std::string conversion;
};

// The placeholders of a text, in order. A '%' not followed by digits and '!'
// is a plain character; "%<n>!" without a closing '!' counts with an empty
// conversion (a placeholder left unfilled in a formatted text).
inline std::vector<PGM_MSG_PLACEHOLDER> pgm_msg_placeholders(const std::string& text)
{
    std::vector<PGM_MSG_PLACEHOLDER> found;
    for (size_t pos = text.find('%'); pos != std::string::npos; pos = text.find('%', pos + 1)) {
        size_t end = pos + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == pos + 1 || end >= text.size() || text[end] != '!') continue;
        const int number = std::stoi(text.substr(pos + 1, end - pos - 1));
        const size_t close = text.find('!', end + 1);
        found.push_back({number, close == std::string::npos ? "" : text.substr(end + 1, close - end - 1)});
    }
    return found;
}

// The parameter letter a placeholder conversion needs, '?' for none.
inline char pgm_msg_letter_of(const std::string& conversion)
{
    if (conversion == "s") return 's';
    if (conversion == "d") return 'd';
    if (conversion == "x" || conversion == "X" || conversion == "08X") return 'x';
    return '?';
}

// Whether a format's placeholders fit the parameter letters: every
// placeholder names a parameter of the matching type ("s" a string, "d" an
// int, "x", "X" and "08X" a uint32_t) and every parameter is shown. Returns
// what does not fit, or "".
inline std::string pgm_msg_params_misfit(const std::string& format, const std::string& letters)
{
    std::vector<bool> shown(letters.size(), false);
    for (const PGM_MSG_PLACEHOLDER& p : pgm_msg_placeholders(format)) {
        // Appended piece by piece: "%" + a temporary string trips a gcc 12 overflow false alarm.
        std::string where = "%";
        where += std::to_string(p.number);
        where += "!" + p.conversion + "!";
        if (p.number < 1 || static_cast<size_t>(p.number) > letters.size()) return where + " has no parameter";
        const char letter = letters[p.number - 1];
        const char wanted = pgm_msg_letter_of(p.conversion);
        if (wanted == '?') return where + " has an unknown conversion";
        if (letter != wanted) return where + " but parameter " + std::to_string(p.number) + " is " + letter;
        shown[p.number - 1] = true;
    }
    for (size_t i = 0; i < shown.size(); ++i)
        if (!shown[i]) return "parameter " + std::to_string(i + 1) + " is not shown";
    return "";
}

// Suppresses one id in the default message index while alive.
class PGM_MSG_SUPPRESS {
public:
    explicit PGM_MSG_SUPPRESS(unsigned id) : m_id(id) { MSG_INDEX::get_default_index()->suppress(id, true); }
    ~PGM_MSG_SUPPRESS() { MSG_INDEX::get_default_index()->suppress(m_id, false); }
    PGM_MSG_SUPPRESS(const PGM_MSG_SUPPRESS&) = delete;
    PGM_MSG_SUPPRESS& operator=(const PGM_MSG_SUPPRESS&) = delete;

private:
    unsigned m_id;
};
