#include "app/Application.h"

#include <cstdio>
#include <cstdlib>

#include "modules/comms/brComms.h"
#include "modules/comms/scannercomms.h"
#include "modules/core/constants.h"
#include "modules/core/enums.h"
#include "modules/core/keycodes.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/logging.h"
#include "modules/core/screens.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/brLib.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogStackState.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/Print.h"
#include "platform/os/Services.h"
#include "platform/os/Utf8.h"
#include "platform/ui/display/Renderer.h"
#include "scenes/common/scenes.h"

#include "platform/backends/SdlBackend.h"

namespace app {

// The real window, when the app has one.
class WindowHost {
public:
    WindowHost(platform::EventLoop& loop, platform::display::Stage& stage, platform::Input& input)
        : backend(loop, stage, input) {}
    platform::SdlBackend backend;
};

namespace {

// The key handler: every key release becomes a call of one of the four listener slots, by the key's native code
// looked up in the platform's table. Back alone is recognised by the platform's key name.
bool onKeyEvent(const platform::KeyEvent& event) {
    if (event.phase == platform::KeyPhase::Down) return false;
    lib::print("key pressed");
    // The window delivered what this key typed as text, which the text prompt in front has taken already.
    if (event.typesText && dlgs::promptInFront() == dlgs::PromptKind::Text) return true;
    const std::string keyChar = keycodes::lookup(g_keycodes ? *g_keycodes : keycodes::windows(), event.nativeKeyCode);
    // While a dialog is open, what was typed may be a password: the diagnostics show "*" instead.
    const bool hide = dialogStack::record.nDialogsOnScreen > 0;
    auto shown = [hide](const std::string& s) { return hide ? std::string("*") : s; };
    if (keyChar != event.keyName && g_debug.keyboard) {
        lib::print("warning: key did not match");
        lib::print("keyName:", shown(event.keyName));
        lib::print("keyChar:", shown(keyChar));
    }
    // An alert in front answers Enter and Back itself, so the screen beneath stays as it is under it.
    // The code typed beneath before the alert came goes with the key that closes it, or it would begin the next scan.
    if (event.keyName == "back" || keyChar == "enter") {
        const auto beneath = g_EnterListener;  // the alert's answer may replace the slot
        if (dlgs::Alert_key(event.keyName == "back" ? "back" : "enter")) {
            if (beneath.drop) beneath.drop();
            return true;
        }
    }
    if (event.keyName == "back") {
        const auto back = g_BackListener;  // a handler may replace the slot while it runs
        back();
        return true;
    }
    // A desktop keyboard edits a prompt's entry: Backspace the last digit of a number prompt, or a text prompt's
    // text as its DEL and space keys do; elsewhere these keys do nothing.
    if (event.keyName == "backspace" || event.keyName == "space") {
        if (!dlgs::GetNumber_editKey(event.keyName)) dlgs::GetText_editKey(event.keyName);
        return true;
    }
    const bool oneByte = keyChar.size() == 1;
    const unsigned char c = oneByte ? static_cast<unsigned char>(keyChar[0]) : 0;
    if (oneByte && c >= '0' && c <= '9') {
        const auto listener = g_NumberListener;
        if (g_debug.keyboard) {
            lib::print("handling key " + shown(keyChar));
            lib::print("passing to " + lib::identification(listener));
        }
        dlgs::Alert_typed();
        listener(keyChar);
    } else if (oneByte && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
        const std::string letter = event.isShiftDown ? utf8::upper(keyChar) : keyChar;
        const auto listener = g_AlphaListener;
        if (g_debug.keyboard) {
            lib::print("handling key " + shown(letter));
            lib::print("passing to " + lib::identification(listener));
        }
        dlgs::Alert_typed();
        listener(letter);
    } else if (keyChar == "enter") {
        const auto listener = g_EnterListener;
        listener();
    }
    return true;
}

void onSystemEvent(const platform::SystemEvent& event) {
    lib::enterFunction("onSystemEvent");
    if (event.type == "applicationSuspend") {
        lib::print("suspending application");
        comms::onSuspend();
        comms::onUploadSuspend();
    } else if (event.type == "applicationResume") {
        lib::print("resuming");
        comms::onResume();
        comms::onUploadResume();
    }
    lib::exitFunction("onSystemEvent");
}

void onUnhandledError(const std::string& message, const std::string& trace) {
    lib::print("Not handling the unhandled error", message);
    lib::print(trace);
}

}  // namespace

std::string usage() {
    return "usage: brindle [--documents DIR] [--config DIR] [--build-settings FILE] [--platform NAME]\n"
           "               [--window WxH] [--fullscreen] [--mail-outbox] [--camera DEVICE-OR-PIPELINE]\n"
           "               [--camera-frames DIR-OR-FILE]\n"
           "               [--headless (--script FILE [--screenshots DIR] | --until-stopped)]\n"
           "       brindle --version | --help\n"
           "       brindle resolve [--documents DIR] [--config DIR] [--build-settings FILE] CODE...\n"
           "                              what the app makes of each barcode, one JSON line a code\n"
           "       brindle check [--build-settings FILE] [--config DIR]\n"
           "                              checks step by step that this device reaches its back office\n"
           "       brindle store-tak [--config DIR] < FILE\n"
           "                              stores the terminal access key read from standard input\n"
           "       brindle decode [--formats ean8,ean13,itf14,upca] FILE...\n"
           "                              the barcodes the camera scanner finds in each picture\n"
           "       (each sub-command's --help prints its usage)\n"
           "  --documents DIR        the documents folder (default: $XDG_DATA_HOME/brindle)\n"
           "  --config DIR           the config folder with the credential store (default: $XDG_CONFIG_HOME/brindle)\n"
           "  --build-settings FILE  the build settings; without it the first found of $BRINDLE_BUILD_SETTINGS,\n"
           "                         $XDG_CONFIG_HOME/brindle/build-settings.json (in the --config folder when\n"
           "                         given), /etc/brindle/build-settings.json, build-settings.json beside the program\n"
           "  --platform NAME        the platform name the app goes by (default: the platform's own)\n"
           "  --window WxH           the window's size in pixels (default 360x640)\n"
           "  --fullscreen           the window covers the whole screen (a dedicated device), the content\n"
           "                         letter-boxed in it\n"
           "  --headless             no window; with --script FILE or --until-stopped\n"
           "  --until-stopped        headless without a script: runs until SIGINT or SIGTERM\n"
           "  --camera SOURCE        the camera scanner's camera: a device (/dev/video1) or a GStreamer source\n"
           "                         (\"videotestsrc pattern=ball\"); default: the first camera\n"
           "  --camera-frames PATH   camera scans play a folder of images, an image or a video file instead\n"
           "  --mail-outbox          e-mail is written to outbox/ of the documents folder, never to a mail program\n"
           "  --script FILE          run a script of taps, keys, waits and checks on the manual clock; exit 0 when it\n"
           "                         runs to its end, 1 with the failing line\n"
           "  --screenshots DIR      where a script's screenshots and dumps go, made when missing (default: the\n"
           "                         current folder)\n"
           "  --version              prints the version and ends\n"
           "  --help                 prints this and ends\n";
}

std::optional<AppOptions> parseCommandLine(const std::vector<std::string>& args, std::string* error, bool* help) {
    AppOptions o;
    bool untilStopped = false;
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
        } else if (a == "--fullscreen") {
            o.fullscreen = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--until-stopped") {
            untilStopped = true;
        } else if (a == "--mail-outbox") {
            o.mailSearchPath.clear();
            o.mailSearchPathSet = true;
        } else if (a == "--camera") {
            if (!value(o.camera)) return std::nullopt;
        } else if (a == "--camera-frames") {
            if (!value(v)) return std::nullopt;
            o.cameraFrames = v;
        } else if (a == "--script") {
            if (!value(o.script)) return std::nullopt;
        } else if (a == "--screenshots") {
            if (!value(v)) return std::nullopt;
            o.screenshots = v;
        } else if (a == "--window") {
            if (!value(v)) return std::nullopt;
            int w = 0, h = 0;
            char x = 0;
            if (std::sscanf(v.c_str(), "%d%c%d", &w, &x, &h) != 3 || x != 'x' || w < 100 || h < 100) {
                if (error) *error = "--window takes WIDTHxHEIGHT in pixels, at least 100x100, for example 360x640";
                return std::nullopt;
            }
            o.windowWidth = w;
            o.windowHeight = h;
        } else {
            if (error) *error = "unknown argument: " + a;
            return std::nullopt;
        }
    }
    // Headless with nothing to run, the app would wait for ever with nobody able to reach it.
    if (o.headless && o.script.empty() && !untilStopped) {
        if (error) *error = "--headless needs --script FILE (or --until-stopped to run until SIGINT or SIGTERM)";
        return std::nullopt;
    }
    if (untilStopped && (!o.headless || !o.script.empty())) {
        if (error) *error = "--until-stopped goes with --headless and no --script";
        return std::nullopt;
    }
    if (!o.script.empty()) {
        if (!o.headless) {
            if (error) *error = "--script runs headless: add --headless";
            return std::nullopt;
        }
        o.manualClock = true;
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

    m_build = platform::BuildSettings::find(
        platform::BuildSettings::defaultPlaces(m_options.buildSettings, configFolder), &m_buildSettingsError);

    std::string searchPath = m_options.mailSearchPath;
    if (!m_options.mailSearchPathSet) {
        const char* path = std::getenv("PATH");
        searchPath = path ? path : "";
    }
    m_mail = std::make_unique<platform::DesktopMailService>(*m_documents, *m_clock, searchPath);
    m_http = std::make_unique<platform::HttpClient>(*m_loop, m_documents.get(), m_build.caFile);

    m_stage = std::make_unique<platform::display::Stage>();
    m_input = std::make_unique<platform::Input>(*m_loop, *m_stage);
    m_scenes = std::make_unique<platform::SceneManager>(*m_stage, *m_loop);
    m_transitions = std::make_unique<platform::Transitions>(*m_loop);
    m_activity = std::make_unique<platform::ActivityIndicator>(*m_stage, *m_loop);
    platform::camera::CameraSettings camera;
    camera.camera = m_options.camera;
    camera.frames = m_options.cameraFrames;
    m_camera = std::make_unique<platform::camera::CameraService>(*m_loop, camera);
    m_tcpListener = std::make_unique<platform::TcpListener>();
    m_audio = std::make_unique<platform::SdlAudio>(m_loop.get());

    platform::Services s;
    s.stage = m_stage.get();
    s.input = m_input.get();
    s.scenes = m_scenes.get();
    s.transitions = m_transitions.get();
    s.activity = m_activity.get();
    s.camera = m_camera.get();
    s.clock = m_clock.get();
    s.loop = m_loop.get();
    s.documents = m_documents.get();
    s.credentials = m_credentials.get();
    s.device = m_device.get();
    s.mail = m_mail.get();
    s.http = m_http.get();
    s.build = &m_build;
    s.tcpListener = m_tcpListener.get();
    s.resources = &m_resources;
    s.audio = m_audio.get();
    platform::installServices(s);
}

