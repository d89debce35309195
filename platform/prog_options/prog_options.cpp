// The value names of the option enumerations (prog_options_enums.def).
#include "prog_options.h"

#include <iterator>

namespace PB {
namespace {

enum ENUM_ID {
#define PB_ENUM(name) ID_##name,
#include "prog_options_enums.def"
};

struct VALUE {
    int id;
    int number;
    std::string name;
};

const VALUE k_values[] = {
#define PB_VALUE(name, number, text) {ID_##name, number, text},
#include "prog_options_enums.def"
};

}  // namespace

const std::string* ENUM_DESCRIPTOR::FindValueByNumber(int number) const
{
    for (const VALUE& v : k_values)
        if (v.id == m_id && v.number == number) return &v.name;
    return nullptr;
}

#define PB_ENUM(name)                                                     \
    const ENUM_DESCRIPTOR* name##_descriptor()                            \
    {                                                                     \
        static const ENUM_DESCRIPTOR d(ID_##name);                        \
        return &d;                                                        \
    }                                                                     \
    bool name##_IsValid(int number)                                       \
    {                                                                     \
        return name##_descriptor()->FindValueByNumber(number) != nullptr; \
    }
#include "prog_options_enums.def"

}  // namespace PB
