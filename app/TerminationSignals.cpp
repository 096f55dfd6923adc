/*
 * Carries a termination signal from the signal handler into the Qt event loop.
 * onTerminationSignal() writes the signal number to one end of a socket pair through the global
 * g_writeEnd; a notifier on the other end reads it, restores the default actions and calls the
 * stored callback. The single global ties the handler to one live object at a time.
 */
#include "TerminationSignals.h"

#include <csignal>
#include <QSocketNotifier>
#include <sys/socket.h>
#include <unistd.h>

namespace tavimo {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
int g_writeEnd = -1;

void onTerminationSignal(int signal)
{
    // write() may change errno, which the interrupted code may be about to check.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (g_writeEnd >= 0) [[maybe_unused]]
        const ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = saved;
}

void setHandlers(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace

struct TerminationSignals::Private
{
    int fds[2] = {-1, -1};
    QSocketNotifier* notifier = nullptr;
    std::function<void(int)> onSignal;
};

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->onSignal = std::move(onSignal);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, d->fds) != 0)
        return; // without the pair the signals keep their default: the program ends as before
    g_writeEnd = d->fds[0];
    d->notifier = new QSocketNotifier(d->fds[1], QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        if (::read(d->fds[1], &byte, 1) != 1)
            return;
        // Once: a second signal while the close runs ends the program the system's way.
        setHandlers(SIG_DFL);
        // Bytes from signals that came before the reset stay unread, so the callback runs at most
        // once.
        d->notifier->setEnabled(false);
        if (d->onSignal)
            d->onSignal(byte);
    });
    setHandlers(&onTerminationSignal);
}

TerminationSignals::~TerminationSignals()
{
    // The handlers go first: otherwise a late signal could write to a closed or reused descriptor.
    setHandlers(SIG_DFL);
    g_writeEnd = -1;
    for (const int fd : d->fds) {
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace tavimo
