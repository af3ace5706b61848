// SPDX-License-Identifier: GPL-3.0-or-later
// Sessions: opening, connecting (identity, controllers, stream memory), reset, close, status texts,
// the ADC port and what bad handles get.
#include "driver_fixture.h"

#include <chrono>
#include <clocale>
#include <functional>

using namespace tarq;
using test::DriverTest;

namespace {

// Tests that need a module already connected before they start.
class Session : public DriverTest {};

// Leaves the connection to each test and adds a second module at position 2 on the first carrier.
// heldByStreams opens that module to see how much carrier memory position 1 still holds.
class Unconnected : public DriverTest {
  protected:
    bool connectInSetUp() const override { return false; }
    void adjust(bench::BenchDescription &b) override {
        b.carriers[0].modules.push_back(bench::ModuleDescription{2, 0x49, 1002, 1});
    }
    // Carrier memory held by the streams of position 1: what position 2 can no longer allocate.
    uint32_t heldByStreams() {
        uint32_t other = 0, memory = 0;
        // The carrier's whole memory is the upper bound of the search.
        EXPECT_EQ(nexhost_mem_q(nhvi, &memory), 0);
        EXPECT_EQ(nexhost_m_init(nhvi, 2, &other), 0);
        uint32_t lo = 0, hi = memory; // largest size that still fits
        while (lo < hi) {
            // Rounding up keeps the search moving. With lo = 0 and hi = 1, mid is 1. Without the +
            // 1, mid would be 0, a success would set lo to 0 again, and the loop would never end.
            uint32_t mid = lo + (hi - lo + 1) / 2;
            if (nexhost_m_alloc(other, 0, mid, 0) == 0)
                lo = mid;
            else
                hi = mid - 1;
        }
        nexhost_m_alloc(other, 0, 0, 0);
        EXPECT_EQ(nexhost_m_close(other), 0);
        // Whatever the probe could not get is counted as held. For example, a 64M carrier whose
        // probe fits at most 32M gives 32M.
        return memory - lo;
    }
};

// Uses the steady clock, so changes to the wall clock cannot stretch or shrink the time-out bounds
// the tests check.
double secondsOf(const std::function<void()> &f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The session pointer must come back untouched when an argument is rejected, and zeroed when the
// resource is missing.
TEST(DriverInit, ChecksArgumentsInOrderAndOpensNothingOnFailure) {
    uint32_t vi = 77;
    // Parameters 2 and 3 are both wrong here. Parameter 2 is reported, so arguments are checked in
    // order.
    EXPECT_EQ(nextarq_init("PXI0::1::INSTR", 2, 2, &vi), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(vi, 77u);
    EXPECT_EQ(nextarq_init("PXI0::1::INSTR", 1, 2, &vi), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(nextarq_init("PXI0::1::INSTR", 1, 1, nullptr), NEXTARQ_ERROR_PARAMETER4);
    // The arguments are valid, so the lookup runs. Its failure resets vi from 77 to 0.
    EXPECT_EQ(nextarq_init("PXI9::9::INSTR", 1, 1, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(vi, 0u);
    // A null resource name only has to fail; no particular code is required.
    EXPECT_LT(nextarq_init(nullptr, 0, 0, &vi), 0);
}

TEST_F(Session, ConnectsAndReportsRevisions) {
    char driver[256], instrument[256];
    EXPECT_EQ(nextarq_revision_query(vi, driver, instrument), 0);
    EXPECT_STREQ(driver, "1.0.2");
    EXPECT_STREQ(instrument, "1");
    // Handle 0 needs no session. It still gives the driver revision but leaves the instrument text
    // empty.
    EXPECT_EQ(nextarq_revision_query(0, driver, instrument), 0);
    EXPECT_STREQ(driver, "1.0.2");
    EXPECT_STREQ(instrument, "");
    EXPECT_EQ(nextarq_revision_query(vi, nullptr, instrument), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_revision_query(vi, driver, nullptr), NEXTARQ_ERROR_PARAMETER3);
    // Bits 8 and 9 of the version register: the module answers 0x300 for version 3.
    bench::ModuleFaults f;
    f.versionOverride = 3;
    faults(f);
    // The instrument revision is taken when connecting, so the overridden version shows only after
    // a fresh connect.
    ASSERT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
    EXPECT_EQ(nextarq_revision_query(vi, driver, instrument), 0);
    EXPECT_STREQ(instrument, "3");
}

TEST_F(Unconnected, ConnectChecksItsArguments) {
    // A zero carrier session is rejected as parameter 2, before anything else is looked at.
    EXPECT_EQ(nextarq_connect(vi, 0, 1, 1, 1), NEXTARQ_ERROR_PARAMETER2);
    // Both the fourth and fifth arguments are 2 here. Only the fourth is reported, so the check
    // order is fixed.
    EXPECT_EQ(nextarq_connect(vi, nhvi, 1, 2, 2), NEXTARQ_ERROR_PARAMETER4);
    EXPECT_EQ(nextarq_connect(vi, nhvi, 1, 1, 2), NEXTARQ_ERROR_PARAMETER5);
    // A handle VISA never issued is rejected by VISA itself.
    EXPECT_EQ(nextarq_connect(0x7777, nhvi, 1, 1, 1), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(nextarq_connect(nhvi, nhvi, 1, 1, 1), NEXTARQ_ERROR_NO_RECORD); // a session without a record
    // Position 5 on the carrier is refused with the carrier library's own code, passed through
    // unchanged.
    EXPECT_EQ(nextarq_connect(vi, nhvi, 5, 1, 1), NEXHOST_ERROR_POSITION);
}

TEST_F(Unconnected, IdentityCheckOnlyWhenAsked) {
    bench::ModuleFaults f;
    f.idOverride = 0x4A;
    faults(f);
    // The module answers 0x4A, and the check is requested (fourth argument 1), so the connection
    // is refused.
    EXPECT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), NEXTARQ_ERROR_ID_QUERY);
    uint16_t busy = 0;
    EXPECT_EQ(nextarq_ready_q(vi, &busy), NEXTARQ_ERROR_NO_RECORD) << "the module session is closed";
    // The same wrong identity is accepted when the fourth argument asks for no check. The earlier
    // failure left nothing in the way.
    EXPECT_EQ(nextarq_connect(vi, nhvi, 1, 0, 1), 0);
    EXPECT_EQ(nextarq_ready_q(vi, &busy), 0);
}

TEST_F(Unconnected, StreamsShareHalfTheCarrierMemory) {
    ASSERT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
    // 64M carrier: the probe at position 2 can take only the other 32M.
    EXPECT_EQ(heldByStreams(), (64u << 20) / 2); // M / 2 accepted: M / 4 per stream
}

TEST_F(Unconnected, RefusedStreamSizesShrinkByQuarters) {
    bench::ModuleFaults f;
    // 0x600000 is 6291456. The offer before 5971968 is 7962624 (32M times 243/1024), which is
    // still above the limit, so one more quarter is taken off.
    f.refuseStreamSizesAbove = 0x600000;
    faults(f);
    ASSERT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
    // 32M, 24M, 18M, 13.5M, ... 5971968 is the first offer at or below 0x600000.
    EXPECT_EQ(heldByStreams(), 5971968u);
}

TEST_F(Unconnected, CarrierRefusingEveryStreamSizeEndsTheConnection) {
    bench::ModuleFaults f;
    f.refuseAllStreamSizes = true;
    faults(f);
    EXPECT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), NEXHOST_ERROR_NO_MEMORY);
    // After the failure nothing stays allocated, so the probe gets the full carrier memory.
    EXPECT_EQ(heldByStreams(), 0u);
    uint16_t busy = 0;
    EXPECT_EQ(nextarq_ready_q(vi, &busy), NEXTARQ_ERROR_NO_RECORD);
    // The failed connection leaves the VISA session and its record: close releases both.
    EXPECT_EQ(nextarq_close(vi), 0);
    ViAttrState data = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA, &data), VI_ERROR_INV_OBJECT);
    // The handle is gone, so a second close fails.
    EXPECT_LT(nextarq_close(vi), 0);
    vi = 0;
}

TEST_F(Session, CloseReleasesEverythingEvenWhenTheControlWriteFails) {
    bench::ModuleFaults f;
    // Register 0x0A made to fail on writes only. Close goes on to release the session anyway and
    // still returns 0.
    f.registers.push_back(failing(0x0A, false, true));
    faults(f);
    EXPECT_EQ(nextarq_close(vi), 0);
    ViAttrState data = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA, &data), VI_ERROR_INV_OBJECT);
    uint16_t busy = 0;
    EXPECT_EQ(nextarq_ready_q(vi, &busy), NEXTARQ_ERROR_NO_RECORD);
    EXPECT_LT(nextarq_close(vi), 0);
    vi = 0;
}

