// The table of script commands and the --help text made from it.

#include "app/ScriptCommands.h"

namespace app {

using namespace script;

// runLine() finds a line's function here and help() prints the same rows, so a command added to
// the table can be run and is documented at once. Two rows end in true, which sets verbatim, and
// runLine() tries those first against the raw line. So `dialog number {"maxLength": 4}` reaches
// dialogNumber with its quotes intact, while `dialog alert "Hi"` is split into words and matches
// the plain "dialog" row. That row's usage names all three forms, because `dialog` followed by an
// unknown kind also lands in dialogAlert, which answers with that usage.
const std::vector<ScriptCommand>& ScriptRunner::commands() {
    // Built on the first call and kept until the program ends, so the returned reference and the
    // row pointer that runLine() holds stay valid. Each row fills ScriptCommand by position: name,
    // usage, help, run, verbatim. The first three are all strings, so swapping two of them still
    // compiles. A row that leaves out the last value gets verbatim false. Names must stay
    // distinct, since the lookup stops at the first match and a later row of the same name and
    // kind would not be reached.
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
        {"text", "text TEXT",
         "TEXT as a window's text input gives it (capitals and signs as typed), for the text prompt in front", text},
        {"wait", "wait MS", "moves the clock on by MS, running everything that falls due", wait},
        {"sleep", "sleep MS", "lets MS of real time pass, the clock moving along", sleep},
        {"settle", "settle", "runs until nothing more falls due within a second (at most 10 s of real time)", settle},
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
         "the next camera scan plays these frames (a relative path is taken from the script's folder)", cameraFrames},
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
         "opens the number prompt with the rest of the line as its options; its result is logged", dialogNumber, true},
        {"dialog text", "dialog text {OPTIONS} (a JSON object)",
         "opens the text prompt with the rest of the line as its options; the length of its text is logged", dialogText,
         true},
    };
    return table;
}

// Gives each command two lines, in the order of the table: the usage indented by two spaces, then
// the description indented by six. Both strings are inserted as they stand, so a line break inside
// one of them would upset this layout.
std::string ScriptRunner::help() {
    // The syntax told here is kept by two functions: run() skips a line whose first character
    // after blanks is #, and splitWords() handles the double quotes. A # further along a line is
    // an ordinary character, so `tap 10 20 # note` has five words and fails with the usage of tap.
    // Change this sentence together with those functions.
    std::string out =
        "script commands (--script FILE), one a line; # starts a comment, a text with spaces goes in double quotes:\n";
    for (const ScriptCommand& c : commands()) out += "  " + c.usage + "\n      " + c.help + "\n";
    return out;
}

}  // namespace app
