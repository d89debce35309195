// Runs brenmor_convert in the test process with a command line, capturing
// its exit code, the messages it posted and what it printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bcpg_cmd.h"
#include "pgm_test_support.h"

namespace BCPG_TEST {

inline std::string sample(const std::string& name)
{
    return std::string(PGM_SAMPLE_DIR) + "/" + name;
}

struct RUN {
    int code = -1;
    std::vector<unsigned> ids;
    std::vector<std::string> texts;
    std::string out;
};

inline RUN convert(const std::vector<std::string>& args)
{
    PGM_TEST::MessageCapture capture;
    BCPG_FRAMEWORK::reset_instance();
    std::vector<std::string> words = {"brenmor_convert"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    RUN r;
    testing::internal::CaptureStdout();
    r.code = bcpg_main_callback(static_cast<int>(words.size()), argv.data());
    r.out = testing::internal::GetCapturedStdout();
    for (const PGM_TEST::CapturedMessage& m : capture.messages()) {
        r.ids.push_back(m.id);
        r.texts.push_back(m.text);
    }
    return r;
}

// The run's messages, one "id text" line each.
inline std::string dump(const RUN& r)
{
    std::string s;
    for (size_t i = 0; i < r.ids.size(); ++i) s += std::to_string(r.ids[i]) + " " + r.texts[i] + "\n";
    return s;
}

}  // namespace BCPG_TEST
