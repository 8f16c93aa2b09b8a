/*
 * Fills the table from which operations are created by name. The single instance is built when
 * first asked for, and its constructor registers the operations listed here before any caller can
 * look one up. Each entry ties a name to a class that is created with a pointer to the host.
 */
#include "operations/updateoperationfactory.h"

#include "operations/updateoperations.h"

#include "operations/createdesktopentryoperation.h"
#include "operations/createlocalrepositoryoperation.h"
#include "operations/createlinkoperation.h"
#include "operations/createshortcutoperation.h"
#include "operations/installiconsoperation.h"
#include "operations/licenseoperation.h"
#include "operations/registerfiletypeoperation.h"
#include "operations/settingsoperation.h"

#include "operations/consumeoutputoperation.h"
#include "operations/copydirectoryoperation.h"
#include "operations/elevatedexecuteoperation.h"
#include "operations/environmentvariableoperation.h"
#include "operations/fakestopprocessforupdateoperation.h"
#include "operations/globalsettingsoperation.h"
#include "operations/linereplaceoperation.h"
#include "operations/minimumprogressoperation.h"
#include "operations/replaceoperation.h"
#include "operations/selfrestartoperation.h"
#include "operations/simplemovefileoperation.h"

namespace Lumet {

// The local static is constructed once, on the first call, even if several threads arrive
// together.
UpdateOperationFactory &UpdateOperationFactory::instance()
{
    static UpdateOperationFactory factory;
    return factory;
}

// Private, so that instance() is the only way to a factory. The strings here are what lookups go
// by, not the class names; changing one makes scripts and stored operations that use the old name
// fail to find their class.
UpdateOperationFactory::UpdateOperationFactory()
{
    // The full class definition is needed for every product, since the factory has to construct
    // it; a new operation therefore needs its header above as well as a line here.
    registerProduct<CopyOperation>(QLatin1String("Copy"));
    registerProduct<MoveOperation>(QLatin1String("Move"));
    registerProduct<DeleteOperation>(QLatin1String("Delete"));
    registerProduct<MkdirOperation>(QLatin1String("Mkdir"));
    registerProduct<RmdirOperation>(QLatin1String("Rmdir"));
    registerProduct<AppendFileOperation>(QLatin1String("AppendFile"));
    registerProduct<PrependFileOperation>(QLatin1String("PrependFile"));

    // Shortcuts, desktop entries, file types, links, settings files,
    // licences and icons.
    registerProduct<Korvex::CreateShortcutOperation>(QLatin1String("CreateShortcut"));
    registerProduct<Korvex::CreateDesktopEntryOperation>(QLatin1String("CreateDesktopEntry"));
    registerProduct<Korvex::RegisterFileTypeOperation>(QLatin1String("RegisterFileType"));
    registerProduct<Korvex::InstallIconsOperation>(QLatin1String("InstallIcons"));
    registerProduct<Korvex::CreateLinkOperation>(QLatin1String("CreateLink"));
    registerProduct<Korvex::LicenseOperation>(QLatin1String("License"));
    // Matches the name the class gives itself with setName. The two strings are not linked by the
    // code, so they have to be changed together for error messages to show the name used for the
    // lookup.
    registerProduct<Korvex::SettingsOperation>(QLatin1String("Settings"));
    registerProduct<Korvex::CreateLocalRepositoryOperation>(QLatin1String("CreateLocalRepository"));

    // Settings, environment, programs and the installer's own restart.
    registerProduct<Korvex::GlobalSettingsOperation>(QLatin1String("GlobalConfig"));
    registerProduct<Korvex::EnvironmentVariableOperation>(QLatin1String("EnvironmentVariable"));
    registerProduct<Korvex::SelfRestartOperation>(QLatin1String("SelfRestart"));
    // The name differs from the class: a request for "Execute" creates an
    // ElevatedExecuteOperation, just as "GlobalConfig" creates a GlobalSettingsOperation.
    registerProduct<Korvex::ElevatedExecuteOperation>(QLatin1String("Execute"));
    registerProduct<Korvex::FakeStopProcessForUpdateOperation>(QLatin1String("FakeStopProcessForUpdate"));
    // This class has QObject as its first base and UpdateOperation as its second, so a pointer to
    // it must be converted by the compiler, not reinterpreted, to serve as the factory's product.
    registerProduct<Korvex::SimpleMoveFileOperation>(QLatin1String("SimpleMoveFile"));
    registerProduct<Korvex::CopyDirectoryOperation>(QLatin1String("CopyDirectory"));
    registerProduct<Korvex::ReplaceOperation>(QLatin1String("Replace"));
    registerProduct<Korvex::LineReplaceOperation>(QLatin1String("LineReplace"));
    registerProduct<Korvex::MinimumProgressOperation>(QLatin1String("MinimumProgress"));
    registerProduct<Korvex::ConsumeOutputOperation>(QLatin1String("ConsumeOutput"));
}

} // namespace Lumet
