// A scan in a real window, as a person sees it: the program launched on a virtual X server (Xvfb) with the
// 100,000-product catalogue, the capture screen open, a code's digits typed as a wedge scanner types them, then the
// Enter key sent to the window and the clock running until the window shows the frame with the product. The frame
// is read as any X client reads a window, through shared memory (XShmGetImage), as fast as the server answers; the
// scan's time is when the last change of the window's pixels was seen. Each figure is measured once with the
// processes free to use every core, and once with all of them pinned to two (taskset -c 0,1), suffixed _2cores.
//
// Also the cost of a request waiting in a window: Get data against the back-office simulator with every answer held
// back 9 s, the spinner turning, and the whole process's processor time and context switches (all its threads,
// from /proc) over 5 s of the wait. The same over 5 s of the camera scanner's preview playing a 30 fps test source,
// and Send data of 500 stock takes in the window beside one curl sending the same POSTs on one connection.
//
// Prints window_scan_to_frame_ms (median of the scans; goal at most 2), window_wait_cpu_percent (goal at most 1) and
// window_wait_switches_per_s (goal at most 40), each also _2cores, and the scan with the accelerated renderer
// (SDL_RENDER_DRIVER=opengl) beside it, the measurement the window's choice of renderer rests on; and
// preview_cpu_percent_30fps (goal at most 10) and window_upload_vs_curl_ratio (goal at most 1.2), each also _2cores.
//
// usage: brindle_window_bench [BRINDLE_EXECUTABLE [wait|preview|upload|scan]...]   (exits 0 with a message when Xvfb
// is not installed; the words after the program measure only those figures)

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Catalogue.h"
#include "modules/comms/brComms.h"
#include "modules/core/enums.h"
#include "modules/core/jobKinds.h"
#include "modules/core/settings.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/jobs.h"
#include "support/BackOfficeSim.h"
#include "support/TestApp.h"

// X's headers last: their macros (None, Status, Bool) would otherwise rename the app's own names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kScans = 15;
// A window whose pixels have not changed for this long has shown its frame.
constexpr auto kSettled = std::chrono::milliseconds(250);

// The programs started, ended by fail() too, so a failed run leaves no server or app behind.
std::vector<pid_t> g_children;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "brindle_window_bench: %s\n", why.c_str());
    for (pid_t pid : g_children) ::kill(pid, SIGKILL);
    std::exit(1);
}

bool onPath(const char* tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
    return false;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out,
            const std::string& in = "/dev/null") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (const auto& e : env) envStrings.push_back(e);
    std::vector<char*> envp;
    for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) fail("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&fa);
    g_children.push_back(pid);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

int runToEnd(const std::vector<std::string>& args, const std::string& out, const std::string& in = "/dev/null") {
    const pid_t pid = spawn(args, {}, out, in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    g_children.erase(std::remove(g_children.begin(), g_children.end(), pid), g_children.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keys made for the run, never written in the source.
std::string randomHex(std::size_t bytes) {
    std::random_device rd;
    std::string hex;
    for (std::size_t i = 0; i < bytes; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(rd() & 0xff));
        hex += b;
    }
    return hex;
}

void writePrivate(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Window findNamed(Display* dpy, Window w, const char* name) {
    char* n = nullptr;
    if (XFetchName(dpy, w, &n) && n) {
        const bool match = std::strcmp(n, name) == 0;
        XFree(n);
        if (match) return w;
    }
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) found = findNamed(dpy, kids[i], name);
        if (kids) XFree(kids);
    }
    return found;
}

// The window's pixels through shared memory.
class Grabber {
public:
    Grabber(Display* dpy, Window w) : m_dpy(dpy), m_window(w) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy, w, &a);
        m_image = XShmCreateImage(dpy, a.visual, static_cast<unsigned>(a.depth), ZPixmap, nullptr, &m_shm,
                                  static_cast<unsigned>(a.width), static_cast<unsigned>(a.height));
        if (!m_image) fail("XShmCreateImage failed");
        m_size = static_cast<std::size_t>(m_image->bytes_per_line) * m_image->height;
        m_shm.shmid = shmget(IPC_PRIVATE, m_size, IPC_CREAT | 0600);
        m_shm.shmaddr = m_image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        if (!XShmAttach(dpy, &m_shm)) fail("XShmAttach failed");
        XSync(dpy, False);
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
    }
    ~Grabber() {
        XShmDetach(m_dpy, &m_shm);
        XDestroyImage(m_image);
        shmdt(m_shm.shmaddr);
    }
    std::vector<char> grab() {
        if (!XShmGetImage(m_dpy, m_window, m_image, 0, 0, AllPlanes)) fail("XShmGetImage failed");
        return {m_image->data, m_image->data + m_size};
    }
    bool grabChanged(std::vector<char>& last) {
        if (!XShmGetImage(m_dpy, m_window, m_image, 0, 0, AllPlanes)) fail("XShmGetImage failed");
        if (std::memcmp(last.data(), m_image->data, m_size) == 0) return false;
        std::memcpy(last.data(), m_image->data, m_size);
        return true;
    }
    int width() const { return m_image->width; }
    int height() const { return m_image->height; }

private:
    Display* m_dpy;
    Window m_window;
    XShmSegmentInfo m_shm{};
    XImage* m_image = nullptr;
    std::size_t m_size = 0;
};

