// Stand-ins for the objects the installer gives its scripts, enough to run
// the package's control and component scripts in a bare engine. The test
// fills "fixture" before it loads a script and reads "events" (the
// InstallerEvent arguments, joined by spaces), "operations", "logs" and
// "answers" (the message-box answers set, "*" for the general action).
var events = [];
var answers = {};
var operations = [];
var logs = [];
var values = {};
var fixture = {
    uninstaller: false,
    initAccepted: true,
    files: [],
    fileExistsThrows: false,
    updates: "",
    refused: [],
    answer: 0,
    pageName: ""
};

// Every duration is 0: the clock stands still.
Date.now = function() { return 1000; };

function makeSignal()
{
    var handlers = [];
    return {
        connect: function(handler) { handlers.push(handler); },
        emit: function() {
            for (var i = 0; i < handlers.length; ++i)
                handlers[i].apply(null, arguments);
        }
    };
}

var console = {
    log: function(text) { logs.push(String(text)); }
};

var Korvex = {
    Introduction: 0x1000, CustomIntroduction: 0x1001, TargetDirectory: 0x2000,
    ComponentSelection: 0x3000, LicenseCheck: 0x4000, StartMenuSelection: 0x5000,
    ReadyForInstallation: 0x6000, PerformInstallation: 0x7000, InstallationFinished: 0x8000,
    End: 0xffff, Success: 0, Failure: 1, Running: 2, Canceled: 3, Unfinished: 4, ForceUpdate: 5
};

var QMessageBox = {
    Ok: 0x400, Yes: 0x4000, No: 0x10000, Cancel: 0x400000,
    question: function() { return fixture.answer; }
};

var buttons = { NextButton: 1, CommitButton: 2, FinishButton: 3 };

var gui = {
    pageById: function() { return {}; },
    currentPageWidget: function() { return { objectName: fixture.pageName }; },
    clickButton: function() {}
};

var installer = {
    currentPageChanged: makeSignal(),
    statusChanged: makeSignal(),
    finishedCalculateComponentsToInstall: makeSignal(),
    titleMessageChanged: makeSignal(),
    installationInterrupted: makeSignal(),
    finishButtonClicked: makeSignal(),
    guiObjectChanged: makeSignal(),
    installationStarted: makeSignal(),
    installationFinished: makeSignal(),
    uninstallationStarted: makeSignal(),
    uninstallationFinished: makeSignal(),
    isUninstaller: function() { return fixture.uninstaller; },
    value: function(key, defaultValue) {
        if (values.hasOwnProperty(key))
            return values[key];
        return defaultValue === undefined ? "" : defaultValue;
    },
    setValue: function(key, value) { values[key] = String(value); },
    setMessageBoxAutomaticAnswer: function(identifier, button) { answers[identifier] = button; },
    autoRejectMessageBoxes: function() { answers["*"] = "reject"; },
    autoAcceptMessageBoxes: function() { answers["*"] = "accept"; },
    performOperation: function(name, args) {
        if (args[0] === "init")
            return fixture.initAccepted;
        events.push(args.join(" "));
        return true;
    },
    environmentVariable: function(name) { return name === "SystemRoot" ? "C:\\Windows" : ""; },
    fileExists: function(path) {
        if (fixture.fileExistsThrows)
            throw "access denied";
        return fixture.files.indexOf(path) >= 0;
    },
    execute: function() {
        return fixture.updates === null ? ["", 1] : [fixture.updates, 0];
    },
    readFile: function() {
        return "{\"webhookUrl\": \"http://127.0.0.1:9/hook\", \"webhookSecret\": \"s3cret\"}";
    }
};

var component = {
    name: "orvan.launcher",
    valueChanged: makeSignal(),
    createOperations: function() {},
    addOperation: function() {
        var parts = [];
        for (var i = 0; i < arguments.length; ++i)
            parts = parts.concat(arguments[i]);
        operations.push(parts.join("|"));
        return fixture.refused.indexOf(parts[0]) < 0;
    }
};

var systemInfo = {
    productType: "debian", productVersion: "12", kernelVersion: "6.1.0",
    currentCpuArchitecture: "x86_64"
};

// What the installer's engine adds for translations.
function qsTr(text) { return text; }
if (!String.prototype.arg)
    String.prototype.arg = function(value) { return this.replace("%1", value); };
