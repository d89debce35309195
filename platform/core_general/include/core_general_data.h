// core_general: where the programs find the data shipped with them (kept
// apart from core_general.h, which almost every source reads).
#pragma once

#include <string>
#include <utility>
#include <vector>

// How one data folder is looked for. The first of these wins:
//  1. the environment variable `variable`, when set and not empty;
//  2. the ini setting `setting`, when not empty;
//  3. <folder of the running program>/../share/brenmor/<installed>, when it
//     holds `installed_marker` (when the folder itself exists, for "");
//  4. for each (folder, file) of `nearby` in turn: the nearest <folder>
//     holding <file>, in the program's folder or a folder above it (a build
//     tree's copy, a source tree's data);
//  5. the folder of step 3 all the same.
// Nothing of the build machine is compiled in: all is found from the program.
struct GEN_DATA_FOLDER {
    const char* variable = nullptr;
    const char* setting = nullptr;
    std::string installed;         // relative to share/brenmor; "" for share/brenmor itself
    std::string installed_marker;  // relative to that folder
    std::vector<std::pair<std::string, std::string>> nearby;
    std::string fallback;  // when the running program's folder is unknown
};

// The folder, without a trailing separator.
std::string gen_find_data_folder(const GEN_DATA_FOLDER& lookup);