class Session {
public:
    Session(const std::string& app, const fs::path& dir, bool twoCores, const std::string& renderer,
            const std::vector<std::string>& extraArgs = {})
        : m_dir(dir) {
        std::vector<std::string> pin;
        if (twoCores) pin = {"taskset", "-c", "0,1"};
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.begin(), pin.begin(), pin.end());
            return args;
        };
        // Xvfb picks a free display itself and writes its number to the file once it takes clients.
        const fs::path number = dir / "display";
        m_xvfb = spawn(
            with({"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>\"$0\"", number.string()}),
            {}, (dir / "xvfb.out").string());
        for (int i = 0; i < 100 && m_display.empty(); ++i) {
            std::string n = readFile(number);
            if (!n.empty() && n.back() == '\n') {
                n.pop_back();
                m_display = ":" + n;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        if (m_display.empty()) fail("Xvfb did not start: " + readFile(dir / "xvfb.out"));
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        std::vector<std::string> env = {"DISPLAY=" + m_display, "SDL_VIDEODRIVER=x11",
                                        "XDG_RUNTIME_DIR=" + (dir / "run").string()};
        if (!renderer.empty()) env.push_back("SDL_RENDER_DRIVER=" + renderer);
        std::vector<std::string> appArgs = {app,
                                            "--documents",
                                            (dir / "docs").string(),
                                            "--config",
                                            (dir / "cfg").string(),
                                            "--build-settings",
                                            (dir / "b.json").string()};
        appArgs.insert(appArgs.end(), extraArgs.begin(), extraArgs.end());
        m_app = spawn(with(appArgs), env, (dir / "app.out").string());
        for (int i = 0; i < 50 && !m_dpy; ++i) {
            m_dpy = XOpenDisplay(m_display.c_str());
            if (!m_dpy) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!m_dpy) fail("cannot open the display " + m_display + ": " + readFile(dir / "xvfb.out"));
        for (int i = 0; i < 600 && !m_window; ++i) {
            m_window = findNamed(m_dpy, DefaultRootWindow(m_dpy), "Brindle");
            if (!m_window) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!m_window) fail("the window did not show: " + readFile(dir / "app.out"));
        waitForLog("start-up complete", 600);
        XSetInputFocus(m_dpy, m_window, RevertToParent, CurrentTime);
        XSync(m_dpy, False);
        m_grabber = std::make_unique<Grabber>(m_dpy, m_window);
        m_last = m_grabber->grab();
    }
    ~Session() {
        m_grabber.reset();
        if (m_dpy) XCloseDisplay(m_dpy);
        stop(m_app);
        stop(m_xvfb);
    }

    bool said(const std::string& text) { return readFile(m_dir / "app.out").find(text) != std::string::npos; }

    void waitForLog(const std::string& text, int tenths) {
        for (int i = 0; i < tenths; ++i) {
            if (said(text)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const std::string out = readFile(m_dir / "app.out");
        const std::size_t tail = std::min<std::size_t>(out.size(), 3000);
        fail("the app never said \"" + text + "\"; it ends: " + out.substr(out.size() - tail));
    }

    void key(KeySym sym, bool down) {
        XKeyEvent e{};
        e.type = down ? KeyPress : KeyRelease;
        e.display = m_dpy;
        e.window = m_window;
        e.root = DefaultRootWindow(m_dpy);
        e.time = ++m_time;  // distinct times, so no release and press read as a key's repeat
        e.same_screen = True;
        e.keycode = XKeysymToKeycode(m_dpy, sym);
        XSendEvent(m_dpy, m_window, True, down ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    }
    void tap(KeySym sym) {
        key(sym, true);
        key(sym, false);
        XFlush(m_dpy);
    }
    // Clicks go through xdotool, as the window tests click: the pointer moves into the window first, as a hand's does.
    void click(int x, int y) {
        const pid_t pid = spawn({"xdotool", "mousemove", "--window", std::to_string(m_window), std::to_string(x),
                                 std::to_string(y), "click", "1"},
                                {"DISPLAY=" + m_display}, (m_dir / "xdotool.out").string());
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("xdotool failed: " + readFile(m_dir / "xdotool.out"));
    }

    // Polls the window until its pixels stop changing; the time of the last change seen, from start.
    double settle(Clock::time_point start) {
        Clock::time_point lastChange = start;
        bool changed = false;
        while (Clock::now() - lastChange < kSettled || (!changed && Clock::now() - start < std::chrono::seconds(2))) {
            if (m_grabber->grabChanged(m_last)) {
                lastChange = Clock::now();
                changed = true;
            }
        }
        return changed ? std::chrono::duration<double, std::milli>(lastChange - start).count() : -1;
    }

    pid_t appPid() const { return m_app; }
    int width() const { return m_grabber->width(); }
    int height() const { return m_grabber->height(); }

private:
    fs::path m_dir;
    pid_t m_xvfb = 0, m_app = 0;
    std::string m_display;
    Display* m_dpy = nullptr;
    Window m_window = 0;
    Time m_time = 1000;
    std::unique_ptr<Grabber> m_grabber;
    std::vector<char> m_last;
};

double scanToFrame(const std::string& app, const bench::Catalogue& cat, bool twoCores, const std::string& renderer) {
    const fs::path dir = fs::temp_directory_path() / ("brindle-window-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "docs");
    fs::create_directories(dir / "cfg");
    std::ofstream(dir / "docs" / "PLUs.json") << cat.text;
    std::ofstream(dir / "docs" / "NonPLU.json") << bench::nonPLUDocument().dump();
    writePrivate(dir / "b.json", R"({"productionHost":"p.test","apiKey":")" + randomHex(16) +
                                     R"(","logPassword":1,"supportMailbox":"m@test"})");
    std::vector<double> ms;
    {
        Session s(app, dir, twoCores, renderer);
        // The first of seven stacked buttons sharing the visible height opens Stock Take, then its start button.
        const double scale = std::min(s.width() / 320.0, s.height() / 480.0);
        const int firstButtonY = static_cast<int>((2 + (s.height() / scale / 7 - 4) / 2) * scale);
        s.settle(Clock::now());
        // A click that comes while the window is still being mapped can be lost; it is given again.
        for (const char* scene : {"showing scene subMenu", "showing scene doThing"}) {
            for (int i = 0; i < 5 && !s.said(scene); ++i) {
                s.click(s.width() / 2, firstButtonY);
                for (int j = 0; j < 20 && !s.said(scene); ++j)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            s.waitForLog(scene, 10);
            s.settle(Clock::now());
        }
        s.tap(XK_Escape);  // no reference
        s.waitForLog("TEXT ENTRY WAS CANCELLED", 50);
        s.settle(Clock::now());
        for (int i = 0; i < kScans; ++i) {
            const std::string& code = cat.hitCodes[static_cast<std::size_t>(i) % cat.hitCodes.size()];
            for (char c : code) s.tap(XK_0 + (c - '0'));
            s.settle(Clock::now());
            const auto start = Clock::now();
            s.tap(XK_Return);
            const double t = s.settle(start);
            if (t < 0) fail("the window did not change after a scan");
            ms.push_back(t);
        }
        if (readFile(dir / "app.out").find("PLU not found") != std::string::npos)
            fail("a code of the catalogue was not found");
    }
    fs::remove_all(dir);
    std::sort(ms.begin(), ms.end());
    std::printf("scans: %zu (%s%s), fastest %.2f ms, slowest %.2f ms\n", ms.size(),
                renderer.empty() ? "the app's renderer" : renderer.c_str(), twoCores ? ", two cores" : "", ms.front(),
                ms.back());
    return ms[ms.size() / 2];
}

// The processor time (ns) and context switches of every thread of a process so far.
struct ProcessCost {
    double cpuNs = 0;
    long switches = 0;
};
ProcessCost processCost(pid_t pid) {
    ProcessCost c;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(tasks, ec)) {
        std::istringstream sched(readFile(t.path() / "schedstat"));
        double ns = 0;
        sched >> ns;
        c.cpuNs += ns;
        std::istringstream status(readFile(t.path() / "status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                c.switches += std::stol(line.substr(line.find(':') + 1));
    }
    return c;
}

struct WaitCost {
    double cpuPercent = 0, switchesPerS = 0;
};

// One request in flight for 5 s in a real window: Get data against the simulator, every answer held back, the
// spinner turning, measured over the whole process (all its threads).
WaitCost waitCost(const std::string& app, bool twoCores) {
    const fs::path dir = fs::temp_directory_path() / ("brindle-window-wait-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "docs");
    fs::create_directories(dir / "cfg");
    if (runToEnd({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                  "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", (dir / "key.pem").string(), "-out",
                  (dir / "cert.pem").string()},
                 (dir / "openssl.out").string()) != 0)
        fail("openssl: " + readFile(dir / "openssl.out"));
    writePrivate(dir / "api-key", randomHex(16));
    writePrivate(dir / "tak", randomHex(12));
    const pid_t sim = spawn(
        {BRINDLE_SIM_EXECUTABLE, "--port", "0", "--cert", (dir / "cert.pem").string(), "--key",
         (dir / "key.pem").string(), "--data", BRINDLE_DEMO_DATA_DIR, "--api-key-file", (dir / "api-key").string(),
         "--tak-file", (dir / "tak").string(), "--record", (dir / "record").string(), "--fault", "*=delay:9000"},
        {}, (dir / "sim.out").string());
    std::string port;
    for (int i = 0; i < 200 && port.empty(); ++i) {
        const std::string out = readFile(dir / "sim.out");
        const std::string mark = "\nlistening on https://127.0.0.1:";
        if (auto at = ("\n" + out).find(mark); at != std::string::npos && out.find('\n', at) != std::string::npos)
            port = out.substr(at + mark.size() - 1, out.find('\n', at) - at - mark.size() + 1);
        else if (::waitpid(sim, nullptr, WNOHANG) == sim)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port.empty()) fail("the simulator did not start: " + readFile(dir / "sim.out"));
    writePrivate(dir / "b.json", R"({"productionHost":"p.test","host":"127.0.0.1:)" + port + R"(","apiKey":")" +
                                     readFile(dir / "api-key") + R"(","logPassword":1,"supportMailbox":"m@test",)" +
                                     R"("caFile":")" + (dir / "cert.pem").string() + R"("})");
    if (runToEnd({app, "store-tak", "--config", (dir / "cfg").string()}, (dir / "store.out").string(),
                 (dir / "tak").string()) != 0)
        fail("store-tak: " + readFile(dir / "store.out"));
    std::ofstream(dir / "docs" / "configOptions.json") << R"({"site":3})";
    WaitCost cost;
    {
        Session s(app, dir, twoCores, "");
        s.settle(Clock::now());
        const double scale = std::min(s.width() / 320.0, s.height() / 480.0);
        const double unit = s.height() / scale / 7;
        for (int i = 0; i < 5 && !s.said("showing scene communications"); ++i) {
            s.click(s.width() / 2, static_cast<int>((2 + 6 * unit + (unit - 4) / 2) * scale));
            for (int j = 0; j < 20 && !s.said("showing scene communications"); ++j)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        s.waitForLog("showing scene communications", 10);
        s.settle(Clock::now());
        s.click(s.width() / 2, static_cast<int>(20 * scale));  // Get data
        s.waitForLog("enabling swirly thing", 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const ProcessCost before = processCost(s.appPid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const ProcessCost after = processCost(s.appPid());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (s.said("disabling swirly thing")) fail("the request ended before the measurement did");
        cost.cpuPercent = (after.cpuNs - before.cpuNs) / 1e9 / seconds * 100;
        cost.switchesPerS = static_cast<double>(after.switches - before.switches) / seconds;
    }
    stop(sim);
    fs::remove_all(dir);
    return cost;
}

// The camera scanner's preview in a real window: a 30 fps live test source (640x480) playing in the overlay opened by
// the capture screen's Camera button, and the whole process's processor time (all its threads, from /proc) over 5 s
// of it, as a percentage of one core.
double previewCpu(const std::string& app, bool twoCores) {
    const fs::path dir = fs::temp_directory_path() / ("brindle-window-preview-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "docs");
    fs::create_directories(dir / "cfg");
    std::ofstream(dir / "docs" / "configOptions.json") << R"({"enableCamera": true})";
    writePrivate(dir / "b.json", R"({"productionHost":"p.test","apiKey":")" + randomHex(16) +
                                     R"(","logPassword":1,"supportMailbox":"m@test"})");
    double percent = 0;
    {
        Session s(app, dir, twoCores, "",
                  {"--camera", "videotestsrc is-live=true ! video/x-raw,width=640,height=480,framerate=30/1"});
        const double scale = std::min(s.width() / 320.0, s.height() / 480.0);
        const int firstButtonY = static_cast<int>((2 + (s.height() / scale / 7 - 4) / 2) * scale);
        s.settle(Clock::now());
        for (const char* scene : {"showing scene subMenu", "showing scene doThing"}) {
            for (int i = 0; i < 5 && !s.said(scene); ++i) {
                s.click(s.width() / 2, firstButtonY);
                for (int j = 0; j < 20 && !s.said(scene); ++j)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            s.waitForLog(scene, 10);
            s.settle(Clock::now());
        }
        s.tap(XK_Escape);  // no reference
        s.waitForLog("TEXT ENTRY WAS CANCELLED", 50);
        s.settle(Clock::now());
        // The Camera button: the small button at the top right, its middle 41.5 units in from the right edge and
        // 22.5 down (half a 45-unit row).
        const int cameraX = static_cast<int>(s.width() - 41.5 * scale);
        const int cameraY = static_cast<int>(22.5 * scale);
        for (int i = 0; i < 5 && !s.said("camera: scanning from"); ++i) {
            s.click(cameraX, cameraY);
            for (int j = 0; j < 20 && !s.said("camera: scanning from"); ++j)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        s.waitForLog("camera: scanning from", 50);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // frames showing
        const ProcessCost before = processCost(s.appPid());
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const ProcessCost after = processCost(s.appPid());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (s.said("stopped during the scan") || s.said("cannot open") || s.said("camera: read "))
            fail("the preview did not play throughout: " + readFile(dir / "app.out"));
        percent = (after.cpuNs - before.cpuNs) / 1e9 / seconds * 100;
    }
    fs::remove_all(dir);
    return percent;
}

// Send data of 500 stock takes of 50 lines in a real window against the back-office simulator on 127.0.0.1, the jobs
// made as brindle_upload_bench makes them (saved by the headless app into the documents folder the window then uses),
// timed from the press of Send data (the click's start) until the last job file is gone; then the same 500 POSTs sent
// back to back by one curl process over one connection, as brindle_upload_bench sends them. The app's time over curl's.
constexpr int kUploadJobs = 500;
constexpr int kUploadLines = 50;

double windowUploadRatio(const std::string& app, bool twoCores) {
    using Enums::JobTypes::StockTake;
    using ojson = nlohmann::ordered_json;
    const std::string tak = "TAK-" + randomHex(8);
    test::BackOfficeSim sim(BRINDLE_DEMO_DATA_DIR, test::kTestApiKey, tak);
    if (!sim.ok()) fail("the back-office simulator did not start");
    test::TestApp t;
    comms::resetUpload();
    const ojson build = {{"productionHost", test::kTestProductionHost},
                         {"host", sim.host()},
                         {"apiKey", test::kTestApiKey},
                         {"logPassword", test::kTestLogPassword},
                         {"supportMailbox", test::kTestMailbox},
                         {"caFile", sim.caFile().string()}};
    std::ofstream(t.options.buildSettings) << build.dump();
    const std::string options = ojson{{"TAK", tak}, {"site", 3}}.dump();
    t.writeDoc("configOptions.json", options);
    t.driver();
    const fs::path dir = t.root();
    const fs::path bodiesDir = dir / "bodies";
    fs::create_directories(bodiesDir);
    std::vector<fs::path> files, bodies;
    for (int i = 0; i < kUploadJobs; ++i) {
        ojson job = brLib::newJob();
        job["reference"] = "W" + std::to_string(i);
        for (int l = 0; l < kUploadLines; ++l)
            job["stockItems"].push_back({{"plu", 1000 + l}, {"cases", l % 3}, {"items", l + 1}, {"total", l + 1}});
        const auto out = brLib::saveJob(job, StockTake);
        if (out.status != brLib::SaveStatus::Saved) fail("could not save a job");
        const fs::path name(out.fileName);
        files.push_back(name.is_absolute() ? name : t.docsPath() / name);
        // The bodies curl sends: the job files as they stand on disk before the upload removes them.
        bodies.push_back(bodiesDir / ("job" + std::to_string(i) + ".json"));
        fs::copy_file(files.back(), bodies.back());
    }
    const std::string deviceID = settings::record.deviceID;
    const std::string url =
        "https://" + sim.host() + "/stock/" + jobKinds::record.URLFunctionNames[StockTake] + "?TAK=" + tak + "&site=3";
    t.stop();
    // The headless app kept the key elsewhere; the window's program is given it as the headless one was.
    t.writeDoc("configOptions.json", options);
    fs::create_directories(dir / "cfg");
    writePrivate(dir / "b.json", build.dump());
    double appMs = 0;
    {
        Session s(app, dir, twoCores, "");
        s.settle(Clock::now());
        const double scale = std::min(s.width() / 320.0, s.height() / 480.0);
        const double unit = s.height() / scale / 7;
        for (int i = 0; i < 5 && !s.said("showing scene communications"); ++i) {
            s.click(s.width() / 2, static_cast<int>((2 + 6 * unit + (unit - 4) / 2) * scale));
            for (int j = 0; j < 20 && !s.said("showing scene communications"); ++j)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        s.waitForLog("showing scene communications", 10);
        s.settle(Clock::now());
        // Send data, the second button: its middle one button and its margins down, and half a button more.
        const auto start = Clock::now();
        s.click(s.width() / 2, static_cast<int>((unit + 2 + (unit - 4) / 2) * scale));
        std::size_t gone = 0;
        while (gone < files.size() && Clock::now() - start < std::chrono::seconds(120)) {
            while (gone < files.size() && !fs::exists(files[gone])) ++gone;
            if (gone < files.size()) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const auto end = Clock::now();
        for (const auto& f : files)
            if (fs::exists(f)) fail("the upload did not finish: " + readFile(dir / "app.out").substr(0, 3000));
        if (s.said("max retries reached")) fail("an upload failed");
        appMs = std::chrono::duration<double, std::milli>(end - start).count();
    }
    const fs::path config = dir / "curl-one.conf";
    {
        std::ofstream c(config);
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            if (i) c << "next\n";
            c << "silent\nshow-error\nfail\noutput = \"/dev/null\"\n";
            c << "cacert = \"" << sim.caFile().string() << "\"\n";
            c << "header = \"X-API-KEY: " << test::kTestApiKey << "\"\n";
            c << "header = \"ZEL-DEVICE-ID: " << deviceID << "\"\n";
            c << "header = \"Content-Type: application/json\"\n";
            c << "header = \"Accept: application/json\"\n";
            c << "request = \"POST\"\n";
            c << "data-binary = \"@" << bodies[i].string() << "\"\n";
            c << "url = \"" << url << "\"\n";
        }
    }
    std::vector<std::string> curl = {"curl", "-K", config.string()};
    if (twoCores) curl.insert(curl.begin(), {"taskset", "-c", "0,1"});
    std::vector<double> curlRuns;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        if (runToEnd(curl, (dir / "curl.out").string()) != 0) fail("curl failed: " + readFile(dir / "curl.out"));
        curlRuns.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(curlRuns.begin(), curlRuns.end());
    const double curlMs = curlRuns[1];  // the median of three
    std::printf("window upload: %d stock takes of %d lines%s, app %.1f ms, curl on one connection %.1f ms\n",
                kUploadJobs, kUploadLines, twoCores ? ", two cores" : "", appMs, curlMs);
    return appMs / curlMs;
}

}  // namespace

int main(int argc, char** argv) {
    // Line by line: the headless app made in this process for the upload starts children of its own, and a child
    // given a copy of a half-full buffer would print its figures twice.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string app = argc > 1 ? argv[1] : BRINDLE_EXECUTABLE;
    std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
    for (const auto& w : only)
        if (w != "wait" && w != "preview" && w != "upload" && w != "scan")
            fail("no such figures: " + w + " (wait, preview, upload or scan)");
    auto measures = [&](const char* what) {
        return only.empty() || std::find(only.begin(), only.end(), what) != only.end();
    };
    for (const char* tool : {"Xvfb", "xdotool", "taskset", "openssl", "curl"})
        if (!onPath(tool)) {
            std::printf("brindle_window_bench: %s is not installed (scripts/setup installs it); skipped\n", tool);
            return 0;
        }
    if (measures("wait")) {
        const WaitCost waitOne = waitCost(app, false);
        const WaitCost waitTwo = waitCost(app, true);
        std::printf("window_wait_cpu_percent: %.2f\n", waitOne.cpuPercent);
        std::printf("window_wait_cpu_percent_2cores: %.2f\n", waitTwo.cpuPercent);
        std::printf("window_wait_switches_per_s: %.1f\n", waitOne.switchesPerS);
        std::printf("window_wait_switches_per_s_2cores: %.1f\n", waitTwo.switchesPerS);
    }
    if (measures("preview")) {
        const double previewOne = previewCpu(app, false);
        const double previewTwo = previewCpu(app, true);
        std::printf("preview_cpu_percent_30fps: %.2f\n", previewOne);
        std::printf("preview_cpu_percent_30fps_2cores: %.2f\n", previewTwo);
    }
    if (measures("upload")) {
        const double uploadOne = windowUploadRatio(app, false);
        const double uploadTwo = windowUploadRatio(app, true);
        std::printf("window_upload_vs_curl_ratio: %.3f\n", uploadOne);
        std::printf("window_upload_vs_curl_ratio_2cores: %.3f\n", uploadTwo);
    }
    if (!measures("scan")) return 0;
    const bench::Catalogue cat = bench::makeCatalogue();
    const double one = scanToFrame(app, cat, false, "");
    const double two = scanToFrame(app, cat, true, "");
    const double glOne = scanToFrame(app, cat, false, "opengl");
    const double glTwo = scanToFrame(app, cat, true, "opengl");
    std::printf("window_scan_to_frame_ms: %.2f\n", one);
    std::printf("window_scan_to_frame_ms_2cores: %.2f\n", two);
    std::printf("window_scan_to_frame_ms_opengl: %.2f\n", glOne);
    std::printf("window_scan_to_frame_ms_opengl_2cores: %.2f\n", glTwo);
    return 0;
}
