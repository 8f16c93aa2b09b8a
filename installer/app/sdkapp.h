#ifndef SDKAPP_H
#define SDKAPP_H

#include "errors.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtGlobal>

#include <exception>

// The base of the program's application objects, over QCoreApplication or
// QApplication. An exception that escapes an event handler must not unwind
// through the event loop: it ends the process with a fatal message instead,
// which the framework's message handler writes to every log.
template <typename T>
class SDKApp : public T
{
public:
    SDKApp(int &argc, char **argv)
        : T(argc, argv)
    {
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return T::notify(receiver, event);
        } catch (const Korvex::Error &error) {
            qFatal("Exception thrown: %s", qPrintable(error.message()));
        } catch (const std::exception &error) {
            qFatal("Exception thrown: %s", error.what());
        } catch (...) {
            qFatal("Unknown exception caught.");
        }
        return false;
    }

    // The file that holds the payload: "installer.dat" beside the program
    // when there is one (a maintenance tool), else the program itself.
    static QString binaryFile()
    {
        const QString program = QCoreApplication::applicationFilePath();
        const QFileInfo marker(QFileInfo(program).absolutePath()
                               + QLatin1String("/installer.dat"));
        if (marker.isFile())
            return marker.filePath();
        return program;
    }
};

#endif // SDKAPP_H
