// SPDX-License-Identifier: GPL-3.0-or-later
// The TARQ mezzanine at register level: register file, controller start, command bits, reference
// lock, ADC port, monitor port, flash port, acquisition control and the block transfer engine.
#include "model.h"
#include "nexhost.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarq::bench::model {
namespace {

// Every delay below is kept as a deadline next to the state it affects. Reads compare Clock::now()
// against that deadline, so a state changes only when it is next read, not on a timer.
constexpr auto kControllerStart = std::chrono::microseconds(200);
constexpr auto kCommandBit = std::chrono::microseconds(30);
constexpr auto kAdcBusy = std::chrono::microseconds(20);
constexpr auto kInternalLock = std::chrono::microseconds(100);
constexpr auto kExternalLock = std::chrono::microseconds(500);
// pumpWrites uses this rate to extend writeBusyUntil_. For example, committing 1024 words keeps
// the busy bit of register 0x2C set for about 4.1 microseconds.
constexpr double kWriteWordsPerSecond = 250e6; // stream 1 into the module memory
// In arm this is combined in quadrature with any noise arriving at the input.
constexpr double kNoiseRms = 0.6;              // ADC noise in codes
constexpr double kReferenceHz = 10e6;
constexpr double kReferenceDbm = 3.0;

// Every pseudo-random quantity of a module comes from this mixer: per-serial errors, seed_, the
// per-acquisition key and tone phases. The same serial and bench seed therefore reproduce the same
// values.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Uniform in [-1, 1) from a key.
double unit(uint64_t key) {
    // Shifting right by 11 keeps 53 bits. Dividing by 2^52 spans [0, 2) before the 1 is
    // subtracted.
    return static_cast<double>(mix(key) >> 11) / 4503599627370496.0 - 1.0;
}

// These registers hold 32 bits and are accessed as two consecutive 16-bit halves, high first.
// readRegister and writeRegister follow that sequence through lastReg_ and secondHalf_.
bool wideRegister(uint16_t reg) {
    return reg == 0x1A || reg == 0x1C || reg == 0x2E || reg == 0x32;
}

} // namespace

// A tone counts if it is within 10 kHz of 10 MHz and at least 0.1 V peak. So 10.005 MHz at 0.2 V
// locks, but 10.02 MHz or 0.05 V does not.
bool SignalAtConnector::carriesReference() const {
    for (const Sine &s : sines)
        if (std::abs(s.frequencyHz - kReferenceHz) <= 10e3 && s.peakVolts >= 0.1) return true;
    return false;
}

// The key puts the serial above eight channel bits. Multiplying by 7 and adding 1, 2, 3 or 5 gives
// separate mixer inputs for gain, tilt, ripple phase and offset of the same channel. The gain
// error lies within ±0.6 %.
double Module::defaultGainError(uint32_t serial, int channel) {
    const uint64_t key = static_cast<uint64_t>(serial) << 8 | static_cast<uint64_t>(channel);
    return 0.006 * unit(key * 7 + 1);
}

double Module::responseShape(uint32_t serial, int channel, double frequencyHz) {
    // A smooth tilt and a gentle ripple, within about +-1.2 %: each module has its own.
    const uint64_t key = static_cast<uint64_t>(serial) << 8 | static_cast<uint64_t>(channel);
    // The tilt reaches its full ±0.8 % at 250 MHz. The ripple adds ±0.4 % with a 137 MHz period.
    const double x = frequencyHz / 250e6;
    const double ripplePhase = std::numbers::pi * unit(key * 7 + 3);
    return 0.008 * unit(key * 7 + 2) * x +
           0.004 * std::sin(2.0 * std::numbers::pi * frequencyHz / 137e6 + ripplePhase);
}

// Within ±3 mV.
double Module::defaultOffsetVolts(uint32_t serial, int channel) {
    return 0.003 * unit((static_cast<uint64_t>(serial) << 8 | static_cast<uint64_t>(channel)) * 7 + 5);
}

