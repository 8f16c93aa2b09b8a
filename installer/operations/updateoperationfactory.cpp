#include "updateoperationfactory.h"

#include "updateoperations.h"

#include "createdesktopentryoperation.h"
#include "createlocalrepositoryoperation.h"
#include "createlinkoperation.h"
#include "createshortcutoperation.h"
#include "installiconsoperation.h"
#include "licenseoperation.h"
#include "registerfiletypeoperation.h"
#include "settingsoperation.h"

#include "consumeoutputoperation.h"
#include "copydirectoryoperation.h"
#include "elevatedexecuteoperation.h"
#include "environmentvariableoperation.h"
#include "fakestopprocessforupdateoperation.h"
#include "globalsettingsoperation.h"
#include "linereplaceoperation.h"
#include "minimumprogressoperation.h"
#include "replaceoperation.h"
#include "selfrestartoperation.h"
#include "simplemovefileoperation.h"

namespace Lumet {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory()
{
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
    registerProduct<Korvex::SettingsOperation>(QLatin1String("Settings"));
    registerProduct<Korvex::CreateLocalRepositoryOperation>(QLatin1String("CreateLocalRepository"));

    // Settings, environment, programs and the installer's own restart.
    registerProduct<Korvex::GlobalSettingsOperation>(QLatin1String("GlobalConfig"));
    registerProduct<Korvex::EnvironmentVariableOperation>(QLatin1String("EnvironmentVariable"));
    registerProduct<Korvex::SelfRestartOperation>(QLatin1String("SelfRestart"));
    registerProduct<Korvex::ElevatedExecuteOperation>(QLatin1String("Execute"));
    registerProduct<Korvex::FakeStopProcessForUpdateOperation>(QLatin1String("FakeStopProcessForUpdate"));
    registerProduct<Korvex::SimpleMoveFileOperation>(QLatin1String("SimpleMoveFile"));
    registerProduct<Korvex::CopyDirectoryOperation>(QLatin1String("CopyDirectory"));
    registerProduct<Korvex::ReplaceOperation>(QLatin1String("Replace"));
    registerProduct<Korvex::LineReplaceOperation>(QLatin1String("LineReplace"));
    registerProduct<Korvex::MinimumProgressOperation>(QLatin1String("MinimumProgress"));
    registerProduct<Korvex::ConsumeOutputOperation>(QLatin1String("ConsumeOutput"));
}

} // namespace Lumet
