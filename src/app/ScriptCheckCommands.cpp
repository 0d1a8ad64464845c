// The commands that check what the app shows, logged, stored, queued or mailed.

#include "app/ScriptCommands.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "modules/core/jobKinds.h"
#include "modules/core/lib.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/jobs.h"
#include "platform/os/Documents.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Services.h"

namespace app::script {

namespace fs = std::filesystem;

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

namespace {

// The job kind whose files carry prefix; 0 for none.
int jobTypeOfPrefix(const std::string& prefix) {
    for (const auto& [kind, p] : jobKinds::record.filePrefix)
        if (p == prefix) return kind;
    return 0;
}

}  // namespace

ScriptOutcome expectQueue(ScriptRunner&, const Words& w) {
    long long n = 0;
    if (w.size() != 3 || !whole(w[2], n) || n < 0) return wrongUsage();
    const auto& queue = uploadQueue::record.tPendingUploads;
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
    const auto& queue = uploadQueue::record.tPendingUploads;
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

namespace {

bool documentExists(const std::string& name) {
    return platform::services().documents && platform::services().documents->exists(name);
}

}  // namespace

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

namespace {

// Whether a file of the documents folder holds a text (settings, the queue, the log: what a key or a password must
// never reach). The text itself is not repeated in the failure. Nothing when the file cannot be read.
std::optional<bool> documentHolds(const std::string& name, const std::string& text) {
    const auto* documents = platform::services().documents;
    const auto content = documents ? documents->read(name) : std::nullopt;
    if (!content) return std::nullopt;
    return content->find(text) != std::string::npos;
}

}  // namespace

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

}  // namespace app::script