TEST_F(Unconnected, CloseBeforeConnecting) {
    // Without a connection there is no module session or stream memory, but the VISA session is
    // still released.
    EXPECT_EQ(nextarq_close(vi), 0);
    ViAttrState data = 0;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_USER_DATA, &data), VI_ERROR_INV_OBJECT);
    vi = 0;
}

TEST_F(Session, ReconnectSkipsAStartedControllerAndKeepsOneModuleSession) {
    startLog();
    // Connecting a second time. The fixture has already started the controllers in SetUp, so the
    // log shows only what the reconnection writes.
    ASSERT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
    auto writes = writesTo(log(), 0x08);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), 1), 0) << "register 0x08 already read 0x8000";
    // The value 0x10 goes to register 0x08 exactly once during the reconnection.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), 0x10), 1);
    // The first binding was let go: closing leaves no stream memory held.
    EXPECT_EQ(nextarq_close(vi), 0);
    vi = 0;
    uint32_t other = 0;
    ASSERT_EQ(nexhost_m_init(nhvi, 1, &other), 0);
    // The full 64M fits at position 1 after the close. So neither the first binding's streams nor
    // the second's were left allocated.
    EXPECT_EQ(nexhost_m_alloc(other, 0, 64u << 20, 0), 0);
    nexhost_m_close(other);
}

