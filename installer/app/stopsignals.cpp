#include "app/stopsignals.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWizard>

#include <cerrno>
#include <csignal>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int Caught[] = { SIGTERM, SIGINT, SIGHUP };

int s_pipe[2] = { -1, -1 };
volatile sig_atomic_t s_first = 0;
bool s_announced = false;
bool s_tooLate = false;

void onSignal(int signal)
{
    if (s_first != 0) {
        // A second stop: the user insists, or the first one cannot be acted
        // on (a step that never returns). The program ends at once, as a
        // kill would end it; a run again mends what a kill leaves.
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
        ::raise(signal);
        return;
    }
    const int saved = errno;
    s_first = signal;
    const char byte = char(signal);
    // Non-blocking: a full pipe already holds a signal for the reader.
    if (::write(s_pipe[1], &byte, 1) < 0) {
        // Nothing to do: the first signal is kept in s_first anyway.
    }
    errno = saved;
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace

void StopSignals::catchSignals()
{
    if (s_pipe[0] >= 0)
        return;
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_pipe[0] = s_pipe[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Calls under way go on: the stop is noticed by the event loop.
    action.sa_flags = SA_RESTART;
    for (const int signal : Caught)
        ::sigaction(signal, &action, nullptr);
}

int StopSignals::caught()
{
    return s_first;
}

void StopSignals::announce(int signal)
{
    if (s_announced)
        return;
    s_announced = true;
    std::cerr << signalName(signal) << " received: the run is canceled." << std::endl;
}

void StopSignals::announceTooLate(int signal)
{
    if (s_announced)
        return;
    s_announced = true;
    s_tooLate = true;
    std::cerr << signalName(signal) << " received too late to cancel: the run is complete." << std::endl;
}

bool StopSignals::cameTooLate()
{
    return s_tooLate;
}

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    if (s_pipe[0] < 0)
        return;
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readPipe);
}

StopSignals::~StopSignals() = default;

void StopSignals::readPipe()
{
    char bytes[16];
    ssize_t count = 0;
    bool any = false;
    while ((count = ::read(s_pipe[0], bytes, sizeof bytes)) > 0)
        any = true;
    if (any && s_first != 0)
        emit received(s_first);
}

void StopSignals::rejectOpenDialogs()
{
    QWidget *last = nullptr;
    while (QWidget *modal = QApplication::activeModalWidget()) {
        auto *dialog = qobject_cast<QDialog *>(modal);
        if (!dialog || dialog == last || qobject_cast<QWizard *>(dialog))
            return;
        last = dialog;
        dialog->reject();
    }
}
