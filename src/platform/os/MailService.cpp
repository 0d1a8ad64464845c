/*
 * Hands a mail to the desktop's mail program or, when none is installed, writes it as a complete
 * MIME message into the outbox of the documents folder. compose searches the configured path for
 * xdg-email and picks one of the two routes. The launch route passes the fields as program
 * arguments; the outbox route reads the attachment, builds the message text and stores it under a
 * name made from the clock and a running number. Both return a path on success and an empty string
 * on failure, and a missing attachment does not stop the mail.
 */
#include "platform/os/MailService.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/Documents.h"
#include "platform/os/Print.h"

// Passed to execve so that the mail program runs with the app's own environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace platform {

namespace fs = std::filesystem;

namespace {

// Header values never carry a line break, so nothing a user typed can add a header.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

// The loop variable is unsigned because plain char may be signed, and a byte such as 0xC3 would
// then compare as negative and pass for ASCII.
bool isAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Plain ASCII goes out as it is; other text becomes one RFC 2047 encoded word, so "é" (C3 A9)
// gives =?UTF-8?B?w6k=?=. The line length of 0 matters: a break inside the encoded word would
// split the header.
std::string headerText(const std::string& s) {
    std::string clean = oneLine(s);
    if (isAscii(clean)) return clean;
    return "=?UTF-8?B?" + base64Encode(clean, 0) + "?=";
}

// The generator is seeded once and then advances, so successive calls give different tokens; each
// is 16 hex digits, padded with zeros.
std::string randomToken() {
    static std::mt19937_64 rng{std::random_device{}()};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

// The time is written as local time, with %z giving the offset that makes it unambiguous.
std::string rfc5322Date(std::int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S %z", &tm);
    return std::string(buf, n);
}

// MIME text uses CRLF line ends, and they have to be in place before the body is base64-encoded:
// "a\nb" becomes "a\r\nb".
std::string crlfLines(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

std::string base64Encode(const std::string& data, std::size_t lineLength) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t col = 0;
    auto put = [&](char c) {
        // The break is added only when another character follows a full line, so the result never
        // ends in one and callers append their own. A lineLength of 0 gives a single unbroken
        // line.
        if (lineLength && col == lineLength) {
            out += "\r\n";
            col = 0;
        }
        out += c;
        ++col;
    };
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended and overwriting the other
        // bits of the 24-bit group.
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        put(tbl[(v >> 18) & 63]);
        put(tbl[(v >> 12) & 63]);
        put(tbl[(v >> 6) & 63]);
        put(tbl[v & 63]);
    }
    // One or two bytes left over are padded to four characters: "M" gives "TQ==" and "Ma" gives
    // "TWE=".
    if (i < data.size()) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        put(tbl[(v >> 18) & 63]);
        put(tbl[(v >> 12) & 63]);
        put(i + 1 < data.size() ? tbl[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

DesktopMailService::DesktopMailService(const Documents& documents, const Clock& clock, std::string searchPath)
    : m_documents(documents), m_clock(clock), m_searchPath(std::move(searchPath)) {}

std::string DesktopMailService::findProgram(const std::string& name) const {
    std::size_t start = 0;
    // An empty element is skipped rather than taken as the current directory. At the last element
    // end equals size(), so start becomes size() + 1 and the loop ends.
    while (start <= m_searchPath.size()) {
        std::size_t end = m_searchPath.find(':', start);
        if (end == std::string::npos) end = m_searchPath.size();
        std::string dir = m_searchPath.substr(start, end - start);
        if (!dir.empty()) {
            fs::path p = fs::path(dir) / name;
            if (::access(p.c_str(), X_OK) == 0) return p.string();
        }
        start = end + 1;
    }
    return {};
}

// The outbox is used only when no xdg-email is found; a launch that fails returns an empty string.
std::string DesktopMailService::compose(const MailMessage& message) {
    if (auto program = findProgram("xdg-email"); !program.empty()) return spawnMailer(program, message);
    return writeToOutbox(message);
}

std::string DesktopMailService::spawnMailer(const std::string& program, const MailMessage& message) {
    // Every value goes in as its own argument: no shell ever reads them.
    std::vector<std::string> args{program, "--utf8", "--subject", oneLine(message.subject), "--body", message.body};
    if (!message.attachment.empty()) {
        // Only a regular file of the folder is handed on: a link would attach whatever it points to.
        if (auto p = m_documents.pathFor(message.attachment); p && m_documents.exists(message.attachment)) {
            args.push_back("--attach");
            args.push_back(p->string());
        } else if (m_documents.present(message.attachment)) {
            print("mail: the attachment " + message.attachment + " is not a regular file; sending without it");
        }
    }
    args.push_back(oneLine(message.recipient));
    // argv points into the strings of args, so args must be complete before this and stay
    // unchanged until execve. Building it before the fork leaves the child nothing to allocate.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Double fork, so that the mail program never becomes a child the app must reap.
    pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // It gets its standard streams and nothing else the app has open: not the connection to the back
            // office, not the log or a job file.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
            ::closefrom(3);
#else
            for (int fd = 3, last = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < last; ++fd) ::close(fd);
#endif
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    // The middle child exits at once, so this wait is short. Its status tells only whether the
    // second fork worked, not how the mail program fared.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return program;
}

std::string DesktopMailService::formatMessage(const MailMessage& message, const std::string& attachmentContent) const {
    // Base64 has no '-' in its alphabet, so no encoded part can contain a line that looks like
    // this boundary.
    const std::string boundary = "brindle-" + randomToken();
    const std::int64_t now = m_clock.unixSeconds();
    std::string m;
    m += "From: Brindle <brindle@localhost>\r\n";
    m += "To: " + headerText(message.recipient) + "\r\n";
    m += "Subject: " + headerText(message.subject) + "\r\n";
    m += "Date: " + rfc5322Date(now) + "\r\n";
    m += "Message-ID: <" + std::to_string(now) + "." + randomToken() + "@brindle.localhost>\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
    m += "\r\n";
    m += "--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=utf-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += base64Encode(crlfLines(message.body)) + "\r\n";
    if (!message.attachment.empty()) {
        const std::string name = oneLine(fs::path(message.attachment).filename().string());
        m += "--" + boundary + "\r\n";
        m += "Content-Type: text/plain; charset=utf-8; name=\"" + name + "\"\r\n";
        m += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        m += base64Encode(attachmentContent) + "\r\n";
    }
    m += "--" + boundary + "--\r\n";
    return m;
}

std::string DesktopMailService::writeToOutbox(const MailMessage& message) {
    // A copy, so that an unreadable attachment can be cleared and formatMessage then leaves out
    // its part.
    MailMessage msg = message;
    std::string content;
    if (!msg.attachment.empty()) {
        std::string error;
        auto data = m_documents.read(msg.attachment, &error);
        if (data) {
            content = std::move(*data);
        } else {
            print("mail: the attachment " + msg.attachment + " cannot be read (" + error + "); sending without it");
            msg.attachment.clear();
        }
    }
    // The counter keeps two mails written by this object within the same second from sharing a
    // name.
    const std::string name =
        "outbox/" + std::to_string(m_clock.unixSeconds()) + "-" + std::to_string(++m_sequence) + ".eml";
    std::string error;
    if (!m_documents.write(name, formatMessage(msg, content), &error)) {
        print("mail: cannot write " + name + ": " + error);
        return {};
    }
    return m_documents.pathFor(name)->string();
}

}  // namespace platform