// Same setup as Unconnected, kept as its own group for the controller start-up faults.
class ControllerFault : public Unconnected {};

TEST_F(ControllerFault, WrongDoneValueFailsTheConnection) {
    bench::ModuleFaults f;
    f.controllerDoneValue = 3;
    faults(f);
    // Any done value other than the expected one fails the connection with the controller error
    // rather than a time-out.
    EXPECT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), NEXTARQ_ERROR_CONTROLLER);
}

TEST_F(ControllerFault, HangingStartGivesUpAfterFourSeconds) {
    bench::ModuleFaults f;
    f.controllerHangs = true;
    faults(f);
    int32_t status = 0;
    double t = secondsOf([&] { status = nextarq_connect(vi, nhvi, 1, 1, 1); });
    EXPECT_EQ(status, NEXTARQ_ERROR_CONTROLLER);
    // The lower bound is the four-second limit; the upper bound allows for scheduling slack.
    EXPECT_GE(t, 4.0);
    EXPECT_LT(t, 8.0);
}

TEST_F(ControllerFault, CommandBitThatNeverClearsTimesOut) {
    bench::ModuleFaults f;
    // Bit 0x200 of the command register never clears. This gives the time-out code, unlike a
    // hanging controller, and within a shorter window.
    f.stuckCommandBits = 0x200;
    faults(f);
    int32_t status = 0;
    double t = secondsOf([&] { status = nextarq_connect(vi, nhvi, 1, 1, 1); });
    EXPECT_EQ(status, NEXTARQ_ERROR_TIMEOUT);
    EXPECT_GE(t, 1.0);
    EXPECT_LT(t, 4.0);
}

