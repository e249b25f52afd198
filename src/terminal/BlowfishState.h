#pragma once

#include <cstdint>

// Blowfish's key-dependent state: the P-array and the four S-boxes.
struct BlowfishState
{
    uint32_t p[18];
    uint32_t s[4][256];
};

// The state every Blowfish key schedule starts from.
extern const BlowfishState kBlowfishInitialState;
