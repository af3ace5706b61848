// SPDX-License-Identifier: GPL-3.0-or-later
#include "waveform_summary.h"

#include "tarq_ui.h"

#include <cmath>
#include <limits>
#include <new>

namespace tarq_ui {
namespace {

// Starting min at +infinity and max at -infinity lets the first number replace both. A block of
// only NaN keeps them crossed (min > max), and minMax reads that as no number.
constexpr double kInf = std::numeric_limits<double>::infinity();

// One pass: convert, store and take the min/max of every block. Four independent lanes keep
// the comparisons from waiting on each other.
template <class T>
void copyBlocks(const T *in, double *out, size_t count, double gain, double offset, bool scale,
                std::vector<WaveformSummary::Pair> *pairs) {
    // Rounds up, so a short last block gets its own pair: 100 values make (100 + 31) / 32 = 4
    // blocks, and the last one covers values 96 to 99.
    const size_t blocks = (count + WaveformSummary::kBlock - 1) / WaveformSummary::kBlock;
    pairs->resize(blocks);
    for (size_t b = 0; b < blocks; b++) {
        const size_t first = b * WaveformSummary::kBlock;
        const size_t last = std::min(count, first + WaveformSummary::kBlock);
        double mn[4] = {kInf, kInf, kInf, kInf};
        double mx[4] = {-kInf, -kInf, -kInf, -kInf};
        size_t i = first;
        // Groups of four values are spread over lanes 0 to 3. A lane that sees no value keeps its
        // infinities, and the final min and max of the four lanes passes over them.
        for (; i + 4 <= last; i += 4) {
            for (int k = 0; k < 4; k++) {
                // NaN input stays NaN after scaling, and both comparisons below are false for NaN,
                // so a NaN never becomes a block's min or max.
                double v = scale ? double(in[i + k]) * gain + offset : double(in[i + k]);
                out[i + k] = v;
                mn[k] = v < mn[k] ? v : mn[k];
                mx[k] = v > mx[k] ? v : mx[k];
            }
        }
        for (; i < last; i++) {
            double v = scale ? double(in[i]) * gain + offset : double(in[i]);
            out[i] = v;
            mn[0] = v < mn[0] ? v : mn[0];
            mx[0] = v > mx[0] ? v : mx[0];
        }
        (*pairs)[b] = {std::min(std::min(mn[0], mn[1]), std::min(mn[2], mn[3])),
                       std::max(std::max(mx[0], mx[1]), std::max(mx[2], mx[3]))};
    }
}

} // namespace

// Clears the held data first unless the call can reuse the storage, so every false return leaves
// an empty summary with size() zero. A count of zero returns true with nothing held.
bool WaveformSummary::assign(const void *values, size_t count, int dataType, double gain, double offset) {
    const bool known = dataType == VAL_DOUBLE || dataType == VAL_FLOAT || dataType == VAL_INTEGER ||
                       dataType == VAL_SHORT_INTEGER || dataType == VAL_UNSIGNED_INTEGER;
    // The same number of values again (a trace redrawn pass after pass) goes into the storage held.
    const bool inPlace = known && values && count != 0 && count == count_ && values_;
    if (!inPlace) {
        values_.reset();
        levels_.clear();
        count_ = 0;
    }
    if (count == 0) return true;
    // This check comes after the reset, so a null pointer or an unknown type leaves the summary
    // empty instead of still holding the old values.
    if (!values || !known) return false;
    std::unique_ptr<double[]> store;
    if (!inPlace) {
        store.reset(new (std::nothrow) double[count]);
        if (!store) return false;
    }
    double *out = inPlace ? values_.get() : store.get();
    const bool scale = !(gain == 1.0 && offset == 0.0);
    try {
        // resize(1) also drops every level above the first, and build() then rebuilds them from
        // the new first level.
        levels_.resize(1); // the first level keeps its capacity when the count is unchanged
        std::vector<Pair> *pairs = &levels_[0];
        switch (dataType) {
        case VAL_DOUBLE:
            copyBlocks(static_cast<const double *>(values), out, count, gain, offset, scale, pairs);
            break;
        case VAL_FLOAT:
            copyBlocks(static_cast<const float *>(values), out, count, gain, offset, scale, pairs);
            break;
        case VAL_INTEGER:
            copyBlocks(static_cast<const int32_t *>(values), out, count, gain, offset, scale, pairs);
            break;
        case VAL_SHORT_INTEGER:
            copyBlocks(static_cast<const int16_t *>(values), out, count, gain, offset, scale, pairs);
            break;
        // Only VAL_UNSIGNED_INTEGER reaches this case, because unknown types have already returned
        // false.
        default:
            copyBlocks(static_cast<const uint32_t *>(values), out, count, gain, offset, scale, pairs);
            break;
        }
        if (!inPlace) values_ = std::move(store);
        count_ = count;
        // build() can throw bad_alloc while it adds levels. The handler below then discards
        // everything, values reused in place included.
        build();
    } catch (const std::bad_alloc &) {
        values_.reset();
        levels_.clear();
        count_ = 0;
        return false;
    }
    return true;
}

// Each pass folds kFanout pairs of the top level into one pair of a new level, rounding up, until
// the top level has a single pair. For example, 4000 first-level pairs give levels of 500, 63, 8
// and 1. levels_ must hold at least one level on entry.
void WaveformSummary::build() {
    while (levels_.back().size() > 1) {
        // below refers into levels_. It is read only before push_back, which may reallocate the
        // outer vector and leave the reference dangling.
        const std::vector<Pair> &below = levels_.back();
        std::vector<Pair> up((below.size() + kFanout - 1) / kFanout);
        for (size_t i = 0; i < up.size(); i++) {
            Pair p{kInf, -kInf};
            const size_t last = std::min(below.size(), (i + 1) * kFanout);
            for (size_t j = i * kFanout; j < last; j++) {
                p.min = below[j].min < p.min ? below[j].min : p.min;
                p.max = below[j].max > p.max ? below[j].max : p.max;
            }
            up[i] = p;
        }
        levels_.push_back(std::move(up));
    }
}

// Level L covers kBlock * kFanout^L values per pair; [first, last) are value indices.
void WaveformSummary::scan(size_t level, size_t first, size_t last, double &mn, double &mx) const {
    size_t span = kBlock;
    for (size_t l = 0; l < level; l++)
        span *= kFanout;
    // a rounds first up and b rounds last down to pair boundaries. At level 1 (256 values per
    // pair), first 100 and last 1000 give a = 1 and b = 3: pairs 1 and 2 cover values 256 to 767,
    // and the edges 100 to 255 and 768 to 999 go to level 0.
    const size_t a = (first + span - 1) / span; // first whole pair
    const size_t b = last / span;               // end of whole pairs
    if (a >= b) {
        // No whole pair at this level: go one level down (or scan values).
        if (level == 0) {
            for (size_t i = first; i < last; i++) {
                double v = values_[i];
                mn = v < mn ? v : mn;
                mx = v > mx ? v : mx;
            }
        } else {
            scan(level - 1, first, last, mn, mx);
        }
        return;
    }
    for (size_t i = a; i < b; i++) {
        mn = levels_[level][i].min < mn ? levels_[level][i].min : mn;
        mx = levels_[level][i].max > mx ? levels_[level][i].max : mx;
    }
    // The left edge is narrower than one pair. For first 100 and last 256 at level 0, a = 4 and b
    // = 8: pairs 4 to 7 cover values 128 to 255, and values 100 to 127 are read one by one.
    if (first < a * span) {
        if (level == 0) {
            for (size_t i = first; i < a * span; i++) {
                double v = values_[i];
                mn = v < mn ? v : mn;
                mx = v > mx ? v : mx;
            }
        } else {
            scan(level - 1, first, a * span, mn, mx);
        }
    }
    // Because b rounds down, a short last block is never taken as a whole pair. Its values are
    // read here one by one.
    if (b * span < last) {
        if (level == 0) {
            for (size_t i = b * span; i < last; i++) {
                double v = values_[i];
                mn = v < mn ? v : mn;
                mx = v > mx ? v : mx;
            }
        } else
            scan(level - 1, b * span, last, mn, mx);
    }
}

// last is clamped to the size, so a last past the end is accepted. An empty or inverted range
// returns false and leaves *min and *max untouched.
bool WaveformSummary::minMax(size_t first, size_t last, double *min, double *max) const {
    last = std::min(last, count_);
    if (first >= last) return false;
    double mn = kInf, mx = -kInf;
    // Start at the highest level whose pairs are not wider than the range.
    size_t level = 0, span = kBlock;
    // Climbs while one pair of the next level still fits inside the range. A range of 1000 values
    // starts at level 1 (256 per pair), since level 2 (2048 per pair) is too wide.
    while (level + 1 < levels_.size() && span * kFanout <= last - first) {
        span *= kFanout;
        level++;
    }
    scan(level, first, last, mn, mx);
    // mn > mx only when every value in the range is NaN, because any number sets both.
    if (mn > mx) return false;
    *min = mn;
    *max = mx;
    return true;
}

// Each level is counted by capacity, not size, so storage that is reserved but unused is included.
size_t WaveformSummary::bytes() const {
    size_t b = count_ * sizeof(double);
    for (const auto &l : levels_)
        b += l.capacity() * sizeof(Pair);
    return b;
}

} // namespace tarq_ui
