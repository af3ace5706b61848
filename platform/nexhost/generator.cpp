// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated SMB-family signal generator: SCPI over a loopback TCP port, lines ending in '\n'.
#include "generator.h"
#include "scpi_header.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarq::bench::model {
namespace {

// Accepted frequency range in Hz, inclusive at both ends; a set outside it queues -222 and keeps
// the previous setting.
constexpr double kMinFrequency = 9e3, kMaxFrequency = 6e9;
// Accepted level range in dBm, also inclusive; out-of-range sets are refused with -222 in the same
// way.
constexpr double kMinLevel = -145.0, kMaxLevel = 30.0;

using scpi::matches;
using scpi::Node;
using scpi::trim;
using scpi::upper;

// Which command a header matched; None has no row in the table and falls through to -113 at the
// end of command().
enum class Id { None, Frequency, FrequencyMode, Power, Output, SystemError };

// One accepted header form: the node list is compared against the parsed header tokens by
// scpi::matches, which alone interprets each Node's fields.
struct Pattern {
    Id id;
    std::vector<Node> nodes;
};

// Rows are tried in order and the first match wins, so two rows can lead to the same Id, as the CW
// and FIXed frequency forms do; the static table is built once, on the first call.
const std::vector<Pattern> &patterns() {
    static const std::vector<Pattern> table = {
        {Id::Frequency, {{"SOURce", true, 1}, {"FREQuency"}, {"CW", true}}},
        {Id::Frequency, {{"SOURce", true, 1}, {"FREQuency"}, {"FIXed"}}},
        {Id::FrequencyMode, {{"SOURce", true, 1}, {"FREQuency"}, {"MODE"}}},
        {Id::Power,
         {{"SOURce", true, 1}, {"POWer"}, {"LEVel", true}, {"IMMediate", true}, {"AMPLitude", true}}},
        {Id::Output, {{"OUTPut", false, 1}, {"STATe", true}}},
        {Id::SystemError, {{"SYSTem"}, {"ERRor"}, {"NEXT", true}}},
    };
    return table;
}

// A number with an optional unit: 0 and the value in base units, or an SCPI error code.
int parseNumber(const std::string &text, const std::vector<std::pair<const char *, double>> &units,
                double &out) {
    // Works on a copy because a leading '+' has to be dropped: std::from_chars does not accept one
    // for floating-point input.
    std::string s = text;
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    const char *b = s.data(), *e = s.data() + s.size();
    double v = 0.0;
    // from_chars takes the longest numeric prefix and leaves p at the rest, which is read as the
    // unit; for "2.5 GHz" v is 2.5 and the rest " GHz" becomes "GHZ", scaled by 1e9 to 2.5e9.
    auto [p, ec] = std::from_chars(b, e, v);
    if (p == b) return -104; // no number at all
    if (ec == std::errc::result_out_of_range) return -222;
    if (ec != std::errc()) return -104;
    // The unit is upper-cased before the lookup, so suffixes match in any case, provided the table
    // keys are upper case.
    std::string unit = upper(trim(std::string(p, e)));
    double scale = 1.0;
    if (!unit.empty()) {
        auto it = std::find_if(units.begin(), units.end(), [&](const auto &u) { return unit == u.first; });
        // A suffix the command does not know, such as "dBm" given to a frequency, is an invalid
        // suffix rather than a data error.
        if (it == units.end()) return -131;
        scale = it->second;
    }
    // Scaling can overflow a finite number, for example 1e300 GHz becomes infinity, and that is
    // reported as out of range.
    v *= scale;
    if (!std::isfinite(v)) return -222;
    // `out` is written only on success, so a caller's value is left as it was when any code is
    // returned.
    out = v;
    return 0;
}

// Twelve significant digits in general format, so 1e9 prints as "1000000000" and 2.5e9 as
// "2500000000"; "0" is returned only if to_chars fails.
std::string formatNumber(double v) {
    char buffer[64];
    auto [p, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 12);
    return ec == std::errc() ? std::string(buffer, p) : std::string("0");
}

// Any code not listed, for example one taken from a bench file, gets the generic text "Error".
const char *errorText(int code) {
    switch (code) {
    case -104:
        return "Data type error";
    case -108:
        return "Parameter not allowed";
    case -109:
        return "Missing parameter";
    case -113:
        return "Undefined header";
    case -131:
        return "Invalid suffix";
    case -222:
        return "Data out of range";
    case -223:
        return "Too much data";
    case -224:
        return "Illegal parameter value";
    default:
        return "Error";
    }
}

} // namespace

