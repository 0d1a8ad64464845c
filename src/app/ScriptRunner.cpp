#include "app/ScriptRunner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "modules/comms/camera.h"
#include "modules/dialogs/dialogs.h"
#include "modules/core/enums.h"
#include "modules/core/globalsettings.h"
#include "modules/data/jobs.h"
#include "modules/core/lib.h"
#include "platform/os/Documents.h"
#include "platform/os/LoadSave.h"
#include "platform/ui/SceneManager.h"
#include "platform/os/Services.h"

namespace app {

namespace fs = std::filesystem;

bool splitWords(const std::string& line, std::vector<std::string>& words, std::string* error) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '\\' && i < line.size()) {
                    word += line[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    word += c;
                }
            }
            if (!closed) {
                if (error) *error = "a quoted text is not closed";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
        }
        words.push_back(word);
    }
    return true;
}

namespace {

bool number(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0';
}

// Sends text to 127.0.0.1:port over a connection of its own, as a network scanner does.
bool sendLine(int port, const std::string& text, std::string* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!ok) *error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    for (std::size_t sent = 0; ok && sent < text.size();) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            *error = std::string("sending failed: ") + std::strerror(errno);
            ok = false;
        } else {
            sent += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

// The job kind whose files carry prefix; 0 for none.
int jobTypeOfPrefix(const std::string& prefix) {
    for (const auto& [kind, p] : Globals::filePrefix)
        if (p == prefix) return kind;
    return 0;
}

bool whole(const std::string& s, long long& out) {
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    return !s.empty() && end && *end == '\0';
}

using Words = std::vector<std::string>;

ScriptOutcome done() { return {}; }
ScriptOutcome failed(std::string why) { return {std::move(why)}; }
// The line does not fit the command; detail, when given, follows the usage.
ScriptOutcome wrongUsage(std::string detail = {}) { return {std::move(detail), true}; }

bool coords(const Words& w, std::size_t from, std::size_t count, double* out) {
    for (std::size_t k = 0; k < count; ++k)
        if (!number(w[from + k], out[k])) return false;
    return true;
}

// A line of the command alone, or followed by "shift".
bool withOptionalShift(const Words& w) { return w.size() == 2 || (w.size() == 3 && w[2] == "shift"); }

// A file name for the output folder: a plain name ending in ext, never a path that leaves it.
ScriptOutcome outputName(const Words& w, const std::string& ext) {
    if (w.size() != 2) return wrongUsage();
    const std::string& name = w[1];
    if (name.find('/') != std::string::npos)
        return failed(w[0] + " " + name +
                      ": paths are not allowed, only a file name (it is written to the --screenshots folder)");
    if (name == "." || name == ".." || name.size() <= ext.size() ||
        name.compare(name.size() - ext.size(), std::string::npos, ext) != 0)
        return wrongUsage();
    return done();
}

// `dialog number {OPTIONS}` and `dialog text {OPTIONS}`: the rest of the line is taken verbatim as a JSON object of
// the prompt's options, so that its quotes need no escaping.
ScriptOutcome openPrompt(const std::string& kind, const std::string& rest) {
    const auto first = rest.find_first_not_of(" \t");
    const std::string text = first == std::string::npos ? "{}" : rest.substr(first);
    const auto options = nlohmann::ordered_json::parse(text, nullptr, false);
    if (options.is_discarded() || !options.is_object()) return wrongUsage();
    const bool number = kind == "number";
    const char* initialName = number ? "intialValue" : "initialValue";
    for (const auto& [name, value] : options.items()) {
        const bool known = name == "titleString" || name == initialName || name == "takesNetworkScans" ||
                           (number && (name == "maxLength" || name == "asString" || name == "allowedNil" ||
                                       name == "isPassword"));
        if (!known) return wrongUsage(": unknown option " + name);
        bool ok = true;
        if (name == "titleString") ok = value.is_string();
        if (name == "maxLength") ok = value.is_number_integer() && value.get<long long>() >= 0;
        if (name == "asString" || name == "allowedNil" || name == "isPassword" || name == "takesNetworkScans")
            ok = value.is_boolean();
        if (name == "intialValue") ok = value.is_number() || value.is_string();
        if (name == "initialValue") ok = value.is_string();
        if (!ok) return wrongUsage(": option " + name + " has the wrong kind of value");
    }
    const std::string title = options.value("titleString", "");
    if (number) {
        dlgs::GetNumberOptions o;
        o.titleString = title;
        if (options.contains("intialValue")) o.intialValue = options["intialValue"];
        o.maxLength = options.value("maxLength", std::size_t{8});
        o.asString = options.value("asString", false);
        o.allowedNil = options.value("allowedNil", false);
        o.isPassword = options.value("isPassword", false);
        o.takesNetworkScans = options.value("takesNetworkScans", false);
        const bool password = o.isPassword;
        // A password's digits never go to the log: only how many there were.
        o.returnDetails.functionToCall = [password](const nlohmann::ordered_json& value,
                                                    const nlohmann::ordered_json&, const nlohmann::ordered_json&) {
            std::string shown = "none";
            if (value.is_string()) shown = value.get<std::string>();
            else if (!value.is_null()) shown = value.dump();
            const bool aborted = value.is_number() && value == dlgs::kNumberAborted;
            if (password && !value.is_null() && !aborted) shown = std::to_string(shown.size());
            lib::print("dialog result: " + shown);
        };
        if (!dlgs::GetNumber(o)) return failed("a number prompt is open already");
        return done();
    }
    dlgs::GetTextOptions o;
    o.titleString = title;
    o.initialValue = options.value("initialValue", "");
    o.takesNetworkScans = options.value("takesNetworkScans", false);
    // The text may be a key or a password: the log hears only its length.
    o.returnDetails.functionToCall = [](const nlohmann::ordered_json& value, const nlohmann::ordered_json&,
                                        const nlohmann::ordered_json&) {
        lib::print("dialog result: " +
                   (value.is_string() ? std::to_string(value.get<std::string>().size()) : std::string("none")));
    };
    if (!dlgs::GetText(o)) return failed("a text prompt is open already");
    return done();
}

// The commands, one function each, in the order of the table below.

ScriptOutcome tap(ScriptRunner& r, const Words& w) {
    double c[2];
    if (w.size() == 2) {
        if (!r.driver().tapText(w[1])) return failed("no object a finger can reach shows exactly \"" + w[1] + "\"");
        return done();
    }
    if (w.size() != 3 || !coords(w, 1, 2, c)) return wrongUsage();
    r.driver().tap(c[0], c[1]);
    return done();
}

ScriptOutcome touchPhase(ScriptRunner& r, const Words& w, void (Driver::*phase)(double, double)) {
    double c[2];
    if (w.size() != 3 || !coords(w, 1, 2, c)) return wrongUsage();
    (r.driver().*phase)(c[0], c[1]);
    return done();
}
ScriptOutcome press(ScriptRunner& r, const Words& w) { return touchPhase(r, w, &Driver::press); }
ScriptOutcome move(ScriptRunner& r, const Words& w) { return touchPhase(r, w, &Driver::move); }
ScriptOutcome release(ScriptRunner& r, const Words& w) { return touchPhase(r, w, &Driver::release); }

ScriptOutcome drag(ScriptRunner& r, const Words& w) {
    double c[4];
    if (w.size() != 5 || !coords(w, 1, 4, c)) return wrongUsage();
    r.driver().drag(c[0], c[1], c[2], c[3]);
    return done();
}

ScriptOutcome key(ScriptRunner& r, const Words& w) {
    long long code = 0;
    if (!withOptionalShift(w) || !whole(w[1], code)) return wrongUsage();
    r.driver().key(static_cast<int>(code), w.size() == 3);
    return done();
}

ScriptOutcome keyname(ScriptRunner& r, const Words& w) {
    if (!withOptionalShift(w)) return wrongUsage();
    if (!r.driver().keyName(w[1], w.size() == 3))
        return failed("the platform's key table has no key named \"" + w[1] + "\"");
    return done();
}

ScriptOutcome type(ScriptRunner& r, const Words& w) {
    if (w.size() != 2) return wrongUsage();
    std::string error;
    if (!r.driver().type(w[1], &error)) return failed(error);
    return done();
}

// MS, a whole number of milliseconds from 0.
bool milliseconds(const Words& w, long long& ms) { return w.size() == 2 && whole(w[1], ms) && ms >= 0; }

ScriptOutcome wait(ScriptRunner& r, const Words& w) {
    long long ms = 0;
    if (!milliseconds(w, ms)) return wrongUsage();
    r.driver().wait(ms);
    return done();
}

ScriptOutcome sleep(ScriptRunner& r, const Words& w) {
    long long ms = 0;
    if (!milliseconds(w, ms)) return wrongUsage();
    r.driver().sleep(ms);
    return done();
}

ScriptOutcome settle(ScriptRunner& r, const Words& w) {
    if (w.size() != 1) return wrongUsage();
    if (!r.driver().settle()) return failed("the app did not settle within 10 seconds");
    return done();
}

ScriptOutcome suspend(ScriptRunner& r, const Words& w) {
    if (w.size() != 1) return wrongUsage();
    r.driver().suspend();
    return done();
}

ScriptOutcome resume(ScriptRunner& r, const Words& w) {
    if (w.size() != 1) return wrongUsage();
    r.driver().resume();
    return done();
}

ScriptOutcome expectText(ScriptRunner& r, const Words& w) {
    if (w.size() != 2) return wrongUsage();
    if (r.driver().hasText(w[1])) return done();
    std::string seen;
    for (const auto& t : r.driver().visibleTexts()) seen += (seen.empty() ? "" : ", ") + ("\"" + t + "\"");
    return failed("no visible object shows exactly \"" + w[1] + "\" (shown: " + seen + ")");
}

ScriptOutcome expectNoText(ScriptRunner& r, const Words& w) {
    if (w.size() != 2) return wrongUsage();
    if (r.driver().hasText(w[1])) return failed("\"" + w[1] + "\" is shown");
    return done();
}

ScriptOutcome expectLog(ScriptRunner& r, const Words& w) {
    if (w.size() != 2) return wrongUsage();
    if (!r.driver().logContains(w[1])) return failed("no log line contains \"" + w[1] + "\"");
    return done();
}

ScriptOutcome expectLogCount(ScriptRunner& r, const Words& w) {
    long long n = 0;
    if (w.size() != 3 || !whole(w[1], n) || n < 0) return wrongUsage();
    const auto count = r.driver().logCount(w[2]);
    if (count != static_cast<std::size_t>(n))
        return failed(std::to_string(count) + " log lines contain \"" + w[2] + "\", not " + w[1]);
    return done();
}

ScriptOutcome awaitText(ScriptRunner& r, const Words& w) {
    long long ms = 15000;
    if (!(w.size() == 2 || (w.size() == 3 && whole(w[2], ms) && ms >= 0))) return wrongUsage();
    if (!r.driver().awaitText(w[1], ms))
        return failed("no visible object showed exactly \"" + w[1] + "\" within " + std::to_string(ms) + " ms");
    return done();
}

// Real time passes until at least N log lines contain TEXT: the end of a run of the request queue or of an upload,
// whose length depends on the machine.
ScriptOutcome awaitLog(ScriptRunner& r, const Words& w) {
    long long n = 0, ms = 15000;
    if (!((w.size() == 3 || (w.size() == 4 && whole(w[3], ms) && ms >= 0)) && whole(w[1], n) && n >= 1))
        return wrongUsage();
    if (!r.driver().awaitLog(static_cast<std::size_t>(n), w[2], ms))
        return failed("fewer than " + w[1] + " log lines contained \"" + w[2] + "\" within " + std::to_string(ms) +
                      " ms");
    return done();
}

ScriptOutcome expectJson(ScriptRunner&, const Words& w) {
    if (w.size() != 4) return wrongUsage();
    const auto expected = nlohmann::ordered_json::parse(w[3], nullptr, false);
    if (expected.is_discarded()) return failed("the value " + w[3] + " is not JSON");
    // A file of the documents folder, never a path that leaves it.
    if (w[1].find('/') != std::string::npos || w[1] == "." || w[1] == "..")
        return failed("usage: expect-json NAME KEY VALUE (NAME a file of the documents folder)");
    const auto* documents = platform::services().documents;
    if (!documents || !documents->present(w[1])) return failed(w[1] + " is missing: it is not in the documents folder");
    const auto doc = LoadSave::loadTable(w[1]);
    if (!doc || !doc->is_object()) return failed(w[1] + " is not a JSON record in the documents folder");
    if (!doc->contains(w[2])) return failed(w[1] + " holds no " + w[2]);
    const auto& actual = (*doc)[w[2]];
    // Compared as written, so that 3 and 3.0, or 3 and "3", are told apart.
    if (actual.dump() != expected.dump())
        return failed(w[1] + " holds " + w[2] + " = " + actual.dump() + ", not " + expected.dump());
    return done();
}

// A network scanner: connects to the app's own port on 127.0.0.1, sends TEXT and a line feed, and closes.
ScriptOutcome sendTcp(ScriptRunner&, const Words& w) {
    long long port = 0;
    if (w.size() != 3 || !whole(w[1], port) || port < 1 || port > 65535) return wrongUsage();
    std::string error;
    if (!sendLine(static_cast<int>(port), w[2] + "\n", &error)) return failed(error);
    return done();
}

ScriptOutcome expectQueue(ScriptRunner&, const Words& w) {
    long long n = 0;
    if (w.size() != 3 || !whole(w[2], n) || n < 0) return wrongUsage();
    const auto& queue = Globals::tPendingUploads;
    const std::size_t count = queue.contains(w[1]) && queue[w[1]].is_array() ? queue[w[1]].size() : 0;
    if (count != static_cast<std::size_t>(n))
        return failed("the upload queue holds " + std::to_string(count) + " " + w[1] + " jobs, not " + w[2]);
    return done();
}

// The job file of the Nth entry (from 1) of a kind's upload queue; KEY is a member name or a JSON pointer such as
// /stockItems/0/items, VALUE compared as written in JSON.
ScriptOutcome expectJob(ScriptRunner&, const Words& w) {
    long long n = 0;
    if (w.size() != 5 || !whole(w[2], n) || n < 1) return wrongUsage();
    const auto expected = nlohmann::ordered_json::parse(w[4], nullptr, false);
    if (expected.is_discarded()) return failed("the value " + w[4] + " is not JSON");
    const auto& queue = Globals::tPendingUploads;
    if (!queue.contains(w[1]) || !queue[w[1]].is_array() || queue[w[1]].size() < static_cast<std::size_t>(n))
        return failed("the upload queue holds no " + w[1] + " job " + w[2]);
    const auto name = brLib::jobFileNameForEntry(jobTypeOfPrefix(w[1]), queue[w[1]][static_cast<std::size_t>(n - 1)]);
    if (!name) return failed("the " + w[1] + " entry " + w[2] + " names no job file");
    const auto doc = LoadSave::loadTable(*name);
    if (!doc || !doc->is_object()) return failed(*name + " is not a JSON record in the documents folder");
    nlohmann::ordered_json::json_pointer pointer;
    try {
        pointer = nlohmann::ordered_json::json_pointer(w[3].front() == '/' ? w[3] : "/" + w[3]);
    } catch (const nlohmann::ordered_json::exception&) {
        return failed("the key " + w[3] + " is not a member name or a JSON pointer");
    }
    if (!doc->contains(pointer)) return failed(*name + " holds nothing at " + w[3]);
    const auto& actual = (*doc)[pointer];
    if (actual.dump() != expected.dump())
        return failed(*name + " holds " + w[3] + " = " + actual.dump() + ", not " + expected.dump());
    return done();
}

// `overlay picker N`, `overlay confirm "MESSAGE"` and `overlay camera`: the overlays as the screens open them, so
// that they can be tried before those screens exist. Their callback logs what it was given and hides the overlay,
// as an opening screen does; the camera scanner closes itself.
ScriptOutcome overlay(ScriptRunner&, const Words& w) {
    if (w.size() == 2 && w[1] == "camera") {
        camera::showCameraScanner(lib::deepCopy(Globals::cameraOptions), [](std::optional<std::string> code) {
            lib::print("camera result: " + (code ? *code : std::string("none")));
        });
        return done();
    }
    auto* manager = platform::services().scenes;
    if (!manager) return failed("there is no scene manager");
    platform::SceneOptions options;
    options.setCallback = [](const nlohmann::ordered_json& value) {
        lib::print("overlay result: " + value.dump());
        if (auto* scenes = platform::services().scenes) scenes->hideOverlay();
    };
    if (w.size() == 3 && w[1] == "picker") {
        long long type = 0;
        if (!whole(w[2], type) || type < Enums::ListTypes::Order || type > Enums::ListTypes::Site) return wrongUsage();
        options.params = {{"thingType", type}};
        manager->showOverlay("selectSomethingOverlay", std::move(options));
        return done();
    }
    if (w.size() == 3 && w[1] == "confirm") {
        options.params = {{"message", w[2]}};
        manager->showOverlay("areYouSureOverlay", std::move(options));
        return done();
    }
    return wrongUsage();
}

// The next camera scan plays these frames; a relative path is taken from the script's own folder.
ScriptOutcome cameraFrames(ScriptRunner& r, const Words& w) {
    if (w.size() != 2) return wrongUsage();
    fs::path frames = w[1];
    if (frames.is_relative()) frames = r.scriptFolder() / frames;
    std::error_code ec;
    if (!fs::exists(frames, ec)) return failed("there is no file or folder " + frames.string());
    camera::playNextScanFrom(frames);
    return done();
}

bool documentExists(const std::string& name) {
    return platform::services().documents && platform::services().documents->exists(name);
}

ScriptOutcome expectFile(ScriptRunner&, const Words& w) {
    if (w.size() != 2) return wrongUsage();
    if (!documentExists(w[1])) return failed(w[1] + " is not in the documents folder");
    return done();
}

ScriptOutcome expectNoFile(ScriptRunner&, const Words& w) {
    if (w.size() != 2) return wrongUsage();
    if (documentExists(w[1])) return failed(w[1] + " is in the documents folder");
    return done();
}

// Whether a file of the documents folder holds a text (settings, the queue, the log: what a key or a password must
// never reach). The text itself is not repeated in the failure. Nothing when the file cannot be read.
std::optional<bool> documentHolds(const std::string& name, const std::string& text) {
    const auto* documents = platform::services().documents;
    const auto content = documents ? documents->read(name) : std::nullopt;
    if (!content) return std::nullopt;
    return content->find(text) != std::string::npos;
}

ScriptOutcome expectFileText(ScriptRunner&, const Words& w) {
    if (w.size() != 3) return wrongUsage();
    const auto holds = documentHolds(w[1], w[2]);
    if (!holds) return failed(w[1] + " cannot be read from the documents folder");
    if (!*holds) return failed(w[1] + " does not hold the text");
    return done();
}

ScriptOutcome expectNoFileText(ScriptRunner&, const Words& w) {
    if (w.size() != 3) return wrongUsage();
    const auto holds = documentHolds(w[1], w[2]);
    if (!holds) return failed(w[1] + " cannot be read from the documents folder");
    if (*holds) return failed(w[1] + " holds the text");
    return done();
}

// Copies the documents folder's files whose names begin with PREFIX into the output folder, so that what a job
// file held can still be compared once the upload has removed it.
ScriptOutcome keepFiles(ScriptRunner& r, const Words& w) {
    if (w.size() != 2 || w[1].empty() || w[1].find('/') != std::string::npos) return wrongUsage();
    const auto* documents = platform::services().documents;
    if (!documents) return failed("there is no documents folder");
    std::error_code ec;
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(documents->root(), ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.rfind(w[1], 0) != 0) continue;
        if (!fs::copy_file(entry.path(), r.outputFolder() / name, fs::copy_options::overwrite_existing, ec))
            return failed("cannot keep " + name + ": " + ec.message());
        ++kept;
    }
    if (kept == 0) return failed("no file of the documents folder begins with " + w[1]);
    return done();
}

