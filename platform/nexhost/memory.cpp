// SPDX-License-Identifier: GPL-3.0-or-later
// Acquisition memory and the timing of acquisitions: packets are settled (armed, triggered,
// completed) lazily from the wall clock, and their words are computed on demand.
#include "model.h"

#include <algorithm>
#include <cstring>

namespace tarq::bench::model {
namespace {
// How far past the pre-trigger fill a channel trigger is looked for before the packet is taken to
// wait for a forced trigger (about 2 ms of signal).
constexpr uint64_t kTriggerScan = 1u << 20;
} // namespace

// Memory words from the start of one packet to the next: 2^19 words per page, but never fewer than
// the packet's samples; 2 pages and 100 samples give 1,048,576, while 1 page and 1,000,000 samples
// give 1,000,000.
uint64_t Acquisition::regionWords() const {
    uint64_t region = static_cast<uint64_t>(pages) << 19;
    return std::max<uint64_t>(region, samples);
}

// Samples since start at kSamplePeriod scaled by timeFactor, a non-positive factor counting as 1;
// a start in the future gives 0, and values near 2^64 saturate to UINT64_MAX before the cast.
uint64_t Acquisition::elapsedSamples(Clock::time_point now) const {
    double seconds = std::chrono::duration<double>(now - start).count();
    if (seconds <= 0.0) return 0;
    double factor = timeFactor > 0.0 ? timeFactor : 1.0;
    double n = seconds / (kSamplePeriod * factor);
    return n >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(n);
}

// Scans samples in [from, limit) in chunks of 4096 words; prev is the sample before `from`, and a
// `from` of 0 begins at 1, so sample 0 is never a trigger. Channel 1 is the high signed 16 bits of
// a word, any other source the low; rising needs prev < level <= cur, falling prev > level >= cur.
std::optional<uint64_t> Acquisition::findTrigger(uint64_t from, uint64_t limit) {
    // Sample index (from the start of the acquisition) of the first level crossing with the set slope.
    const bool channel1 = source == 1;
    constexpr uint32_t kChunk = 4096;
    uint32_t words[kChunk];
    uint64_t n = from == 0 ? 1 : from;
    generator.generate(origin + n - 1, 1, words);
    int prev = static_cast<int16_t>(channel1 ? words[0] >> 16 : words[0] & 0xFFFF);
    while (n < limit) {
        uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(kChunk, limit - n));
        generator.generate(origin + n, len, words);
        for (uint32_t i = 0; i < len; ++i) {
            int cur = static_cast<int16_t>(channel1 ? words[i] >> 16 : words[i] & 0xFFFF);
            bool hit = slope ? (prev < level && cur >= level) : (prev > level && cur <= level);
            if (hit) return n + i;
            prev = cur;
        }
        n += len;
    }
    return std::nullopt;
}

// Settles packets in order up to p, each arming where the previous one ended, with a packet's
// length counted in units of 8 samples. Returns false when packet p is waiting for a trigger that
// has not come.
bool Acquisition::settle(uint32_t p) {
    const uint64_t units = samples / 8;
    while (timings.size() <= p && timings.size() < packets) {
        PacketTiming t;
        t.arm = timings.empty() ? 0 : timings.back().end;
        // Packets arming after a stop get only arm and end; their trigger and first unit keep
        // PacketTiming's defaults.
        if (stoppedAt && t.arm >= *stoppedAt) {
            // Never acquired: the ring holds whatever its order gives.
            t.end = t.arm + samples;
            timings.push_back(t);
            continue;
        }
        // Pre-trigger units are clamped to the packet length, and the trigger may come no sooner
        // than after they are filled.
        const uint64_t pre = std::min<uint64_t>(preUnits, units);
        const uint64_t earliest = t.arm + 8 * pre;
        std::optional<uint64_t> trigger;
        // An immediate source triggers at arming and keeps the default trigger and first units.
        if (source == 0) {
            trigger = t.arm;
        } else if ((source == 3 && syncTrigger) || (source == 4 && carrierTrigger)) {
            trigger = earliest;
        } else if ((source == 1 || source == 2) && noTrigger != timings.size()) {
            trigger = findTrigger(earliest, earliest + kTriggerScan);
            if (!trigger) noTrigger = timings.size(); // scanned once: waits for a forced trigger
        }
        // A stop acts as a forced trigger when no force is pending.
        std::optional<uint64_t> forced = forcedAt ? forcedAt : stoppedAt;
        if (forced && (!trigger || *trigger > *forced)) {
            // A force never triggers before the pre-trigger fill, and it is used up once applied.
            trigger = std::max(*forced, earliest);
            forcedAt.reset();
        }
        if (!trigger) return false;
        if (source != 0) {
            // The trigger is rounded down to a unit: arm 0, pre 4 and a crossing at sample 100
            // give triggerUnit 12 and firstUnit 8, so end is 8 * (8 + units).
            t.triggerUnit = (*trigger - t.arm) / 8;
            t.firstUnit = t.triggerUnit - pre;
        }
        t.end = t.arm + 8 * (t.firstUnit + units);
        timings.push_back(t);
    }
    return timings.size() > p;
}

