// The scripted mode's command table: every command's line of --help, and the failures of lines that do not fit
// a command (tests and users read these texts, so they stay exactly as they are).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ScriptRunner.h"
#include "support/TestApp.h"

namespace {

// Holds the scripted mode's commands to two texts: the failures a user reads and the rows of the
// hand-written docs. The first test feeds script lines to one runner over one test app and
// compares each returned failure in full, so a changed word or comma fails it. The second starts
// from the runner's own command list and looks each name up in text gathered by two helpers: one
// reads a file of the source tree, the other cuts the first cells out of a section's table. The
// two tests share no state.
TEST(ScriptCommands, ALineThatDoesNotFitItsCommandFailsWithItsUsage) {
    struct Case {
        const char* line;
        const char* failure;
    };
    // Some cases pin which check comes first. With no ST job queued, "expect-job ST 1 a nope"
    // fails on its value and "expect-job ST 1 a 1" on the missing job, so the JSON is judged
    // before the queue. The dialog cases show that options belong to a kind: maxLength is known to
    // number, where -1 is a wrong value, but unknown to text.
    const std::vector<Case> cases = {
        {"tap", R"(usage: tap X Y | tap "TEXT")"},
        {R"(tap "Nowhere")", R"(no object a finger can reach shows exactly "Nowhere")"},
        {R"(tap "unclosed)", "a quoted text is not closed"},
        {"press 1", "usage: press X Y"},
        {"move x y", "usage: move X Y"},
        {"release", "usage: release X Y"},
        {"drag 1 2 3", "usage: drag X1 Y1 X2 Y2"},
        {"key", "usage: key CODE [shift]"},
        {"keyname", "usage: keyname NAME [shift]"},
        {"keyname bakc", R"(the platform's key table has no key named "bakc")"},
        {"type", "usage: type TEXT"},
        {"type a-b", "cannot type '-': only letters and digits"},
        {"wait", "usage: wait MS"},
        {"sleep", "usage: sleep MS"},
        {"settle now", "usage: settle"},
        {"suspend 1", "usage: suspend"},
        {"resume x", "usage: resume"},
        {"expect-text", R"(usage: expect-text "TEXT")"},
        {"expect-no-text a b", R"(usage: expect-no-text "TEXT")"},
        {R"(expect-no-text "Stock Take")", R"("Stock Take" is shown)"},
        {"expect-log", R"(usage: expect-log "TEXT")"},
        {R"(expect-log "never said")", R"(no log line contains "never said")"},
        {"expect-log-count", R"(usage: expect-log-count N "TEXT")"},
        {R"(expect-log-count 1 "never said")", R"(0 log lines contain "never said", not 1)"},
        {"await-text", R"(usage: await-text "TEXT" [MS])"},
        {"await-log", R"(usage: await-log N "TEXT" [MS])"},
        {"expect-json", "usage: expect-json NAME KEY VALUE (VALUE written as JSON)"},
        {"expect-json a b notjson", "the value notjson is not JSON"},
        {"expect-json ../x site 1", "usage: expect-json NAME KEY VALUE (NAME a file of the documents folder)"},
        {"expect-json nothing.json site 1", "nothing.json is missing: it is not in the documents folder"},
        {"send-tcp", "usage: send-tcp PORT TEXT"},
        {"expect-queue", "usage: expect-queue PREFIX N"},
        {"expect-queue ST 1", "the upload queue holds 0 ST jobs, not 1"},
        {"expect-job", "usage: expect-job PREFIX N KEY VALUE (VALUE written as JSON)"},
        {"expect-job ST 1 a nope", "the value nope is not JSON"},
        {"expect-job ST 1 a 1", "the upload queue holds no ST job 1"},
        {"overlay",
         R"(usage: overlay picker N (1 orders, 2 suppliers, 3 sites) | overlay confirm "MESSAGE" | overlay camera)"},
        {"camera", "usage: camera FILE-OR-DIR"},
        {"camera nothing-here", "there is no file or folder ./nothing-here"},
        {"expect-file", "usage: expect-file NAME"},
        {"expect-no-file a b", "usage: expect-no-file NAME"},
        {"expect-file nothing.json", "nothing.json is not in the documents folder"},
        {"expect-file-text", R"(usage: expect-file-text NAME "TEXT")"},
        {"expect-no-file-text a", R"(usage: expect-no-file-text NAME "TEXT")"},
        {"expect-file-text nothing.json x", "nothing.json cannot be read from the documents folder"},
        {"keep-files", "usage: keep-files PREFIX"},
        {"keep-files ZZ", "no file of the documents folder begins with ZZ"},
        {"expect-mail", R"(usage: expect-mail "TEXT" ["TEXT" ...])"},
        {"expect-mail x", "no message in the outbox holds every text given"},
        {"screenshot", "usage: screenshot NAME.png"},
        {"screenshot ../x.png",
         "screenshot ../x.png: paths are not allowed, only a file name (it is written to the --screenshots folder)"},
        {"dump", "usage: dump NAME.json"},
        {"dump a/b.json",
         "dump a/b.json: paths are not allowed, only a file name (it is written to the --screenshots folder)"},
        {"dialog", R"(usage: dialog alert "MESSAGE" ["LABEL" ...] | dialog number {OPTIONS} | dialog text {OPTIONS})"},
        {"dialog number [1]", "usage: dialog number {OPTIONS} (a JSON object)"},
        {R"(dialog number {"frob": 1})", "usage: dialog number {OPTIONS} (a JSON object): unknown option frob"},
        {R"(dialog number {"maxLength": -1})",
         "usage: dialog number {OPTIONS} (a JSON object): option maxLength has the wrong kind of value"},
        {R"(dialog number {"titleString": 3})",
         "usage: dialog number {OPTIONS} (a JSON object): option titleString has the wrong kind of value"},
        {R"(dialog text {"maxLength": 3})", "usage: dialog text {OPTIONS} (a JSON object): unknown option maxLength"},
        {R"(dialog text {"initialValue": 1})",
         "usage: dialog text {OPTIONS} (a JSON object): option initialValue has the wrong kind of value"},
        {"dialog text x", "usage: dialog text {OPTIONS} (a JSON object)"},
        {"frobnicate", "unknown command"},
    };
    // One app serves all the cases in order, so a case must leave the screen, queue, log and
    // documents as later ones expect: "Stock Take" shown, no ST job, no line with "never said", no
    // nothing.json.
    test::TestApp t;
    app::ScriptRunner runner(t.driver(), t.root());
    // EXPECT rather than ASSERT, so one wrong text does not hide those after it; the script line
    // is printed to tell which case failed.
    for (const auto& c : cases) EXPECT_EQ(runner.runLine(c.line), c.failure) << c.line;
}

// A file that cannot be opened gives an empty string, not an error, so a caller that needs the
// file must check for that.
std::string fileText(const std::string& name) {
    std::ifstream in(std::string(BRINDLE_SOURCE_DIR) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first cells of the table rows of a section (from its heading to the next "## "), where each command's forms
// are written.
std::string commandForms(const std::string& doc, std::string::size_type begin) {
    // The search starts past the heading and wants a space after two hashes, so a "### " heading
    // does not end the section. With the heading at 40 and the next one's line break at 100, 60
    // characters are taken. In the last section find gives npos, and substr cuts the huge length
    // down to the end of the text.
    std::istringstream section(doc.substr(begin, doc.find("\n## ", begin + 1) - begin));
    std::string forms, row;
    // Only rows whose first cell opens with a backtick count, which drops the table's heading and
    // its dashes. "| `wait MS` | waits |" gives "| `wait MS`". A bar written as \| inside the cell
    // does not end it, since " | " needs a space before the bar.
    while (std::getline(section, row))
        if (row.rfind("| `", 0) == 0) forms += row.substr(0, row.find(" | ", 1)) + "\n";
    return forms;
}

// The documentation's table of script commands is written by hand: a command added to the table without a row
// there would be known only to --help. A branch documents a new command in a "## New: " section at the end of the
// README until the lead moves it into docs/scripted-mode.md, so a row there counts too.
TEST(ScriptCommands, EveryCommandHasItsRowInTheDocs) {
    const std::string doc = fileText("docs/scripted-mode.md");
    ASSERT_FALSE(doc.empty()) << "docs/scripted-mode.md is not in " << BRINDLE_SOURCE_DIR;
    const auto begin = doc.find("## Commands");
    // Must stop the test here: substr throws when it is given npos as its start.
    ASSERT_NE(begin, std::string::npos);
    std::string forms = commandForms(doc, begin);
    const std::string readme = fileText("README.md");
    // The match begins at the line break, so at + 1 is the heading itself, and searching again
    // from there finds the next such section.
    for (auto at = readme.find("\n## New: "); at != std::string::npos; at = readme.find("\n## New: ", at + 1))
        forms += commandForms(readme, at + 1);
    // The backtick before the name and the space or backtick after it make the match a whole word:
    // a row for `keyname NAME` does not stand in for key, nor one for `expect-log-count N` for
    // expect-log.
    for (const app::ScriptCommand& c : app::ScriptRunner::commands())
        EXPECT_TRUE(forms.find("`" + c.name + " ") != std::string::npos ||
                    forms.find("`" + c.name + "`") != std::string::npos)
            << c.name;
}

}  // namespace
