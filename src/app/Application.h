#pragma once
// The application as a whole: it owns the platform services, runs the start-up sequence and the event loop. main()
// runs it for real; the app tests run the very same start-up on the manual clock in a temporary folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/BuildSettings.h"
#include "platform/Clock.h"
#include "platform/Credentials.h"
#include "platform/DeviceInfo.h"
#include "platform/Documents.h"
#include "platform/EventLoop.h"
#include "platform/MailService.h"

namespace app {

struct AppOptions {
    std::filesystem::path documents;  // empty: the default documents folder
    std::filesystem::path config;     // empty: the default config folder
    std::string buildSettings;        // empty: BRINDLE_BUILD_SETTINGS, else beside the executable
    std::string platformName;         // empty: the platform's own name
    std::filesystem::path machineIdFile = "/etc/machine-id";
    std::string mailSearchPath;       // where the mail program is looked for; the default is $PATH
    bool mailSearchPathSet = false;
    bool manualClock = false;         // tests: time moves only when the loop is advanced
    std::int64_t manualClockStart = 1798000000;
};

// Parses the command line. Nothing (with the reason in *error) when it cannot be understood; *help is set for
// --help.
std::optional<AppOptions> parseCommandLine(const std::vector<std::string>& args, std::string* error, bool* help);
std::string usage();

class Application {
public:
    explicit Application(AppOptions options);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Brings up the modules, restores the settings and the queue, and starts the log-save timer.
    void start();
    // Runs the event loop until it is stopped (SIGINT, SIGTERM or stop()).
    void run();
    // The clean end: the last log lines reach the file.
    void shutdown();

    platform::EventLoop& loop() { return *m_loop; }
    platform::Clock& clock() { return *m_clock; }
    platform::Documents& documents() { return *m_documents; }
    platform::CredentialStore& credentials() { return *m_credentials; }
    const platform::DeviceInfo& device() const { return *m_device; }
    const platform::BuildSettings& buildSettings() const { return m_build; }
    const AppOptions& options() const { return m_options; }

private:
    AppOptions m_options;
    std::unique_ptr<platform::Clock> m_clock;
    std::unique_ptr<platform::EventLoop> m_loop;
    std::unique_ptr<platform::Documents> m_documents;
    std::unique_ptr<platform::CredentialStore> m_credentials;
    std::unique_ptr<platform::DeviceInfo> m_device;
    std::unique_ptr<platform::DesktopMailService> m_mail;
    platform::BuildSettings m_build;
    std::string m_buildSettingsError;
    std::string m_documentsError;
    bool m_started = false;
};

}  // namespace app
