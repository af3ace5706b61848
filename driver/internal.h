// SPDX-License-Identifier: GPL-3.0-or-later
// Inside the driver: the session record, its lookup, register helpers and bounded waits.
#pragma once

#include "nexhost.h"
#include "nextarq.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

namespace nextarq {

constexpr uint32_t kMagic = 73;
constexpr uint16_t kFlagConnected = 0x2;

// Module registers.
enum Register : uint16_t {
    kRegId = 0x02,
    kRegVersion = 0x04, // bits 8 and 9 hardware version; bit 0 selects the coefficient flash
    kRegFlashData = 0x06,
    kRegController = 0x08,
    kRegControl = 0x0A,
    kRegTrigger = 0x0C,
    kRegTriggerLevel = 0x12,
    kRegEvent = 0x14,
    kRegPackets = 0x16,
    kRegPages = 0x18,
    kRegLength = 0x1A,
    kRegAddress = 0x1C,
    kRegCommand = 0x20,
    kRegAdcAddress = 0x26,
    kRegAdcData = 0x28,
    kRegBlocks = 0x2A,
    kRegTransfer = 0x2C,
    kRegPretrigger = 0x2E,
    kRegPacketSelect = 0x30,
    kRegTriggerPosition = 0x32,
    kRegAdcCommand = 0x34,
    kRegGain = 0x38,
    kRegMonitor = 0x3E,
};

constexpr uint16_t kControlStop = 0x80;
constexpr uint16_t kControlStart = 0x81;

struct ChannelCoefficients {
    double gain[NEXTARQ_BANDS];
    double offset[NEXTARQ_BANDS];
};

// The driver session record. The calibration and the tables of the panels rely on the coefficient
// layout (channel 1 first, gains before offsets), which is also the layout of the flash block.
struct Record {
    uint32_t magic;
    uint32_t moduleSession;
    uint32_t instrumentSession;
    uint32_t carrierSession;
    uint32_t position;
    uint16_t flags;
    uint32_t outputStreamSize;
    uint32_t inputStreamSize;
    double triggerLevel;
    int16_t band;
    int16_t hardwareVersion;
    ChannelCoefficients coefficients[2];
};
static_assert(sizeof(ChannelCoefficients) * 2 == NEXTARQ_COEFFICIENT_SIZE);

// Records live in a table of the driver: a handle whose attribute names anything else (a freed
// record, a foreign pointer) is refused instead of being followed.
Record *createRecord(uint32_t resourceManager);
// Only for a record that no handle names yet (a failed nextarq_init); a session's close retires its
// record through its SessionGuard.
void destroyRecord(Record *record);

struct RecordEntry;

// A driver call's hold on its session: the lookup finds the record from the handle, keeps it alive
// (the table owns records through shared pointers, the guard holds one more) and holds the record's
// mutex until the guard goes out of scope, so that calls on one session never interleave the two
// halves of a 32-bit register, the ADC port's address, data and command, or a flash transaction.
// Calls on different sessions take different mutexes; the table's own lock is held for the lookup
// only.
//
// Nothing that runs under a session's mutex waits for another thread that could be waiting for that
// mutex: the carrier library and VISA take only their own locks and return on their own, pauses are
// plain sleeps, and the analysis library's planner lock (self-test) is held only by code that never
// calls the driver. A driver function never calls another public function while it holds a guard (the
// mutex is not recursive): it calls the bodies in nextarq::locked, or the *Unchecked helpers, instead.
//
// A close marks the record before it waits for the call in flight, so that it is not starved by
// callers on other threads: a call that finds the record closing waits until the close is over and
// then looks the handle up again, and so gets exactly what any call on a closed session gets.
class SessionGuard {
  public:
    // The record of a connected session (attribute 0x3FFF0808): 0xBFFF003A when missing or no longer
    // bound to a module, 0xBFFC0800 for a record that is not one of ours or has lost its magic.
    static SessionGuard connected(uint32_t vi);
    // The record attached to the VISA session's user data (before and during the connection): the
    // VISA status when the session is not open, 0xBFFF003A when no record of ours hangs on it.
    static SessionGuard attached(uint32_t vi);
    // The record for nextarq_close: connected, else attached; marks it closing before taking its
    // mutex, and retire() takes it out of the table.
    static SessionGuard closing(uint32_t vi);

    SessionGuard(SessionGuard &&) noexcept;
    SessionGuard &operator=(SessionGuard &&) = delete;
    ~SessionGuard();

