// The check shared by the fuzz targets of the simulated devices' state files:
// a state that a model takes loads again from what the model saves, and the
// second model saves the same bytes (the input itself where the format keeps
// every byte) and agrees with the first by `same`; a refusal says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

template <class MAKE, class SAME>
int pgm_fuzz_sim_state(const uint8_t* data, size_t size, bool keeps_every_byte, MAKE make, SAME same)
{
    const std::vector<std::uint8_t> image(data, data + size);
    auto first = make();
    std::string error;
    if (first.load_image(image, &error)) {
        auto again = make();
        if (!again.load_image(first.save_image(), &error)) std::abort();
        if (again.save_image() != (keeps_every_byte ? image : first.save_image()) || !same(first, again)) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
