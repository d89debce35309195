// Network cable discovery over a UDP datagram socket. Replies are parsed
// within fixed bounds and used as information only.
#include "pgme_efn_export.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

// Sends a short text request to an IPv4 address over UDP and gathers the answers into a linked
// list of cable records. pgme_efn_locate binds a socket, names its port in the request and passes
// each datagram to pgme_efn_add_reply, which has pgme_efn_parse_reply fill a new record and links
// it in unless an equal one is there. The list belongs to the caller, who releases it with
// pgme_efn_free.
constexpr char k_magic[] = "PEMBRY";
constexpr size_t k_magic_size = 6;
constexpr int k_bind_attempts = 20;

// Copies value (up to its end or a line feed) into a field of size bytes.
void copy_value(char* field, size_t size, const char* value, const char* end)
{
    // The test n + 1 < size keeps one byte for the terminator, so an 8-byte field takes at most 7
    // characters and a longer value is cut.
    size_t n = 0;
    while (value + n < end && value[n] != '\n' && n + 1 < size) ++n;
    std::memcpy(field, value, n);
    field[n] = '\0';
}

// The "PORT=" value: leading white space and a sign, then digits up to the
// first other character; 0 when none. Clamped to 32 bits.
int32_t port_value(const char* value, const char* end)
{
    const char* p = value;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    long long v = 0;
    // Digits stop counting once v passes 2147483648, so v cannot overflow 64 bits however long the
    // number is: 99999999999 stops at 9999999999 and is then clamped to 2147483647.
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
        if (v <= 0x80000000LL) v = v * 10 + (*p - '0');
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

bool same_record(const PGME_EFN_CABLE_INFO& a, const PGME_EFN_CABLE_INFO& b)
{
    return std::strcmp(a.product_name, b.product_name) == 0 && std::strcmp(a.host_name, b.host_name) == 0 &&
           std::strcmp(a.ip_address, b.ip_address) == 0 && a.port == b.port;
}

struct SOCKET {
    int fd = -1;
    ~SOCKET()
    {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Returns false with the record untouched when the magic is missing. A field whose key does not
// appear keeps its old content, so a fresh record should come in zeroed; a repeated key overwrites
// the earlier value.
bool pgme_efn_parse_reply(const char* data, size_t size, PGME_EFN_CABLE_INFO* record)
{
    if (size > PGME_EFN_MAX_REPLY) size = PGME_EFN_MAX_REPLY;
    if (!data || size < k_magic_size || std::memcmp(data, k_magic, k_magic_size) != 0) return false;
    const char* end = data + size;
    for (const char* line = data; line < end;) {
        const char* next = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
        const char* line_end = next ? next : end;
        const auto length = static_cast<size_t>(line_end - line);
        auto key = [&](const char* k) {
            const size_t n = std::strlen(k);
            // The length is compared first so that memcmp stays inside the line.
            return length >= n && std::memcmp(line, k, n) == 0 ? line + n : nullptr;
        };
        if (const char* v = key("PRODUCT="))
            copy_value(record->product_name, sizeof record->product_name, v, line_end);
        else if (const char* v = key("HOSTNAME="))
            copy_value(record->host_name, sizeof record->host_name, v, line_end);
        else if (const char* v = key("IPADDRESS="))
            copy_value(record->ip_address, sizeof record->ip_address, v, line_end);
        else if (const char* v = key("PORT="))
            record->port = port_value(v, line_end);
        line = next ? next + 1 : end;
    }
    return true;
}

bool pgme_efn_add_reply(PGME_EFN_CABLE_INFO** list, const char* data, size_t size)
{
    auto* record = new PGME_EFN_CABLE_INFO{};
    if (!pgme_efn_parse_reply(data, size, record)) {
        delete record;
        return false;
    }
    for (const PGME_EFN_CABLE_INFO* r = *list; r; r = r->next) {
        if (same_record(*r, *record)) {
            delete record;
            return false;
        }
    }
    // New records go to the front, so the list runs from the latest reply to the earliest.
    record->next = *list;
    *list = record;
    return true;
}

extern "C" void pgme_efn_free(PGME_EFN_CABLE_INFO* list)
{
    while (list) {
        // The link must be read before the record holding it is deleted.
        PGME_EFN_CABLE_INFO* next = list->next;
        delete list;
        list = next;
    }
}

extern "C" int pgme_efn_locate(PGME_EFN_CABLE_INFO** list, const char* address, uint16_t port, int wait_count)
{
    if (!list) return 0;
    *list = nullptr;
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    if (!address || ::inet_pton(AF_INET, address, &destination.sin_addr) != 1) return 0;

    SOCKET sock;
    sock.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sock.fd < 0) return 0;

    std::minstd_rand random(std::random_device{}());
    int local_port = 0;
    bool bound = false;
    for (int attempt = 0; attempt < k_bind_attempts && !bound; ++attempt) {
        const unsigned r = static_cast<unsigned>(random() % 32768u);
        // With r from 0 to 32767 the port lies between 4000 and 63998; r = 16384 gives 30000 +
        // 4000 = 34000. If bind fails, the next attempt draws another port.
        local_port = static_cast<int>(r * 60000u / 32768u + 4000u);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<uint16_t>(local_port));
        bound = ::bind(sock.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    }
    if (!bound) return 0;
    const int on = 1;
    ::setsockopt(sock.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

    char request[48];
    const int length = std::snprintf(request, sizeof request, "PEMBRY\nREPLYPORT=%d\n", local_port);
    const auto* to = reinterpret_cast<const sockaddr*>(&destination);
    (void)::sendto(sock.fd, request, static_cast<size_t>(length), 0, to, sizeof destination);
    // The request goes out twice, and only this second send is checked. A cable that answers both
    // is counted once, because pgme_efn_add_reply drops equal records.
    if (::sendto(sock.fd, request, static_cast<size_t>(length), 0, to, sizeof destination) != length) return 0;

    int count = 0;
    char buffer[PGME_EFN_MAX_REPLY + 1];
    while (wait_count > 0) {
        pollfd p{sock.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        // A socket error without data also ends listening (it would repeat forever).
        if (ready < 0 || (ready > 0 && (p.revents & POLLIN) == 0)) break;
        // wait_count falls only when no datagram is waiting, so it counts one-second pauses and
        // not replies: 3 listens for at least three seconds. With 0 or less the request is sent
        // but no reply is read.
        if (ready == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            --wait_count;
            continue;
        }
        const ssize_t n = ::recv(sock.fd, buffer, PGME_EFN_MAX_REPLY, 0);
        if (n <= 0) continue;
        buffer[n] = '\0';
        if (pgme_efn_add_reply(list, buffer, static_cast<size_t>(n))) ++count;
    }
    return count;
}
