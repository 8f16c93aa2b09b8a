#ifndef KORVEX_AUTHENTICATIONDIALOGS_H
#define KORVEX_AUTHENTICATIONDIALOGS_H

#include "metadata/abstracttask.h"

#include <QDialog>
#include <QNetworkProxy>

#include <functional>

class QLineEdit;
class QLabel;

namespace Korvex {

// Asks for the user name and password of a proxy that wants them.
class ProxyCredentialsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ProxyCredentialsDialog)

public:
    explicit ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent = nullptr);

    // What the dialog asks.
    static QString question(const QNetworkProxy &proxy);

    QString userName() const;
    QString password() const;

private:
    QLineEdit *m_user;
    QLineEdit *m_password;
};

// Asks for the user name and password of a server that wants them; the
// origin text says which site ("<realm> at <host>").
class ServerAuthenticationDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerAuthenticationDialog)

public:
    ServerAuthenticationDialog(const QString &origin, const FileTaskItem &item,
                               QWidget *parent = nullptr);

    // What the dialog asks, besides the origin.
    static QString question();

    QString user() const;
    QString password() const;

private:
    QLineEdit *m_user;
    QLineEdit *m_password;
};

// Ask for credentials with the dialogs above, modally, on the best parent
// window; true when the user accepted. Without a widget application (a
// console run) nobody can answer, so no dialog is made and the answer is a
// refusal. In a run the message-box handler knows has nobody to ask, no
// dialog is shown either: the question is reported as unanswered, which
// ends the run, and refused. Tests answer through the hook instead: it gets
// the dialog, may fill its fields, and returns the dialog's result.
bool askForProxyCredentials(const QNetworkProxy &proxy, QString *user, QString *password);
bool askForServerCredentials(const QString &origin, const FileTaskItem &item, QString *user,
                             QString *password);

using CredentialsDialogHook = std::function<int(QDialog *dialog)>;
void setCredentialsDialogHook(const CredentialsDialogHook &hook);

} // namespace Korvex

#endif // KORVEX_AUTHENTICATIONDIALOGS_H
