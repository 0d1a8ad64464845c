#include "app/Application.h"

#include <cstdio>
#include <cstdlib>

#include "modules/enums.h"
#include "modules/globalsettings.h"
#include "modules/language.h"
#include "modules/lib.h"
#include "modules/logging.h"
#include "platform/Print.h"
#include "platform/Services.h"

namespace app {

std::string usage() {
    return "usage: brindle [--documents DIR] [--config DIR] [--build-settings FILE] [--platform NAME]\n"
           "  --documents DIR        the documents folder (default: $XDG_DATA_HOME/brindle)\n"
           "  --config DIR           the config folder with the credential store (default: $XDG_CONFIG_HOME/brindle)\n"
           "  --build-settings FILE  the build settings (default: $BRINDLE_BUILD_SETTINGS, else beside the program)\n"
           "  --platform NAME        the platform name the app goes by (default: the platform's own)\n";
}

std::optional<AppOptions> parseCommandLine(const std::vector<std::string>& args, std::string* error, bool* help) {
    AppOptions o;
    if (help) *help = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                if (error) *error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            if (help) *help = true;
            return o;
        } else if (a == "--documents") {
            if (!value(v)) return std::nullopt;
            o.documents = v;
        } else if (a == "--config") {
            if (!value(v)) return std::nullopt;
            o.config = v;
        } else if (a == "--build-settings") {
            if (!value(o.buildSettings)) return std::nullopt;
        } else if (a == "--platform") {
            if (!value(o.platformName)) return std::nullopt;
        } else {
            if (error) *error = "unknown argument: " + a;
            return std::nullopt;
        }
    }
    return o;
}

Application::Application(AppOptions options) : m_options(std::move(options)) {
    if (m_options.manualClock)
        m_clock = std::make_unique<platform::ManualClock>(m_options.manualClockStart);
    else
        m_clock = std::make_unique<platform::RealClock>();
    m_loop = std::make_unique<platform::EventLoop>(*m_clock);

    const auto docsRoot = m_options.documents.empty() ? platform::Documents::defaultRoot() : m_options.documents;
    m_documents = std::make_unique<platform::Documents>(docsRoot);
    if (!m_documents->prepare(&m_documentsError) && m_documentsError.empty()) m_documentsError = "unknown error";

    const auto configFolder =
        m_options.config.empty() ? platform::CredentialStore::defaultConfigFolder() : m_options.config;
    m_credentials = std::make_unique<platform::CredentialStore>(configFolder);

    platform::DeviceInfo::Sources sources;
    sources.machineIdFile = m_options.machineIdFile;
    sources.configFolder = configFolder;
    sources.platformName = m_options.platformName;
    m_device = std::make_unique<platform::DeviceInfo>(sources);

    const auto buildFile = platform::BuildSettings::locate(m_options.buildSettings);
    m_build = platform::BuildSettings::load(buildFile, &m_buildSettingsError);

    std::string searchPath = m_options.mailSearchPath;
    if (!m_options.mailSearchPathSet) {
        const char* path = std::getenv("PATH");
        searchPath = path ? path : "";
    }
    m_mail = std::make_unique<platform::DesktopMailService>(*m_documents, *m_clock, searchPath);

    platform::Services s;
    s.clock = m_clock.get();
    s.loop = m_loop.get();
    s.documents = m_documents.get();
    s.credentials = m_credentials.get();
    s.device = m_device.get();
    s.mail = m_mail.get();
    s.build = &m_build;
    platform::installServices(s);
}

Application::~Application() {
    // The services go with the application; nothing may reach them afterwards.
    platform::installServices(platform::Services{});
}

void Application::start() {
    if (m_started) return;
    m_started = true;

    // The logging switch first: it decides whether anything printed is kept.
    g_bLogging = true;

    // The modules. The text table and the enumerations are constant; Globals is made from the build settings,
    // the device information and the visible area.
    Globals::init();

    // From here on every printed line is time-stamped into the log buffer as well.
    lib::appDebug(g_bLogging);

    lib::print("Brindle " + Globals::version + " starting on " + m_device->platformName() + " " +
               m_device->platformVersion());
    if (!m_buildSettingsError.empty()) {
        std::fprintf(stderr, "brindle: ERROR: %s\n", m_buildSettingsError.c_str());
        lib::print("ERROR: " + m_buildSettingsError);
    }
    if (!m_documentsError.empty()) {
        std::fprintf(stderr, "brindle: ERROR: the documents folder %s cannot be used (%s); nothing will be saved\n",
                     m_documents->root().c_str(), m_documentsError.c_str());
        lib::print("ERROR: the documents folder " + m_documents->root().string() + " cannot be used (" +
                   m_documentsError + "); nothing will be saved");
    } else {
        lib::print("documents folder: " + m_documents->root().string());
    }

    // The upload queue and the saved settings.
    Globals::loadData();

    if (g_bLogging) logging::startSaveTimer();
    lib::print("start-up complete");
}

void Application::run() { m_loop->run(); }

void Application::shutdown() {
    lib::print("shutting down");
    logging::flushOnExit();
}

}  // namespace app