TEST_F(ControllerFault, FailingRegisterEndsTheConnection) {
    // Each register the connection uses, failing from the start.
    for (uint16_t r : {0x02, 0x04, 0x08, 0x0A, 0x20}) {
        bench::ModuleFaults f;
        f.registers.push_back(failing(r, true, true));
        faults(f);
        // The same carrier status comes back whichever register fails, so the connection passes
        // the carrier's error on as it is.
        EXPECT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), static_cast<int32_t>(0xBFFA000A)) << "register " << r;
        // Faults are cleared before the query, so its failure can only come from the missing
        // record and not from a failing register.
        faults({});
        uint16_t busy = 0;
        EXPECT_EQ(nextarq_ready_q(vi, &busy), NEXTARQ_ERROR_NO_RECORD);
    }
    faults({});
    // After five failed attempts a clean connect still works, so each failure released what it had
    // taken.
    EXPECT_EQ(nextarq_connect(vi, nhvi, 1, 1, 1), 0);
}

TEST_F(Session, ResetLeavesTheDefaultsAndTheModuleStopped) {
    // Every setting is moved away from its default first, so each query after the reset proves the
    // reset restored it.
    ASSERT_EQ(nextarq_configSpanF(vi, 4), 0);
    ASSERT_EQ(nextarq_configTime(vi, 3, 4096, 64), 0);
    ASSERT_EQ(nextarq_configTrigger(vi, 1, 1, -10.0), 0);
    ASSERT_EQ(nextarq_configBaseF(vi, 1), 0);
    ASSERT_EQ(nextarq_configMode(vi, 2), 0);
    startLog();
    ASSERT_EQ(nextarq_reset(vi), 0);
    auto entries = log();
    // Armed, then one packet of 1024 words read through the transfer engine, then stopped.
    auto control = writesTo(entries, 0x0A);
    // At least the arming and the final stop are needed.
    ASSERT_GE(control.size(), 2u);
    // The last control write is 0x80, so the module is left stopped.
    EXPECT_EQ(control.back(), 0x80);
    // The armed value 0x81 was written at some point before that.
    EXPECT_NE(std::find(control.begin(), control.end(), 0x81), control.end());
    auto transfer = writesTo(entries, 0x2C);
    ASSERT_FALSE(transfer.empty());
    EXPECT_EQ(transfer.front(), 5);
    EXPECT_EQ(transfer.back(), 0x8000);
    EXPECT_EQ(writesTo(entries, 0x2A), std::vector<uint16_t>{3});

    // Outputs start at values unlike the defaults, so each query has to overwrite them to pass.
    uint16_t busy = 1, packets = 0, source = 9, slope = 9;
    uint32_t samples = 0, presamples = 0;
    int16_t band = 0, reference = 9, mode = 9;
    double level = -1;
    EXPECT_EQ(nextarq_ready_q(vi, &busy), 0);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(nextarq_configSpanF_q(vi, &band), 0);
    // The band set to 4 above is back at 2.
    EXPECT_EQ(band, 2);
    EXPECT_EQ(nextarq_configTime_q(vi, &packets, &samples, &presamples), 0);
    EXPECT_EQ(packets, 1);
    EXPECT_EQ(samples, 1024u);
    // The default presample count is a quarter of the 1024 samples.
    EXPECT_EQ(presamples, 256u);
    EXPECT_EQ(nextarq_configTrigger_q(vi, &source, &slope, &level), 0);
    EXPECT_EQ(source, 0);
    EXPECT_EQ(slope, 0);
    EXPECT_EQ(level, 0.0);
    EXPECT_EQ(nextarq_configBaseF_q(vi, &reference), 0);
    EXPECT_EQ(reference, 0);
    EXPECT_EQ(nextarq_configMode_q(vi, &mode), 0);
    EXPECT_EQ(mode, 0);
}

