#pragma once
// What the script commands share: the helpers that read a command's words and the function of each command, which
// ScriptRunner::commands() lists. Each kind of command lives in a file of its own.

#include <string>
#include <vector>

#include "app/ScriptRunner.h"

namespace app::script {

using Words = std::vector<std::string>;

inline ScriptOutcome done() { return {}; }
inline ScriptOutcome failed(std::string why) { return {std::move(why)}; }
// The line does not fit the command; detail, when given, follows the usage.
inline ScriptOutcome wrongUsage(std::string detail = {}) { return {std::move(detail), true}; }

bool number(const std::string& s, double& out);
bool whole(const std::string& s, long long& out);
bool coords(const Words& w, std::size_t from, std::size_t count, double* out);
// A line of the command alone, or followed by "shift".
inline bool withOptionalShift(const Words& w) { return w.size() == 2 || (w.size() == 3 && w[2] == "shift"); }
// A file name for the output folder: a plain name ending in ext, never a path that leaves it.
ScriptOutcome outputName(const Words& w, const std::string& ext);

// The commands, one function each, in the order of the table.
ScriptOutcome tap(ScriptRunner&, const Words& w);
ScriptOutcome press(ScriptRunner&, const Words& w);
ScriptOutcome move(ScriptRunner&, const Words& w);
ScriptOutcome release(ScriptRunner&, const Words& w);
ScriptOutcome drag(ScriptRunner&, const Words& w);
ScriptOutcome key(ScriptRunner&, const Words& w);
ScriptOutcome keyname(ScriptRunner&, const Words& w);
ScriptOutcome type(ScriptRunner&, const Words& w);
ScriptOutcome text(ScriptRunner&, const Words& w);
ScriptOutcome wait(ScriptRunner&, const Words& w);
ScriptOutcome sleep(ScriptRunner&, const Words& w);
ScriptOutcome settle(ScriptRunner&, const Words& w);
ScriptOutcome suspend(ScriptRunner&, const Words& w);
ScriptOutcome resume(ScriptRunner&, const Words& w);
ScriptOutcome expectText(ScriptRunner&, const Words& w);
ScriptOutcome expectNoText(ScriptRunner&, const Words& w);
ScriptOutcome expectLog(ScriptRunner&, const Words& w);
ScriptOutcome expectLogCount(ScriptRunner&, const Words& w);
ScriptOutcome awaitText(ScriptRunner&, const Words& w);
ScriptOutcome awaitLog(ScriptRunner&, const Words& w);
ScriptOutcome expectJson(ScriptRunner&, const Words& w);
ScriptOutcome sendTcp(ScriptRunner&, const Words& w);
ScriptOutcome expectQueue(ScriptRunner&, const Words& w);
ScriptOutcome expectJob(ScriptRunner&, const Words& w);
ScriptOutcome overlay(ScriptRunner&, const Words& w);
ScriptOutcome cameraFrames(ScriptRunner&, const Words& w);
ScriptOutcome expectFile(ScriptRunner&, const Words& w);
ScriptOutcome expectNoFile(ScriptRunner&, const Words& w);
ScriptOutcome expectFileText(ScriptRunner&, const Words& w);
ScriptOutcome expectNoFileText(ScriptRunner&, const Words& w);
ScriptOutcome keepFiles(ScriptRunner&, const Words& w);
ScriptOutcome expectMail(ScriptRunner&, const Words& w);
ScriptOutcome screenshot(ScriptRunner&, const Words& w);
ScriptOutcome dump(ScriptRunner&, const Words& w);
ScriptOutcome dialogAlert(ScriptRunner&, const Words& w);
ScriptOutcome dialogNumber(ScriptRunner&, const Words& w);
ScriptOutcome dialogText(ScriptRunner&, const Words& w);

}  // namespace app::script
