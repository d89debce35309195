// Pin-command batches of the simulated programming unit with a word-line
// CPLD in its socket: any letters and payload are taken or refused without
// leaving the buffer's length changed.
#include "pgm_fuzz_support.h"
#include "../jtag_sim_socket_pins.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PGM_FUZZ::init();
    if (size < 1) return 0;
    static const char k_letters[] = "yjLklNiaM";
    const size_t n = std::min<size_t>(data[0], size - 1);
    std::string name;
    for (size_t k = 0; k < n; ++k) name += k_letters[data[1 + k] % 9];
    name += 'M';
    auto cpld = std::make_shared<PJI_SIM_SOCKET_CPLD>();
    cpld->sck = 1, cpld->rck = 2, cpld->ss = 3, cpld->tm = 4, cpld->mt = 5, cpld->ntpw = 6, cpld->be = 7;
    cpld->sk = 8, cpld->lpt1 = 9, cpld->sdin = {{10, 1}, {11, 2}}, cpld->rdin = {{12, 15}, {13, 16}};
    cpld->sco = {41, 0};
    SIM_SOCKET_PINS pins;
    pins.set_cpld(cpld);
    std::vector<std::uint8_t> buffer(data + 1 + n, data + size);
    const size_t length = buffer.size();
    PJI_ERROR e = PJI_NO_ERROR;
    const bool taken = pins.batch(name, buffer, e);
    if (taken != (name.size() > 1) || buffer.size() != length) std::abort();  // "M" alone is no batch
    return 0;
}
