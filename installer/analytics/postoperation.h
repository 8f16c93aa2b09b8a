#ifndef KORVEX_POSTOPERATION_H
#define KORVEX_POSTOPERATION_H

#include "operations/updateoperation.h"

#include <QNetworkReply>
#include <QObject>

namespace Korvex {

// Sends one form-encoded HTTP POST (arguments: URL, payload) and waits for
// the reply. The outcome is only logged: a network failure does not fail the
// installation. Undo sends nothing.
class PostOperation : public QObject, public Lumet::UpdateOperation
{
    Q_OBJECT
    Q_INTERFACES(Lumet::UpdateOperation)

public:
    explicit PostOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

private Q_SLOTS:
    void onError(QNetworkReply::NetworkError code);
    void onFinished();
};

} // namespace Korvex

#endif // KORVEX_POSTOPERATION_H
