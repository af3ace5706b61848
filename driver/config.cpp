// SPDX-License-Identifier: GPL-3.0-or-later
// Acquisition configuration: band, reference source, test pattern, time base, trigger and gain.
#include "internal.h"

#include <cfloat>
#include <cmath>

using namespace nextarq;

namespace {

constexpr uint16_t kAdcBuffer = 0x018; // input buffer: 0x20 lower bands, 0x70 upper bands
constexpr uint16_t kAdcTestPattern = 0x550;
constexpr uint8_t kTestPatterns[4] = {0x00, 0x0F, 0x04, 0x01};
// Samples per memory page, 524288; configTime rounds the record length up to whole pages.
constexpr uint32_t kPageSamples = 1u << 19;

} // namespace

namespace nextarq::locked {

int32_t configSpanF(uint32_t vi, Record &r, int16_t band) {
    // Only bands 0 to 4 can be set; 5 to 9 appear only through the query's correction. r.band
    // chooses the coefficient column in configTrigger.
    if (band < 0 || band > 4) return NEXTARQ_ERROR_PARAMETER2;
    r.band = band;
    return adcWriteUnchecked(vi, kAdcBuffer, 0x20);
}

int32_t configSpanF_q(uint32_t vi, Record &r, int16_t *band) {
    if (!band) return NEXTARQ_ERROR_PARAMETER2;
    uint8_t value = 0;
    int32_t status = adcReadUnchecked(vi, kAdcBuffer, value);
    if (status < 0) return status;
    // Somebody may have switched the ADC buffer behind the driver's back (a raw ADC write): the band
    // index then moves to the matching half of the coefficient table.
    const int16_t upper = value == 0x70 ? 1 : 0;
    // r.band / 5 is 0 for bands 0 to 4 and 1 for 5 to 9. With r.band 3 and a buffer reading of
    // 0x70, the band becomes 5; a band already in the matching half is kept. Any value other than
    // 0x70 counts as the lower setting.
    if (upper != r.band / 5) r.band = static_cast<int16_t>(5 * upper);
    *band = r.band;
    return status;
}

int32_t configBaseF(uint32_t vi, int16_t referenceSource) {
    if (referenceSource < 0 || referenceSource > 2) return NEXTARQ_ERROR_PARAMETER2;
    uint16_t value = 0;
    int32_t status = rd(vi, kRegTrigger, value);
    if (status < 0) return status;
    // Bits 6 and 7 are cleared and then at most one of them is set; source 0 leaves both clear.
    // The other trigger bits are kept.
    value &= static_cast<uint16_t>(~0xC0);
    if (referenceSource == 1) value |= 0x40;
    if (referenceSource == 2) value |= 0x80;
    return wr(vi, kRegTrigger, value);
}

int32_t configBaseF_q(uint32_t vi, int16_t *referenceSource) {
    if (!referenceSource) return NEXTARQ_ERROR_PARAMETER2;
    uint16_t value = 0;
    int32_t status = rd(vi, kRegTrigger, value);
    if (status < 0) return status;
    *referenceSource = static_cast<int16_t>(2 * ((value >> 7) & 1) + ((value >> 6) & 1));
    return status;
}

int32_t configMode(uint32_t vi, int16_t mode) {
    if (mode < 0 || mode > 3) return NEXTARQ_ERROR_PARAMETER2;
    // mode indexes the pattern table after the range check, so the index is always within its four
    // entries.
    return adcWriteUnchecked(vi, kAdcTestPattern, kTestPatterns[mode]);
}

int32_t configMode_q(uint32_t vi, int16_t *mode) {
    if (!mode) return NEXTARQ_ERROR_PARAMETER2;
    uint8_t value = 0;
    int32_t status = adcReadUnchecked(vi, kAdcTestPattern, value);
    if (status < 0) return status;
    // Only the low nibble is compared; the table's entries differ, so at most one index matches.
    value &= 0x0F;
    *mode = 0; // a pattern the driver does not set reads as normal conversion
    for (int16_t i = 0; i < 4; ++i)
        if (kTestPatterns[i] == value) *mode = i;
    return status;
}

int32_t configTime(uint32_t vi, uint16_t packets, uint32_t samples, uint32_t presamples) {
    if (packets < 1 || packets > 8192) return NEXTARQ_ERROR_PARAMETER2;
    if (samples < 8 || samples > 0x7FFFFFFFu) return NEXTARQ_ERROR_PARAMETER3;
    // The product is taken in 64 bits: 8192 packets of 262144 samples gives 2^31, one more than
    // the limit, and is rejected.
    if (static_cast<uint64_t>(packets) * samples > 0x7FFFFFFFu) return NEXTARQ_ERROR_PARAMETER3;
    int32_t status = wr(vi, kRegPackets, static_cast<uint16_t>(packets - 1));
    if (status < 0) return status;
    // The register holds groups of eight samples minus one; a remainder is dropped, so 1001
    // samples are written as 124 and read back as 1000.
    status = wr32(vi, kRegLength, samples / 8 - 1);
    if (status < 0) return status;
    // Fewer than 8 presamples wrap to 0xFFFFFFFF, which the module takes as none.
    status = wr32(vi, kRegPretrigger, presamples / 8 - 1u);
    if (status < 0) return status;
    // Pages are rounded up: 8 samples take 1 page and 524289 take 2. The largest length,
    // 0x7FFFFFFF, needs 4096 pages, which fits 16 bits.
    return wr(vi, kRegPages, static_cast<uint16_t>((samples + kPageSamples - 1) / kPageSamples));
}

int32_t configTime_q(uint32_t vi, uint16_t *packets, uint32_t *samples, uint32_t *presamples) {
    if (!packets) return NEXTARQ_ERROR_PARAMETER2;
    if (!samples) return NEXTARQ_ERROR_PARAMETER3;
    if (!presamples) return NEXTARQ_ERROR_PARAMETER4;
    uint16_t count = 0;
    int32_t status = rd(vi, kRegPackets, count);
    if (status < 0) return status;
    uint32_t length = 0, pretrigger = 0;
    status = rd32(vi, kRegLength, length);
    if (status < 0) return status;
    status = rd32(vi, kRegPretrigger, pretrigger);
    if (status < 0) return status;
    *packets = static_cast<uint16_t>(count + 1);
    *samples = (length + 1u) * 8u;
    *presamples = (pretrigger + 1u) * 8u;
    return status;
}

int32_t configTrigger(uint32_t vi, Record &r, uint16_t source, uint16_t slope, double level) {
    if (source > 4) return NEXTARQ_ERROR_PARAMETER2;
    if (slope > 1) return NEXTARQ_ERROR_PARAMETER3;
    if (!inRange(level, -40.0, 0.0)) return NEXTARQ_ERROR_PARAMETER4;
    uint16_t value = 0;
    int32_t status = rd(vi, kRegTrigger, value);
    if (status < 0) return status;
    // The mask 0xFFC3 clears bits 2 to 5; the source goes into bits 2 to 4 and the slope into bit
    // 5.
    value = static_cast<uint16_t>((value & 0xFFC3) | source << 2 | slope << 5);
    status = wr(vi, kRegTrigger, value);
    if (status < 0) return status;
    // The level is stored for every source, though it is converted and written only for the two
    // channel sources; the query reports this stored value.
    r.triggerLevel = level;
    if (source == 1 || source == 2) {
        const int ch = source - 1;
        // A band outside 0..9 falls back to band 0's coefficients.
        const int b = r.band >= 0 && r.band < NEXTARQ_BANDS ? r.band : 0;
        const double gain = r.coefficients[ch].gain[b];
        const double offset = r.coefficients[ch].offset[b];
        // RMS voltage of a sine of that power into 50 ohms, in ADC codes with the band's coefficients.
        const double volts = 0.2236 * std::pow(10.0, level / 20.0);
        // At -20 dBm, volts = 0.2236 x 0.1 = 0.02236; with gain 1 and offset 0 the code is 0.02236
        // x 16383 / 2.06, about 177.8. At 0 dBm it is about 1778.3. A zero gain here would divide
        // by zero.
        const double code = (volts - offset) * 16383.0 / (2.06 * gain);
        status = wr(vi, kRegTriggerLevel, static_cast<uint16_t>(saturateToInt16(code)));
    }
    return status;
}

int32_t configTrigger_q(uint32_t vi, const Record &r, uint16_t *source, uint16_t *slope, double *level) {
    if (!source) return NEXTARQ_ERROR_PARAMETER2;
    if (!slope) return NEXTARQ_ERROR_PARAMETER3;
    if (!level) return NEXTARQ_ERROR_PARAMETER4;
    uint16_t value = 0;
    int32_t status = rd(vi, kRegTrigger, value);
    if (status < 0) return status;
    status = rd(vi, kRegTrigger, value);
    if (status < 0) return status;
    *source = static_cast<uint16_t>((value & 0x1C) >> 2);
    *slope = static_cast<uint16_t>((value & 0x20) >> 5);
    *level = r.triggerLevel;
    return status;
}

} // namespace nextarq::locked