// The constructor builds the factory coefficient block from this same function, and arm scales
// tone amplitudes with it. So the factory block inverts exactly the gain the channel applies at
// each band centre.
double Module::response(int channel, double frequencyHz) const {
    return 1.0 + gainError[channel] + responseShape(spec.serial, channel, frequencyHz);
}

// seed_ mixes the bench seed with serial and position, so two modules on one bench get different
// acquisition keys.
Module::Module(Bench &bench, std::string res, const ModuleDescription &s, uint64_t seed)
    : resource(std::move(res)), spec(s), bench_(bench),
      seed_(mix(seed ^ (static_cast<uint64_t>(s.serial) << 3) ^ static_cast<uint64_t>(s.position))) {
    for (int c = 0; c < 2; ++c) {
        // NaN in the description means the serial's default error is used.
        gainError[c] = std::isnan(spec.gainError[c]) ? defaultGainError(spec.serial, c) : spec.gainError[c];
        offset_[c] =
            std::isnan(spec.offsetVolts[c]) ? defaultOffsetVolts(spec.serial, c) : spec.offsetVolts[c];
    }
    memory_.size = spec.memoryWords;
    faults.memoryStuck = spec.memoryStuck;
    faults.memoryAliases = spec.memoryAliases;
    // Each byte is a quarter-decibel attenuation below +20 dB (see arm). 0x50 = 80 gives 20 - 0.25
    // × 80 = 0 dB.
    regs_[0x38] = 0x5050; // both channels at 0 dB
    adcResetValues();
    // The lock condition starts true. With the internal reference, the lock bit therefore appears
    // 100 µs after construction.
    lockSince_ = Clock::now();
    lockCondition_ = true;
    // The factory lambdas read gainError and offset_, so both must be set above before
    // coefficientBlock runs.
    if (isTarq()) {
        std::string dir = bench.stateDirectory();
        const auto factory = coefficientBlock(
            spec.serial, [&](int c, double f) { return response(c, f); }, [&](int c) { return offset_[c]; });
        // Without a state file the flash starts with the factory block, or the unity block when asked
        // for; flash=unity also writes it over what a state file held.
        flash_.attachState(dir.empty() ? std::string()
                                       : dir + "/module-" + std::to_string(spec.serial) + ".flash",
                           spec.unityFlash || spec.unityFlashOnce ? unityBlock(spec.serial) : factory);
        // This runs after attachState, so it replaces loaded content on every construction.
        // unityFlashOnce reaches the flash only through the block passed above.
        if (spec.unityFlash) flash_.setContent(0x7F0000, unityBlock(spec.serial));
    }
}

// Used at construction and by ADC command 2. Everything but the two values below reads 0
// afterwards.
void Module::adcResetValues() {
    adc_.fill(0);
    adc_[0x004] = 0xD3; // chip id
    adc_[0x018] = 0x20; // input buffer for the lower bands
}

// Each register fault counts its matching accesses in faultSeen_. An access fails when skip <=
// index < skip + count, and a negative count means no end. With skip 2 and count 1, only the third
// matching access fails. The first firing fault in list order returns, so faults after it are not
// counted for that access.
bool Module::failAccess(uint16_t reg, bool write, int32_t &status) {
    for (size_t i = 0; i < faults.registers.size(); ++i) {
        const RegisterFault &f = faults.registers[i];
        if (f.reg != reg || (write ? !f.onWrite : !f.onRead)) continue;
        int32_t &seen = faultSeen_[static_cast<uint16_t>(i)];
        int32_t index = seen++;
        if (index < f.skip) continue;
        if (f.count >= 0 && index >= f.skip + f.count) continue;
        status = f.status;
        return true;
    }
    return false;
}

// A failed read never reaches readRegister. It consumes no flash byte and does not touch the
// half-register sequence. It is logged with value 0.
int32_t Module::in16(uint16_t reg, uint16_t &value) {
    int32_t status = 0;
    if (failAccess(reg, false, status)) {
        if (logging) log.push_back({reg, 0, false, status});
        return status;
    }
    value = readRegister(reg, Clock::now());
    if (logging) log.push_back({reg, value, false, 0});
    return 0;
}

