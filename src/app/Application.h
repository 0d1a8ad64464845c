#pragma once
// The application as a whole: it owns the platform services, runs the start-up sequence and the event loop. main()
// runs it for real; the app tests run the very same start-up on the manual clock in a temporary folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ModuleLifetime.h"
#include "platform/camera/CameraService.h"
#include "platform/os/Audio.h"
#include "platform/os/BuildSettings.h"
#include "platform/os/Clock.h"
#include "platform/os/Credentials.h"
#include "platform/os/DeviceInfo.h"
#include "platform/os/Documents.h"
#include "platform/os/DocumentsLock.h"
#include "platform/os/EventLoop.h"
#include "platform/os/HttpClient.h"
#include "platform/os/MailService.h"
#include "platform/os/ResourceFinder.h"
#include "platform/os/TcpListener.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Input.h"
#include "platform/ui/KeyTable.h"
#include "platform/ui/SceneManager.h"
#include "platform/ui/Transition.h"
#include "platform/ui/display/Stage.h"

namespace app {

struct AppOptions {
    std::filesystem::path documents;  // empty: the default documents folder
    std::filesystem::path config;     // empty: the default config folder
    std::string buildSettings;        // empty: BRINDLE_BUILD_SETTINGS, else the first of the usual places
    std::string platformName;         // empty: the platform's own name
    std::filesystem::path machineIdFile = "/etc/machine-id";
    std::string mailSearchPath;  // where the mail program is looked for; the default is $PATH
    bool mailSearchPathSet = false;
    bool manualClock = false;  // tests: time moves only when the loop is advanced
    std::int64_t manualClockStart = 1798000000;
    bool headless = false;              // no window: tests, scripts, screenshots
    std::string script;                 // --script FILE (headless, on the manual clock)
    std::filesystem::path screenshots;  // --screenshots DIR: where a script's screenshots and dumps go
    int windowWidth = 360, windowHeight = 640;
    bool fullscreen = false;             // --fullscreen: the window covers the screen (a dedicated device)
    std::string camera;                  // --camera DEVICE-OR-PIPELINE (empty: the first camera)
    std::filesystem::path cameraFrames;  // --camera-frames DIR-OR-FILE: scans play these frames
    bool consoleLog = true;  // false: log lines go to the log only (support commands print their own output)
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

    // Opens the window (unless headless) and runs the start-up: modules, settings and queue, handlers, the log-save
    // timer, the main menu. False, with the reason, when no window can be opened, or when another app holds the
    // documents folder (documentsInUse; then nothing of the folder is touched).
    bool start(std::string* error = nullptr);
    bool documentsInUse() const { return m_documentsInUse; }
    // Runs the event loop until it is stopped (SIGINT, SIGTERM, the window closed or stop()).
    void run();
    // The window was resized or the device turned: the layout measures are taken again from the new visible area
    // (in content units) and the screen and overlay in front are built again for it, keeping their state.
    void visibleAreaChanged(const platform::display::Bounds& visible);
    // The clean end: the last log lines reach the file.
    void shutdown();

    platform::EventLoop& loop() { return *m_loop; }
    platform::Clock& clock() { return *m_clock; }
    platform::Documents& documents() { return *m_documents; }
    platform::CredentialStore& credentials() { return *m_credentials; }
    const platform::DeviceInfo& device() const { return *m_device; }
    const platform::BuildSettings& buildSettings() const { return m_build; }
    const AppOptions& options() const { return m_options; }
    platform::display::Stage& stage() { return *m_stage; }
    platform::Input& input() { return *m_input; }
    platform::SceneManager& scenes() { return *m_scenes; }
    platform::ActivityIndicator& activity() { return *m_activity; }
    platform::camera::CameraService& camera() { return *m_camera; }
    // Whose native key codes this platform gives.
    platform::KeyPlatform keyPlatform() const { return m_keyPlatform; }
    int framesDrawn() const;

private:
    AppOptions m_options;
    std::unique_ptr<platform::Clock> m_clock;
    std::unique_ptr<platform::EventLoop> m_loop;
    std::unique_ptr<platform::Documents> m_documents;
    // Held from the start until the application goes; released after everything else of it.
    std::unique_ptr<platform::DocumentsLock> m_documentsLock;
    bool m_documentsInUse = false;
    std::string m_documentsLockError;
    std::unique_ptr<platform::CredentialStore> m_credentials;
    std::unique_ptr<platform::DeviceInfo> m_device;
    std::unique_ptr<platform::DesktopMailService> m_mail;
    std::unique_ptr<platform::HttpClient> m_http;
    std::unique_ptr<platform::display::Stage> m_stage;
    std::unique_ptr<platform::Input> m_input;
    std::unique_ptr<platform::SceneManager> m_scenes;
    std::unique_ptr<platform::Transitions> m_transitions;
    std::unique_ptr<platform::ActivityIndicator> m_activity;
    std::unique_ptr<platform::camera::CameraService> m_camera;
    std::unique_ptr<platform::TcpListener> m_tcpListener;
    std::unique_ptr<platform::SdlAudio> m_audio;
    platform::ResourceFinder m_resources;
    std::unique_ptr<class WindowHost> m_window;
    platform::KeyPlatform m_keyPlatform = platform::KeyPlatform::Windows;
    platform::BuildSettings m_build;
    std::string m_buildSettingsError;
    std::string m_documentsError;
    bool m_started = false;
    // Last, so that even without the destructor's own call the modules stop before any service goes.
    ModuleLifetime m_modules;
};

}  // namespace app