// --- the instrument --------------------------------------------------------------------------------

ScpiInstrument::ScpiInstrument(const GeneratorDescription &spec) : spec_(spec) {
    // Starts from the description's frequency, level and output; *RST later restores fixed
    // defaults instead.
    state_ = {spec.frequencyHz, spec.levelDbm, spec.output};
    // A queued error of the description (a bench file's queued_error) is armed from the start.
    pendingErrorArmed = !spec.faults.queuedError.empty();
    // Copied even when empty; only pendingErrorArmed decides whether it is ever queued.
    pendingError = spec.faults.queuedError;
}

// Fixed defaults of 1 GHz, -30 dBm and output off, whatever the description said; the error queue
// and an armed error are left alone.
void ScpiInstrument::reset() {
    state_ = {1e9, -30.0, false};
}

// When the queue holds kErrorQueue entries, the newest is overwritten by -350, so a full queue
// keeps 15 real errors followed by -350 and later errors only rewrite that last entry.
void ScpiInstrument::queueError(const std::string &entry) {
    if (errors_.size() >= kErrorQueue) {
        errors_.back() = "-350,\"Queue overflow\"";
        return;
    }
    errors_.push_back(entry);
}

// Builds the entry as <code>,"<text>", the form SYSTem:ERRor? returns.
void ScpiInstrument::queueError(int code, const char *text) {
    queueError(std::to_string(code) + ",\"" + text + "\"");
}

// Runs the units of one line in order; `path` lives for the whole line so that a relative header
// in a later unit continues from the last matched header.
bool ScpiInstrument::execute(const std::string &line, std::string &reply, const GeneratorFaults &faults) {
    reply.clear();
    bool anyQuery = false;
    std::vector<std::string> path; // the header path a relative header continues from
    for (const std::string &unit : scpi::splitUnits(line)) {
        std::string answer;
        bool query = false;
        // A failing unit has already queued its own error, and its answer, if any, is not added to
        // the reply.
        const bool ok = command(unit, path, answer, query, faults);
        if (query && ok) {
            if (anyQuery) reply += ';';
            reply += answer;
            anyQuery = true;
        }
        // The unit is upper-cased only to classify it for the armed error; it still holds its
        // parameter text.
        std::string head = upper(unit);
        if (!head.empty() && head[0] == ':') head.erase(0, 1);
        // The armed error follows a command that sets or asks for something of the instrument: not
        // an error query, nor a common command such as the *IDN? and *RST;*CLS of a client's
        // connection, which would clear it again before anything could meet it.
        const bool errorQuery = query && head.rfind("SYST", 0) == 0;
        const bool common = !head.empty() && head[0] == '*';
        // The armed error is queued once, after the first qualifying unit, even if that unit
        // itself failed, and then lands after that unit's own error.
        if (pendingErrorArmed && !errorQuery && !common) {
            pendingErrorArmed = false;
            queueError(pendingError);
        }
    }
    // False when the line held no query that succeeded, for example a line of failed queries only,
    // so no reply line is sent.
    return anyQuery;
}

