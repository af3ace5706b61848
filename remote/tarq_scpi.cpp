// SPDX-License-Identifier: GPL-3.0-or-later
// tarq-scpi RESOURCE POSITION [--listen ADDRESS:PORT]: the module as an SCPI instrument on the
// network (raw TCP, VISA resource TCPIP0::<host>::<port>::SOCKET). It holds the module for its
// lifetime and ends on SIGINT or SIGTERM, closing the driver session. Commands: docs/remote.md.
#include "instruments.h"
#include "nexhost.h"
#include "nextarq.h"
#include "scpi_instrument.h"
#include "scpi_server.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The signal handler and serve share these: the flag ends the loop and the pipe's byte wakes poll.
std::atomic<bool> stopRequest{false};
int wakePipe[2] = {-1, -1};

void onSignal(int) {
    stopRequest.store(true);
    const char c = 1;
    // The pipe is non-blocking, so if it is full the byte is dropped; the flag is already set.
    [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &c, 1);
}

// The first text when languageFromEnvironment returns 0, otherwise the second.
const char *tr(const char *ru, const char *en) {
    return tarq::shell::languageFromEnvironment() == 0 ? ru : en;
}

int usage() {
    std::fprintf(stderr, "%s: tarq-scpi RESOURCE POSITION [--listen ADDRESS:PORT]\n", tr("Вызов", "Usage"));
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    using namespace tarq;
    // The only option is --listen with its value, after the two positional arguments.
    if (argc != 3 && argc != 5) return usage();
    std::string listen = "127.0.0.1:5025";
    if (argc == 5) {
        if (std::strcmp(argv[3], "--listen") != 0) return usage();
        listen = argv[4];
    }
    char *end = nullptr;
    const long position = std::strtol(argv[2], &end, 10);
    // The position must be a whole decimal number from 1 to kCarrierPositions.
    if (*end != '\0' || position < 1 || position > shell::kCarrierPositions) {
        std::fprintf(stderr, "%s: %s\n", tr("Позиция: от 1 до 4", "Position: 1 to 4"), argv[2]);
        return 2;
    }
    std::string error, bound;
    // The address is taken before the driver is opened, so a bad address ends the program without
    // touching the module.
    const int listenFd = remote::listenOn(listen, error, bound);
    if (listenFd < 0) {
        std::fprintf(stderr, "%s %s: %s\n", tr("Не удалось слушать", "Cannot listen on"), listen.c_str(),
                     error.c_str());
        return 2;
    }
    const int language = shell::languageFromEnvironment();
    uint32_t nhvi = 0, vi = 0;
    // The host session opens first and the module session connects through it at the position;
    // either failure fills `text` with its own library's message.
    int32_t status = nexhost_init(argv[1], 1, 1, &nhvi);
    char text[NEXTARQ_TEXT_SIZE] = {};
    if (status < 0) {
        nexhost_error_message_lang(status, language, text);
    } else {
        status = nextarq_init(argv[1], 1, 1, &vi);
        if (status >= 0) status = nextarq_connect(vi, nhvi, static_cast<uint16_t>(position), 1, 1);
        if (status < 0) nextarq_error_message_lang(status, language, text);
    }
    if (status < 0) {
        std::fprintf(stderr, "%s %s %ld: %s\n", tr("Нет связи с модулем", "Cannot connect to the module"),
                     argv[1], position, text);
        // Only the sessions that were opened have a nonzero handle and are closed.
        if (vi) nextarq_close(vi);
        if (nhvi) nexhost_close(nhvi);
        ::close(listenFd);
        return 1;
    }
    // The pipe exists before the handlers are installed, so the handler always writes to an open
    // pipe.
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    remote::Dispatcher dispatcher(vi);
    dispatcher.stopRequest = &stopRequest;
    // Flushed so that a reader of stdout sees the bound address, which includes the port the
    // system chose when port 0 was given.
    std::printf("listening on %s\n", bound.c_str());
    std::fflush(stdout);
    remote::serve(listenFd, dispatcher, stopRequest, wakePipe[0]);
    // After serve returns, any acquisition still running is aborted before the driver sessions
    // close.
    dispatcher.abort();
    ::close(listenFd);
    nextarq_close(vi);
    nexhost_close(nhvi);
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
    return 0;
}
