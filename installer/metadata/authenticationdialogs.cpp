/*
 * Builds two login forms in code, one for a proxy and one for a server, and wraps each in a
 * function that hands back what was typed. Both functions take the same path: canAsk decides
 * whether a dialog may be made at all, execDialog runs it, and the texts are copied out only after
 * acceptance, so a refusal leaves the caller's strings untouched. The one piece of shared state is
 * a process-wide hook, which, when set, replaces both the check and the modal loop.
 */
#include "metadata/authenticationdialogs.h"

#include "foundation/messageboxhandler.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace Korvex {

namespace {

// A function-local static is built on first use, so the hook exists whatever the order of static
// initialisation. The reference lets setCredentialsDialogHook assign through it; an empty hook is
// the normal state.
CredentialsDialogHook &dialogHook()
{
    static CredentialsDialogHook hook;
    return hook;
}

QDialogButtonBox *okCancelButtons(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, dialog);
    buttons->setObjectName(QLatin1String("buttonBox"));
    // Both buttons end in accept or reject, so exec returns the result code that execDialog
    // compares.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

ProxyCredentialsDialog::ProxyCredentialsDialog(const QNetworkProxy &proxy, QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Proxy Credentials"));

    auto *layout = new QVBoxLayout(this);
    // The static question serves both this label and canAsk, which needs the text before any
    // dialog exists.
    auto *info = new QLabel(question(proxy), this);
    info->setObjectName(QLatin1String("infotext"));
    layout->addWidget(info);

    auto *form = new QFormLayout;
    auto *userLabel = new QLabel(tr("Username:"), this);
    userLabel->setObjectName(QLatin1String("usernameLabel"));
    m_user = new QLineEdit(proxy.user(), this);
    // The object names let a hook, which gets only a QDialog pointer, find the fields with
    // findChild.
    m_user->setObjectName(QLatin1String("usernameLineEdit"));
    m_user->setPlaceholderText(tr("Username"));
    form->addRow(userLabel, m_user);

    auto *passwordLabel = new QLabel(tr("Password:"), this);
    passwordLabel->setObjectName(QLatin1String("passwordLabel"));
    m_password = new QLineEdit(proxy.password(), this);
    m_password->setObjectName(QLatin1String("passwordLineEdit"));
    m_password->setPlaceholderText(tr("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(passwordLabel, m_password);
    layout->addLayout(form);

    layout->addWidget(okCancelButtons(this));
}

QString ProxyCredentialsDialog::question(const QNetworkProxy &proxy)
{
    // Host "proxy" with port 8080 reads "proxy:8080".
    return tr("The proxy %1 requires a username and password.")
        .arg(proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port()));
}

QString ProxyCredentialsDialog::userName() const
{
    return m_user->text();
}

QString ProxyCredentialsDialog::password() const
{
    return m_password->text();
}

ServerAuthenticationDialog::ServerAuthenticationDialog(const QString &origin,
        const FileTaskItem &item, QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Server Requires Authentication"));

    auto *grid = new QGridLayout(this);
    auto *label = new QLabel(question(), this);
    label->setObjectName(QLatin1String("label"));
    grid->addWidget(label, 0, 0, 1, 2);

    auto *label4 = new QLabel(this);
    label4->setObjectName(QLatin1String("label_4"));
    grid->addWidget(label4, 1, 0);
    auto *site = new QLabel(tr("%1 at %2"), this);
    site->setObjectName(QLatin1String("siteDescription"));
    QFont font = site->font();
    font.setBold(true);
    site->setFont(font);
    site->setWordWrap(true);
    site->setText(origin);
    grid->addWidget(site, 1, 1);

    // An item without an Authenticator value converts to a default QAuthenticator, and both fields
    // start empty.
    const QAuthenticator credentials = item.value(Authenticator).value<QAuthenticator>();

    auto *label2 = new QLabel(tr("Username:"), this);
    label2->setObjectName(QLatin1String("label_2"));
    grid->addWidget(label2, 2, 0);
    m_user = new QLineEdit(credentials.user(), this);
    m_user->setObjectName(QLatin1String("userEdit"));
    grid->addWidget(m_user, 2, 1);

    auto *label3 = new QLabel(tr("Password:"), this);
    label3->setObjectName(QLatin1String("label_3"));
    grid->addWidget(label3, 3, 0);
    m_password = new QLineEdit(credentials.password(), this);
    m_password->setObjectName(QLatin1String("passwordEdit"));
    m_password->setEchoMode(QLineEdit::Password);
    grid->addWidget(m_password, 3, 1);

    // The expanding spacer in row 4 takes spare height, which keeps the fields together above the
    // buttons in row 5.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);
    grid->addWidget(okCancelButtons(this), 5, 0, 1, 2);
}

QString ServerAuthenticationDialog::question()
{
    return tr("You need to supply a username and password to access this site.");
}

QString ServerAuthenticationDialog::user() const
{
    return m_user->text();
}

QString ServerAuthenticationDialog::password() const
{
    return m_password->text();
}

namespace {

// identifier and text name the dialog and what it asks, for a run nobody
// can answer: such a run never waits on a dialog that nobody sees, it ends
// and says what it needed, as it does for a message box.
bool canAsk(const QString &identifier, const QString &text)
{
    // A set hook decides alone: neither the application type nor the message-box handler is looked
    // at.
    if (dialogHook())
        return true;
    // The cast gives null for a console application and for no application at all; widgets need a
    // QApplication.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    if (handler && handler->nobodyToAsk()) {
        handler->reportUnanswered(identifier, text);
        return false;
    }
    return true;
}

bool execDialog(QDialog *dialog)
{
    // Any result of the hook other than Accepted counts as a refusal.
    if (const CredentialsDialogHook &hook = dialogHook())
        return hook(dialog) == QDialog::Accepted;
    return dialog->exec() == QDialog::Accepted;
}

} // namespace

bool askForProxyCredentials(const QNetworkProxy &proxy, QString *user, QString *password)
{
    if (!canAsk(QLatin1String("ProxyCredentialsDialog"), ProxyCredentialsDialog::question(proxy)))
        return false;
    // The dialog lives on the stack even when it has a parent: its destructor takes it off the
    // parent's child list, so it is not deleted twice. Its texts have to be read before this
    // function returns.
    ProxyCredentialsDialog dialog(proxy, MessageBoxHandler::bestParentWidget());
    if (!execDialog(&dialog))
        return false;
    *user = dialog.userName();
    *password = dialog.password();
    return true;
}

bool askForServerCredentials(const QString &origin, const FileTaskItem &item, QString *user,
                             QString *password)
{
    // The question alone does not name the site, so the origin is added for the report of an
    // unanswered question.
    if (!canAsk(QLatin1String("ServerAuthenticationDialog"),
                ServerAuthenticationDialog::question() + QLatin1Char(' ') + origin)) {
        return false;
    }
    ServerAuthenticationDialog dialog(origin, item, MessageBoxHandler::bestParentWidget());
    if (!execDialog(&dialog))
        return false;
    *user = dialog.user();
    *password = dialog.password();
    return true;
}

void setCredentialsDialogHook(const CredentialsDialogHook &hook)
{
    // Assigning an empty hook brings the real dialogs back. No lock guards the hook, so it must
    // not be replaced while another thread is asking.
    dialogHook() = hook;
}

} // namespace Korvex