extern "C" {

NEXTARQ_API int32_t nextarq_configSpanF(uint32_t vi, int16_t band) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::configSpanF(vi, *session, band);
}

NEXTARQ_API int32_t nextarq_configSpanF_q(uint32_t vi, int16_t *band) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::configSpanF_q(vi, *session, band);
}

// The reference source is checked before the session, as it always was.
NEXTARQ_API int32_t nextarq_configBaseF(uint32_t vi, int16_t referenceSource) {
    if (referenceSource < 0 || referenceSource > 2) return NEXTARQ_ERROR_PARAMETER2;
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::configBaseF(vi, referenceSource);
}

NEXTARQ_API int32_t nextarq_configBaseF_q(uint32_t vi, int16_t *referenceSource) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::configBaseF_q(vi, referenceSource);
}

NEXTARQ_API int32_t nextarq_configMode(uint32_t vi, int16_t mode) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::configMode(vi, mode);
}

NEXTARQ_API int32_t nextarq_configMode_q(uint32_t vi, int16_t *mode) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::configMode_q(vi, mode);
}

NEXTARQ_API int32_t nextarq_configTime(uint32_t vi, uint16_t packets, uint32_t samples, uint32_t presamples) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::configTime(vi, packets, samples, presamples);
}

// The pointers are checked before the session, as they always were.
NEXTARQ_API int32_t nextarq_configTime_q(uint32_t vi, uint16_t *packets, uint32_t *samples,
                                         uint32_t *presamples) {
    if (!packets) return NEXTARQ_ERROR_PARAMETER2;
    if (!samples) return NEXTARQ_ERROR_PARAMETER3;
    if (!presamples) return NEXTARQ_ERROR_PARAMETER4;
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::configTime_q(vi, packets, samples, presamples);
}

