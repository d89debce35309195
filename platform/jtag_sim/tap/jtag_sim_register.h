// A data register of a simulated device model that hands its length,
// capture and update to the model, for one kind of register of the model.
// The model befriends SIM_MODEL_REGISTER and offers
// register_length(kind), register_capture(kind, bits) and
// register_update(kind, bits).
#pragma once

#include "jtag_sim.h"

#include <cstdint>

template <class MODEL, class KIND>
class SIM_MODEL_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    SIM_MODEL_REGISTER(MODEL& model, KIND kind) : m_model(model), m_kind(kind) {}
    std::uint32_t length() const override { return m_model.register_length(m_kind); }
    void capture(std::uint64_t* bits) override { m_model.register_capture(m_kind, bits); }
    void update(const std::uint64_t* bits) override { m_model.register_update(m_kind, bits); }

private:
    MODEL& m_model;
    KIND m_kind;
};
