#ifndef LAUNCHER_SHUTDOWN_H
#define LAUNCHER_SHUTDOWN_H

class QApplication;
class QWidget;

// Processes events again and again until ms milliseconds have passed.
void processEventsFor(int ms);

// The launcher's way out after its event loop returned: waits for the
// telemetry sender, processes events for 200 ms more, deletes the main
// window and the application, and ends the process with exitCode. Nothing
// runs after it: no destructor of a process-wide object, no exit handler.
[[noreturn]] void shutdownAndTerminate(QApplication *application, QWidget *mainWindow, int exitCode);

#endif // LAUNCHER_SHUTDOWN_H