TEST_F(Session, EventCompletesAWaitingAcquisition) {
    // Channel 1 without a cable never reaches the level: the packet waits for the software trigger.
    bench::unplug(bench::moduleConnector("PXI0::1::INSTR", 1, "КН1"));
    // Trigger on channel 1 at 0.0 V. With the cable unplugged the level is never reached.
    ASSERT_EQ(nextarq_configTrigger(vi, 1, 1, 0.0), 0);
    uint16_t busy = 0, control = 0;
    ASSERT_EQ(nextarq_trigger(vi), 0);
    EXPECT_EQ(nextarq_ready_q(vi, &busy), 0);
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(nextarq_status_q(vi, &control), 0);
    // Only the low byte is compared. It holds the same armed value the reset test finds among the
    // control writes.
    EXPECT_EQ(control & 0xFF, 0x81);
    ASSERT_EQ(nextarq_event(vi), 0);
    // Polls for at most two seconds, so a missing completion fails the test instead of hanging it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (busy && std::chrono::steady_clock::now() < end)
        ASSERT_EQ(nextarq_ready_q(vi, &busy), 0);
    EXPECT_EQ(busy, 0);
    // Null buffers with format 0 are accepted once the packet is complete.
    EXPECT_EQ(nextarq_readData(vi, 1, 1, nullptr, nullptr, 0), 0);
    EXPECT_EQ(nextarq_ready_q(vi, nullptr), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_status_q(vi, nullptr), NEXTARQ_ERROR_PARAMETER2);
}

