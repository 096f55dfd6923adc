#pragma once

#include <functional>
#include <memory>
#include <QObject>

namespace tavimo {

// Turns SIGTERM, SIGHUP and SIGINT (a desktop logout, a shutdown, `kill`, Ctrl+C in a terminal)
// into a call of `onSignal` on the thread that created the object, from its event loop: the
// handler itself only writes one byte to a socket pair, which is all a signal handler may safely
// do. The first signal asks for an orderly close; the handlers are then put back to the system's
// defaults, so a second signal ends the program at once should the close hang. One object per
// process; the handlers are installed for its lifetime.
class TerminationSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TerminationSignals)

public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tavimo
