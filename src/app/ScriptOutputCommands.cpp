// The commands that write into the output folder: kept files, screenshots, tree dumps.

#include "app/ScriptCommands.h"

#include "platform/os/Documents.h"
#include "platform/os/Services.h"

namespace app::script {

namespace fs = std::filesystem;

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

}  // namespace app::script
