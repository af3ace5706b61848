// SPDX-License-Identifier: GPL-3.0-or-later
// Threads and sessions. One session hammered from several threads: each thread owns some settings (an
// ADC register, a byte of the gain register, the time base and the data reads, the coefficient block),
// checks that they read back as it left them, and every status is one a caller may get. The module
// tracks the halves of its 32-bit registers across all accesses and the ADC port is three registers, so
// calls that interleaved would show up as wrong values; a close in the middle ends it all cleanly. Then a
// call that holds its session for a second: a close waits for it, another session does not.
#include "driver_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

using namespace tarq;
using test::DriverTest;

namespace {

class Threads : public DriverTest {
  protected:
    const bench::ModuleRef second{"PXI0::1::INSTR", 2};

    void adjust(bench::BenchDescription &b) override {
        b.timeFactor = 0.01;
        b.carriers[0].modules.push_back(bench::ModuleDescription{2, 0x49, 1002, 1});
    }
    // A reset that stays in flight for its converter synchronisation's whole second (the command bit
    // never clears) and then fails with the time-out, started on its own thread; returns once the
    // module has seen the command, so the call surely holds its session.
    std::thread slowReset(int32_t &status, std::atomic<bool> &done) {
        bench::ModuleFaults f;
        f.stuckCommandBits = 0x200;
        faults(f);
        startLog();
        std::thread t([this, &status, &done] {
            status = nextarq_reset(vi);
            done = true;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (bool seen = false; !seen && std::chrono::steady_clock::now() < end;) {
            for (const auto &a : log())
                seen = seen || (a.write && a.reg == 0x20 && (a.value & 0x200));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return t;
    }
};

enum Phase { kOpen, kClosing, kClosed };

std::string hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// Collects what the threads saw that a caller must never see.
class Referee {
  public:
    std::atomic<int> phase{kOpen};

    void fault(const std::string &what, const std::string &how, int64_t value) {
        std::lock_guard lock(mutex_);
        if (faults_.size() < 20) faults_.push_back(what + " " + how + ": " + std::to_string(value));
    }
    std::vector<std::string> faults() {
        std::lock_guard lock(mutex_);
        return faults_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> faults_;
};

// Judges the statuses of one iteration's calls against where the close was when the iteration began
// and when each call returned; true when the call succeeded (its outputs may be checked).
class Judge {
  public:
    explicit Judge(Referee &referee) : referee_(referee), before_(referee.phase.load()) {}
    bool operator()(const char *what, int32_t status) const {
        if (status >= 0) {
            if (before_ == kClosed) referee_.fault(what, "succeeded on a closed session", status);
            return true;
        }
        if (status != NEXTARQ_ERROR_NO_RECORD && status != NEXTARQ_ERROR_SESSION)
            referee_.fault(what, "failed", status);
        else if (referee_.phase.load() == kOpen)
            referee_.fault(what, "got a session error before the close", status);
        return false;
    }

  private:
    Referee &referee_;
    int before_;
};

TEST_F(Threads, ConcurrentCallsOnOneSessionComeBackWholeThroughAClose) {
    const uint32_t s = vi;
    uint8_t block[NEXTARQ_COEFFICIENT_SIZE];
    ASSERT_EQ(nextarq_readCoefficients(s, 1, block, sizeof block), 0);
    char date[NEXTARQ_COEFFICIENT_DATE_SIZE];
    uint32_t serial = 0;
    ASSERT_EQ(nextarq_readCoefficientInfo(s, date, &serial), 0);

    Referee referee;
    // One iteration of a thread's work; `i` counts its iterations.
    using Step = std::function<void(int i, const Judge &ok)>;
    auto adcOwner = [&](uint16_t address) -> Step {
        return [&, address](int i, const Judge &ok) {
            const auto value = static_cast<uint16_t>((i * 37 + address) & 0xFF);
            uint16_t got = 0;
            if (ok("adcWrite", nextarq_adcWrite(s, address, static_cast<int16_t>(value))) &&
                ok("adcRead", nextarq_adcRead(s, address, &got)) && got != value)
                referee.fault("ADC register " + hex(address), "read back another value", got);
        };
    };
    // The two channels' gains share register 0x38, which each call reads, changes and writes.
    auto gainOwner = [&](int16_t channel, Step more) -> Step {
        return [&, channel, more](int i, const Judge &ok) {
            const double gain = 0.25 * ((i * 7 + channel) % 81);
            double got = -1.0;
            if (ok("configGain", nextarq_configGain(s, channel, gain)) &&
                ok("configGain_q", nextarq_configGain_q(s, channel, &got)) && got != gain)
                referee.fault("gain " + std::to_string(channel), "read back another value", std::lround(got));
            more(i, ok);
        };
    };
    const std::vector<std::pair<const char *, Step>> workers = {
        {"ADC register 0x314", adcOwner(0x314)},
        {"ADC register 0x334", adcOwner(0x334)},
        // The reference source's bits of register 0x0C, beside the trigger's bits below.
        {"gain 0, reference",
         gainOwner(0,
                   [&](int i, const Judge &ok) {
                       const int16_t source = static_cast<int16_t>(i % 3);
                       int16_t got = -1;
                       if (ok("configBaseF", nextarq_configBaseF(s, source)) &&
                           ok("configBaseF_q", nextarq_configBaseF_q(s, &got)) && got != source)
                           referee.fault("reference source", "read back another value", got);
                   })},
        {"gain 1, trigger",
         gainOwner(1,
                   [&](int i, const Judge &ok) {
                       const uint16_t source = static_cast<uint16_t>(i % 3),
                                      slope = static_cast<uint16_t>(i % 2);
                       const double level = -0.5 * (i % 80);
                       uint16_t gotSource = 9, gotSlope = 9;
                       double gotLevel = 1.0;
                       if (ok("configTrigger", nextarq_configTrigger(s, source, slope, level)) &&
                           ok("configTrigger_q",
                              nextarq_configTrigger_q(s, &gotSource, &gotSlope, &gotLevel)) &&
                           (gotSource != source || gotSlope != slope || gotLevel != level))
                           referee.fault("trigger", "read back other settings", gotSource << 4 | gotSlope);
                   })},
        // Presamples either side of a carry between the halves of their 32-bit register; the data read
        // in the length just set, every sample of it and no more.
        {"time base, data",
         [&](int i, const Judge &ok) {
             const uint16_t packets = static_cast<uint16_t>(1 + i % 2);
             const uint32_t samples = 1024u << (i % 2), presamples = 8u * (0x20000u + (i % 2));
             uint16_t gotPackets = 0, busy = 0;
             uint32_t gotSamples = 0, gotPresamples = 0;
             if (ok("configTime", nextarq_configTime(s, packets, samples, presamples)) &&
                 ok("configTime_q", nextarq_configTime_q(s, &gotPackets, &gotSamples, &gotPresamples)) &&
                 (gotPackets != packets || gotSamples != samples || gotPresamples != presamples))
                 referee.fault("time base", "read back other lengths", gotSamples ^ gotPresamples);
             ok("trigger", nextarq_trigger(s));
             ok("ready_q", nextarq_ready_q(s, &busy));
             ok("event", nextarq_event(s));
             std::vector<double> ch1(4096, NAN), ch2(4096, NAN);
             if (ok("readData", nextarq_readData(s, 1, 1, ch1.data(), ch2.data(), NEXTARQ_FORMAT_VOLTS)))
                 for (const auto *ch : {&ch1, &ch2}) {
                     const auto written = [](double v) { return !std::isnan(v); };
                     const auto n = std::count_if(ch->begin(), ch->end(), written);
                     if (n != samples) referee.fault("readData", "wrote another number of samples", n);
                 }
         }},
        {"band, pattern, queries",
         [&](int i, const Judge &ok) {
             const int16_t band = static_cast<int16_t>(i % 5), mode = static_cast<int16_t>(i % 4);
             int16_t gotBand = -1, gotMode = -1;
             if (ok("configSpanF", nextarq_configSpanF(s, band)) &&
                 ok("configSpanF_q", nextarq_configSpanF_q(s, &gotBand)) && gotBand != band)
                 referee.fault("band", "read back another value", gotBand);
             if (ok("configMode", nextarq_configMode(s, mode)) &&
                 ok("configMode_q", nextarq_configMode_q(s, &gotMode)) && gotMode != mode)
                 referee.fault("test pattern", "read back another value", gotMode);
             uint16_t control = 0;
             double t1 = 0, t2 = 0;
             char driver[NEXTARQ_TEXT_SIZE], instrument[NEXTARQ_TEXT_SIZE];
             ok("status_q", nextarq_status_q(s, &control));
             ok("temperature_q", nextarq_temperature_q(s, &t1, &t2));
             ok("revision_query", nextarq_revision_query(s, driver, instrument));
         }},
        // Coefficient flash transactions: hundreds of register accesses each.
        {"coefficients",
         [&](int, const Judge &ok) {
             uint8_t got[NEXTARQ_COEFFICIENT_SIZE] = {};
             if (ok("readCoefficients", nextarq_readCoefficients(s, 1, got, sizeof got)) &&
                 std::memcmp(got, block, sizeof got) != 0)
                 referee.fault("coefficient block", "read back other bytes", 0);
         }},
        {"coefficient info",
         [&](int, const Judge &ok) {
             char gotDate[NEXTARQ_COEFFICIENT_DATE_SIZE] = {};
             uint32_t gotSerial = 0;
             if (ok("readCoefficientInfo", nextarq_readCoefficientInfo(s, gotDate, &gotSerial)) &&
                 (gotSerial != serial || std::strcmp(gotDate, date) != 0))
                 referee.fault("coefficient info", "read back another serial or date", gotSerial);
         }},
    };

    std::vector<std::atomic<int>> iterations(workers.size());
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers.size(); ++w)
        threads.emplace_back([&, w] {
            // Until a few iterations have begun after the close returned.
            for (int i = 0, afterClose = 0; afterClose < 3 && i < 1000000; ++i) {
                const Judge judge(referee);
                afterClose += referee.phase.load() == kClosed;
                workers[w].second(i, judge);
                iterations[w] = i + 1;
            }
        });

    // The close comes once every thread is well into its work.
    const auto start = std::chrono::steady_clock::now();
    auto busy = [&] {
        for (auto &n : iterations)
            if (n < 20) return false;
        return true;
    };
    while (!busy() && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    referee.phase = kClosing;
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t closed = nextarq_close(s);
    const double closeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    referee.phase = kClosed;
    vi = 0;
    for (auto &t : threads)
        t.join();

    EXPECT_EQ(closed, 0);
    EXPECT_LT(closeSeconds, 2.0) << "the close waits for the call in flight, not for every caller to give up";
    for (size_t w = 0; w < workers.size(); ++w)
        EXPECT_GE(iterations[w], 20) << workers[w].first << " hardly ran before the close";
    for (const auto &f : referee.faults())
        ADD_FAILURE() << f;
    uint16_t u16 = 0;
    EXPECT_EQ(nextarq_ready_q(s, &u16), NEXTARQ_ERROR_NO_RECORD);
    EXPECT_EQ(nextarq_close(s), VI_ERROR_INV_OBJECT);
}

TEST_F(Threads, CloseWaitsForTheCallInFlightAndLaterCallsGetTheSessionError) {
    int32_t resetStatus = 0;
    std::atomic<bool> resetDone{false};
    std::thread t = slowReset(resetStatus, resetDone);
    const int32_t closed = nextarq_close(vi);
    t.join();
    EXPECT_EQ(resetStatus, NEXTARQ_ERROR_TIMEOUT) << "the reset kept its session to the end";
    EXPECT_EQ(closed, 0);
    // In the module's own order: the reset's last look at the stuck bit, then the close's stop.
    const auto entries = log();
    long lastPoll = -1, stop = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto &a = entries[i];
        if (!a.write && a.reg == 0x20) lastPoll = static_cast<long>(i);
        if (stop < 0 && a.write && a.reg == 0x0A && a.value == 0) stop = static_cast<long>(i);
    }
    ASSERT_GE(lastPoll, 0);
    ASSERT_GE(stop, 0);
    EXPECT_LT(lastPoll, stop) << "the close stopped the module during the reset";
    uint16_t busy = 0;
    EXPECT_EQ(nextarq_ready_q(vi, &busy), NEXTARQ_ERROR_NO_RECORD);
    EXPECT_EQ(nextarq_close(vi), VI_ERROR_INV_OBJECT);
    vi = 0;
}

TEST_F(Threads, AnotherSessionDoesNotWaitForAThreadInThisOne) {
    uint32_t other = 0;
    ASSERT_EQ(nextarq_init("PXI0::1::INSTR", 1, 1, &other), 0);
    ASSERT_EQ(nextarq_connect(other, nhvi, 2, 1, 1), 0);
    int32_t resetStatus = 0;
    std::atomic<bool> resetDone{false};
    std::thread t = slowReset(resetStatus, resetDone);
    // A time base, its query and an ADC register on the other module, while the reset holds this one.
    for (uint16_t i = 0; i < 10; ++i) {
        uint16_t packets = 0, value = 0;
        uint32_t samples = 0, presamples = 0;
        EXPECT_EQ(nextarq_configTime(other, static_cast<uint16_t>(1 + i), 2048, 512), 0);
        EXPECT_EQ(nextarq_configTime_q(other, &packets, &samples, &presamples), 0);
        EXPECT_EQ(packets, 1 + i);
        EXPECT_EQ(nextarq_adcWrite(other, 0x314, static_cast<int16_t>(i)), 0);
        EXPECT_EQ(nextarq_adcRead(other, 0x314, &value), 0);
        EXPECT_EQ(value, i);
    }
    const bool resetWasDone = resetDone;
    t.join();
    EXPECT_FALSE(resetWasDone) << "the other session's calls waited for this session's reset";
    EXPECT_EQ(resetStatus, NEXTARQ_ERROR_TIMEOUT);
    EXPECT_EQ(bench::adcRegister(second, 0x314), 9);
    EXPECT_EQ(nextarq_close(other), 0);
}

} // namespace
