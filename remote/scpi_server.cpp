// SPDX-License-Identifier: GPL-3.0-or-later
#include "scpi_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tarq::remote {
namespace {

using Clock = std::chrono::steady_clock;

// Per-client state: received() splits incoming bytes into `lines`, runLines() hands them to the
// dispatcher one at a time, the replies collect in `output` as pieces, and send() writes them out.
// outputFront and sent mark how far sending has got. progress is the time of the last send or of a
// reply first appearing, and serve drops a client whose progress gets too old.
struct Connection {
    int fd = -1;
    Client client;
    std::string input;       // bytes after the last complete line
    bool discarding = false; // inside an over-long line, up to its terminator
    // Complete lines not yet given to the dispatcher, oldest first; wantsInput() stops reading
    // once 64 of them wait.
    std::deque<std::string> lines;
    std::vector<Piece> output;
    size_t outputFront = 0; // pieces of output sent whole
    size_t sent = 0;        // bytes of output[outputFront] sent
    Clock::time_point progress = Clock::now();
    // Set when the dispatcher's run returned false; serve does not run a parked client again while
    // the dispatcher reports an acquisition.
    bool parked = false;

    // serve closes the socket itself and sets fd to -1, so the close here only covers a Connection
    // that still holds its socket.
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    // Unsent bytes are the sizes of the pieces from outputFront on, less what of the front piece
    // is already out. For example, pieces of 100 and 50 bytes with sent 30 give 150 - 30 = 120.
    size_t pending() const {
        size_t n = 0;
        for (size_t i = outputFront; i < output.size(); ++i)
            n += output[i].size();
        return n - sent;
    }
    bool hasOutput() const { return outputFront < output.size(); }
    // Input is read while the lines taken wait for nothing and the output is within its bound.
    bool wantsInput() const { return lines.size() < 64 && pending() < kMaxPendingOutput; }

