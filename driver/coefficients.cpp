// SPDX-License-Identifier: GPL-3.0-or-later
// The coefficient flash: a serial NOR part behind registers 0x04 (bit 0 selects it) and 0x06 (one
// byte shifted per access, least significant bit first), and the coefficient block at 0x7F0000.
#include "coefficient_block.h"
#include "internal.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

// The coefficient bytes go straight through memcpy to and from doubles, so the stored byte order
// matches only a little-endian host.
static_assert(std::endian::native == std::endian::little, "the coefficient block is little-endian doubles");

namespace nextarq {
namespace {

// Command bytes as they are written: the shift register reverses their bit order on the way.
constexpr uint8_t kWriteEnable = 0x60;
constexpr uint8_t kWriteDisable = 0x20;
constexpr uint8_t kWriteStatus = 0x80;
constexpr uint8_t kReadStatus = 0xA0;
constexpr uint8_t kEraseSector = 0x1B;
constexpr uint8_t kProgramPage = 0x40;
constexpr uint8_t kRead = 0xC0;

// Status bits as the code uses them: kBusy is polled after erase, program and read; kWriteEnabled
// is the threshold in prepare; kProtection must read 0 before a transfer.
constexpr uint8_t kBusy = 0x80;
constexpr uint8_t kWriteEnabled = 0x40;
constexpr uint8_t kProtection = 0x38;

// Erasing covers 64 KiB sectors and programming 256-byte pages; each program command carries at
// most kPage bytes.
constexpr uint32_t kSector = 0x10000;
constexpr uint32_t kPage = 256;
constexpr uint32_t kBlockExtra = kCoefficientBlockExtra;
// The largest block: 320 coefficient bytes plus 25 extra bytes, 345 in all.
constexpr uint32_t kInfoSize = NEXTARQ_COEFFICIENT_SIZE + kBlockExtra;

// Poll limits in seconds: a short wait for status, program and read, and a longer one for a sector
// erase.
constexpr double kShortWait = 0.005;
constexpr double kEraseWait = 3.0;

// Swaps the nibbles, then the bit pairs, then the single bits, which reverses the bit order: 0x01
// becomes 0x80, and 0x12 becomes 0x48.
uint8_t reversed(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

class Flash {
  public:
    explicit Flash(uint32_t vi) : vi_(vi) {}

    // Bit 0 is cleared before it is set, so every selection starts from the deselected state. The
    // read-modify-write keeps the register's other bits.
    int32_t select() {
        uint16_t v = 0;
        int32_t status = rd(vi_, kRegVersion, v);
        if (status < 0) return status;
        status = wr(vi_, kRegVersion, static_cast<uint16_t>(v & ~1u));
        if (status < 0) return status;
        return wr(vi_, kRegVersion, static_cast<uint16_t>(v | 1u));
    }
    int32_t deselect() {
        uint16_t v = 0;
        int32_t status = rd(vi_, kRegVersion, v);
        if (status < 0) return status;
        return wr(vi_, kRegVersion, static_cast<uint16_t>(v & ~1u));
    }
    int32_t send(uint8_t b) { return wr(vi_, kRegFlashData, b); }
    // Only the low byte of the 16-bit register is data; b is left untouched when the read fails.
    int32_t receive(uint8_t &b) {
        uint16_t v = 0;
        int32_t status = rd(vi_, kRegFlashData, v);
        if (status >= 0) b = static_cast<uint8_t>(v & 0xFF);
        return status;
    }
    // Address bytes: most significant first, each bit-reversed.
    int32_t sendAddress(uint32_t a) {
        // Three bytes, shifts 16, 8 and 0: address 0x7F0000 goes out as reversed(0x7F) = 0xFE,
        // then 0x00, then 0x00.
        for (int shift = 16; shift >= 0; shift -= 8) {
            int32_t status = send(reversed(static_cast<uint8_t>(a >> shift)));
            if (status < 0) return status;
        }
        return 0;
    }
    // A command byte alone in its own selection.
    int32_t command(uint8_t c) {
        // The first negative status skips the remaining steps and is returned.
        int32_t status = select();
        if (status >= 0) status = send(c);
        if (status >= 0) status = deselect();
        return status;
    }
    int32_t status(uint8_t &value) {
        int32_t status = select();
        if (status >= 0) status = send(kReadStatus);
        if (status >= 0) status = receive(value);
        if (status >= 0) status = deselect();
        return status;
    }
    // Polls the status until (status & mask) == 0; `timeout` when the time runs out first.
    int32_t waitClear(uint8_t mask, double seconds, int32_t timeout, uint8_t *last = nullptr) {
        Stopwatch clock;
        for (;;) {
            // The deadline is sampled before the status read, so one more read follows the
            // deadline, and a clear status at that read still counts as success.
            const bool late = clock.seconds() > seconds;
            uint8_t s = 0;
            int32_t st = status(s);
            if (st < 0) return st;
            if (last) *last = s;
            if (!(s & mask)) return st;
            if (late) return timeout;
        }
    }

    // Before every block transfer: no write in progress, writes disabled, protection cleared.
    int32_t prepare() {
        uint8_t s = 0;
        // Its status, positive warnings included, is what prepare returns on success, and the
        // block transfers pass it on.
        const int32_t first = status(s);
        if (first < 0) return first;
        Stopwatch clock;
        for (;;) {
            const bool late = clock.seconds() > kShortWait;
            int32_t st = command(kWriteDisable);
            if (st >= 0) st = status(s);
            if (st < 0) return st;
            // A value below kWriteEnabled means both top bits are clear. Write-disable is repeated
            // until that holds, or until kShortWait has passed, which gives -1.
            if (s < kWriteEnabled) break;
            if (late) return -1;
        }
        int32_t st = status(s);
        if (st < 0) return st;
        // If any protection bit is set: write-enable, then write a status of 0, wait for busy to
        // clear, and give -1 if a protection bit survives.
        if (s & kProtection) {
            st = command(kWriteEnable);
            if (st >= 0) st = select();
            if (st >= 0) st = send(kWriteStatus);
            if (st >= 0) st = send(0x00);
            if (st >= 0) st = deselect();
            if (st < 0) return st;
            st = waitClear(kBusy, kShortWait, -1);
            if (st < 0) return st;
            st = status(s);
            if (st < 0) return st;
            if (s & kProtection) return -1;
        }
        return first;
    }

    int32_t readBlock(uint32_t address, uint8_t *out, uint32_t n) {
        const int32_t prepared = prepare();
        if (prepared < 0) return prepared;
        // Bytes that do not arrive stay zero and fail the checksum.
        std::fill(out, out + n, uint8_t{0});
        int32_t st = select();
        if (st >= 0) st = send(kRead);
        if (st >= 0) st = sendAddress(address);
        // Bytes are received in order; the first failing receive stops the loop, and the remaining
        // bytes keep their zeros.
        for (uint32_t i = 0; st >= 0 && i < n; ++i)
            st = receive(out[i]);
        // Deselect comes even after a failed transfer, so the selection ends. The result then
        // comes from the busy poll, which gives the read time-out code if the part stays busy.
        deselect();
        st = waitClear(kBusy, kShortWait, NEXTARQ_ERROR_FLASH_READ_TIMEOUT);
        if (st < 0) return st;
        return prepared;
    }

    int32_t writeBlock(uint32_t address, const uint8_t *in, uint32_t n) {
        const int32_t prepared = prepare();
        if (prepared < 0) return prepared;
        // The end is computed in 64 bits so that address + n cannot wrap around.
        const uint64_t end = static_cast<uint64_t>(address) + n;
        // One erase per 64 KiB step from the start address: address 0x7F0000 with 345 bytes erases
        // one sector. Write-enable comes before each erase.
        for (uint64_t sector = address; sector < end; sector += kSector) {
            int32_t st = command(kWriteEnable);
            if (st >= 0) st = select();
            if (st >= 0) st = send(kEraseSector);
            if (st >= 0) st = sendAddress(static_cast<uint32_t>(sector));
            if (st >= 0) st = deselect();
            if (st < 0) return st;
            st = waitClear(kBusy, kEraseWait, NEXTARQ_ERROR_FLASH_ERASE_TIMEOUT);
            if (st < 0) return st;
        }
        // Programming goes page by page from the start address: 345 bytes go as 256 and then 89,
        // each with its own write-enable and busy wait.
        for (uint32_t offset = 0; offset < n; offset += kPage) {
            const uint32_t count = std::min(kPage, n - offset);
            int32_t st = command(kWriteEnable);
            if (st >= 0) st = select();
            if (st >= 0) st = send(kProgramPage);
            if (st >= 0) st = sendAddress(address + offset);
            for (uint32_t i = 0; st >= 0 && i < count; ++i)
                st = send(in[offset + i]);
            if (st >= 0) st = deselect();
            if (st < 0) return st;
            st = waitClear(kBusy, kShortWait, NEXTARQ_ERROR_FLASH_PROGRAM_TIMEOUT);
            if (st < 0) return st;
        }
        return prepared;
    }

  private:
    uint32_t vi_;
};

// The flash's own failures (time-outs of the preparation, of programming and reading) and the
// carrier's errors all read as "Ошибка РПЗУ"; the erase time-out and lower codes pass unchanged.
int32_t mapFlashStatus(int32_t status) {
    // Only codes between the erase time-out (exclusive) and 0 are mapped: the program time-out
    // 0xBFFC0A03 and -1 become NEXTARQ_ERROR_FLASH, while 0xBFFC0A00 itself and codes below it,
    // such as 0xBFFC0800, pass unchanged.
    if (status < 0 && status > NEXTARQ_ERROR_FLASH_ERASE_TIMEOUT) return NEXTARQ_ERROR_FLASH;
    return status;
}

} // namespace

int32_t flashReadBlock(uint32_t vi, uint32_t address, uint8_t *out, uint32_t n) {
    // Flash keeps nothing but the session number, so a temporary object per call is enough.
    return Flash(vi).readBlock(address, out, n);
}

int32_t flashWriteBlock(uint32_t vi, uint32_t address, const uint8_t *in, uint32_t n) {
    return Flash(vi).writeBlock(address, in, n);
}

int32_t locked::readCoefficients(uint32_t vi, Record &r, int16_t flags, void *data, uint32_t size) {
    if (!data) return NEXTARQ_ERROR_PARAMETER3;
    // The caller's array and the record's table hold at most 320 bytes.
    if (size < 1 || size > NEXTARQ_COEFFICIENT_SIZE) return NEXTARQ_ERROR_PARAMETER4;
    std::vector<uint8_t> block;
    try {
        // Allocation is the only step here that can throw, and its failure becomes a status
        // instead of escaping the C interface.
        block.resize(size + kBlockExtra);
    } catch (const std::bad_alloc &) {
        return NEXTARQ_ERROR_ALLOC;
    }
    // This status is not mapped. A failed read leaves valid false, so the result is defaults and
    // NEXTARQ_ERROR_FLASH whatever the read error was.
    const int32_t status = flashReadBlock(vi, NEXTARQ_COEFFICIENT_ADDRESS, block.data(), size + kBlockExtra);
    bool valid = false;
    if (status >= 0) {
        // Data receives the raw bytes before validation; an invalid block is overwritten with the
        // defaults just below.
        std::memmove(data, block.data(), size);
        valid = coefficientBlockValid(block.data(), size);
        // Reading is 1 (into data) or 3 (also into the record); no other value touches the record.
        if (valid && flags == 3) std::memmove(r.coefficients, data, size);
    }
    if (!valid) {
        // The record's table is reset whatever the flags are, so a damaged block replaces the
        // session coefficients even when flags is 1.
        setDefaultCoefficients(r);
        std::memmove(data, r.coefficients, size);
        return NEXTARQ_ERROR_FLASH;
    }
    // On success this is prepare's status, which may be a positive warning.
    return status;
}

} // namespace nextarq

using namespace nextarq;

extern "C" {

NEXTARQ_API int32_t nextarq_readCoefficients(uint32_t vi, int16_t flags, void *data, uint32_t size) {
    // The guard holds the session for the whole call; a falsy guard carries the status to return.
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    return locked::readCoefficients(vi, *session, flags, data, size);
}

NEXTARQ_API int32_t nextarq_writeCoefficients(uint32_t vi, int16_t flags, const void *data, uint32_t size,
                                              uint32_t serial) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    if (!data) return NEXTARQ_ERROR_PARAMETER3;
    if (size < 1 || size > NEXTARQ_COEFFICIENT_SIZE) return NEXTARQ_ERROR_PARAMETER4;
    int32_t status = 0;
    // Bit 0 writes the flash. A failed write returns before bit 1 is handled, so the session then
    // keeps its previous coefficients.
    if (flags & 1) {
        std::vector<uint8_t> block;
        try {
            block =
                sealCoefficientBlock(static_cast<const uint8_t *>(data), size, serial, std::time(nullptr));
        } catch (const std::bad_alloc &) {
            return NEXTARQ_ERROR_ALLOC;
        }
        // The write's status is mapped, so preparation, program and read time-outs reach the
        // caller as NEXTARQ_ERROR_FLASH.
        status = mapFlashStatus(
            flashWriteBlock(vi, NEXTARQ_COEFFICIENT_ADDRESS, block.data(), size + kBlockExtra));
        if (status < 0) return status;
    }
    // Bit 1 alone copies into the session without touching the flash; the status is then 0.
    if (flags & 2) std::memmove(session->coefficients, data, size);
    return status;
}

NEXTARQ_API int32_t nextarq_readCoefficientInfo(uint32_t vi, char date[20], uint32_t *serial) {
    SessionGuard session = SessionGuard::connected(vi);
    if (!session) return session.status();
    if (!date) return NEXTARQ_ERROR_PARAMETER2;
    if (!serial) return NEXTARQ_ERROR_PARAMETER3;
    // The full 345-byte block is read, and the serial and date are taken at offset
    // NEXTARQ_COEFFICIENT_SIZE, where sealCoefficientBlock puts them for a 320-byte block.
    uint8_t block[kInfoSize];
    const int32_t status = mapFlashStatus(flashReadBlock(vi, NEXTARQ_COEFFICIENT_ADDRESS, block, kInfoSize));
    if (status < 0) {
        // On failure both outputs are cleared, so the caller never sees stale values.
        date[0] = '\0';
        *serial = 0;
        return status;
    }
    // The serial is assembled low byte first, matching how sealCoefficientBlock stores it.
    const uint8_t *s = block + NEXTARQ_COEFFICIENT_SIZE;
    *serial = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
              static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
    std::memcpy(date, block + NEXTARQ_COEFFICIENT_SIZE + 4, NEXTARQ_COEFFICIENT_DATE_SIZE);
    // An erased or foreign block has no terminating zero: the text ends within the 20 characters.
    date[NEXTARQ_COEFFICIENT_DATE_SIZE - 1] = '\0';
    return status;
}

} // extern "C"