    explicit operator bool() const { return status_ >= 0; }
    int32_t status() const { return status_; }
    Record &operator*() const { return *record_; }
    Record *operator->() const { return record_; }
    uint32_t resourceManager() const;
    // The record leaves the table and loses its magic; when the guard ends, callers that waited for
    // the close go on.
    void retire();

  private:
    explicit SessionGuard(int32_t status) : status_(status) {}
    SessionGuard(std::shared_ptr<RecordEntry> entry, std::unique_lock<std::mutex> lock, bool close);
    static SessionGuard acquire(uint32_t vi, bool connected, bool close);

    std::shared_ptr<RecordEntry> entry_; // declared before the lock: unlocked first, released last
    std::unique_lock<std::mutex> lock_;
    Record *record_ = nullptr;
    int32_t status_ = 0;
    bool close_ = false;
};

void setDefaultCoefficients(Record &record);

// Register access.
inline int32_t rd(uint32_t vi, uint16_t reg, uint16_t &value) {
    return nexhost_m_in16(vi, reg, &value);
}
inline int32_t wr(uint32_t vi, uint16_t reg, uint16_t value) {
    return nexhost_m_out16(vi, reg, value);
}
// 32-bit registers: two accesses, high half first.
int32_t wr32(uint32_t vi, uint16_t reg, uint32_t value);
int32_t rd32(uint32_t vi, uint16_t reg, uint32_t &value);

// Wall-clock waits on the monotonic clock.
class Stopwatch {
  public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    void restart() { start_ = std::chrono::steady_clock::now(); }

  private:
    std::chrono::steady_clock::time_point start_;
};
void pause(double seconds);

// Issues a self-clearing command bit and waits for it to clear (0xBFFF0015 after `seconds`).
int32_t commandBit(uint32_t vi, uint16_t reg, uint16_t mask, double seconds);
// Register 0x08 = 0x1000, then command bit 0x200 of register 0x20.
int32_t synchroniseConverter(uint32_t vi);

// ADC port without the record check, for callers that hold the session.
int32_t adcCommandUnchecked(uint32_t vi, uint16_t command);
int32_t adcWriteUnchecked(uint32_t vi, uint16_t address, uint8_t data);
int32_t adcReadUnchecked(uint32_t vi, uint16_t address, uint8_t &data);

// The bodies of the public functions that the driver also calls from within other calls (the reset,
// the connection, the self-test), for callers that hold the session's guard. They check their other
// arguments as the public functions do: the self-test restores values it read back from the module.
namespace locked {
int32_t reset(uint32_t vi, Record &r);
int32_t ready_q(uint32_t vi, uint16_t *busy);
int32_t configSpanF(uint32_t vi, Record &r, int16_t band);
int32_t configSpanF_q(uint32_t vi, Record &r, int16_t *band);
int32_t configBaseF(uint32_t vi, int16_t referenceSource);
int32_t configBaseF_q(uint32_t vi, int16_t *referenceSource);
int32_t configMode(uint32_t vi, int16_t mode);
int32_t configMode_q(uint32_t vi, int16_t *mode);
int32_t configTime(uint32_t vi, uint16_t packets, uint32_t samples, uint32_t presamples);
int32_t configTime_q(uint32_t vi, uint16_t *packets, uint32_t *samples, uint32_t *presamples);
int32_t configTrigger(uint32_t vi, Record &r, uint16_t source, uint16_t slope, double level);
int32_t configTrigger_q(uint32_t vi, const Record &r, uint16_t *source, uint16_t *slope, double *level);
int32_t configAdcMode(uint32_t vi, int16_t mode, int16_t signalInput);
int32_t configAdcMode_q(uint32_t vi, int16_t *mode, int16_t *signalInput);
int32_t trigger(uint32_t vi);
int32_t stop(uint32_t vi);
int32_t readData(uint32_t vi, const Record &r, int16_t firstPacket, int16_t packetCount, void *dst0,
                 void *dst1, int16_t format);
int32_t readCoefficients(uint32_t vi, Record &r, int16_t flags, void *data, uint32_t size);
} // namespace locked

// Coefficient memory block transfers (raw flash statuses, before mapping).
int32_t flashReadBlock(uint32_t vi, uint32_t address, uint8_t *out, uint32_t n);
int32_t flashWriteBlock(uint32_t vi, uint32_t address, const uint8_t *in, uint32_t n);

// A double that is NaN or infinite fails every range check.
inline bool inRange(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}

// Truncation towards zero into int16_t, saturating (NaN gives 0).
inline int16_t saturateToInt16(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return static_cast<int16_t>(v);
}

} // namespace nextarq