NEXTARQ_API int32_t nextarq_configTrigger(uint32_t vi, uint16_t source, uint16_t slope, double level) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::configTrigger(vi, *session, source, slope, level);
}

NEXTARQ_API int32_t nextarq_configTrigger_q(uint32_t vi, uint16_t *source, uint16_t *slope, double *level) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::configTrigger_q(vi, *session, source, slope, level);
}

NEXTARQ_API int32_t nextarq_configGain(uint32_t vi, int16_t channel, double gain) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    // Hardware version 0 gives the warning before the channel and gain are checked.
    if (session->hardwareVersion == 0) return NEXTARQ_WARN_NOT_SUPPORTED;
    if (channel < 0 || channel > 1) return NEXTARQ_ERROR_PARAMETER2;
    // The DBL_EPSILON margins let a value that is off from 0 or 20 by a rounding error still pass.
    if (!inRange(gain, 0.0 - DBL_EPSILON, 20.0 + DBL_EPSILON)) return NEXTARQ_ERROR_PARAMETER3;
    uint16_t value = 0;
    int32_t status = rd(vi, kRegGain, value);
    if (status < 0) return status;
    // Attenuation below +20 dB in quarter decibels.
    double quarters = std::trunc(4.0 * (20.0 - gain));
    const uint16_t code = static_cast<uint16_t>(quarters < 0.0 ? 0.0 : quarters > 80.0 ? 80.0 : quarters);
    // Channel 0 occupies the high byte and channel 1 the low byte; the other channel's byte is
    // kept.
    value = channel == 0 ? static_cast<uint16_t>((value & 0x00FF) | code << 8)
                         : static_cast<uint16_t>((value & 0xFF00) | code);
    status = wr(vi, kRegGain, value);
    if (status < 0) return status;
    // The ADC command is sent only after the gain register write has succeeded.
    return adcCommandUnchecked(vi, 0x80);
}

NEXTARQ_API int32_t nextarq_configGain_q(uint32_t vi, int16_t channel, double *gain) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    if (channel < 0 || channel > 1) return NEXTARQ_ERROR_PARAMETER2;
    if (!gain) return NEXTARQ_ERROR_PARAMETER3;
    uint16_t value = 0;
    int32_t status = rd(vi, kRegGain, value);
    if (status < 0) return status;
    // Same byte split as configGain: the quarter-decibel code is turned back into decibels below
    // +20.
    const uint16_t code = channel == 0 ? value >> 8 : value & 0xFF;
    *gain = 20.0 - 0.25 * code;
    return status;
}

} // extern "C"