bool ScpiInstrument::command(const std::string &unit, std::vector<std::string> &path, std::string &reply,
                             bool &query, const GeneratorFaults &faults) {
    // splitUnit yields the header, the parameter text and whether the header ended in '?'.
    const scpi::Unit u = scpi::splitUnit(unit);
    std::string header = u.header;
    const std::string &parameter = u.parameter;
    query = u.query;
    // Queues the code with its text and returns false, so each refusal reads as `return
    // fail(code)`.
    auto fail = [&](int code) {
        queueError(code, errorText(code));
        return false;
    };

    // Common commands are matched case-insensitively, take no parameter, and neither use nor
    // change the header path.
    if (!header.empty() && header[0] == '*') {
        const std::string h = upper(header);
        if (!parameter.empty()) return fail(-108);
        if (h == "*IDN" && query) {
            // With the garbage identity fault the reply holds non-printable bytes instead of the
            // four identity fields joined by commas.
            reply = faults.garbageIdentity
                        ? std::string("\x7f?IDN garbage \x01")
                        : spec_.manufacturer + "," + spec_.model + "," + spec_.serial + "," + spec_.firmware;
        } else if (h == "*OPC" && query) {
            reply = "1";
        } else if ((h == "*RST" || h == "*CLS" || h == "*OPC" || h == "*WAI") && !query) {
            if (h == "*RST") reset();
            if (h == "*CLS") errors_.clear();
        } else {
            return fail(-113);
        }
        return true;
    }

    // Header nodes; a header without a leading ':' continues the previous command's path.
    std::vector<std::string> tokens;
    // Relative headers are resolved against `path`; a header that cannot be split into nodes is
    // undefined.
    if (!scpi::headerNodes(header, path, tokens)) return fail(-113);
    const Pattern *found = nullptr;
    for (const Pattern &p : patterns())
        if (matches(tokens, p.nodes)) {
            found = &p;
            break;
        }
    if (!found) return fail(-113);
    // The path changes only after a successful match, so a bad header leaves the previous path for
    // the next unit of the line.
    path = scpi::continuationPath(tokens);

    // A query may not carry a parameter (-108), and a set needs one (-109); SYST:ERR without '?'
    // is exempt here and is refused as undefined just below.
    if (query && !parameter.empty()) return fail(-108);
    if (!query && parameter.empty() && found->id != Id::SystemError) return fail(-109);
    switch (found->id) {
    case Id::SystemError:
        if (!query) return fail(-113);
        // The oldest error is answered first; an empty queue answers 0,"No error".
        if (errors_.empty()) {
            reply = "0,\"No error\"";
        } else {
            reply = errors_.front();
            errors_.pop_front();
        }
        return true;
    case Id::Frequency: {
        if (query) {
            reply = formatNumber(state_.frequencyHz);
            return true;
        }
        double v = 0.0;
        // A bare number is taken in Hz; "FREQ 2.5 GHz" stores 2.5e9.
        int code = parseNumber(parameter, {{"HZ", 1.0}, {"KHZ", 1e3}, {"MHZ", 1e6}, {"GHZ", 1e9}}, v);
        // The range check runs only after a successful parse, so a parse error keeps its own code.
        if (code == 0 && (v < kMinFrequency || v > kMaxFrequency)) code = -222;
        if (code != 0) return fail(code);
        state_.frequencyHz = v;
        return true;
    }
    case Id::FrequencyMode: {
        if (query) {
            // The mode is always reported as CW; a set only checks that it names CW, FIX or FIXED
            // and changes nothing.
            reply = "CW";
            return true;
        }
        const std::string v = upper(parameter);
        if (v != "CW" && v != "FIX" && v != "FIXED") return fail(-224);
        return true;
    }
    case Id::Power: {
        if (query) {
            reply = formatNumber(state_.levelDbm);
            return true;
        }
        double v = 0.0;
        // Only a "DBM" suffix or no suffix is accepted; a bare number is taken in dBm.
        int code = parseNumber(parameter, {{"DBM", 1.0}}, v);
        if (code == 0 && (v < kMinLevel || v > kMaxLevel)) code = -222;
        if (code != 0) return fail(code);
        state_.levelDbm = v;
        return true;
    }
    case Id::Output: {
        if (query) {
            reply = state_.output ? "1" : "0";
            return true;
        }
        const std::string v = upper(parameter);
        // ON/1 or OFF/0 in any case; anything else, such as "2", is an illegal value.
        if (v == "ON" || v == "1")
            state_.output = true;
        else if (v == "OFF" || v == "0")
            state_.output = false;
        else
            return fail(-224);
        return true;
    }
    // No table row carries None, so this case only falls through to -113.
    case Id::None:
        break;
    }
    return fail(-113);
}