// A message in the outbox of the documents folder that holds every text given.
ScriptOutcome expectMail(ScriptRunner&, const Words& w) {
    if (w.size() < 2) return wrongUsage();
    const auto* documents = platform::services().documents;
    std::error_code ec;
    const fs::path outbox = documents ? documents->root() / "outbox" : fs::path();
    for (const auto& entry : fs::directory_iterator(outbox, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        bool all = true;
        for (std::size_t i = 1; i < w.size() && all; ++i) all = text.str().find(w[i]) != std::string::npos;
        if (all) return done();
    }
    return failed("no message in the outbox holds every text given");
}

ScriptOutcome screenshot(ScriptRunner& r, const Words& w) {
    if (auto bad = outputName(w, ".png"); bad.wrongUsage || !bad.failure.empty()) return bad;
    std::string error;
    if (!r.driver().screenshot((r.outputFolder() / w[1]).string(), &error))
        return failed("cannot write " + w[1] + ": " + error);
    return done();
}

ScriptOutcome dump(ScriptRunner& r, const Words& w) {
    if (auto bad = outputName(w, ".json"); bad.wrongUsage || !bad.failure.empty()) return bad;
    std::string error;
    if (!r.driver().dump((r.outputFolder() / w[1]).string(), &error)) return failed(error);
    return done();
}

// Opens a dialog as the screens would, so that it can be tried before they exist; its completion logs what it
// received.
ScriptOutcome dialogAlert(ScriptRunner&, const Words& w) {
    if (w.size() < 3 || w[1] != "alert") return wrongUsage();
    lib::AlertOptions options;
    options.msg = w[2];
    if (w.size() > 3) options.buttons = std::vector<std::string>(w.begin() + 3, w.end());
    options.handler = [](const nlohmann::ordered_json& result, const nlohmann::ordered_json&,
                         const nlohmann::ordered_json&) {
        const bool hasIndex = result.is_object() && result.contains("index");
        lib::print("dialog result: " + (hasIndex ? result["index"].dump() : std::string("none")));
    };
    lib::showAlert(options);
    return done();
}

ScriptOutcome dialogNumber(ScriptRunner&, const Words& w) { return openPrompt("number", w[1]); }
ScriptOutcome dialogText(ScriptRunner&, const Words& w) { return openPrompt("text", w[1]); }

// Whether line begins with the words of name, followed by its end, a space or a tab.
bool beginsWith(const std::string& line, const std::string& name) {
    return line.compare(0, name.size(), name) == 0 &&
           (line.size() == name.size() || line[name.size()] == ' ' || line[name.size()] == '\t');
}

}  // namespace