// A failed write has no effect on the model but is logged with the value the caller gave.
int32_t Module::out16(uint16_t reg, uint16_t value) {
    int32_t status = 0;
    if (failAccess(reg, true, status)) {
        if (logging) log.push_back({reg, value, true, status});
        return status;
    }
    writeRegister(reg, value, Clock::now());
    if (logging) log.push_back({reg, value, true, 0});
    return 0;
}

// Returns -1 for registers outside the 64-entry file or never written. For a wide register it is
// the last half written.
int64_t Module::lastWritten(uint16_t reg) const {
    if (reg >= regs_.size() || !written_[reg]) return -1;
    return regs_[reg];
}

// A wide register never written reads as 0.
uint32_t Module::pair(uint16_t reg) const {
    auto it = halves_.find(reg);
    return it == halves_.end() ? 0 : static_cast<uint32_t>(it->second.first) << 16 | it->second.second;
}

// Reads use reg << 1 and writes use reg << 1 | 1. A write between two reads therefore restarts the
// read sequence. Reading 0x32 three times gives high, low, high.
uint16_t Module::readRegister(uint16_t reg, Clock::time_point now) {
    // 32-bit registers are read as two halves, high first; any other access starts over.
    const uint16_t key = static_cast<uint16_t>(reg << 1);
    bool low = wideRegister(reg) && lastReg_ == key && secondHalf_;
    lastReg_ = key;
    secondHalf_ = wideRegister(reg) && !low;

    // Other module types act as plain storage, with their type in 0x02.
    if (!isTarq()) return reg == 0x02 ? spec.type : regs_[reg];
    switch (reg) {
    case 0x02:
        return static_cast<uint16_t>(faults.idOverride >= 0 ? faults.idOverride : 0x49);
    case 0x04: {
        // Only two version bits show, in bits 8 and 9. The low byte echoes the last write, whose
        // bit 0 selects the flash.
        int version = faults.versionOverride >= 0 ? faults.versionOverride : spec.hardwareVersion;
        return static_cast<uint16_t>((version & 3) << 8 | (regs_[0x04] & 0xFF));
    }
    case 0x06:
        // Each read clocks one byte out of the flash.
        return flash_.readByte(faults);
    case 0x08:
        // The controller moves from 1 to its done value only when read after 200 µs, unless it is
        // set to hang.
        if (controller_ == 1 && !faults.controllerHangs && now >= controllerReady_)
            controller_ =
                static_cast<uint16_t>(faults.controllerDoneValue >= 0 ? faults.controllerDoneValue : 2);
        return controller_;
    case 0x0A:
        // Bit 0 is the live running state of the acquisition. The other bits are those of the last
        // control write.
        return static_cast<uint16_t>((control_ & 0xFFFE) | (acq_.running(now) ? 1 : 0));
    case 0x14:
        return static_cast<uint16_t>(regs_[0x14] ^ faults.eventReadbackXor);
    case 0x20: {
        // Command bits clear 30 µs after they were set. Bits in the stuckCommandBits mask stay
        // set; with mask 0x0100, a write of 0x0300 later reads back 0x0100.
        if (now >= commandBitsClear_) commandBits_ &= faults.stuckCommandBits;
        uint16_t v = static_cast<uint16_t>((regs_[0x20] & ~0x0340) | commandBits_);
        // Bits 6, 8 and 9 of the stored value are always dropped. Bit 6 reports the reference lock
        // instead.
        return referenceLocked(now) ? static_cast<uint16_t>(v | 0x40) : v;
    }
    case 0x2C: {
        // Pending stream words are committed first, so the busy bit reflects them.
        pumpWrites(now);
        bool busy = (readPrepared_ && burstLeft_ > 0) ||
                    (writePrepared_ && (commitLeft_ > 0 || now < writeBusyUntil_));
        return static_cast<uint16_t>((regs_[0x2C] & ~0x10) | (busy ? 0x10 : 0));
    }
    case 0x32: {
        // Only the high-half read takes the snapshot. The low half then returns the same value
        // even if packets settle between the two reads.
        if (!low) {
            // The ring position of the unit just before the trigger of the selected packet.
            uint32_t held = 0;
            if (acq_.valid) {
                // Register 0x30 selects the packet, and base is its start address divided by
                // eight. With 1024 units and triggerUnit 0, held is base + 1023: the unit before
                // the trigger, wrapping in the ring.
                const uint32_t q = regs_[0x30];
                const uint64_t units = acq_.samples / 8;
                const PacketTiming *t = acq_.timing(q);
                if (t && units > 0) {
                    const uint32_t base =
                        static_cast<uint32_t>(static_cast<uint64_t>(q) * acq_.regionWords() / 8);
                    held = base + static_cast<uint32_t>((t->triggerUnit + units - 1) % units);
                }
            }
            triggerHeld_ = held;
        }
        return static_cast<uint16_t>(low ? triggerHeld_ & 0xFFFF : triggerHeld_ >> 16);
    }
    case 0x34:
        // With this fault the port stays busy, showing the last command or 1.
        if (faults.adcPortBusy) return adcBusyCommand_ ? adcBusyCommand_ : 1;
        // While busy it shows the command code; once ready it shows 0.
        return now < adcReady_ ? adcBusyCommand_ : 0;
    case 0x3E:
        return monitorByte_;
    default:
        if (wideRegister(reg)) {
            uint32_t v = pair(reg);
            return static_cast<uint16_t>(low ? v & 0xFFFF : v >> 16);
        }
        return regs_[reg];
    }
}