// True while packets are still expected: settles every packet that the elapsed time allows,
// stopping at the first that has not ended yet or that waits for a trigger.
bool Acquisition::running(Clock::time_point now) {
    if (!valid || stoppedAt) return false;
    const uint64_t e = elapsedSamples(now);
    for (;;) {
        if (!timings.empty() && timings.back().end > e) return true;
        if (timings.size() >= packets) return false;
        if (!settle(static_cast<uint32_t>(timings.size()))) return true;
    }
}

// Forcing does nothing to a packet that has already triggered; a packet whose trigger lies ahead
// is dropped and settled again with the force at the current sample, which then precedes that
// trigger.
void Acquisition::force(Clock::time_point now) {
    if (!valid || stoppedAt) return;
    const uint64_t e = elapsedSamples(now);
    running(now); // settles every packet up to the one being acquired
    if (!timings.empty() && timings.back().end > e) {
        const PacketTiming &t = timings.back();
        // A packet already triggered keeps its trigger; one whose trigger is still ahead triggers now.
        if (source == 0 || t.arm + 8 * t.triggerUnit <= e) return;
        timings.pop_back();
    }
    if (timings.size() >= packets) return;
    forcedAt = e;
    settle(static_cast<uint32_t>(timings.size()));
}

// A packet that has triggered but not finished is kept; one still waiting for its trigger is
// dropped, and settle() then triggers it at the stop and gives later packets no acquisition.
void Acquisition::stop(Clock::time_point now) {
    if (!valid || stoppedAt) return;
    const uint64_t e = elapsedSamples(now);
    running(now); // settles everything that completed before the stop
    if (!timings.empty() && timings.back().end > e) {
        const PacketTiming &t = timings.back();
        if (source != 0 && t.arm + 8 * t.triggerUnit > e) timings.pop_back();
    }
    stoppedAt = e;
    forcedAt.reset();
}

// Null for a packet beyond the count, or one that cannot be settled yet.
const PacketTiming *Acquisition::timing(uint32_t p) {
    if (p >= packets) return nullptr;
    if (!settle(p)) return nullptr;
    return &timings[p];
}

// Memory holds a packet as a ring of units whose oldest unit sits at firstUnit % units; with 4
// units and firstUnit 6, ring units 2, 3, 0, 1 hold time units 6, 7, 8, 9, and each run is cut
// where the time jumps.
void Acquisition::packetWords(uint32_t p, uint64_t offset, uint32_t count, uint32_t *out) {
    const uint64_t units = samples / 8;
    const PacketTiming *t = timing(p);
    // units is 0 when a packet has fewer than 8 samples.
    if (!t || units == 0) {
        // Not acquired yet: what the memory held is unknown; the model shows the signal in order.
        uint64_t arm = timings.empty() ? 0 : timings.back().end;
        generator.generate(origin + arm + offset, count, out);
        return;
    }
    const uint64_t f = t->firstUnit % units; // ring position of the oldest unit
    while (count > 0) {
        uint64_t r = offset / 8;
        uint64_t unitTime = r >= f ? t->firstUnit + (r - f) : t->firstUnit + (units - f) + r;
        uint64_t runEnd = r < f ? 8 * f : samples; // time jumps back where the ring's oldest unit starts
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, runEnd - offset));
        generator.generate(origin + t->arm + 8 * unitTime + offset % 8, n, out);
        out += n;
        offset += n;
        count -= n;
    }
}

