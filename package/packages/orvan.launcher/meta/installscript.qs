// The component script of the launcher. On load it looks for the C runtime
// the launcher needs on Windows; when the operations are created it adds the
// webhook notice, records the installer provider and the shared cache folder
// for the launcher, extracts a client archive supplied beside the installer
// into that cache and adds the shortcuts. Each step is reported through the
// InstallerEvent operation.

// Installer values shared with the control script.
var ComponentInitializationValue = "AnalyticsComponentInitializationStarted";

var LauncherKey = "HKEY_CURRENT_USER\\Software\\Telvar\\Orvan";
var CacheKey = "HKEY_CURRENT_USER\\Software\\Telvar\\ORVANONLINE";
var ResourcesArchive = "OrvanResources.7z";
var ShortcutName = "Orvan Online";

// The partner that hands out this build; empty for the shipped package.
var partnerId = "";

// RedistVersion of the installer schema.
var RedistNone = 1;
var Redist7Sp1X64 = 2;
var Redist7Sp1X86 = 3;
var Redist8X64 = 4;
var Redist8X86 = 5;
var Redist81X64 = 6;
var Redist81X86 = 7;

// RedistSearchConcluded.RedistReason of the installer schema.
var ReasonNotWindows = 1;
var ReasonIncludedInWindows = 2;
var ReasonFoundDlls = 3;
var ReasonFoundWindowsUpdate = 4;
var ReasonWindowsUpdateMissing = 5;
var ReasonRedistMissing = 6;

// The schema's installer pages on which the script reports errors.
var IntroductionPage = 3;
var InstallationPage = 9;

var componentInstallationSince = 0;

function sendEvent(name, values)
{
    var args = ["installer", name];
    if (values) {
        for (var i = 0; i < values.length; ++i)
            args.push(String(values[i]));
    }
    if (!installer.performOperation("InstallerEvent", args))
        console.log("The analytics event " + name + " was not accepted.");
}

function redistVersion()
{
    return parseInt(installer.value("RedistVersion", String(RedistNone)), 10);
}

function sendError(code, page)
{
    sendEvent("ErrorEncountered", [code, page, redistVersion()]);
}

function isWindows()
{
    return systemInfo.productType === "windows";
}