// Wide registers store their halves whatever the module type. regs_ keeps the last half written so
// lastWritten can report it.
void Module::writeRegister(uint16_t reg, uint16_t value, Clock::time_point now) {
    const uint16_t key = static_cast<uint16_t>(reg << 1 | 1);
    bool low = wideRegister(reg) && lastReg_ == key && secondHalf_;
    lastReg_ = key;
    secondHalf_ = wideRegister(reg) && !low;
    written_[reg] = true;

    if (wideRegister(reg)) {
        auto &h = halves_[reg];
        (low ? h.second : h.first) = value;
        regs_[reg] = value;
        return;
    }
    if (!isTarq()) {
        regs_[reg] = value;
        return;
    }
    switch (reg) {
    case 0x04: {
        // Only a change of bit 0 selects or deselects the flash. Rewriting the other bits does not
        // restart a flash command.
        bool was = regs_[0x04] & 1;
        regs_[0x04] = value & 0xFF;
        if (was != static_cast<bool>(value & 1)) flash_.select(value & 1, faults);
        return;
    }
    case 0x06:
        regs_[0x06] = value;
        flash_.writeByte(static_cast<uint8_t>(value), faults);
        return;
    case 0x08:
        regs_[0x08] = value;
        // 1 starts the controller. 0x10 turns state 2 (or an existing 0x8000) into 0x8000, but a
        // controller still starting, hung or done with another value stays as it is.
        if (value == 1) {
            controller_ = 1;
            controllerReady_ = now + kControllerStart;
        } else if (value == 0x10) {
            // This inner read also sets lastReg_ to a read of 0x08.
            readRegister(0x08, now); // a start that has finished by now counts
            if (controller_ == 2 || controller_ == 0x8000) controller_ = 0x8000;
        }
        return; // 0x1000 prepares a converter synchronisation: nothing to show
    case 0x0A:
        // 0x81 arms a new acquisition, and every other value stops the current one.
        if (value == 0x81) {
            arm(now);
        } else {
            acq_.stop(now);
        }
        control_ = value;
        regs_[0x0A] = value;
        // This comes after control_ is stored, so output() already sees the new value.
        bench_.wiringChanged(); // 0xC0 drives the reference out on the synchronisation connector
        return;
    case 0x0C:
        regs_[0x0C] = value;
        bench_.wiringChanged(); // the reference source decides what "ОЧ" carries and what must lock
        return;
    case 0x14:
        regs_[0x14] = value;
        // Bit 0 forces a trigger; the stored value keeps the bit.
        if (value & 1) acq_.force(now);
        return;
    case 0x20:
        // Expired bits are cleared before new ones are latched, so bits from an earlier write do
        // not inherit the new deadline.
        if (now >= commandBitsClear_) commandBits_ &= faults.stuckCommandBits;
        regs_[0x20] = static_cast<uint16_t>(value & ~0x0340);
        if (value & 0x0300) {
            // Bits 8 and 9 latch in commandBits_. Each such write moves the clear deadline 30 µs
            // ahead.
            commandBits_ |= value & 0x0300;
            commandBitsClear_ = now + kCommandBit;
        }
        return;
    case 0x2C:
        regs_[0x2C] = value;
        switch (value) {
        // Command 5 prepares a read at pair(0x1C) × 8 words. 0x8001 adds (0x2A + 1) × 256 words to
        // the burst, so 0x2A = 3 adds 1024. Commands 8 and 0x8002 do the same for writes, in
        // 64-word steps.
        case 5:
            readPrepared_ = true;
            readAddress_ = static_cast<uint64_t>(pair(0x1C)) * 8;
            burstLeft_ = 0;
            break;
        case 0x8001:
            if (readPrepared_) burstLeft_ += (static_cast<uint64_t>(regs_[0x2A]) + 1) * 256;
            break;
        case 8:
            writePrepared_ = true;
            writeAddress_ = static_cast<uint64_t>(pair(0x1C)) * 8;
            commitLeft_ = 0;
            break;
        case 0x8002:
            // Words already queued commit at once.
            if (writePrepared_) commitLeft_ += (static_cast<uint64_t>(regs_[0x2A]) + 1) * 64;
            pumpWrites(now);
            break;
        case 0x8000:
            if (writePrepared_) {
                pumpWrites(now);
                // Ending a write stores a final partial block too, so runs of any length arrive whole.
                if (streamRunning[1] && !faults.writeStreamStalls && queue_.size() > queueHead_) {
                    uint32_t n =
                        memory_.write(writeAddress_, static_cast<uint32_t>(queue_.size() - queueHead_),
                                      queue_.data() + queueHead_, faults);
                    writeAddress_ += n;
                    queueHead_ = queue_.size();
                }
            }
            // Both directions end here; any burst or commit left over is dropped.
            readPrepared_ = writePrepared_ = false;
            burstLeft_ = commitLeft_ = 0;
            break;
        default:
            break;
        }
        return;
    case 0x34:
        regs_[0x34] = value;
        // The ADC port takes its address from 0x26 and its data from 0x28.
        adcCommand(value, now);
        return;
    case 0x3E:
        regs_[0x3E] = value;
        if (value & 0x100) {
            // Temperature words: 1/32 degree per step from bit 3 on, i.e. degrees x 256.
            auto word = [](double t) {
                // Worked example: 36.5 °C gives 36.5 × 32 = 1168, × 8 = 9344 = 0x2480. The high
                // byte 0x24 is 36 and the low byte 0x80 is one half. Negative values keep two's
                // complement in 16 bits.
                long v = std::lround(std::clamp(t, -255.0, 255.0) * 32.0) * 8;
                return static_cast<uint16_t>(v & 0xFFFF);
            };
            const uint16_t w1 = word(temperature[0]), w2 = word(temperature[1]);
            // 0x01 and 0x10 give the first sensor's high and low byte; 0x00 and 0x30 give the
            // second's. Without bit 8, monitorByte_ keeps its previous value.
            switch (value & 0xFF) {
            case 0x01:
                monitorByte_ = w1 >> 8;
                break;
            case 0x10:
                monitorByte_ = w1 & 0xFF;
                break;
            case 0x00:
                monitorByte_ = w2 >> 8;
                break;
            case 0x30:
                monitorByte_ = w2 & 0xFF;
                break;
            default:
                monitorByte_ = 0;
                break;
            }
        }
        return;
    default:
        regs_[reg] = value;
        return;
    }
}

