// Types shared by every part of the chain debugger.
#pragma once

#include <QMetaType>
#include <cstdint>

#include "jtag_link.h"

using DWORD = std::uint32_t;

// The kind of a session-log line.
enum PGMTQ_LOG_TYPE : std::int32_t {
    PGMTQ_LOG_INFO = 0,
    PGMTQ_LOG_WARNING = 1,
    PGMTQ_LOG_ERROR = 2,
    PGMTQ_LOG_COMMAND = 3,  // an SVF statement
};

// The result of a chain test.
enum PGMTQ_CHAIN_ERROR : std::int32_t {
    PGMTQ_CHAIN_READ = 0,           // the server read the chain
    PGMTQ_CHAIN_CONSISTENT = 1,     // every IDCODE capture matched and repeated
    PGMTQ_CHAIN_TDI_HIGH = 2,       // ones arrive although zeros are driven
    PGMTQ_CHAIN_TDI_LOW = 3,        // zeros arrive although ones are driven
    PGMTQ_CHAIN_UNCERTAIN = 4,      // the devices read back, yet the read or capture failed
    PGMTQ_CHAIN_TOO_LONG = 5,       // more than 100 devices
    PGMTQ_CHAIN_INCONSISTENT = 6,   // a repetition differed from the first capture
    PGMTQ_CHAIN_NO_HARDWARE = 7,    // no hardware, or the chain cannot be opened
    PGMTQ_CHAIN_SEQUENCE_FAIL = 8,  // a JTAG sequence failed
    PGMTQ_CHAIN_NO_RESULT = 9,      // a second reading differed; or nothing to report
};

// TAP controller states, numbered as the debugger's tables index them (the
// name PGMTQ_TAP_STATE is the diagram's).
enum PGMTQ_TAP_STATE_NUMBER : std::int32_t {
    PGMTQ_TLR = 0,
    PGMTQ_RTI = 1,
    PGMTQ_SELECT_DR = 2,
    PGMTQ_CAPTURE_DR = 3,
    PGMTQ_SHIFT_DR = 4,
    PGMTQ_EXIT1_DR = 5,
    PGMTQ_PAUSE_DR = 6,
    PGMTQ_EXIT2_DR = 7,
    PGMTQ_UPDATE_DR = 8,
    PGMTQ_SELECT_IR = 9,
    PGMTQ_CAPTURE_IR = 10,
    PGMTQ_SHIFT_IR = 11,
    PGMTQ_EXIT1_IR = 12,
    PGMTQ_PAUSE_IR = 13,
    PGMTQ_EXIT2_IR = 14,
    PGMTQ_UPDATE_IR = 15,
};

// The record that stands for a one-bit programmer dummy position.
inline constexpr const char PGMTQ_DUMMY_BIT_NAME[] = "PROGRAMMER DUMMY BIT";
bool pgmtq_is_dummy_bit(const PJI_DEVICE& device);
PJI_DEVICE pgmtq_dummy_bit_record();

Q_DECLARE_METATYPE(PGMTQ_LOG_TYPE)
Q_DECLARE_METATYPE(PGMTQ_CHAIN_ERROR)
Q_DECLARE_METATYPE(PJI_DEVICE*)
Q_DECLARE_METATYPE(DWORD**)
