#ifndef VELKA_CHVMANAGEMENTINFO_H
#define VELKA_CHVMANAGEMENTINFO_H

#include <stdint.h>

// The PIN policies of a PIV card from its CHV management object, one per
// credential in the data model's order: 0 application PIN (80), 1 (81),
// 2 application PUK (82), 3 global PIN (00), 4 (01), 5 global PUK (02),
// 6 a seventh credential on some applets. In a policy the low four bits
// are the minimum length and bits 4-5 the coding (0x20 packed BCD).
struct ChvManagementInfo
{
    static const int kPolicyCount = 7;
    static const int kApplicationPin = 0;
    static const int kApplicationPuk = 2;
    static const int kGlobalPin = 3;
    static const int kGlobalPuk = 5;

    uint64_t policies[kPolicyCount];
    // Subtracted from the tries a contactless link reports.
    int32_t contactlessTryOffset;
};

#endif