void Module::adcCommand(uint16_t command, Clock::time_point now) {
    const uint16_t address = regs_[0x26];
    switch (command) {
    case 1:
        // Address 0x004 is never overwritten, so the chip id survives writes. Out-of-range
        // addresses are ignored.
        if (address < adc_.size() && address != 0x004) adc_[address] = static_cast<uint8_t>(regs_[0x28]);
        break;
    case 8:
        regs_[0x28] = address < adc_.size() ? adc_[address] : 0;
        break;
    case 2:
        adcResetValues();
        break;
    case 4:
        // The module's automatic settings: full bandwidth, the lower-band buffer, NSR and VDR tuned to
        // the middle of their ranges.
        adc_[0x018] = 0x20;
        adc_[0x200] = 0x00;
        adc_[0x422] = 21;
        adc_[0x430] = 1;
        adc_[0x434] = 4;
        break;
    default:
        break; // 0x80 applies the gain register: nothing the model has to do
    }
    // Every command, including unknown ones, keeps the port busy for 20 µs. A command of 0 shows
    // as 1, so a busy port never reads 0.
    adcBusyCommand_ = command ? command : 1;
    adcReady_ = now + kAdcBusy;
}

// The new acquisition is built apart and moved in at the end, so acq_ stays whole while signals
// are evaluated.
void Module::arm(Clock::time_point now) {
    Acquisition a;
    a.valid = true;
    a.packets = static_cast<uint32_t>(regs_[0x16]) + 1;
    // With pair(0x1A) = 1023, this gives 8192 samples. The clamp keeps the count a multiple of 8
    // that fits 32 bits.
    const uint64_t samples = (static_cast<uint64_t>(pair(0x1A)) + 1) * 8;
    a.samples = static_cast<uint32_t>(std::min<uint64_t>(samples, 0xFFFFFFF8u));
    a.pages = regs_[0x18];
    a.preUnits = pair(0x2E) + 1; // presamples / 8; 0 when the raw length is all ones
    // Bits 2 to 4 of 0x0C give the trigger source and bit 5 the slope. Register 0x12 holds the
    // signed level.
    a.source = (regs_[0x0C] >> 2) & 7;
    a.slope = (regs_[0x0C] >> 5) & 1;
    a.level = static_cast<int16_t>(regs_[0x12]);
    a.syncTrigger = syncTrigger;
    a.carrierTrigger = carrierTrigger;
    a.timeFactor = bench_.spec.timeFactor;
    a.start = now;
    // The key differs for every acquisition. origin takes its low 40 bits as the absolute sample
    // index of the arming.
    const uint64_t key = mix(seed_ + ++acquisitions_);
    a.origin = key & ((1ull << 40) - 1);

    ChannelSignal ch[2];
    for (int c = 0; c < 2; ++c) {
        const SignalAtConnector in =
            bench_.signalInto(resource + "/" + std::to_string(spec.position) + (c == 0 ? "/КН1" : "/КН2"));
        // The high byte of 0x38 sets channel 0. Code 0x50 gives 0 dB (g = 1) and code 0 gives +20
        // dB (g = 10).
        const uint8_t code = static_cast<uint8_t>(c == 0 ? regs_[0x38] >> 8 : regs_[0x38] & 0xFF);
        // Gain bytes are the attenuation in quarter decibels below +20 dB; version 0 has no control.
        const double gainDb = spec.hardwareVersion == 0 ? 0.0 : 20.0 - 0.25 * code;
        const double g = std::pow(10.0, gainDb / 20.0);
        int k = 0;
        for (const auto &s : in.sines) {
            Tone t;
            t.cyclesPerSample = s.frequencyHz * kSamplePeriod;
            // Plain tones get a phase from the key, channel and tone count, so it differs per
            // channel and acquisition.
            t.phaseCycles = 0.5 * (unit(key * 31 + static_cast<uint64_t>(c * 16 + k++)) + 1.0);
            if (s.source >= 0) {
                // One phase for every input the source reaches, given at the arming sample (the
                // generator counts phases from absolute sample 0) and delayed per output.
                const double at =
                    std::isnan(s.startPhaseCycles)
                        ? 0.5 * (unit(key * 37 + static_cast<uint64_t>(s.source * 64 + s.component)) + 1.0)
                        : s.startPhaseCycles;
                // long double holds precision for origin values up to 2^40. At the arming sample
                // the tone's phase is at - f·delay: a 10 MHz tone delayed 25 ns lags 0.25 cycles.
                const long double shift = static_cast<long double>(t.cyclesPerSample) * a.origin +
                                          static_cast<long double>(s.frequencyHz) * s.delaySeconds;
                const long double cycles = static_cast<long double>(at) - shift;
                t.phaseCycles = static_cast<double>(cycles - std::floor(cycles));
            }
            // For example, 0.1 V peak at 0 dB with unit response gives 0.1 / kLsbVolts ≈ 795
            // codes.
            t.amplitudeCodes = s.peakVolts * g * response(c, s.frequencyHz) / kLsbVolts;
            ch[c].tones.push_back(t);
        }
        // The offset is added after the gain, so attenuation does not scale it.
        ch[c].dcCodes = (in.dcVolts * g * response(c, 0.0) + offset_[c]) / kLsbVolts;
        // Added noise over the converter's band (half the sample rate), with the channel's flat gain.
        const double addedVolts =
            std::sqrt(in.noiseVoltsSquaredPerHz * 0.5 / kSamplePeriod) * g * (1.0 + gainError[c]);
        // If the added noise equals 1 LSB, the total is sqrt(0.36 + 1) ≈ 1.17 codes.
        ch[c].noiseRms = std::sqrt(kNoiseRms * kNoiseRms + std::pow(addedVolts / kLsbVolts, 2));
    }
    // The low four bits of ADC register 0x550 go to the generator unchanged.
    a.generator.setup(ch[0], ch[1], adc_[0x550] & 0x0F, key);
    // Restarting the clock here keeps the setup time out of the elapsed samples.
    a.start = Clock::now(); // the module runs once it is set up
    const uint64_t region = a.regionWords();
    // The first `samples` words of each packet region are marked overwritten. With a 8192-word
    // region and two packets, that is [0, 8192) and [8192, 16384).
    for (uint32_t p = 0; p < a.packets; ++p)
        memory_.forget(p * region, p * region + a.samples);
    acq_ = std::move(a);
}

