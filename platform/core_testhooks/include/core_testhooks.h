// core_testhooks: switches that regression runs use to make output stable.
#pragma once

// True when the environment variable BRENMOR_REGTEST is "1" or the ini
// setting "regtest_mode" is on.
bool tst_is_regtest_mode();
