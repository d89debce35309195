// Constants shared by the conversion setup tests.
#pragma once

namespace CCF_TEST {

// "No position given": the element or page is the next one.
inline constexpr unsigned END = 0xFFFFFFFFu;
// The message source of the conversion setup's internal errors.
inline constexpr const char* SOURCE = "pgm/pgmio/pgmio_cof";

}  // namespace CCF_TEST