Application::~Application() {
    // The modules go first, in the reverse order of their start, while the services they use are still there;
    // nothing may reach the services afterwards. The scanner's port closes with the application.
    m_modules.stop();
    // Before the window, whose end may shut SDL down as a whole.
    m_audio.reset();
    // The camera's threads post to the loop and wake the window: they end first.
    m_camera.reset();
    m_window.reset();
    m_scenes.reset();
    m_activity.reset();
    m_transitions.reset();
    m_tcpListener.reset();
    platform::installServices(platform::Services{});
}

int Application::framesDrawn() const { return m_window ? m_window->backend.framesDrawn() : 0; }

bool Application::start(std::string* error) {
    if (m_started) return true;

    // One app per documents folder, taken before anything there is read or written (even before a window opens): a
    // second app would write its queue over the first's, and the first's job would never be sent.
    if (m_documentsError.empty() && !m_documentsLock) {
        std::string why;
        switch (platform::DocumentsLock::take(m_documents->root(), &m_documentsLock, &why)) {
            case platform::DocumentsLock::Outcome::Taken: break;
            case platform::DocumentsLock::Outcome::InUse:
                m_documentsInUse = true;
                if (error)
                    *error = "the documents folder " + m_documents->root().string() +
                             " is in use by another Brindle; one Brindle at a time works in a documents folder";
                return false;
            case platform::DocumentsLock::Outcome::Failed: m_documentsLockError = why; break;
        }
    }

    // The visible area comes from the window (the headless app shows exactly the content area).
    theme::VisibleArea area;
    if (!m_options.headless) {
        m_window = std::make_unique<WindowHost>(*m_loop, *m_stage, *m_input);
        m_window->backend.setFullscreen(m_options.fullscreen);
        std::string why;
        if (!m_window->backend.open("Brindle", m_options.windowWidth, m_options.windowHeight, &why)) {
            m_window.reset();
            if (error) *error = why;
            return false;
        }
        const auto v = m_window->backend.visibleArea();
        area = {v.width, v.height, v.x, v.y};
        m_window->backend.onVisibleAreaChanged = [this](platform::display::Bounds v) { visibleAreaChanged(v); };
    }
    m_stage->setVisibleArea({area.x0, area.y0, area.width, area.height});
    m_started = true;

    // 1-3. The modules, each with fresh state (the logging switch and the key handler's diagnostics on), in
    //    the order of app::ModuleLifetime. The text table and the enumerations are constant; the settings and the
    //    theme are made from the build settings, the device information and the visible area. From then on every
    //    printed line is time-stamped into the log buffer as well.
    m_modules.start(area, m_options.consoleLog);

    // 4. The scene manager discards the view of a screen that is left (it always does).
    m_scenes->onSceneShown = [](const std::string& name) { lib::print("showing scene " + name); };

    lib::print("Brindle " + constants::version + " starting on " + m_device->platformName() + " " +
               m_device->platformVersion());
    if (const auto prefix = platform::ResourceFinder::installPrefix(); !prefix.empty())
        lib::print("installed in " + prefix.string());
    if (m_build.found) lib::print("build settings: " + m_build.file.string() + " (" + m_build.place + ")");
    if (!m_buildSettingsError.empty()) {
        std::fprintf(stderr, "brindle: ERROR: %s\n", m_buildSettingsError.c_str());
        lib::print("ERROR: " + m_buildSettingsError);
    }
    if (!m_build.warning.empty()) lib::print("WARNING: " + m_build.warning);
    if (!m_documentsError.empty()) {
        std::fprintf(stderr, "brindle: ERROR: the documents folder %s cannot be used (%s); nothing will be saved\n",
                     m_documents->root().c_str(), m_documentsError.c_str());
        lib::print("ERROR: the documents folder " + m_documents->root().string() + " cannot be used (" +
                   m_documentsError + "); nothing will be saved");
    } else {
        lib::print("documents folder: " + m_documents->root().string());
        if (!m_documentsLockError.empty())
            lib::print("WARNING: the documents folder cannot be locked (" + m_documentsLockError +
                       "); another Brindle on the same folder would not be noticed");
        // An atomic write that was interrupted (a kill, a pulled battery) leaves its temporary file; nothing else
        // ever removes it.
        for (const auto& name : m_documents->removeLeftoverTemporaries())
            lib::print("removed " + name + ", left over from an interrupted write");
    }

    // 5. The key-code table by the platform's name. The window backend gives Windows key codes on a Linux desktop
    //    too, so Linux is as supported as Windows here.
    const std::string& platformName = m_device->platformName();
    m_keyPlatform = platformName == "Android" ? platform::KeyPlatform::Android : platform::KeyPlatform::Windows;
    g_keycodes = &keycodes::forPlatform(m_keyPlatform);
    if (platformName != "Android" && platformName != "Win" && platformName != "Linux") {
        lib::print("ERROR: unsupported platform, keyboard input will probably not work!");
        lib::print("platform is... " + platformName);
    }

    // 6. Display objects are placed by their top-left corner unless a screen says otherwise.
    platform::display::setDefaultAnchor(platform::display::Anchor::TopLeft);

    // 7-9. The reference data and its indexes; they do not depend on the settings, so they come first.
    brLib::loadReferenceData();

    // 10. The upload queue and the saved settings.
    const auto queueWritten =
        m_documents ? m_documents->modificationTimeNs(uploadQueue::queueFileName) : std::optional<std::int64_t>();
    settings::loadData();
    // Job files that no queue names would never be sent: with no usable queue file they are queued again, and so
    // are those written after the queue file was (the app stopped between a job file and its entry).
    if (uploadQueue::record.queueSource != uploadQueue::QueueSource::File)
        brLib::recoverJobFiles();
    else
        brLib::recoverJobFiles(queueWritten.value_or(0));

    // 11. The default handlers in the four listener slots.
    lib::setDefaultListeners();

    // 12. The key, system-event and unhandled-error handlers.
    m_input->onKey = onKeyEvent;
    m_input->onText = [](const std::string& text) { return dlgs::GetText_typeText(text); };
    m_input->onSystemEvent = onSystemEvent;
    m_loop->onUnhandledError = onUnhandledError;

    // 13. The log-save timer.
    if (g_bLogging) logging::startSaveTimer();

    // 14. The main menu, with an empty return stack.
    scenes::registerScenes(*m_scenes);
    m_scenes->gotoScene(screens::mainMenu);
    lib::print("start-up complete");
    return true;
}

void Application::visibleAreaChanged(const platform::display::Bounds& v) {
    const theme::VisibleArea& was = theme::record.visibleArea;
    if (was.width == v.width && was.height == v.height && was.x0 == v.x && was.y0 == v.y) return;
    lib::print("visible area now " + std::to_string(static_cast<int>(v.width)) + " x " +
               std::to_string(static_cast<int>(v.height)));
    m_stage->setVisibleArea(v);
    // Before start-up has run, start-up takes the measures itself.
    if (!m_started) return;
    theme::setVisibleArea({v.width, v.height, v.x, v.y});
    dlgs::calcSizes();
    m_scenes->relayout();
    // After the dispatch, as the screens are: a dialog is never rebuilt under the handler of one of its keys.
    m_loop->defer([] { dlgs::relayoutDialogs(); });
}

void Application::run() { m_loop->run(); }

void Application::shutdown() {
    lib::print("shutting down");
    if (m_scenes) m_scenes->closeAll();
    logging::flushOnExit();
}

}  // namespace app