function nativePath(path)
{
    return isWindows() ? path.replace(/\//g, "\\") : path.replace(/\\/g, "/");
}

function separator()
{
    return isWindows() ? "\\" : "/";
}

function is64Bit()
{
    var architecture = systemInfo.currentCpuArchitecture;
    return architecture === "x86_64" || architecture === "arm64";
}

// Windows 7 with its first service pack, 8 and 8.1 need the universal C
// runtime update; every later version carries the runtime itself.
function windowsRelease()
{
    var version = systemInfo.productVersion;
    if (version === "7" && systemInfo.kernelVersion.indexOf("6.1.7601") === 0)
        return "7sp1";
    if (version === "8" || version === "8.1")
        return version;
    return "";
}

function runtimeDllPresent()
{
    var system = installer.environmentVariable("SystemRoot") + "\\System32\\";
    return installer.fileExists(system + "api-ms-win-crt-runtime-l1-1-0.dll");
}

// The identifiers of the installed updates, upper case.
function installedUpdates()
{
    var result = installer.execute("wmic", ["qfe", "get", "HotFixID"]);
    if (!result || result.length < 2 || Number(result[1]) !== 0)
        throw "the list of installed updates is not available";
    return String(result[0]).toUpperCase();
}

function searchRuntime()
{
    installer.setValue("RedistVersion", String(RedistNone));
    if (!isWindows())
        return ReasonNotWindows;
    var release = windowsRelease();
    if (release === "")
        return ReasonIncludedInWindows;

    if (release === "8.1") {
        try {
            if (runtimeDllPresent())
                return ReasonFoundDlls;
        } catch (error) {
            console.log("Searching for the C runtime files failed: " + error);
            sendError(3, IntroductionPage);
        }
    }
    var updates = null;
    try {
        updates = installedUpdates();
    } catch (error) {
        console.log("Searching for the installed updates failed: " + error);
        sendError(4, IntroductionPage);
    }
    if (updates !== null
            && (updates.indexOf("KB2999226") >= 0 || updates.indexOf("KB3118401") >= 0)) {
        return ReasonFoundWindowsUpdate;
    }
    if (release === "8.1" && updates !== null && updates.indexOf("KB2919355") < 0) {
        sendError(5, IntroductionPage);
        return ReasonWindowsUpdateMissing;
    }

    var x64 = is64Bit();
    var packages = {
        "7sp1": [x64 ? Redist7Sp1X64 : Redist7Sp1X86, "Windows6.1-KB2999226"],
        "8": [x64 ? Redist8X64 : Redist8X86, "Windows8-RT-KB2999226"],
        "8.1": [x64 ? Redist81X64 : Redist81X86, "Windows8.1-KB2999226"]
    };
    var update = packages[release];
    installer.setValue("RedistVersion", String(update[0]));
    installer.setValue("RedistUpdateFile", update[1] + (x64 ? "-x64.msu" : "-x86.msu"));
    return ReasonRedistMissing;
}

function Component()
{
    var reason = searchRuntime();
    sendEvent("RedistSearchConcluded", [redistVersion(), reason]);
    component.valueChanged.connect(function(key, value) {
        if (key === "CurrentState" && value === "Installed" && componentInstallationSince > 0) {
            sendEvent("ComponentInstallationFinished", [Date.now() - componentInstallationSince]);
            componentInstallationSince = 0;
        }
    });
}

// The package's settings: the webhook's endpoint and shared secret.
function packageSettings()
{
    var text = installer.readFile(":/metadata/" + component.name + "/settings.json", "UTF-8");
    try {
        var settings = JSON.parse(text);
        if (settings && typeof settings === "object")
            return settings;
    } catch (error) {
        console.log("The package settings cannot be read: " + error);
    }
    return {};
}

// The JSON notice of the webhook, indented by four spaces, lines ending CR LF.
function webhookPayload(settings)
{
    var notice = {
        type: "dev",
        version: "6-0-x/" + installer.value("ProductVersion"),
        secret: String(settings.webhookSecret || "")
    };
    return JSON.stringify(notice, null, 4).replace(/\n/g, "\r\n");
}

// The folder recorded for the launcher's shared cache: the one already
// registered when the user keeps it, else a new one in the target folder.
function chooseSharedCache(target)
{
    var registered = installer.value(CacheKey + "\\CACHEFOLDER");
    if (registered !== "") {
        sendEvent("SharedCacheMessageShown");
        var shown = Date.now();
        var answer = QMessageBox.question("SharedCacheFolderInUse",
            qsTr("Shared cache folder"),
            qsTr("Orvan Online already keeps its game files in %1. Keep using that folder?")
                .arg(registered), QMessageBox.Yes | QMessageBox.No);
        var yes = answer === QMessageBox.Yes;
        sendEvent("SharedCacheMessageClosed", [yes ? 1 : 2, Date.now() - shown]);
        if (yes)
            return registered;
    }
    var folder = nativePath(target) + separator() + "SharedCache" + separator();
    addOperation("GlobalConfig", [CacheKey, "CACHEFOLDER", folder]);
    return folder;
}

function addOperation(name, args)
{
    if (!component.addOperation(name, args))
        throw "the operation " + name + " cannot be added";
}

function addShortcuts(target)
{
    var program = target + "/orvanlauncher" + (isWindows() ? ".exe" : "");
    var links = [installer.value("StartMenuDir"), installer.value("DesktopDir")];
    for (var i = 0; i < links.length; ++i) {
        if (links[i] === "")
            continue;
        addOperation("CreateShortcut", [nativePath(program),
            nativePath(links[i] + "/" + ShortcutName + ".lnk"),
            "workingDirectory=" + nativePath(target), "description=" + ShortcutName]);
    }
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    // A "WebhookUrl=" argument moves the endpoint (tests point it at a peer).
    var settings = packageSettings();
    component.addOperation("Post", installer.value("WebhookUrl", String(settings.webhookUrl || "")),
                           webhookPayload(settings));

    var target = installer.value("TargetDir");
    var cache = "";
    try {
        addOperation("GlobalConfig", [LauncherKey, "InstallerProvider", partnerId]);
        cache = chooseSharedCache(target);
        installer.setValue("SharedCachePath", cache);
        var resources = installer.value("InstallerDirPath") + "/" + ResourcesArchive;
        if (installer.fileExists(resources)) {
            sendEvent("ProvidedClientFound");
            addOperation("Extract", [resources, cache]);
        }
        addShortcuts(target);
        var update = installer.value("RedistUpdateFile");
        if (update !== "") {
            try {
                addOperation("Execute", ["wusa.exe",
                    installer.value("InstallerDirPath") + "\\" + update, "/quiet", "/norestart"]);
            } catch (error) {
                console.log("Adding the C runtime update failed: " + error);
                sendError(2, InstallationPage);
            }
        }
    } catch (error) {
        console.log("Creating the launcher's operations failed: " + error);
        sendError(1, InstallationPage);
    }

    var initializationSince = parseInt(installer.value(ComponentInitializationValue, "0"), 10);
    sendEvent("ComponentInitializationFinished",
              [initializationSince > 0 ? Date.now() - initializationSince : 0]);
    componentInstallationSince = Date.now();
    sendEvent("ComponentInstallationStarted");
}