void Module::wiringChanged() {
    const auto now = Clock::now();
    bool condition = true;
    // Only external reference modes (bits 6 and 7 of 0x0C at 2 or 3) depend on what ОЧ receives.
    // Internal modes always meet the condition.
    if (((regs_[0x0C] >> 6) & 3) >= 2)
        condition =
            bench_.signalInto(resource + "/" + std::to_string(spec.position) + "/ОЧ").carriesReference();
    // lockSince_ restarts only on a false-to-true change, so repeated calls while the condition
    // holds do not delay the lock.
    if (condition && !lockCondition_) lockSince_ = now;
    lockCondition_ = condition;
}

bool Module::referenceLocked(Clock::time_point now) {
    // Generator threads bump this counter. Comparing it here re-checks the wiring only when the
    // lock bit is read after a change.
    const uint64_t changes = bench_.generatorChanges.load();
    if (changes != generatorChangesSeen_) {
        generatorChangesSeen_ = changes;
        wiringChanged(); // a generator cabled to ОЧ may have been switched
    }
    if (faults.referenceNeverLocks || !lockCondition_) return false;
    const bool external = ((regs_[0x0C] >> 6) & 3) >= 2;
    // The lock shows 100 µs after the condition holds with the internal reference, or 500 µs with
    // an external one.
    return now - lockSince_ >= (external ? kExternalLock : kInternalLock);
}

