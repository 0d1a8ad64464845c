// A scan in a real window, as a person sees it: the program launched on a virtual X server (Xvfb) with the
// 100,000-product catalogue, the capture screen open, a code's digits typed as a wedge scanner types them, then the
// Enter key sent to the window and the clock running until the window shows the frame with the product. The frame
// is read as any X client reads a window, through shared memory (XShmGetImage), as fast as the server answers; the
// scan's time is when the last change of the window's pixels was seen. Each figure is measured once with the
// processes free to use every core, and once with all of them pinned to two (taskset -c 0,1), suffixed _2cores.
//
// Also the cost of a request waiting in a window: Get data against the back-office simulator with every answer held
// back 9 s, the spinner turning, and the whole process's processor time and context switches (all its threads,
// from /proc) over 5 s of the wait.
//
// Prints window_scan_to_frame_ms (median of the scans; goal at most 2), window_wait_cpu_percent (goal at most 1) and
// window_wait_switches_per_s (goal at most 40), each also _2cores, and the scan with the accelerated renderer
// (SDL_RENDER_DRIVER=opengl) beside it, the measurement the window's choice of renderer rests on.
//
// usage: brindle_window_bench [BRINDLE_EXECUTABLE]   (exits 0 with a message when Xvfb is not installed)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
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

#include "Catalogue.h"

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
    Session(const std::string& app, const fs::path& dir, bool twoCores, const std::string& renderer)
        : m_dir(dir) {
        std::vector<std::string> pin;
        if (twoCores) pin = {"taskset", "-c", "0,1"};
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.begin(), pin.begin(), pin.end());
            return args;
        };
        // Xvfb picks a free display itself and writes its number to the file once it takes clients.
        const fs::path number = dir / "display";
        m_xvfb = spawn(with({"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>\"$0\"",
                             number.string()}),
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
        m_app = spawn(with({app, "--documents", (dir / "docs").string(), "--config", (dir / "cfg").string(),
                            "--build-settings", (dir / "b.json").string()}),
                      env, (dir / "app.out").string());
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
                renderer.empty() ? "the app's renderer" : renderer.c_str(), twoCores ? ", two cores" : "",
                ms.front(), ms.back());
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
    const pid_t sim = spawn({BRINDLE_SIM_EXECUTABLE, "--port", "0", "--cert", (dir / "cert.pem").string(), "--key",
                             (dir / "key.pem").string(), "--data", BRINDLE_DEMO_DATA_DIR, "--api-key-file",
                             (dir / "api-key").string(), "--tak-file", (dir / "tak").string(), "--record",
                             (dir / "record").string(), "--fault",
                             "*=delay:9000"},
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

}  // namespace

int main(int argc, char** argv) {
    const std::string app = argc > 1 ? argv[1] : BRINDLE_EXECUTABLE;
    for (const char* tool : {"Xvfb", "xdotool", "taskset", "openssl"})
        if (!onPath(tool)) {
            std::printf("brindle_window_bench: %s is not installed (scripts/setup installs it); skipped\n", tool);
            return 0;
        }
    const WaitCost waitOne = waitCost(app, false);
    const WaitCost waitTwo = waitCost(app, true);
    std::printf("window_wait_cpu_percent: %.2f\n", waitOne.cpuPercent);
    std::printf("window_wait_cpu_percent_2cores: %.2f\n", waitTwo.cpuPercent);
    std::printf("window_wait_switches_per_s: %.1f\n", waitOne.switchesPerS);
    std::printf("window_wait_switches_per_s_2cores: %.1f\n", waitTwo.switchesPerS);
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