const std::vector<ScriptCommand>& ScriptRunner::commands() {
    static const std::vector<ScriptCommand> table = {
        {"tap", "tap X Y | tap \"TEXT\"",
         "a tap at content coordinates, or at the centre of the top-most visible object showing exactly TEXT", tap},
        {"press", "press X Y", "a touch begins at content coordinates", press},
        {"move", "move X Y", "the touch moves", move},
        {"release", "release X Y", "the touch ends", release},
        {"drag", "drag X1 Y1 X2 Y2", "a touch from one point to the other, in steps", drag},
        {"key", "key CODE [shift]", "a native key code, down then up, with the key name the platform gives it", key},
        {"keyname", "keyname NAME [shift]", "a key by its name (keyname back), with the code the platform gives it",
         keyname},
        {"type", "type TEXT", "each letter or digit as the native codes of the active key table", type},
        {"wait", "wait MS", "moves the clock on by MS, running everything that falls due", wait},
        {"sleep", "sleep MS", "lets MS of real time pass, the clock moving along", sleep},
        {"settle", "settle", "runs until nothing more falls due within a second (at most 10 s of real time)",
         settle},
        {"suspend", "suspend", "the platform sends the app to the background", suspend},
        {"resume", "resume", "the platform brings the app back", resume},
        {"expect-text", "expect-text \"TEXT\"", "a visible object shows exactly TEXT", expectText},
        {"expect-no-text", "expect-no-text \"TEXT\"", "no visible object shows exactly TEXT", expectNoText},
        {"expect-log", "expect-log \"TEXT\"", "some log line (buffered or in the log file) contains TEXT", expectLog},
        {"expect-log-count", "expect-log-count N \"TEXT\"", "exactly N log lines contain TEXT", expectLogCount},
        {"await-text", "await-text \"TEXT\" [MS]",
         "lets real time pass until a visible object shows exactly TEXT; fails after MS (default 15000)", awaitText},
        {"await-log", "await-log N \"TEXT\" [MS]",
         "lets real time pass until at least N log lines contain TEXT; fails after MS (default 15000)", awaitLog},
        {"expect-json", "expect-json NAME KEY VALUE (VALUE written as JSON)",
         "the documents folder's file NAME is a JSON record whose member KEY is VALUE, compared as written",
         expectJson},
        {"send-tcp", "send-tcp PORT TEXT",
         "a network scanner: connects to 127.0.0.1:PORT, sends TEXT and a line feed, and closes", sendTcp},
        {"expect-queue", "expect-queue PREFIX N", "the upload queue holds N jobs of the kind with that file prefix",
         expectQueue},
        {"expect-job", "expect-job PREFIX N KEY VALUE (VALUE written as JSON)",
         "the kind's Nth queued job file holds VALUE at KEY, a member name or a JSON pointer", expectJob},
        {"overlay", "overlay picker N (1 orders, 2 suppliers, 3 sites) | overlay confirm \"MESSAGE\" | overlay camera",
         "opens the list picker, the confirmation or the camera scanner as the screens do; its result is logged",
         overlay},
        {"camera", "camera FILE-OR-DIR",
         "the next camera scan plays these frames (a relative path is taken from the script's folder)",
         cameraFrames},
        {"expect-file", "expect-file NAME", "the documents folder holds the file NAME", expectFile},
        {"expect-no-file", "expect-no-file NAME", "the documents folder holds no file NAME", expectNoFile},
        {"expect-file-text", "expect-file-text NAME \"TEXT\"", "the documents folder's file NAME holds TEXT",
         expectFileText},
        {"expect-no-file-text", "expect-no-file-text NAME \"TEXT\"",
         "the documents folder's file NAME does not hold TEXT", expectNoFileText},
        {"keep-files", "keep-files PREFIX",
         "copies the documents folder's files whose names begin with PREFIX into the screenshots folder", keepFiles},
        {"expect-mail", "expect-mail \"TEXT\" [\"TEXT\" ...]",
         "a message in outbox/ of the documents folder holds every TEXT", expectMail},
        {"screenshot", "screenshot NAME.png", "the content area as drawn, at twice its size", screenshot},
        {"dump", "dump NAME.json", "every display object: type, bounds, text, enabled, visible, opacity", dump},
        {"dialog", "dialog alert \"MESSAGE\" [\"LABEL\" ...] | dialog number {OPTIONS} | dialog text {OPTIONS}",
         "opens an alert with a button per LABEL (default OK); a touched button's index is logged", dialogAlert},
        {"dialog number", "dialog number {OPTIONS} (a JSON object)",
         "opens the number prompt with the rest of the line as its options; its result is logged", dialogNumber,
         true},
        {"dialog text", "dialog text {OPTIONS} (a JSON object)",
         "opens the text prompt with the rest of the line as its options; the length of its text is logged",
         dialogText, true},
    };
    return table;
}

