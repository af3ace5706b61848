// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration's arithmetic, without panels or driver calls: the coefficient table the panel keeps,
// the order of a channel's calibration and what each measured record gives, the checks before a table
// is stored and after it is read back, and the points of the frequency-response sweep. The panel runs
// the acquisitions and the generator; these functions say what to set and what the records mean.
//
// A corrected sample is gain x raw + offset, with the band's coefficients. The reference is a 0 dBm
// sine from the generator: 0.223607 V rms into 50 ohms, which the calibrated gain makes the channel read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarq::shell {

constexpr int kCoefficientBands = 10;           // span codes 0 to 9 (5 to 9: the upper ADC buffer)
constexpr int kCalibratedBands = 5;             // the calibration measures span codes 0 to 4
constexpr double kReferenceRmsVolts = 0.223607; // 0 dBm into 50 ohms
constexpr double kInputRangeVolts = 2.06 / 2;   // a channel's input spans +-1.03 V
constexpr double kMinCalibratedGain = 0.5;      // a gain outside these is no signal or the wrong one,
constexpr double kMaxCalibratedGain = 2.0;      // never a channel's error
// A calibrated gain is good to 0.02 %. Its level is the AC rms over whole periods of the band's
// frequency (periodWindow), so neither the tone's phase at the first sample nor the record's length
// moves it. The band centres (25 + 50k MHz, and 210 MHz) repeat within 100 samples, so a calibration's
// record of kMinCalibrationRecord samples (the panel's shortest packet) holds an exact window of 1000
// and only the noise is left. A sweep frequency (1.15 MHz + whole MHz) repeats only every 10000
// samples: the window's end lies a fraction of a sample off whole periods, and from
// kMinResponseRecord samples on that leaves at most 0.01 % at every frequency the sweep sets (1.15 to
// 249.15 MHz), half of the 0.02 %; the other half is the noise's.
constexpr double kCalibrationAccuracy = 2e-4;
constexpr size_t kMinCalibrationRecord = 1024;
constexpr size_t kMinResponseRecord = 2048;
constexpr double kCalibrationSampleRateHz = 500e6; // the runs record at the full rate, all bands
constexpr double kMinSweepStepMHz = 1.0;
constexpr double kSweepStartMHz = 1.15;
constexpr double kSweepStopMHz = 250.0;

// The 320-byte block of the coefficient memory: per channel ten gains, then ten offsets, by span code.
struct WorkingCoefficients {
    struct Channel {
        double gain[kCoefficientBands];
        double offset[kCoefficientBands];
    } channel[2];
};
static_assert(sizeof(WorkingCoefficients) == 320, "the driver's block is 320 bytes");

// Gains 1 and offsets 0 everywhere.
WorkingCoefficients unityCoefficients();
// Gains 1 and offsets 0 for one channel (0 or 1), the other left as it is.
void resetChannel(WorkingCoefficients &table, int channel);
// The table an operation on one channel starts from when its caller holds none (tableToStartFrom): the
// module's block when it was read valid, else unity, so the channel left alone never gets zero gains.
WorkingCoefficients startingTable(const WorkingCoefficients &read, bool readValid);
// Bitwise equality of the values: what a read-back must show after a write.
bool sameCoefficients(const WorkingCoefficients &a, const WorkingCoefficients &b);

// The generator frequency of a band's calibration (25, 75, 125, 175, 210 MHz for span codes 0 to 4),
// and that of the panel's "set the generator to this band" button (50 x code + 25 MHz for any code).
double calibrationFrequencyHz(int band);
double bandCentreFrequencyHz(int band);

// What went wrong with a record, a table or a step; each has a Russian and an English message.
enum class CalibrationProblem {
    None,
    BadRecord,        // too short, or a sample that is not a number
    NoSignal,         // no AC signal: the cable, the generator's output or the channel
    GainOutOfRange,   // a signal, but not the 0 dBm reference the gain is made for
    OffsetOutOfRange, // the mean is beyond the input range
    GainNotUsable,    // in a table to store: a gain not finite or not above 0
    OffsetNotUsable,  // in a table to store: an offset not finite or beyond the input range
    SerialZero,       // serial number 0 is never stored
    ReadBackMismatch, // the stored block does not read back as written
    StepTooSmall,     // a sweep step below 1 MHz, or not a number
    RecordTooShort,   // fewer samples than kMinCalibrationRecord (a sweep: kMinResponseRecord)
};
// Message for a popup, language 0 Russian, 1 English; channel and band (0-based) are named where the
// problem has them (-1: none).
std::string calibrationMessage(CalibrationProblem problem, int language, int channel = -1, int band = -1);