// --- the server ------------------------------------------------------------------------------------

struct Generator::Connection {
    // Set to -1 once the socket is closed in run(), which then drops the connection.
    int fd = -1;
    // Bytes of the current line up to, but not including, its '\n'.
    std::string input;
    // While set, bytes up to the next '\n' are dropped instead of being added to `input`.
    bool discarding = false; // inside an over-long line, up to its terminator
    struct Reply {
        std::string text;
        std::chrono::steady_clock::time_point due;
        bool closeAfter = false;
    };
    // Replies in the order their lines arrived; only the front one is sent, and only once it is
    // due.
    std::deque<Reply> output;
    size_t sent = 0; // of output.front()
    // The sum of every queued reply's length minus what the front has already sent; run() stops
    // reading from the client once this reaches kMaxPendingOutput.
    size_t pending() const {
        size_t n = 0;
        for (const Reply &r : output)
            n += r.text.size();
        return n - sent;
    }
    // Closes a socket that is still open, so dropping a connection from the list releases its
    // descriptor.
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
};

// The instrument is built from the same description, and faults_ starts from the description's
// faults.
Generator::Generator(const GeneratorDescription &spec, std::atomic<uint64_t> &changes)
    : spec_(spec), changes_(changes), instrument_(spec), faults_(spec.faults) {}

// stop_ is set under the lock and the pipe written so that a blocked poll returns and run() sees
// it; the join comes before closing the listener and pipe, so the thread never uses a descriptor
// closed here.
Generator::~Generator() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
    for (int fd : wakePipe_)
        if (fd >= 0) ::close(fd);
}

// Before start() creates the pipe there is nothing to wake; the pipe is non-blocking, so a write
// to a full pipe returns at once.
void Generator::wake() {
    if (wakePipe_[1] < 0) return;
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &c, 1); // a full pipe is awake already
}

// Replaces any previous listener with a socket on the loopback address; a port_ of 0 lets the
// kernel choose, and getsockname writes the real port back into port_. On failure listen_ is -1,
// while port_ and listening_ keep their old values.
bool Generator::openListener(bool listening) {
    if (listen_ >= 0) ::close(listen_);
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0) return false;
    int one = 1;
    // Lets the same port be bound again while earlier connections on it still linger in TIME_WAIT.
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    socklen_t len = sizeof a;
    // A socket that is bound but does not listen makes the kernel refuse connections to its port,
    // while keeping the port ours.
    if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
        (listening && ::listen(listen_, 8) != 0)) {
        ::close(listen_);
        listen_ = -1;
        return false;
    }
    port_ = ntohs(a.sin_port);
    listening_ = listening;
    return true;
}

// The whole start runs under mutex_, so the new thread's first iteration waits until serving_ is
// set; when either the pipe or the listener fails, port_ becomes 0 and no thread is started.
bool Generator::start(std::string &errorRu, std::string &errorEn) {
    std::lock_guard lock(mutex_);
    port_ = spec_.port;
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0 || !openListener(!faults_.refusesConnections)) {
        const std::string reason = std::strerror(errno);
        port_ = 0;
        errorRu = "генератор " + spec_.name + ": порт " + std::to_string(spec_.port) + " не занять (" +
                  reason + ")";
        errorEn = "generator " + spec_.name + ": cannot bind port " + std::to_string(spec_.port) + " (" +
                  reason + ")";
        return false;
    }
    serving_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

// Copied under the lock because the serving thread changes the instrument's state.
GeneratorState Generator::state() const {
    std::lock_guard lock(mutex_);
    return instrument_.state();
}