SignalAtConnector Module::output(const std::string &connector) const {
    SignalAtConnector out;
    // +3 dBm into 50 Ω is about 0.447 V peak. That is above the 0.1 V that carriesReference needs,
    // so one module's output can lock another.
    const double peak = std::sqrt(2.0) * kZeroDbmVrms * std::pow(10.0, kReferenceDbm / 20.0);
    if (!isTarq()) return out;
    // ОЧ drives the reference only in mode 1, and СИНХР only while control_ is exactly 0xC0.
    if (connector == "ОЧ" && ((regs_[0x0C] >> 6) & 3) == 1) out.sines.push_back({kReferenceHz, peak});
    if (connector == "СИНХР" && control_ == 0xC0) out.sines.push_back({kReferenceHz, peak});
    return out;
}

// --- streams -------------------------------------------------------------------------------------

void Module::pumpWrites(Clock::time_point now) {
    // At most commitLeft_ words are committed, and no more than are queued.
    if (!writePrepared_ || !streamRunning[1] || faults.writeStreamStalls || commitLeft_ == 0) return;
    const uint64_t queued = queue_.size() - queueHead_;
    // Past the end of its memory the engine takes no more words: they stay in the stream and the
    // transfer never completes, as the part has no cell to put them in.
    const uint32_t n =
        memory_.write(writeAddress_, static_cast<uint32_t>(std::min<uint64_t>(commitLeft_, queued)),
                      queue_.data() + queueHead_, faults);
    if (n == 0) return;
    writeAddress_ += n;
    commitLeft_ -= n;
    queueHead_ += n;
    // The queue is compacted only once fully drained, so queueHead_ grows until then.
    if (queueHead_ == queue_.size()) {
        queue_.clear();
        queueHead_ = 0;
    }
    auto duration =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(n / kWriteWordsPerSecond));
    // Busy time accumulates from whichever is later: now or the end of the previous commit.
    writeBusyUntil_ = std::max(now, writeBusyUntil_) + duration;
}