// How many leading samples of a record of `count` the level of a tone at `frequencyHz` (sampled at
// kCalibrationSampleRateHz) is taken over: the longest that holds whole periods exactly when the
// period fits the samples within the record (every 20 samples for 25, 75, 125 and 175 MHz, every 50
// for 210 MHz); otherwise, of the windows in the record's longer half, the one whose end off whole
// periods disturbs the mean square least for any phase (near 250 MHz, where the samples alternate,
// whole half periods serve as well). `count` itself for a frequency of 0 or at least half the rate.
size_t periodWindow(size_t count, double frequencyHz);

// Mean and AC rms (the standard deviation about the mean) of a record: over the window of periodWindow
// when a tone's frequency is given, else over the whole record (the offset pass, the generator off).
// Refused (BadRecord): fewer than kMinCalibrationRecord samples, or one that is not a number.
struct RecordLevels {
    double mean = 0.0;
    double acRms = 0.0;
};
CalibrationProblem measureRecord(const double *samples, size_t count, RecordLevels &out,
                                 double frequencyHz = 0.0);

// The gain that makes the AC rms of the record of a tone at `frequencyHz` read the reference: the mean
// does not enter, so an offset of the uncalibrated channel does not bias it, and the rms is taken over
// whole periods. Refused: no signal, or a gain outside 0.5 to 2.
CalibrationProblem gainFromRecord(const double *samples, size_t count, double frequencyHz, double &gain);
// The offset that brings the record's mean to 0 (generator output off). Refused beyond the input range.
CalibrationProblem offsetFromRecord(const double *samples, size_t count, double &offset);

// One channel's calibration as a sequence of steps: the gain pass over span codes 0 to 4 with the
// generator on at each band's frequency, then the offset pass with its output off. Each step's record
// updates the table; a refused record leaves the calibration where it is (the panel ends it and puts
// `before()` back). The channel's span codes 5 to 9 stay at gain 1 and offset 0.
class ChannelCalibration {
  public:
    struct Step {
        bool gainPass = true;
        int band = 0;
        double frequencyHz = 0.0;    // the generator's, at 0 dBm
        bool output = true;          // the generator's RF output
        bool sendTableFirst = false; // send table() to the driver as working coefficients before it
    };
    // `start`: the table as it was (see startingTable); channel 0 or 1.
    ChannelCalibration(const WorkingCoefficients &start, int channel);
    int channel() const { return channel_; }
    const WorkingCoefficients &before() const { return before_; }
    const WorkingCoefficients &table() const { return table_; }
    bool done() const { return step_ >= 2 * kCalibratedBands; }
    int stepIndex() const { return step_; }
    Step next() const; // valid while !done()
    // The record of next()'s acquisition, in volts through the table's working coefficients.
    CalibrationProblem record(const double *samples, size_t count);

  private:
    WorkingCoefficients before_, table_;
    int channel_;
    int step_ = 0;
};

// The checks of a table before it is stored: gains finite and above 0, offsets finite and within the
// input range. The first problem found, with its channel and band.
struct TableCheck {
    CalibrationProblem problem = CalibrationProblem::None;
    int channel = -1, band = -1;
};
TableCheck checkTableForWrite(const WorkingCoefficients &table);
// The serial number to store: the stored one unless the user changed the field. 0 is refused.
CalibrationProblem serialToWrite(uint32_t stored, uint32_t entered, bool userChanged, uint32_t &serial);

// The frequency-response sweep: 1.15 MHz, then every step (whole MHz, at least 1) up to 250 MHz.
// Empty for a refused step. Each point's frequency is computed from its index, not by adding steps.
CalibrationProblem sweepFrequenciesMHz(double stepMHz, std::vector<double> &frequencies);
// The span code a sweep frequency is measured in: 50 MHz bands, 0 to 4.
int sweepBand(double frequencyMHz);
struct ResponsePoint {
    double frequencyMHz = 0.0; // the true frequency, also on the plot's abscissa
    double levelDbm = 0.0;     // 10 log10 of the AC power into 50 ohms in mW; valid when !noSignal
    bool noSignal = false;     // the record had no AC power at all
};
// The point of the record of the tone at `frequencyMHz`, its level over whole periods (periodWindow).
CalibrationProblem responsePoint(double frequencyMHz, const double *samples, size_t count,
                                 ResponsePoint &out);
// The sweep's figures: flatness (maximum - minimum level, dB) over the points with a signal, how many
// had none, and the level a point without signal is drawn at: 10 dB below the lowest measured level,
// rounded down to 10 dB (-100 dBm when none was measured).
struct ResponseSummary {
    double flatnessDb = 0.0;
    int measured = 0, noSignal = 0;
    double floorDbm = -100.0;
};
ResponseSummary summarizeResponse(const std::vector<ResponsePoint> &points);
// The levels as plotted: a point without signal at the floor.
std::vector<double> plottedLevels(const std::vector<ResponsePoint> &points, const ResponseSummary &summary);
// The popup's title: "АЧХ = %g дБ" / "Frequency response = %g dB" with the flatness.
std::string responseTitle(double flatnessDb, int language);

} // namespace tarq::shell