// Fills first from the acquisition layout, then overlays words stored by write(), then applies
// aliases, the global stuck mask and the stuck ranges, in that order.
void Memory::read(Acquisition &acq, uint64_t address, uint32_t count, uint32_t *out,
                  const ModuleFaults &faults) {
    uint32_t *const first = out;
    const uint64_t start = address;
    const uint32_t total = count;
    while (count > 0) {
        uint32_t n = count;
        if (acq.valid && acq.samples > 0) {
            const uint64_t region = acq.regionWords();
            // q is the packet and o the offset within its region; words past a packet's samples,
            // or past the last packet, read as 0.
            const uint64_t q = address / region;
            const uint64_t o = address % region;
            if (q < acq.packets && o < acq.samples) {
                n = static_cast<uint32_t>(std::min<uint64_t>(count, acq.samples - o));
                acq.packetWords(static_cast<uint32_t>(q), o, n, out);
            } else {
                // Past the last packet the whole rest of the request is zero; inside a region's
                // tail, only up to the next region.
                uint64_t gap = q < acq.packets ? region - o : count;
                n = static_cast<uint32_t>(std::min<uint64_t>(count, gap));
                std::memset(out, 0, n * sizeof(uint32_t));
            }
        } else {
            std::memset(out, 0, n * sizeof(uint32_t));
        }
        out += n;
        address += n;
        count -= n;
    }
    // Words stored by write() win over acquired data, word by word according to the written
    // bitmask.
    if (!pages_.empty()) {
        for (uint64_t a = start; a < start + total;) {
            const uint64_t page = a / kPageWords;
            const uint64_t pageEnd = std::min<uint64_t>((page + 1) * kPageWords, start + total);
            auto it = pages_.find(page);
            if (it != pages_.end()) {
                const Page &pg = *it->second;
                for (uint64_t w = a; w < pageEnd; ++w) {
                    uint32_t i = static_cast<uint32_t>(w % kPageWords);
                    if (pg.written[i / 64] >> (i % 64) & 1) first[w - start] = pg.words[i];
                }
            }
            a = pageEnd;
        }
    }
    // An aliased word reads the cell it shares with its partner.
    if (!faults.memoryAliases.empty()) {
        // The partner is read with aliases cleared, so chains cannot recurse, but with the stuck
        // faults kept; they are then applied again over the whole request.
        ModuleFaults plain = faults;
        plain.memoryAliases.clear();
        for (const auto &a : faults.memoryAliases)
            if (a.alias >= start && a.alias - start < total && a.address < size)
                read(acq, a.address, 1, first + (a.alias - start), plain);
    }
    // Every word read is affected: a high fault sets the mask bits, otherwise they are cleared.
    if (faults.memoryStuckMask) {
        for (uint32_t i = 0; i < total; ++i)
            first[i] = faults.memoryStuckHigh ? first[i] | faults.memoryStuckMask
                                              : first[i] & ~faults.memoryStuckMask;
    }
    // Ranges are inclusive and clipped to the request; total > 0 keeps an empty read from using
    // start - 1 as its end, and a >= lo stops the loop if a wraps around.
    for (const auto &f : faults.memoryStuck) {
        const uint64_t lo = std::max(f.first, start), hi = std::min(f.last, start + total - 1);
        for (uint64_t a = lo; total > 0 && a <= hi && a >= lo; ++a)
            first[a - start] = f.high ? first[a - start] | f.mask : first[a - start] & ~f.mask;
    }
}

// The run is clipped to the memory size; the return is the count accepted, 0 when the address is
// at or beyond the end.
uint32_t Memory::write(uint64_t address, uint32_t count, const uint32_t *in, const ModuleFaults &faults) {
    const uint32_t n = address >= size ? 0 : static_cast<uint32_t>(std::min<uint64_t>(count, size - address));
    bool aliased = false;
    // Without an alias inside the run, it is stored in one call.
    for (const auto &a : faults.memoryAliases)
        aliased |= a.alias >= address && a.alias - address < n && a.address < size;
    if (!aliased) {
        store(address, n, in);
        return n;
    }
    // In address order, so that a later word of the run wins its shared cell as it would in the part.
    for (uint32_t i = 0; i < n; ++i) {
        // An aliased word goes to its partner, using the first matching alias, and is not stored
        // at its own address.
        uint64_t target = address + i;
        for (const auto &a : faults.memoryAliases)
            if (a.alias == target && a.address < size) {
                target = a.address;
                break;
            }
        store(target, 1, in + i);
    }
    return n;
}

// Stores in page-sized pieces, creating pages on demand and marking each word written.
void Memory::store(uint64_t address, uint32_t count, const uint32_t *in) {
    for (uint32_t i = 0; i < count;) {
        const uint64_t a = address + i;
        const uint64_t page = a / kPageWords;
        auto &slot = pages_[page];
        if (!slot) slot = std::make_unique<Page>();
        uint32_t at = static_cast<uint32_t>(a % kPageWords);
        uint32_t n = std::min<uint32_t>(count - i, kPageWords - at);
        std::memcpy(slot->words.data() + at, in + i, n * sizeof(uint32_t));
        for (uint32_t k = at; k < at + n; ++k)
            slot->written[k / 64] |= 1ull << (k % 64);
        i += n;
    }
}

// Clears the written marks for [from, to) and frees pages left with no written word; surviving
// values are no longer read, since read() consults only the marks.
void Memory::forget(uint64_t from, uint64_t to) {
    for (auto it = pages_.begin(); it != pages_.end();) {
        const uint64_t base = it->first * kPageWords;
        const uint64_t lo = std::max(base, from), hi = std::min(base + kPageWords, to);
        if (lo < hi) {
            Page &pg = *it->second;
            for (uint64_t w = lo; w < hi; ++w) {
                uint32_t i = static_cast<uint32_t>(w - base);
                pg.written[i / 64] &= ~(1ull << (i % 64));
            }
            if (std::all_of(pg.written.begin(), pg.written.end(), [](uint64_t m) { return m == 0; })) {
                it = pages_.erase(it);
                continue;
            }
        }
        ++it;
    }
}

} // namespace tarq::bench::model