int32_t Module::readStream(uint32_t words, uint32_t *buffer, uint32_t &got) {
    got = 0;
    // A configured stream status wins even over an unallocated stream.
    if (faults.readStreamStatus != 0) return faults.readStreamStatus;
    if (streamSize[0] == 0) return NEXHOST_ERROR_NOT_ALLOCATED;
    // A stopped stream, an unprepared read or an exhausted burst returns success with got = 0, so
    // callers have to poll.
    if (!streamRunning[0] || faults.readStreamStalls || !readPrepared_ || words == 0) return 0;
    // Capped by burstLeft_ only; streamReady caps by the stream size too.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(words, burstLeft_));
    memory_.read(acq_, readAddress_, n, buffer, faults);
    readAddress_ += n;
    burstLeft_ -= n;
    got = n;
    return 0;
}

int32_t Module::writeStream(uint32_t words, const uint32_t *buffer, uint32_t &put) {
    put = 0;
    if (streamSize[1] == 0) return NEXHOST_ERROR_NOT_ALLOCATED;
    // Words are accepted up to the free space even while the stream is stopped. They wait in the
    // queue until started and committed.
    const uint32_t n = std::min(words, streamFree());
    queue_.insert(queue_.end(), buffer, buffer + n);
    put = n;
    pumpWrites(Clock::now());
    return 0;
}

uint32_t Module::streamFree() const {
    const uint64_t queued = queue_.size() - queueHead_;
    // Reports 0 when more words are queued than the stream size, for example after the size was
    // lowered.
    return queued >= streamSize[1] ? 0 : static_cast<uint32_t>(streamSize[1] - queued);
}

uint32_t Module::streamReady() const {
    if (!streamRunning[0] || !readPrepared_ || faults.readStreamStalls) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(burstLeft_, streamSize[0]));
}

void Module::stopStream(int stream) {
    // Stream 2 means both streams.
    if (stream == 0 || stream == 2) streamRunning[0] = false;
    if (stream == 1 || stream == 2) {
        streamRunning[1] = false;
        // Stopping stream 1 drops queued words that were not yet committed.
        queue_.clear();
        queueHead_ = 0;
    }
}

void Module::startStream(int stream) {
    if (stream == 0 || stream == 2) streamRunning[0] = true;
    if (stream == 1 || stream == 2) {
        streamRunning[1] = true;
        // Words queued while stopped commit as soon as the stream starts.
        pumpWrites(Clock::now());
    }
}

void Module::resetStreams() {
    stopStream(2);
    // With both sizes zeroed, reads and writes return NEXHOST_ERROR_NOT_ALLOCATED until streams
    // are allocated again.
    streamSize[0] = streamSize[1] = 0;
}

} // namespace tarq::bench::model