std::string ScriptRunner::help() {
    std::string out =
        "script commands (--script FILE), one a line; # starts a comment, a text with spaces goes in double quotes:\n";
    for (const ScriptCommand& c : commands()) out += "  " + c.usage + "\n      " + c.help + "\n";
    return out;
}

ScriptRunner::ScriptRunner(Driver& driver, fs::path outputFolder) : m_driver(driver), m_output(std::move(outputFolder)) {}

std::string ScriptRunner::runLine(const std::string& line) {
    const ScriptCommand* command = nullptr;
    Words w;
    for (const ScriptCommand& c : commands())
        if (c.verbatim && beginsWith(line, c.name)) {
            command = &c;
            w = {c.name, line.substr(c.name.size())};
            break;
        }
    if (!command) {
        std::string error;
        if (!splitWords(line, w, &error)) return error;
        if (w.empty()) return {};
        for (const ScriptCommand& c : commands())
            if (!c.verbatim && c.name == w[0]) {
                command = &c;
                break;
            }
        if (!command) return "unknown command";
    }
    ScriptOutcome outcome = command->run(*this, w);
    if (outcome.wrongUsage) return "usage: " + command->usage + outcome.failure;
    return outcome.failure;
}

int ScriptRunner::run(std::istream& script, const std::string& name, std::string* failure) {
    m_scriptFolder = fs::absolute(fs::path(name)).parent_path();
    std::string line;
    int number = 0;
    while (std::getline(script, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string reason = runLine(line.substr(first));
        // SIGINT or SIGTERM during a line (a sleep, an await-text): the run ends there, as the app does.
        if (m_driver.stopping()) reason = "stopped by a signal; the rest of the script is not run";
        if (!reason.empty()) {
            if (failure) *failure = name + ":" + std::to_string(number) + ": " + line.substr(first) + ": " + reason;
            return 1;
        }
    }
    return 0;
}

}  // namespace app
