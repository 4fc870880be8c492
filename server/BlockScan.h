/*
 * BlockScan: the scan the copy checks share (CopyProbe, OwnerReference::NearSortedTested).
 *
 * One row is compared with many stored ones, held by column, by a sum of terms, one term a
 * step. Most stored rows are far, and a partial sum already shows it, so a row is dropped once
 * its sum is no longer near. The rows are taken kScanBlock at a time: the first `summedByAll`
 * steps are summed for every row of the block, without a branch, as most go on at first; from
 * then on the rows still near are kept together after each step and only they are summed. Each
 * row's terms are added in step order whichever way it is summed, so its sum is the same.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace veltrana {

inline constexpr size_t kScanBlock = 256;

// Scans rows 0 to count - 1. `start(row)` is a row's sum before the first step; `step(j)` gives,
// for step j, a callable whose call (row) is the row's term; `near(sum)` says whether a row
// with that sum may still be what is looked for; `found(row)` is asked of every row still near
// after the last step. True as soon as `found` is.
template <typename Start, typename Step, typename Near, typename Found>
bool ScanBlocks(size_t count, size_t steps, size_t summedByAll, Start start, Step step, Near near,
                Found found)
{
    double sum[kScanBlock];
    uint32_t rows[kScanBlock];
    for (size_t base = 0; base < count; base += kScanBlock) {
        const size_t block = std::min(kScanBlock, count - base);
        for (size_t k = 0; k < block; k++) {
            sum[k] = start(base + k);
            rows[k] = static_cast<uint32_t>(k);
        }
        size_t left = block;
        for (size_t j = 0; j < steps && left > 0; j++) {
            const auto term = step(j);
            if (left == block) {
                for (size_t k = 0; k < block; k++) {
                    sum[k] += term(base + k);
                }
            } else {
                for (size_t t = 0; t < left; t++) {
                    sum[t] += term(base + rows[t]);
                }
            }
            if (j + 1 < summedByAll && j + 1 < steps) {
                continue;
            }
            size_t kept = 0;
            for (size_t t = 0; t < left; t++) {
                rows[kept] = rows[t];
                sum[kept] = sum[t];
                kept += near(sum[t]) ? 1 : 0;
            }
            left = kept;
        }
        for (size_t t = 0; t < left; t++) {
            if (found(base + rows[t])) {
                return true;
            }
        }
    }
    return false;
}

} // namespace veltrana
