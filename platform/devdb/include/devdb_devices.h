// The device database: families, devices (dies), packages and orderable parts
// with their traits. The content is read from "devdb.json" in the device
// database folder (gen_get_device_db_fullpath) on first use.
#pragma once

#include <string>
#include <vector>

// Device-family codes of the database (ULNA1K = 1 ... GENERIC = 73).
enum DEV_FAMILY_ENUM : int {
    DEV_FAMILY_INVALID = 0,
    DEV_FAMILY_ULNA1K = 1,
    DEV_FAMILY_TEMBRIVAL = 6,
    DEV_FAMILY_OLMENV = 8,
    DEV_FAMILY_ASC = 10,
    DEV_FAMILY_MIRDALE = 12,
    DEV_FAMILY_PELO = 14,
    DEV_FAMILY_VELDRIN10GX = 15,
    DEV_FAMILY_VELDRIN10LP = 16,
    DEV_FAMILY_VELDRINIVE = 18,
    DEV_FAMILY_VELDRINV = 19,
    DEV_FAMILY_KRD1 = 25,
    DEV_FAMILY_KRD2 = 26,
    DEV_FAMILY_KRON10K = 31,
    DEV_FAMILY_KRON10KA = 32,
    DEV_FAMILY_KRON10KB = 33,
    DEV_FAMILY_KRON10KE = 34,
    DEV_FAMILY_ORVIX_CFI = 40,
    DEV_FAMILY_TEV3000A = 41,
    DEV_FAMILY_TEV7000A = 42,
    DEV_FAMILY_TEV7000AE = 43,
    DEV_FAMILY_TEV7000B = 44,
    DEV_FAMILY_TEV7000S = 45,
    DEV_FAMILY_TEV9000 = 46,
    DEV_FAMILY_TEVV = 47,
    DEV_FAMILY_FOSKET = 48,
    DEV_FAMILY_BRAMOLDEN = 50,
    DEV_FAMILY_HOLDWEN = 54,
    DEV_FAMILY_SDMMC = 55,
    DEV_FAMILY_SOC_HPS = 56,
    DEV_FAMILY_FERNWALD = 57,
    DEV_FAMILY_KORVATHIIGXLITE = 60,
    DEV_FAMILY_KORVATHV = 61,
    DEV_FAMILY_SKELAN = 64,
    DEV_FAMILY_MORVA = 66,
    DEV_FAMILY_GLIMSEN = 67,
    DEV_FAMILY_BREVAKO = 68,
    DEV_FAMILY_DRESKAN = 69,
    DEV_FAMILY_KELDRAVONN = 72,
    DEV_FAMILY_GENERIC = 73,
    DEV_FAMILY_MAX = 74
};

// Device (die) ids; the values are the database's. 1045 is the generic device.
enum DEV_DEVICE_ENUM : int { DEV_DEVICE_INVALID = 0, DEV_DEVICE_GENERIC = 1045 };

// Package codes; 1 to 19 are real packages, 20 stands for any package.
enum DEV_PKG_ENUM : int { DEV_PKG_INVALID = 0, DEV_PKG_ANY = 20 };

// Orderable parts, numbered in database order from 1; 0 is the generic part.
enum DEV_PART_ENUM : int { DEV_PART_GENERIC = 0, DEV_PART_INVALID = -1 };

enum DEV_PART_TRAIT_ENUM : int {
    DEV_PART_TRAIT_NO_POF = 4,
    DEV_PART_TRAIT_NOT_LISTED = 7,
    DEV_PART_TRAIT_PROGRAMMER_ONLY = 8,
    DEV_PART_TRAIT_ENGINEERING_SAMPLE = 14,
    DEV_PART_TRAIT_NO_BSR = 16
};
enum DEV_DEVICE_TRAIT_ENUM : int { DEV_DEVICE_TRAIT_NONE = 0 };
enum DEV_FAMILY_TRAIT_ENUM : int { DEV_FAMILY_TRAIT_NOT_OFFERED = 4 };

class DEV_FAMILY_MANAGER {
public:
    // True when the family carries the trait; false for unknown families.
    static bool test_trait_of(DEV_FAMILY_ENUM family, int trait);
    // True for the codes the database knows (1 to 73 that have a record).
    static bool is_valid(DEV_FAMILY_ENUM family);
};

class DEV_DEVICE_MANAGER {
public:
    // The family of a device id; DEV_FAMILY_INVALID when the id is unknown.
    static DEV_FAMILY_ENUM get_family_of(DEV_DEVICE_ENUM device);
    static bool is_valid(DEV_DEVICE_ENUM device);
};

class DEV_PART_MANAGER {
public:
    // The part of an ordering name (any case); DEV_PART_GENERIC when unknown.
    static DEV_PART_ENUM get_part_enum_by_string(const std::string& name);
    static bool test_part_trait_of(DEV_PART_ENUM part, int trait);
    static DEV_DEVICE_ENUM get_device_of(DEV_PART_ENUM part);
    static DEV_PKG_ENUM get_package_of(DEV_PART_ENUM part);
    static int get_pin_count_of(DEV_PART_ENUM part);
    static std::string get_marketing_speed_of(DEV_PART_ENUM part);
    // The part's programmer (device-list) name and its package form; "" for
    // an unknown part.
    static std::string get_pgm_name_of(DEV_PART_ENUM part);
    static std::string get_package_name_of(DEV_PART_ENUM part);
    static int get_part_count();

    // Fills out with the parts, in database order, that match every criterion.
    // Text criteria compare without regard to case; "ANY" matches everything,
    // and so does a pin count of "0". With first_pass set, parts that are not
    // listed (part trait 7) are left out. The two reserved flags are kept for
    // callers that pass them and change nothing. True when a part was found.
    static bool filter_part_list(std::vector<DEV_PART_ENUM>& out, const std::string& family,
                                 const std::string& device = "ANY", const std::string& package = "ANY",
                                 const std::string& pins = "ANY", const std::string& speed = "ANY",
                                 bool first_pass = false, bool reserved1 = false, bool reserved2 = false,
                                 const std::string& temperature = "any");
};

// Drops the loaded database so that the next query reads the files again
// (after the device database folder changed).
void devdb_reset();
