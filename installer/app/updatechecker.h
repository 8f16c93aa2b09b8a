#ifndef UPDATECHECKER_H
#define UPDATECHECKER_H

#include "app/sdkapp.h"

#include <QCoreApplication>

// The application object of "--checkupdates": without any window, asks the
// repositories of a maintenance tool for updates and prints them as XML.
class UpdateChecker : public SDKApp<QCoreApplication>
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateChecker)

public:
    UpdateChecker(int &argc, char **argv);

    // Prints the available updates on standard output and returns 0. No
    // update, another running check, an installer or an unreadable payload
    // throw Korvex::Error.
    int check();
};

#endif // UPDATECHECKER_H
