// Time-stamp store access: drain it, or read its earliest stamp, each one
// short cycle on board 0.
#include "brdlink.h"

#include "cycles.hpp"

extern "C" int HW_GetTsData(void)
{
    return orvane::t0::drain_board().ok() ? 0 : 1;
}

extern "C" void HW_GetTsSingle(uint8_t *valid, uint32_t *year, uint32_t *doy, uint32_t *hour,
                               uint32_t *minute, uint32_t *second, uint32_t *ns)
{
    // Cleared before anything else so no early return leaves a stale true.
    *valid = 0;
    const orvane::t0::read_cycle r = orvane::t0::read_board();
    orvane::t0::print_read(r);
    orvane::t0::hand_out(r, valid, year, doy, hour, minute, second, ns);
}