// A non-empty queuedError arms the instrument again; an empty one leaves any current arming in
// place.
void Generator::setFaults(const GeneratorFaults &faults) {
    {
        std::lock_guard lock(mutex_);
        faults_ = faults;
        if (!faults.queuedError.empty()) {
            instrument_.pendingErrorArmed = true;
            instrument_.pendingError = faults.queuedError;
        }
    }
    wake();
    // The change is in force when this returns: a client connecting next meets the new listener.
    std::unique_lock lock(mutex_);
    // Waits until run() has made the listener's mode match refusesConnections, or no listener is
    // left after a failed reopen, or the thread has stopped serving.
    listenerSettled_.wait(
        lock, [this] { return !serving_ || listen_ < 0 || listening_ != faults_.refusesConnections; });
}

// Lines received since the previous call, oldest first; at most kLogLines are kept, the oldest
// dropped first.
std::vector<std::string> Generator::takeLog() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out(log_.begin(), log_.end());
    log_.clear();
    return out;
}

// A single trailing '\r' is dropped, so CRLF-terminated lines are accepted as well.
void Generator::lineReceived(Connection &c, const std::string &received, bool tooLong) {
    std::string line = received;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string reply;
    bool hasReply = false;
    // A copy taken under the lock, so the reply can be built after the lock is released.
    GeneratorFaults faults;
    {
        std::lock_guard lock(mutex_);
        if (log_.size() >= kLogLines) log_.pop_front();
        // A refused over-long line is logged as its first 64 characters and "...", and answered
        // only by a -223 in the error queue; the instrument does not run it.
        log_.push_back(tooLong ? line.substr(0, 64) + "..." : line);
        if (tooLong) {
            instrument_.queueError(-223, "Too much data");
            return;
        }
        // States are compared around the execution, so a line that changes frequency, level or
        // output increments the shared counter once, however many units it held.
        const GeneratorState before = instrument_.state();
        hasReply = instrument_.execute(line, reply, faults_);
        const GeneratorState after = instrument_.state();
        if (before.frequencyHz != after.frequencyHz || before.levelDbm != after.levelDbm ||
            before.output != after.output)
            changes_.fetch_add(1);
        faults = faults_;
        // Cutting a reply short is one-shot: it is cleared after the first reply it cuts, but not
        // while noAnswer holds, since that reply is never sent.
        if (hasReply && faults_.closesMidReply && !faults_.noAnswer) faults_.closesMidReply = false;
    }
    // Without a query, or with noAnswer set, nothing is queued and the client gets no reply line.
    if (!hasReply || faults.noAnswer) return;
    Connection::Reply r;
    r.text = reply + "\n";
    // replyDelayMs postpones the reply; run() asks poll for POLLOUT only once the due time has
    // passed.
    r.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(faults.replyDelayMs);
    if (faults.closesMidReply) {
        // Half the reply, at least one byte: "1000000000\n" (11 bytes) is sent as 5 bytes and the
        // connection then closes.
        r.text.resize(std::max<size_t>(1, r.text.size() / 2));
        r.closeAfter = true;
    }
    c.output.push_back(std::move(r));
}

