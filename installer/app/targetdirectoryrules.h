#ifndef TARGETDIRECTORYRULES_H
#define TARGETDIRECTORYRULES_H

#include <QCoreApplication>
#include <QString>

class QWidget;

namespace Korvex {

class PackageManagerCore;

// The rules both folder pages apply to an installation folder: the default
// folder, the live warning under the field and the acceptance on Next.
class TargetDirectoryRules
{
    Q_DECLARE_TR_FUNCTIONS(Korvex::TargetDirectoryPage)

public:
    // The installer value "TargetDir", else the home folder plus the product
    // name; absolute, with native separators.
    static QString defaultFolder(PackageManagerCore *core, const QString &productName);
    // Empty when the folder passes.
    static QString folderWarning(PackageManagerCore *core, const QString &fieldText);
    // Asks about existing folders; page is the parent of the questions and
    // decides by its visibility whether to ask at all.
    static bool acceptFolder(PackageManagerCore *core, const QString &folder, QWidget *page);
};

} // namespace Korvex

#endif // TARGETDIRECTORYRULES_H