    // Only '\n' ends a line and it is not kept; any '\r' before it stays in the line. A partial
    // line waits in `input` across calls. Once `input` exceeds kMaxLine, the dispatcher is told at
    // once with an empty line and the over-long flag. The rest up to the next '\n' is dropped, so
    // the line is reported once and its tail never becomes a line of its own.
    void received(const char *data, size_t n, Dispatcher &d) {
        for (size_t k = 0; k < n; ++k) {
            const char ch = data[k];
            if (ch == '\n') {
                if (discarding)
                    discarding = false;
                else
                    lines.push_back(std::move(input));
                // A moved-from string is valid but unspecified, so it is emptied before the next
                // line collects.
                input.clear();
            } else if (!discarding) {
                input += ch;
                if (input.size() > kMaxLine) {
                    d.takeLine(client, {}, true);
                    input.clear();
                    discarding = true;
                }
            }
        }
    }
    // Runs what the client sent while its output stays within bounds.
    void runLines(Dispatcher &d) {
        for (;;) {
            // Checked before every unit, so a client whose replies pile up stops here and
            // continues in a later round once send() has brought it under the bound.
            if (pending() >= kMaxPendingOutput) return;
            if (client.units.empty()) {
                if (lines.empty()) {
                    parked = false;
                    return;
                }
                // A new line is taken only after every unit of the previous one has run.
                d.takeLine(client, lines.front(), false);
                lines.pop_front();
            }
            const bool hadOutput = hasOutput();
            parked = !d.run(client, output);
            // The stall timer starts when a reply appears after a quiet spell, not at a send long
            // before.
            if (!hadOutput && hasOutput()) progress = Clock::now();
            if (parked) return;
        }
    }
    // Sends what the socket takes, every waiting piece in one call; false when the client is gone.
    bool send() {
        while (hasOutput()) {
            // At most 64 pieces go in one sendmsg; if the socket takes them all, the outer loop
            // sends the next ones.
            iovec pieces[64];
            size_t n = 0;
            for (size_t i = outputFront; i < output.size() && n < 64; ++i, ++n) {
                const size_t skip = i == outputFront ? sent : 0;
                pieces[n].iov_base = const_cast<char *>(output[i].data()) + skip;
                pieces[n].iov_len = output[i].size() - skip;
            }
            msghdr message{};
            message.msg_iov = pieces;
            message.msg_iovlen = n;
            ssize_t done = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            // A full socket or an interrupted call keeps the client; any other error means it is
            // gone. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
            if (done < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            progress = Clock::now();
            // Consumes whole pieces and then part of one. For example, pieces of 10 and 20 bytes
            // with sent 4 and done 15: 6 bytes finish the first piece, leaving 9, and 9 < 20 sets
            // sent to 9.
            while (done > 0) {
                const size_t left = output[outputFront].size() - sent;
                if (static_cast<size_t>(done) < left) {
                    sent += static_cast<size_t>(done);
                    break;
                }
                done -= static_cast<ssize_t>(left);
                output[outputFront++] = Piece(); // a block's storage goes back to the dispatcher
                sent = 0;
            }
            if (hasOutput() && sent < output[outputFront].size()) return true; // the socket is full
        }
        // Everything is out: the vector is emptied rather than growing with spent pieces.
        output.clear();
        outputFront = 0;
        return true;
    }
};

} // namespace

// Splits at the last ':'. The host must be a numeric IPv4 address and the port a decimal number
// from 0 to 65535. Port 0 lets the system choose, and getsockname reads back the real port into
// `bound`.
int listenOn(const std::string &address, std::string &error, std::string &bound) {
    const size_t colon = address.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    const std::string host = colon == std::string::npos ? std::string() : address.substr(0, colon);
    const std::string port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
    char *end = nullptr;
    const long p = std::strtol(port.c_str(), &end, 10);
    if (host.empty() || port.empty() || *end != '\0' || p < 0 || p > 65535 ||
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
        error = "ADDRESS:PORT (IPv4), e.g. 127.0.0.1:5025";
        return -1;
    }
    a.sin_port = htons(static_cast<uint16_t>(p));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    bound = std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
    return fd;
}

// Each round, the wake pipe is at fds[0], the listener at fds[1], and connection i at fds[i + 2].
// Connections accepted in a round are not yet in fds, so the loop over fds leaves them for the
// next round.
void serve(int listenFd, Dispatcher &dispatcher, const std::atomic<bool> &stop, int wakeFd) {
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> fds;
    while (!stop.load()) {
        dispatcher.poll();
        // Clients run in turn; a parked one runs again once the acquisition it waits for has ended.
        for (auto &c : connections)
            if (!c->parked || !dispatcher.acquiring()) c->runLines(dispatcher);
        fds.clear();
        fds.push_back({wakeFd, POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        for (auto &c : connections)
            fds.push_back(
                {c->fd, static_cast<short>((c->wantsInput() ? POLLIN : 0) | (c->hasOutput() ? POLLOUT : 0)),
                 0});
        // While an acquisition runs its end is polled every millisecond.
        const int timeout = dispatcher.acquiring() ? 1 : 1000;
        // A signal interrupts poll with EINTR; the next round then checks `stop`.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // The pipe is non-blocking and is read until empty, so its bytes do not wake poll
            // again.
            while (::read(wakeFd, drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLIN)
            for (;;) {
                const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                // Accepted and closed at once, so the backlog does not keep the listener readable.
                if (connections.size() >= kMaxConnections) { // refused: closed at once
                    ::close(fd);
                    continue;
                }
                int one = 1;
                // Turns off Nagle's delay so that short replies go out at once.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto c = std::make_unique<Connection>();
                c->fd = fd;
                connections.push_back(std::move(c));
            }
        const auto now = Clock::now();
        for (size_t i = 0; i + 2 < fds.size(); ++i) {
            Connection &c = *connections[i];
            const short revents = fds[i + 2].revents;
            bool gone = (revents & (POLLERR | POLLNVAL)) != 0;
            // POLLHUP is read too, so that recv returns 0 and the close is seen; each round makes
            // one recv per client.
            if (!gone && (revents & (POLLIN | POLLHUP))) {
                char chunk[65536];
                const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    gone = true;
                else if (n > 0)
                    c.received(chunk, static_cast<size_t>(n), dispatcher);
                // Answered in this round, so that a query's round trip is one poll.
                if (!gone && (!c.parked || !dispatcher.acquiring())) c.runLines(dispatcher);
            }
            // Tried even without POLLOUT, so replies made earlier in this round go out without
            // another poll.
            if (!gone && c.hasOutput()) gone = !c.send();
            if (!gone && c.hasOutput() &&
                std::chrono::duration<double>(now - c.progress).count() > kStallSeconds)
                gone = true;
            if (gone) {
                ::close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(connections, [](const auto &c) { return c->fd < 0; });
    }
}

} // namespace tarq::remote