// One poll per round over the wake pipe, the listener and every client; the listener is replaced
// only here, and the lock is never held across the poll.
void Generator::run() {
    using Clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> fds;
    for (;;) {
        int listenFd = -1;
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
            // A listener whose mode no longer matches refusesConnections is reopened in the new
            // mode, and setFaults() is released.
            if (listen_ >= 0 && listening_ == faults_.refusesConnections) {
                openListener(!faults_.refusesConnections);
                listenerSettled_.notify_all();
            }
            // A bound socket that refuses connections is not polled.
            listenFd = listening_ ? listen_ : -1;
        }
        // Sockets to watch, and how long until the next delayed reply is due.
        const auto now = Clock::now();
        // An infinite wait unless a reply is delayed; the milliseconds are rounded up so that poll
        // does not return just before the reply is due and spin.
        int timeout = -1;
        fds.clear();
        fds.push_back({wakePipe_[0], POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0}); // a negative descriptor is ignored by poll
        for (const auto &c : connections) {
            // A client whose unsent replies reach 65536 bytes is not read until it drains them.
            short events = c->pending() < kMaxPendingOutput ? POLLIN : 0;
            if (!c->output.empty()) {
                if (c->output.front().due <= now) {
                    events |= POLLOUT;
                } else {
                    auto ms =
                        std::chrono::ceil<std::chrono::milliseconds>(c->output.front().due - now).count();
                    timeout = timeout < 0 ? static_cast<int>(ms) : std::min(timeout, static_cast<int>(ms));
                }
            }
            fds.push_back({c->fd, events, 0});
        }
        // EINTR just starts the next round; any other poll error ends serving.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // Empties the pipe until read fails, which on the non-blocking pipe happens as soon as
            // it is empty.
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        if (listenFd >= 0 && (fds[1].revents & POLLIN)) {
            // Under the lock: a fault change may have replaced the listening socket since the poll.
            std::lock_guard lock(mutex_);
            for (;;) {
                // A listener replaced since the poll is not accepted from.
                if (listenFd != listen_ || !listening_) break;
                int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                // Connections beyond kMaxConnections are accepted and closed at once, so the
                // client sees its connection drop.
                if (connections.size() >= kMaxConnections) {
                    ::close(fd);
                    continue;
                }
                auto c = std::make_unique<Connection>();
                c->fd = fd;
                connections.push_back(std::move(c));
            }
        }
        // fds[i + 2] belongs to connections[i] only for connections present at the poll; those
        // accepted in this round lie beyond fds and wait for the next round.
        for (size_t i = 0; i + 2 < fds.size() && i < connections.size(); ++i) {
            Connection &c = *connections[i];
            const short revents = fds[i + 2].revents;
            // POLLHUP still leads to a read, so data sent before the hang-up is executed; the recv
            // of 0 that follows closes the connection.
            bool closed = (revents & (POLLERR | POLLNVAL)) != 0;
            if (!closed && (revents & (POLLIN | POLLHUP))) {
                char chunk[4096];
                // At most 4096 bytes per round; poll reports the rest again in the next round.
                ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    closed = true;
                } else if (n > 0) {
                    for (ssize_t k = 0; k < n; ++k) {
                        const char ch = chunk[k];
                        // Each '\n' ends a line and bytes after it begin the next, so several
                        // lines in one chunk run, and queue their replies, in order.
                        if (ch == '\n') {
                            if (c.discarding)
                                c.discarding = false;
                            else
                                lineReceived(c, c.input, false);
                            c.input.clear();
                        } else if (!c.discarding) {
                            c.input += ch;
                            // With kMaxLine 4096, the 4097th byte without a '\n' refuses the line;
                            // the '\n' that ends it only stops the discarding and runs no empty
                            // line.
                            if (c.input.size() > kMaxLine) {
                                // Refused as a whole: logged and answered by an error, its rest skipped.
                                lineReceived(c, c.input, true);
                                c.input.clear();
                                c.discarding = true;
                            }
                        }
                    }
                }
            }
            if (!closed && (revents & POLLOUT) && !c.output.empty()) {
                Connection::Reply &r = c.output.front();
                // One send per round for the front reply; `sent` records how much of it has gone.
                ssize_t n = ::send(c.fd, r.text.data() + c.sent, r.text.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0) c.sent += static_cast<size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closed = true;
                if (!closed && c.sent == r.text.size()) {
                    // A reply marked closeAfter closes the connection once fully sent, and any
                    // replies queued after it are dropped with the connection.
                    closed = r.closeAfter;
                    c.output.pop_front();
                    c.sent = 0;
                }
            }
            if (closed) {
                ::close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(connections, [](const auto &c) { return c->fd < 0; });
    }
    // Reached on stop or on a poll error; clearing serving_ and notifying releases a setFaults()
    // that is still waiting.
    std::lock_guard lock(mutex_);
    serving_ = false;
    listenerSettled_.notify_all();
}

} // namespace tarq::bench::model
