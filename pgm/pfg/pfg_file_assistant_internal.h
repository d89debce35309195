// Helpers shared by the query, editing and removal sources of
// PFG_FILE_ASSISTANT (private to imggen_common).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core_messages.h"
#include "pfg_file_assistant.h"
#include "pfg_msg.h"

namespace PFG_FA {

inline constexpr const char SOURCE[] = "pgm/pfg/pfg_file_assistant";

[[noreturn]] inline void fail(const char* condition, int line)
{
    MSG_INTERNAL_ERROR::report(condition, PFG_COMMON_MODULE, SOURCE, line);
}

// The first container of a kind under the root, or null.
template <class T>
T* first(const std::vector<T*>& list)
{
    return list.empty() ? nullptr : list.front();
}

// The first item of list whose member equals key exactly.
template <class T, class M>
T* find_by(const std::vector<T*>& list, M T::*member, const std::string& key)
{
    for (T* item : list)
        if (item->*member == key) return item;
    return nullptr;
}

// Whether a text is the full path of the other (both made absolute).
inline bool same_full_path(const std::string& a, const std::string& b)
{
    return FIO_PATH(a).fullpath() == FIO_PATH(b).fullpath();
}

// The last pair of a parameter; false when the list has none.
inline bool last_pair(const PFG_PARAM_LIST& list, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param, PFG_PARAM_PAIR& pair)
{
    bool found = false;
    for (const PFG_PARAM_PAIR& p : list)
        if (p.first == param) {
            pair = p;
            found = true;
        }
    return found;
}

// The key of an option (the last pair of its key parameter). Without one,
// and for an empty list, the option's debug trace is written
// ("<what> - param list is empty", "<what> - <missing>") and false returned.
inline bool option_key(const PFG_PARAM_LIST& params, PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param, const char* what,
                       const char* missing, PFG_PARAM_PAIR& key)
{
    if (params.empty()) {
        pfg_debug_print(2, "%s - param list is empty", what);
        return false;
    }
    if (!last_pair(params, param, key)) {
        pfg_debug_print(2, "%s - %s", what, missing);
        return false;
    }
    return true;
}

// The element groups and value forms of pfg_param_attributes.def.
enum class GROUP {
    RAW_FILE,
    RAW_FILE_ID,
    ASSIGNMENT_BITSTREAM_ID,
    SETTINGS,
    OUTPUT_FILE,
    FILE_OPTIONS,
    OUTPUT_FILE_BITSTREAM_ID,
    SECONDARY_FILE,
    SECONDARY_FILE_OPTIONS,
    CCERT_OPTIONS,
    PROVISION_OPTIONS,
    FLASH_DEVICE,
    PARTITION,
    MBR,
    MBR_PARTITION,
    PATH
};
enum class FORM { TEXT, CONTENT, FLAG, NUMBER, SIGNED, ENUM };

struct PARAM_ATTR {
    PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param;
    GROUP group;
    const char* attribute;
    FORM form;
};

// The row of a parameter, or null when the parameter has none.
const PARAM_ATTR* param_attr(PGM_COMMON_XML_PFG_CMD_PARAM_ENUM param);

// Writes one value into e in the given form. A value the attribute refuses
// (an enumeration number outside its allowed values, a number that is no
// 32-bit decimal) is not written: an error naming the attribute and the
// value is posted and false returned.
bool write_value(PGM_COMMON_XML_ELEMENT* e, const char* attribute, FORM form, const std::string& text);

// Applies every pair of the group, in list order, to e; false when a value
// was refused (the other pairs are still written).
bool apply_group(PGM_COMMON_XML_ELEMENT* e, GROUP group, const PFG_PARAM_LIST& params);

template <class T>
T* add_new(PGM_COMMON_XML_ELEMENT* parent, PGM_COMMON_XML_ENUM kind);

// The first child of that kind, created and appended when there is none.
template <class T>
T* first_or_add(PGM_COMMON_XML_ELEMENT* parent, std::vector<T*>& list, PGM_COMMON_XML_ENUM kind)
{
    if (!list.empty()) return list.front();
    return add_new<T>(parent, kind);
}

// A new child of that kind, appended; the parent owns it.
template <class T>
T* add_new(PGM_COMMON_XML_ELEMENT* parent, PGM_COMMON_XML_ENUM kind)
{
    auto child = std::make_unique<T>(kind);
    T* raw = child.get();
    if (!parent->add_child(raw, nullptr)) fail("add_child", __LINE__);
    child.release();
    return raw;
}

}  // namespace PFG_FA
