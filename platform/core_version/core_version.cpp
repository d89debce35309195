// Product and version texts.
#include "core_version.h"

#ifndef PGM_VERSION_TEXT
// Fallback for builds that set no version. Only the text macro is tested, so a build that defines
// it has to define the major and minor numbers too, in agreement with it.
#define PGM_VERSION_TEXT "0.0.0"
#define PGM_VERSION_MAJOR 0
#define PGM_VERSION_MINOR 0
#endif

std::string ver_get_pembry_product_name()
{
    return "Brenmor Vista";
}

std::string ver_get_version()
{
    return PGM_VERSION_TEXT;
}

std::string ver_get_full_version(bool with_edition)
{
    std::string text = std::string("Version ") + PGM_VERSION_TEXT;
    // With the fallback text this gives "Version 0.0.0 Standard Edition".
    if (with_edition) text += " Standard Edition";
    return text;
}

std::string ver_get_copyright_string()
{
    return "Copyright (C) Brenmor. All rights reserved. Use of this software is subject to the "
           "terms of the Brenmor software license agreement.";
}

int ver_get_major_version()
{
    return PGM_VERSION_MAJOR;
}
int ver_get_minor_version()
{
    return PGM_VERSION_MINOR;
}
