// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform file reader (*.wfm import). Contract: any file is either refused with a status that
// has a text of its own, or accepted with every header value in the range the panel applies (channel
// set 0 to 2, 1 to 8192 packets, whole units of 1024 samples, at most 2^31 - 1 samples in all) and
// exactly the body the header claims; the reader positions the file at that body; and an accepted file
// is what the writer writes for its header (read, write gives the same bytes). The header checks alone
// agree with the file reader, and the writer's header always reads back as itself.
#include "fuzz_check.h"
#include "waveform_file.h"

#include <cstring>

using tarq::fuzz::scratchPath;
using tarq::fuzz::writeFile;
using namespace tarq::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t n) {
    static const std::string path = scratchPath(".wfm");
    const std::string_view bytes(reinterpret_cast<const char *>(input), n);
    writeFile(path, bytes);

    WaveformFile file;
    const int status = openWaveformFile(path, file);
    WaveformHeader alone;
    FUZZ_CHECK(checkWaveformFile(bytes.substr(0, kWaveformHeaderSize), n, alone) == status);
    if (status != kWaveformOk) {
        FUZZ_CHECK(status < 0);
        FUZZ_CHECK(std::strcmp(waveformStatusText(status, 1), "Unknown error") != 0);
        FUZZ_CHECK(std::strcmp(waveformStatusText(status, 0), "Неизвестная ошибка") != 0);
        FUZZ_CHECK(file.body() == nullptr);
    } else {
        const WaveformHeader &h = file.header();
        FUZZ_CHECK(h.channelSet <= kChannelSetBoth);
        FUZZ_CHECK(h.packetCount >= 1 && h.packetCount <= 8192);
        FUZZ_CHECK(h.packetSamples >= kWaveformMinSamples && h.packetSamples % kWaveformSampleStep == 0);
        FUZZ_CHECK(uint64_t{h.packetCount} * h.packetSamples <= 0x7FFFFFFF);
        FUZZ_CHECK(n == kWaveformHeaderSize + waveformBodyBytes(h));
        FUZZ_CHECK(file.body() != nullptr &&
                   std::ftell(file.body()) == static_cast<long>(kWaveformHeaderSize));
        FUZZ_CHECK(encodeWaveformHeader(h) + std::string(bytes.substr(kWaveformHeaderSize)) == bytes);
        FUZZ_CHECK(alone.packetCount == h.packetCount && alone.packetSamples == h.packetSamples);
    }

    // The writer's side: any header the fields of the input make, written, reads back as itself or is
    // refused; what reads back writes the same bytes again.
    if (n >= 12) {
        WaveformHeader h;
        h.channelSet = input[0];
        h.codes = input[1] & 1;
        std::memcpy(&h.fileTag, input + 2, 2);
        std::memcpy(&h.packetCount, input + 4, 2);
        std::memcpy(&h.packetSamples, input + 8, 4);
        const std::string written = encodeWaveformHeader(h);
        FUZZ_CHECK(written.size() == kWaveformHeaderSize);
        WaveformHeader back;
        if (decodeWaveformHeader(written, back) == kWaveformOk) {
            FUZZ_CHECK(back.channelSet == h.channelSet && back.codes == h.codes &&
                       back.fileTag == h.fileTag && back.packetCount == h.packetCount &&
                       back.packetSamples == h.packetSamples);
            FUZZ_CHECK(encodeWaveformHeader(back) == written);
        }
    }
    return 0;
}
