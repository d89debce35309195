// Network cable discovery: a UDP request to a (usually broadcast) address
// and the cables' text replies, collected into a list.
#pragma once

#include <cstddef>
#include <cstdint>

struct PGME_EFN_CABLE_INFO {
    char product_name[64];  // "PRODUCT=" value, at most 63 characters
    char host_name[64];     // "HOSTNAME=" value, at most 63 characters
    char ip_address[24];    // "IPADDRESS=" value, at most 23 characters
    int32_t port;           // "PORT=" value, 0 when missing
    PGME_EFN_CABLE_INFO* next;
};

extern "C" {
// Sends the request twice to address:port and listens until wait_count
// one-second polls found nothing. *list receives the records (newest first;
// release them with pgme_efn_free); the result is their number, 0 on every
// failure.
int pgme_efn_locate(PGME_EFN_CABLE_INFO** list, const char* address, uint16_t port, int wait_count);
// Releases a list that pgme_efn_locate returned.
void pgme_efn_free(PGME_EFN_CABLE_INFO* list);
}

// The largest part of a reply that is examined.
inline constexpr size_t PGME_EFN_MAX_REPLY = 1039;

// Fills a zeroed record from a reply of size bytes (at most
// PGME_EFN_MAX_REPLY are examined); false, the record untouched, when the
// reply does not start with the magic.
bool pgme_efn_parse_reply(const char* data, size_t size, PGME_EFN_CABLE_INFO* record);
// Adds a parsed reply to the head of the list unless an equal record is
// already in it; true when it was added.
bool pgme_efn_add_reply(PGME_EFN_CABLE_INFO** list, const char* data, size_t size);
