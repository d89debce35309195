// Helpers that the image sources share (not exported to callers).
#pragma once

#include <cstdint>
#include <cstring>

class DIZ_IVOICE;
class PGMIO_BITFIELD;
class PGMIO_PCF_FILE_INFO;

// Bytes of an n-bit buffer.
inline uint64_t pgmio_bytes_of(uint64_t n_bits)
{
    return (n_bits + 7) / 8;
}

// A new[] copy of the n elements at source; null for a null source or n == 0.
template <class T>
T* pgmio_copy_of(const T* source, uint64_t n)
{
    if (source == nullptr || n == 0) return nullptr;
    T* data = new T[n];
    std::memcpy(data, source, n * sizeof(T));
    return data;
}

// Copies n_bits bits, least significant bit first, from source bit
// source_bit on to dest bit dest_bit on; the other dest bits stay.
void pgmio_copy_bits(uint8_t* dest, uint64_t dest_bit, const uint8_t* source, uint64_t source_bit, uint64_t n_bits);

// The first programming record of the device. Internal errors (reported for
// source) when the device has no programming data or its records cannot be
// found; std::out_of_range for an empty record list.
const PGMIO_PCF_FILE_INFO* pgmio_first_pcf_record(const DIZ_IVOICE* device, const char* source);

// What the family rules of the checksums and user codes read of a device:
// its family numbers and its first programming record. Built from a device,
// or directly (record may then be null when the rule needs none).
struct PGMIO_FAMILY_RULE {
    uint32_t family = 0;                 // DIZ_IVOICE::get_family_type
    uint32_t user_family = 0;            // DIZ_IVOICE::get_user_family_type
    const DIZ_IVOICE* device = nullptr;  // fetches the record when record is null
    mutable const PGMIO_PCF_FILE_INFO* record = nullptr;

    // The record (fetched from the device on first need).
    const PGMIO_PCF_FILE_INFO* get_record() const;
};

PGMIO_FAMILY_RULE pgmio_family_rule_of(const DIZ_IVOICE* device);

// The rules of the image checksum, the user code read, the automatic user
// code and the MEAB column reversal for the given family numbers and record.
uint32_t pgmio_rule_compute_checksum(const PGMIO_BITFIELD& image, const PGMIO_FAMILY_RULE* rule, bool whole,
                                     uint32_t start_bit, uint32_t n_bits);
uint32_t pgmio_rule_brevako_checksum(const PGMIO_BITFIELD& image, const PGMIO_FAMILY_RULE& rule, bool whole, bool unvm);
uint32_t pgmio_rule_checksum(const PGMIO_BITFIELD& image, const PGMIO_FAMILY_RULE& rule, bool whole, bool unvm);
uint32_t pgmio_rule_user_code(const PGMIO_BITFIELD& image, const PGMIO_FAMILY_RULE& rule);
uint32_t pgmio_rule_auto_usercode(PGMIO_BITFIELD& image, const PGMIO_FAMILY_RULE& rule);
void pgmio_rule_mask_meab_ram_columns(const PGMIO_FAMILY_RULE& rule, PGMIO_BITFIELD& image);
bool pgmio_rule_meab_ram_columns_fit(const PGMIO_FAMILY_RULE& rule, const PGMIO_BITFIELD& image);