TEST_F(Session, ReadDataChecksPacketsAndFormat) {
    // With two packets configured, packet numbers 1 and 2 are valid; 0 and 3 are not.
    ASSERT_EQ(nextarq_configTime(vi, 2, 1024, 256), 0);
    EXPECT_EQ(nextarq_readData(vi, 0, 1, nullptr, nullptr, 0), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_readData(vi, 3, 1, nullptr, nullptr, 0), NEXTARQ_ERROR_PARAMETER2);
    EXPECT_EQ(nextarq_readData(vi, 1, 3, nullptr, nullptr, 0), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(nextarq_readData(vi, 2, 0, nullptr, nullptr, 0), NEXTARQ_ERROR_PARAMETER3);
    // Format 7 is outside the accepted range and is reported as parameter 4.
    EXPECT_EQ(nextarq_readData(vi, 1, 1, nullptr, nullptr, 7), NEXTARQ_ERROR_PARAMETER4);
    startLog();
    EXPECT_EQ(nextarq_readData(vi, 2, 1, nullptr, nullptr, 0), 0);
    auto entries = log();
    // Reading packet 2 writes exactly 1 to register 0x30 and the pair 1, 0 to register 0x1C.
    EXPECT_EQ(writesTo(entries, 0x30), std::vector<uint16_t>{1});
    EXPECT_EQ(writesTo(entries, 0x1C), (std::vector<uint16_t>{1, 0})) << "packet 2 starts at unit 0x10000";
}

TEST_F(Session, AdcPortWritesTheLowByteAndReadsItBack) {
    EXPECT_EQ(nextarq_adcWrite(vi, 0x422, 0x1234), 0);
    // Only the low byte of 0x1234 reaches the port.
    EXPECT_EQ(adc(0x422), 0x34);
    uint16_t value = 0;
    EXPECT_EQ(nextarq_adcRead(vi, 0x422, &value), 0);
    EXPECT_EQ(value, 0x34);
    // The value -1 becomes 0xFF, the low byte of its 16-bit pattern.
    EXPECT_EQ(nextarq_adcWrite(vi, 0x422, -1), 0);
    EXPECT_EQ(nextarq_adcRead(vi, 0x422, &value), 0);
    EXPECT_EQ(value, 0xFF);
    EXPECT_EQ(nextarq_adcRead(vi, 0x004, &value), 0);
    // Register 0x004 is only read back from the bench here, never written.
    EXPECT_EQ(value, 0xD3);
    EXPECT_EQ(nextarq_adcRead(vi, 0x004, nullptr), NEXTARQ_ERROR_PARAMETER3);
    EXPECT_EQ(nextarq_adcReset(vi), 0);
    // adcReset clears the register written above; adcAuto then leaves 21 in it.
    EXPECT_EQ(adc(0x422), 0);
    EXPECT_EQ(nextarq_adcAuto(vi), 0);
    EXPECT_EQ(adc(0x422), 21);
}

TEST_F(Session, AdcPortThatStaysBusyGivesInstrumentBusy) {
    bench::ModuleFaults f;
    f.adcPortBusy = true;
    faults(f);
    uint16_t value = 0;
    int32_t status = 0;
    double t = secondsOf([&] { status = nextarq_adcRead(vi, 0x004, &value); });
    EXPECT_EQ(status, NEXTARQ_ERROR_BUSY);
    // Five seconds of a busy port before giving up; nine gives slack.
    EXPECT_GE(t, 5.0);
    EXPECT_LT(t, 9.0);
    bench::ModuleFaults g;
    // Register 0x34 fails on reads only.
    g.registers.push_back(failing(0x34, true, false));
    faults(g);
    EXPECT_EQ(nextarq_adcCommand(vi, 2), static_cast<int32_t>(0xBFFA000A))
        << "a carrier error ends the wait at once";
}

TEST(DriverTexts, EveryCodeHasItsText) {
    struct Case {
        uint32_t code;
        const char *text;
    };
    // Expected texts for each code, compared byte for byte, including the trailing space of one
    // entry.
    const Case cases[] = {
        {0xBFFC0001, "Ошибка параметра 1"},
        {0xBFFC0002, "Ошибка параметра 2"},
        {0xBFFC0003, "Ошибка параметра 3"},
        {0xBFFC0004, "Ошибка параметра 4"},
        {0xBFFC0005, "Ошибка параметра 5"},
        {0xBFFC0006, "Ошибка параметра 6"},
        {0xBFFC0007, "Ошибка параметра 7"},
        {0xBFFC0008, "Ошибка параметра 8"},
        {0xBFFC0809, "Ошибка параметра 9"},
        {0xBFFC0800, "Ошибка номера сеанса"},
        {0xBFFC0810, "Инструмент занят"},
        {0xBFFC0816, "Ошибка чтения данных FIFO"},
        {0xBFFC0817, "Ошибка записи данных FIFO"},
        {0xBFFC0820, "Ошибка контроллеров"},
        {0xBFFC0830, "Ошибка РПЗУ"},
        {0xBFFC0840, "Ошибка самоконтроля"},
        {0xBFFC0850, "Ошибка контроля \"ОК отключен\""},
        {0xBFFC0860, "Ошибка чтения "},
        {0xBFFC0870, "Ошибка записи"},
        {0xBFFC0880, "Ошибка записи в файл"},
        {0x3FFC0801, "Мезонин не готов"},
        {0x3FFC0802, "Нет данных РПЗУ"},
        {0x3FFC0803, "Процесс остановлен пользователем"},
        {0x3FFC0804, "Функция не поддерживается данной версией инструмента"},
    };
    for (const Case &c : cases) {
        // The text buffer starts non-empty, so a call that wrote nothing cannot pass by chance.
        char text[256] = "x", english[256] = "";
        // The handle 0x1234 belongs to no session; message lookup does not need one.
        EXPECT_EQ(nextarq_error_message(0x1234, static_cast<int32_t>(c.code), text), 0);
        EXPECT_STREQ(text, c.text) << std::hex << c.code;
        // Language 1 must give a non-empty text that differs from the default one for every code.
        EXPECT_EQ(nextarq_error_message_lang(static_cast<int32_t>(c.code), 1, english), 0);
        EXPECT_GT(std::strlen(english), 0u);
        EXPECT_STRNE(english, c.text);
    }
    // Codes without a text of their own come from the carrier library.
    for (int32_t code :
         {NEXTARQ_ERROR_ID_QUERY, NEXTARQ_ERROR_NO_RECORD, NEXTARQ_ERROR_ALLOC, NEXTARQ_ERROR_TIMEOUT,
          NEXTARQ_ERROR_FLASH_ERASE_TIMEOUT, static_cast<int32_t>(0xBFFA000A)}) {
        char text[256], carrier[256];
        // The carrier library's text for the same code is the expected value.
        nexhost_error_message(0, code, carrier);
        EXPECT_EQ(nextarq_error_message(0, code, text), 0);
        EXPECT_STREQ(text, carrier);
    }
    // Only the text pointer is checked; a null one is parameter 3.
    EXPECT_EQ(nextarq_error_message(0, 0, nullptr), NEXTARQ_ERROR_PARAMETER3);
}

TEST(DriverTexts, ErrorQueryIsNotSupported) {
    int32_t code = 5;
    char text[256] = "old";
    // The call is unsupported, yet it still clears the code and the text it is given.
    EXPECT_EQ(nextarq_error_query(0, &code, text), NEXTARQ_WARN_NSUP_ERROR_QUERY);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(text, "");
    // Null outputs give the same warning rather than a parameter error.
    EXPECT_EQ(nextarq_error_query(0, nullptr, nullptr), NEXTARQ_WARN_NSUP_ERROR_QUERY);
}

// Handles 0 and 1 (the panel's demo mode passes 1), a closed session and a carrier session get an error
// from every function that needs a session.
TEST_F(Session, BadHandlesGetErrorsFromEveryFunction) {
    // A handle that was opened, connected and closed, so it can no longer be used.
    uint32_t closed = 0;
    ASSERT_EQ(nextarq_init("PXI0::1::INSTR", 0, 0, &closed), 0);
    // Connected without the identity check (fourth argument 0).
    ASSERT_EQ(nextarq_connect(closed, nhvi, 1, 0, 0), 0);
    ASSERT_EQ(nextarq_close(closed), 0);

    uint16_t u16 = 0;
    int16_t i16 = 0;
    uint32_t u32 = 0;
    double f64 = 0;
    char text[256], text2[256];
    uint8_t bytes[320] = {};
    // Every argument except the handle is valid, so each failure below can only come from the
    // handle. The shared buffers are reused by all calls.
    const std::vector<std::pair<const char *, std::function<int32_t(uint32_t)>>> calls = {
        {"connect", [&](uint32_t s) { return nextarq_connect(s, nhvi, 1, 1, 1); }},
        {"reset", [&](uint32_t s) { return nextarq_reset(s); }},
        {"ready_q", [&](uint32_t s) { return nextarq_ready_q(s, &u16); }},
        {"event", [&](uint32_t s) { return nextarq_event(s); }},
        {"status_q", [&](uint32_t s) { return nextarq_status_q(s, &u16); }},
        {"adcCommand", [&](uint32_t s) { return nextarq_adcCommand(s, 2); }},
        {"adcWrite", [&](uint32_t s) { return nextarq_adcWrite(s, 0x18, 0x20); }},
        {"adcRead", [&](uint32_t s) { return nextarq_adcRead(s, 0x18, &u16); }},
        {"configSpanF", [&](uint32_t s) { return nextarq_configSpanF(s, 1); }},
        {"configSpanF_q", [&](uint32_t s) { return nextarq_configSpanF_q(s, &i16); }},
        {"configBaseF", [&](uint32_t s) { return nextarq_configBaseF(s, 1); }},
        {"configBaseF_q", [&](uint32_t s) { return nextarq_configBaseF_q(s, &i16); }},
        {"configMode", [&](uint32_t s) { return nextarq_configMode(s, 1); }},
        {"configMode_q", [&](uint32_t s) { return nextarq_configMode_q(s, &i16); }},
        {"configTime", [&](uint32_t s) { return nextarq_configTime(s, 1, 1024, 256); }},
        {"configTime_q", [&](uint32_t s) { return nextarq_configTime_q(s, &u16, &u32, &u32); }},
        {"configTrigger", [&](uint32_t s) { return nextarq_configTrigger(s, 1, 1, -3.0); }},
        {"configTrigger_q", [&](uint32_t s) { return nextarq_configTrigger_q(s, &u16, &u16, &f64); }},
        {"configGain", [&](uint32_t s) { return nextarq_configGain(s, 0, 10.0); }},
        {"configGain_q", [&](uint32_t s) { return nextarq_configGain_q(s, 0, &f64); }},
        {"trigger", [&](uint32_t s) { return nextarq_trigger(s); }},
        {"stop", [&](uint32_t s) { return nextarq_stop(s); }},
        {"readData", [&](uint32_t s) { return nextarq_readData(s, 1, 1, nullptr, nullptr, 0); }},
        {"writeData", [&](uint32_t s) { return nextarq_writeData(s, 1, 1, nullptr, nullptr, 0); }},
        {"adcReset", [&](uint32_t s) { return nextarq_adcReset(s); }},
        {"adcAuto", [&](uint32_t s) { return nextarq_adcAuto(s); }},
        {"configAdcMode", [&](uint32_t s) { return nextarq_configAdcMode(s, 0, 0); }},
        {"configAdcMode_q", [&](uint32_t s) { return nextarq_configAdcMode_q(s, &i16, &i16); }},
        {"configNSR", [&](uint32_t s) { return nextarq_configNSR(s, 100.0); }},
        {"configNSR_q", [&](uint32_t s) { return nextarq_configNSR_q(s, &f64); }},
        {"configVDR", [&](uint32_t s) { return nextarq_configVDR(s, 1, 50.0); }},
        {"configVDR_q", [&](uint32_t s) { return nextarq_configVDR_q(s, &i16, &f64); }},
        {"configDDC", [&](uint32_t s) { return nextarq_configDDC(s, 0, 0, 0, 0, 0, 0, 0, 10.0); }},
        {"configDDC_q",
         [&](uint32_t s) { return nextarq_configDDC_q(s, 0, &i16, &i16, &i16, &u16, &i16, &i16, &f64); }},
        {"temperature_q", [&](uint32_t s) { return nextarq_temperature_q(s, &f64, &f64); }},
        {"readCoefficients", [&](uint32_t s) { return nextarq_readCoefficients(s, 3, bytes, 320); }},
        {"writeCoefficients", [&](uint32_t s) { return nextarq_writeCoefficients(s, 3, bytes, 320, 1); }},
        {"readCoefficientInfo", [&](uint32_t s) { return nextarq_readCoefficientInfo(s, text, &u32); }},
        {"self_test", [&](uint32_t s) { return nextarq_self_test(s, &i16, text); }},
        {"testOK_off", [&](uint32_t s) { return nextarq_testOK_off(s, 1, &i16, text); }},
        {"revision_query", [&](uint32_t s) { return nextarq_revision_query(s, text, text2); }},
        {"close", [&](uint32_t s) { return nextarq_close(s); }},
    };
    // The carrier session nhvi is a live VISA session with no driver record, unlike the other
    // three handles.
    for (uint32_t handle : {0u, 1u, closed, nhvi})
        for (const auto &[name, call] : calls) {
            if (handle == 0 && std::string(name) == "revision_query")
                continue; // 0 asks for the driver's only
            // close is among the calls. None of these handles is vi, so the live session must
            // survive every one of them.
            EXPECT_LT(call(handle), 0) << name << " with handle " << handle;
        }
    // The live session is untouched by all this.
    EXPECT_EQ(nextarq_ready_q(vi, &u16), 0);
}

} // namespace

