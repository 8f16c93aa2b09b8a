#ifndef KORVEX_CREATELINKOPERATION_H
#define KORVEX_CREATELINKOPERATION_H

#include "operations/updateoperation.h"

#include <QCoreApplication>
#include <QString>

// A directory shown at a second place in the file system. Directory
// junctions are symbolic links here; only directories can be linked.
class Link
{
public:
    explicit Link(const QString &path);

    // Creates the link (warnings only on failure) and returns it either way;
    // callers learn the outcome through exists() or isLink().
    static Link create(const QString &link, const QString &target);

    bool exists() const;
    // Whether the path is a link (and not an ordinary directory or file).
    bool isLink() const;
    bool remove();
    // The target the link points at, native separators; empty when the path
    // is no link.
    QString targetPath() const;

private:
    QString m_path;
};

namespace Korvex {

class CreateLinkOperation : public Lumet::UpdateOperation
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::CreateLinkOperation)

public:
    explicit CreateLinkOperation(Lumet::OperationHost *core = nullptr);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;
};

} // namespace Korvex

#endif // KORVEX_CREATELINKOPERATION_H
