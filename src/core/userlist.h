#ifndef LAUNCHER_USERLIST_H
#define LAUNCHER_USERLIST_H

#include <QList>
#include <QString>

// One server's users as the web page reports them.
struct ServerUsers
{
    QString server;
    QList<int> userIds;
};

// The users the web page knows at shutdown, pinned and not pinned.
struct UserList
{
    QList<ServerUsers> pinned;
    QList<ServerUsers> notPinned;
};

#endif // LAUNCHER_USERLIST_H
