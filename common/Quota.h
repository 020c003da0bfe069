#pragma once

#include <cstdint>

class CSUser;

// The used space and quota of a session's copy of a user ("Used" bytes, "Quot" MiB, 0 = none).

// Adds to or subtracts from the used bytes (never below 0, never past the largest count).
// Return 1.
int AddUsedBytes(CSUser& user, int64_t bytes);
int SubtractUsedBytes(CSUser& user, int64_t bytes);

// 1 when there is no quota or the used bytes do not exceed it, else 0.
[[nodiscard]] int IsWithinQuota(const CSUser& user);

// Recounts the used bytes as the sizes of the files directly in the home folder; a total of 0
// leaves the count as it was. Returns 1.
int RecalcUsedBytes(CSUser& user);
