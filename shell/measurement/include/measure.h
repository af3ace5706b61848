// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement engine without the toolkit: the 23 signal parameters of the measurement tables,
// computed from the samples each channel holds, formatted as the tables show them, with the messages
// of a pass and per-row statistics over the passes of a run. The panel maps its rows to MeasureRow,
// calls MeasureEngine::measure and writes the texts; tarq-cli prints them.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tone_analysis.h"

namespace tarq::shell {

// In the order of the parameter ring (item 0 is the empty item "-").
enum class MeasureParameter {
    None,
    Mean,
    Max,
    Min,
    XMax,
    XMin,
    PeakToPeak,
    Area,
    Ac,
    Dc,
    StdDev,
    Rms,
    Power,
    Ratio,
    Period,
    Frequency,
    PhaseDegrees,
    PhaseRadians,
    Thd,
    Snr,
    Sfdr,
    Sinad,
    BandPower,
    BandDensity,
    SfdrAll, // the conventional SFDR: the largest spur of any kind, harmonics included
};
constexpr int kMeasureParameterCount = 25; // ring items, the empty one included

// The ring item of a parameter in Russian (language 0) or English; each holds its key.
std::string_view parameterName(MeasureParameter p, int language);
// The parameter a row's name stands for, in either language: a name parameterName gives, else the first
// key of a fixed order found in it (case-sensitive substring; the names earlier versions wrote, with
// their old English spellings, are read this way); None when nothing matches.
MeasureParameter parameterOfName(std::string_view name);
// Short key of a parameter for scripts (tarq-cli --rows): "mean", "max", ..., "density"; and back.
std::string_view parameterKey(MeasureParameter p);
bool parameterOfKey(std::string_view key, MeasureParameter &p);
// Unit of the result ("В"/"V", "с"/"s", "дБ"/"dB", ...); empty for none.
std::string_view parameterUnit(MeasureParameter p, int language);
// Decimals of the result: 6 for frequency, 3 for every other parameter.
int parameterDecimals(MeasureParameter p);
// Which arguments a parameter takes (column 3, column 4).
int parameterArgumentCount(MeasureParameter p);
// Tooltip of a row (the SFDR rows: which spurs they weigh); empty when there is none.
std::string_view parameterTooltip(MeasureParameter p, int language);

// One row of a channel's table.
struct MeasureRow {
    MeasureParameter parameter = MeasureParameter::None;
    double argument1 = 0.0; // R (ohm), U (V) or centre frequency (Hz)
    double argument2 = 0.0; // span (Hz)
    bool operator==(const MeasureRow &) const = default;
};

// Rows for scripts: comma-separated items "key[:argument[:argument]]" with the parameter's number of
// arguments, numbers in the C locale, e.g. "rms,power:50,band:10e6:1e6". On failure `rows` is left
// as it was and `error` says what is wrong, in Russian (language 0) or English.
constexpr size_t kMaxScriptRows = 256;
// The rows a script gets when it names none (tarq-cli measure without --rows, the Python module).
constexpr const char *kDefaultScriptRows = "mean,max,min,pp,rms,freq,period,phase";
bool parseMeasureRows(std::string_view text, std::vector<MeasureRow> &rows, std::string &error, int language);
// The same rows as a text parseMeasureRows reads back to them (numbers to the last digit).
std::string formatMeasureRows(const std::vector<MeasureRow> &rows);
// One table row as the settings file keeps it: its script item, "-" for an empty row.
std::string formatStoredRow(const MeasureRow &row);
// A stored row read leniently: a script item, else a row name of either language (arguments 0, as
// earlier versions kept no arguments), else an empty row.
MeasureRow parseStoredRow(std::string_view text);

struct MeasureChannel {
    bool enabled = true;
    std::span<const double> samples; // what the channel holds now; empty: none
};

struct MeasureSettings {
    double dt = 2e-9;
    double leftTime = 0.0; // time of the first sample relative to the trigger, seconds
    int spanCode = 0;      // 5 to 9: the upper band
    int language = 0;
};

struct RowResult {
    double value = std::numeric_limits<double>::quiet_NaN(); // NaN: not computed ("-")
    std::string text;                                        // as the table shows it; empty: row left
    bool measured = false; // false: the row was left empty ("-" item, channel off, no samples)
};

enum class MeasureMessage {
    RecordTooLong,
    BadArgument,
    DataError,
    NoTone,      // nothing stands out of the noise
    NearEdge,    // the tone lies within a few bins of 0 Hz or of half the sampling rate
    NoHarmonic,  // every harmonic falls on the fundamental or a band edge
    BelowNoise,  // nothing at all, not even noise, where the harmonics fall
    ShortRecord, // too few bins to tell the noise from the tone
};

struct MeasurePass {
    std::array<std::vector<RowResult>, 2> rows;
    // Messages for the user, each shown once per pass (not one popup per row).
    std::vector<std::string> messages;
    // What a figure left out that the user should know (a harmonic that fell on the fundamental):
    // not an error, the figure stands.
    std::vector<std::string> notes;
};

// The text of a message, %s filled with the row's name where the message names one.
std::string measureMessage(MeasureMessage m, int language, std::string_view rowName = {});

// Shares work within a pass: each channel's statistics are taken once, and its one transform and
// tone analysis at most once, whatever rows ask for them. Buffers are kept between passes and reused
// while the record length stays the same.
class MeasureEngine {
  public:
    MeasurePass measure(const std::array<MeasureChannel, 2> &channels,
                        const std::array<std::vector<MeasureRow>, 2> &rows, const MeasureSettings &settings);
    void release();

    struct Impl;

  private:
    std::array<ToneAnalysis, 2> tone_; // each channel's transform
};

// One packet of a record measured as the hosts without a panel measure it (tarq-cli measure, the
// Python module, tarq-scpi): the same rows on both channels, each channel's volts or none (absent, or
// switched off), time rows counted from `leftTime` (the first sample's time from the trigger).
MeasurePass measurePacket(MeasureEngine &engine, const std::array<std::span<const double>, 2> &volts,
                          const std::array<bool, 2> &present, const std::vector<MeasureRow> &rows,
                          int spanCode, double leftTime, int language, double dt = 2e-9);

// Statistics of one row over the passes of a run: the last result and, over the results that were
// numbers, their mean, extremes, standard deviation (n - 1) and count.
class RowStatistics {
  public:
    void reset();
    void add(double value);
    double last() const { return last_; }
    int64_t count() const { return count_; }
    double mean() const;
    double min() const;
    double max() const;
    double stdDev() const; // NaN below two results

  private:
    double last_ = std::numeric_limits<double>::quiet_NaN();
    int64_t count_ = 0;
    double mean_ = 0.0, m2_ = 0.0, min_ = 0.0, max_ = 0.0;
};

// The statistics of every row of both tables: Start resets them all; a row whose parameter or
// arguments changed starts again from its next result.
class MeasureStatistics {
  public:
    void reset();
    void add(const std::array<std::vector<MeasureRow>, 2> &rows, const MeasurePass &pass);
    // One row starts again (its arguments were changed, even if changed back before the next pass).
    void resetRow(int channel, size_t index);
    const RowStatistics *row(int channel, size_t index) const;

  private:
    std::array<std::vector<MeasureRow>, 2> rows_;
    std::array<std::vector<RowStatistics>, 2> stats_;
};

} // namespace tarq::shell
