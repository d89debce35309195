// Device-name tests: family and engineering-sample tests on names of the
// device list, and the removal of the engineering-sample suffix. Every test
// is false for a name that is not in the device list.
#pragma once

#include <string>

#include "devdb_devices.h"

class PGM_NAME_INFO {
public:
    // The user family of the name's device equals the family.
    static bool IS_FAMILY(const std::string& name, DEV_FAMILY_ENUM family);
    // ... and the device is an engineering sample (part trait 14).
    static bool IS_FAMILY_ANY_ES(const std::string& name, DEV_FAMILY_ENUM family);
    // ... and the device is not an engineering sample.
    static bool IS_FAMILY_ANY_PROD(const std::string& name, DEV_FAMILY_ENUM family);
    // The device is an engineering sample. Both out-values (may be null) are
    // set to 0 first, and to the device's family and id when it is found.
    static bool IS_ANY_ES(const std::string& name, DEV_FAMILY_ENUM* family = nullptr,
                          DEV_DEVICE_ENUM* device = nullptr);
    // The device is not an engineering sample. The out-values (may be null)
    // receive the device's family and id when it is found, else stay as they
    // are.
    static bool IS_ANY_PROD(const std::string& name, DEV_FAMILY_ENUM* family = nullptr,
                            DEV_DEVICE_ENUM* device = nullptr);
    // A DRESKAN device whose name does not begin with "KRDE".
    static bool IS_ANY_KRD(const std::string& name);
    // A DRESKAN device whose name begins with "KRDE".
    static bool IS_ANY_KRDE(const std::string& name);
    // A device of the old 10K families (ULNA1K, KRON10K, KRON10KA, KRON10KE).
    static bool IS_ANY_KRON10K(const std::string& name);
    // The name without its "ES" suffix when the shortened name is a device of
    // the same family; else the name unchanged.
    static std::string remove_es_syntax(std::string name);
};