namespace {

// A Russian process locale (decimal commas, digit grouping) changes nothing the driver writes.
TEST_F(Session, TextsDoNotDependOnTheProcessLocale) {
    // Without the locale the test is skipped rather than run under the C locale, where it would
    // prove nothing.
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8")) GTEST_SKIP() << "no Russian locale installed";
    char driver[256], instrument[256];
    EXPECT_EQ(nextarq_revision_query(vi, driver, instrument), 0);
    std::vector<uint8_t> data(320, 1);
    // A seven-digit serial would be written with a group separator if the driver formatted it with
    // locale-aware grouping.
    EXPECT_EQ(nextarq_writeCoefficients(vi, 1, data.data(), 320, 1234567), 0);
    char date[20];
    uint32_t serial = 0;
    EXPECT_EQ(nextarq_readCoefficientInfo(vi, date, &serial), 0);
    // The locale is put back before the checks; they only compare what the calls already wrote.
    std::setlocale(LC_ALL, "C");
    EXPECT_STREQ(driver, "1.0.2");
    EXPECT_STREQ(instrument, "1");
    EXPECT_EQ(serial, 1234567u);
    // The date text is 19 characters, with a dash as the third character and a colon as the
    // fourteenth. So no locale-dependent separator got into it.
    EXPECT_EQ(std::strlen(date), 19u);
    EXPECT_EQ(date[2], '-');
    EXPECT_EQ(date[13], ':');
}

} // namespace
