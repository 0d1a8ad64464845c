#include "platform/os/BuildSettings.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/os/Credentials.h"
#include "platform/os/Documents.h"
#include "platform/os/ResourceFinder.h"

namespace platform {

namespace fs = std::filesystem;

BuildSettings::Places BuildSettings::defaultPlaces(const std::string& commandLinePath, const fs::path& userFolder) {
    Places p;
    p.commandLine = commandLinePath;
    if (const char* env = std::getenv("BRINDLE_BUILD_SETTINGS"); env && *env) p.environment = env;
    p.userFolder = userFolder;
    p.programFolder = ResourceFinder::programFolder();
    return p;
}

std::vector<BuildSettings::Location> BuildSettings::candidates(const Places& places) {
    std::vector<Location> c;
    if (!places.commandLine.empty()) return {{places.commandLine, "named by --build-settings"}};
    if (!places.environment.empty()) return {{places.environment, "named by BRINDLE_BUILD_SETTINGS"}};
    if (!places.userFolder.empty())
        c.push_back({places.userFolder / "build-settings.json", "the user's config folder"});
    if (!places.systemFolder.empty())
        c.push_back({places.systemFolder / "build-settings.json", "the system's settings folder", true});
    c.push_back(
        {places.programFolder.empty() ? fs::path("build-settings.json") : places.programFolder / "build-settings.json",
         "beside the program"});
    return c;
}

BuildSettings::Location BuildSettings::locate(const Places& places) {
    const auto c = candidates(places);
    for (const auto& location : c) {
        // Anything under the name counts, a link or a FIFO too: it is what someone put there, and reading it
        // reports what is wrong with it rather than passing silently to the next place.
        struct stat st {};
        if (::lstat(location.file.c_str(), &st) == 0) return location;
    }
    return c.back();
}

fs::path BuildSettings::locate(const std::string& commandLinePath) {
    return locate(defaultPlaces(commandLinePath, CredentialStore::defaultConfigFolder())).file;
}

std::string BuildSettings::describe(const Places& places) {
    std::string text;
    for (const auto& location : candidates(places)) {
        if (!text.empty()) text += ", then ";
        text += location.file.string() + " (" + location.place + ")";
    }
    return text;
}

BuildSettings BuildSettings::find(const Places& places, std::string* error) {
    const Location where = locate(places);
    BuildSettings s = load(where, error);
    s.searched = describe(places);
    if (s.found || !error || error->empty()) return s;
    // A file that is there but refused ends the search: say so, rather than list places that were never tried.
    struct stat st {};
    if (::lstat(where.file.c_str(), &st) != 0) {
        *error += "; build settings are looked for in " + s.searched;
        return s;
    }
    const auto c = candidates(places);
    std::string later;
    for (auto it = std::find_if(c.begin(), c.end(), [&](const Location& l) { return l.file == where.file; });
         it != c.end(); ++it) {
        if (it->file == where.file) continue;
        if (!later.empty()) later += ", ";
        later += it->file.string();
    }
    if (!later.empty()) *error += "; the later places (" + later + ") were not tried";
    return s;
}

namespace {

std::size_t skipSpace(const std::string& t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    return i;
}

// The end (the closing quote) of the JSON string that opens at i, or npos.
std::size_t stringEnd(const std::string& t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i;
    }
    return std::string::npos;
}

// Takes the text of the top-level member name of the JSON object in text, when it is a string (the last one, as
// the parser would), and overwrites every such value with 'x' in place: the parser that reads the rest never holds
// the secret in buffers of its own, which are let go without being wiped. Escapes are taken as they stand. Text
// that is no object is left alone for the parser to report.
std::optional<Secret> takeStringMember(std::string& text, std::string_view name) {
    std::optional<Secret> found;
    std::size_t i = skipSpace(text, 0);
    if (i >= text.size() || text[i] != '{') return found;
    i = skipSpace(text, i + 1);
    while (i < text.size() && text[i] == '"') {
        const std::size_t keyEnd = stringEnd(text, i);
        if (keyEnd == std::string::npos) return found;
        const bool wanted = std::string_view(text).substr(i + 1, keyEnd - i - 1) == name;
        i = skipSpace(text, keyEnd + 1);
        if (i >= text.size() || text[i] != ':') return found;
        i = skipSpace(text, i + 1);
        if (i >= text.size()) return found;
        if (text[i] == '"') {
            const std::size_t end = stringEnd(text, i);
            if (end == std::string::npos) return found;
            if (wanted) {
                found.emplace(std::string_view(text).substr(i + 1, end - i - 1));
                std::fill(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          text.begin() + static_cast<std::ptrdiff_t>(end), 'x');
            }
            i = end + 1;
        } else {
            // Any other value: up to the comma or brace that ends it, strings and nesting skipped whole.
            int depth = 0;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if (c == '"') {
                    i = stringEnd(text, i);
                    if (i == std::string::npos) return found;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    if (depth == 0) break;
                    --depth;
                } else if (c == ',' && depth == 0) {
                    break;
                }
            }
        }
        i = skipSpace(text, i);
        if (i >= text.size() || text[i] != ',') return found;
        i = skipSpace(text, i + 1);
    }
    return found;
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string userText(uid_t uid) {
    std::string text = "uid " + std::to_string(uid);
    struct passwd pw {
    }, *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        text = std::string(pw.pw_name) + " (" + text + ")";
    return text;
}

// A group of the owner's own name with no other member (a user private group) lets nobody else write.
bool privateGroup(uid_t owner, gid_t group) {
    char pwBuffer[4096], grBuffer[16384];
    struct passwd pw {
    }, *user = nullptr;
    struct group gr {
    }, *found = nullptr;
    if (::getpwuid_r(owner, &pw, pwBuffer, sizeof pwBuffer, &user) != 0 || !user) return false;
    if (::getgrgid_r(group, &gr, grBuffer, sizeof grBuffer, &found) != 0 || !found) return false;
    if (std::strcmp(found->gr_name, user->pw_name) != 0 || user->pw_gid != group) return false;
    for (char** member = found->gr_mem; *member; ++member)
        if (std::strcmp(*member, user->pw_name) != 0) return false;
    return true;
}

// Why someone other than root or the user running Brindle could have put the file there or changed it (the file
// or the folder it lies in is theirs, or writable by others), or nothing. The file names the host the terminal
// access key is sent to, so such a file is never used.
std::string untrusted(const fs::path& file) {
    const uid_t self = ::geteuid();
    auto foreignOwner = [&](uid_t uid) { return uid != 0 && uid != self; };
    auto othersWrite = [](const struct stat& st) {
        return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !privateGroup(st.st_uid, st.st_gid));
    };
    struct stat st {};
    // Reading it says what is wrong with a missing file or a link that is not followed.
    if (::lstat(file.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return {};
    if (foreignOwner(st.st_uid))
        return file.string() + " is owned by " + userText(st.st_uid) + ", neither root nor the user running Brindle";
    if (othersWrite(st))
        return "users other than its owner can write " + file.string() + " (mode " + modeText(st.st_mode) + ")";
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return {};
    if (foreignOwner(dir.st_uid))
        return "it lies in the folder " + folder.string() + ", which is owned by " + userText(dir.st_uid) +
               ", neither root nor the user running Brindle";
    if (othersWrite(dir))
        return "it lies in the folder " + folder.string() + ", which users other than its owner can write (mode " +
               modeText(dir.st_mode) + ")";
    return {};
}

}  // namespace

BuildSettings BuildSettings::load(const fs::path& file, std::string* error) { return load(Location{file, ""}, error); }

BuildSettings BuildSettings::load(const Location& location, std::string* error) {
    BuildSettings s;
    const fs::path& file = location.file;
    s.file = file;
    s.place = location.place;
    // Under /etc a link is a normal deployment (a configuration tool links a site's file into place). Only root can
    // make one in a folder that only root can change, so such a link is followed there; any other is refused.
    fs::path readFrom = file;
    if (location.systemFolder) {
        struct stat link {
        }, folder{};
        std::error_code ec;
        if (::lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid == 0 &&
            ::stat(file.parent_path().c_str(), &folder) == 0 && folder.st_uid == 0 &&
            (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            const fs::path target = fs::canonical(file, ec);
            if (!ec) readFrom = target;
        }
    }
    // The file and the folder it lies in, and for a link the file it names and that file's folder too.
    std::vector<fs::path> checked{file};
    if (readFrom != file) checked.push_back(readFrom);
    for (const fs::path& path : checked) {
        if (const std::string why = untrusted(path); !why.empty()) {
            if (error) *error = "build settings " + file.string() + " is refused: " + why;
            return s;
        }
    }
    std::string problems;
    auto note = [&](const std::string& text) {
        if (!problems.empty()) problems += "; ";
        problems += text;
    };
    std::string readError;
    // Read like a file of the config folder (no link, FIFO or device, at most 1 MB), straight into one buffer, as it
    // holds the API key.
    auto text = readWholeFile(readFrom, &readError);
    if (!text) {
        if (error) *error = "build settings " + file.string() + " cannot be read: " + readError;
        return s;
    }
    s.found = true;
    std::optional<Secret> apiKey = takeStringMember(*text, "apiKey");
    nlohmann::json doc;
    std::string where;
    try {
        doc = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::parse_error& e) {
        // Where the text goes wrong, never what it says there: the library's own message quotes the text.
        const std::size_t at = std::min<std::size_t>(e.byte, text->size());
        const std::size_t before = at > 0 ? at - 1 : 0;
        const auto line = 1 + std::count(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(before), '\n');
        where = ": a syntax error at byte " + std::to_string(e.byte) + " (line " + std::to_string(line) + ")";
        doc = nlohmann::json();
    }
    wipe(*text);
    if (!doc.is_object()) {
        if (error) *error = "build settings " + file.string() + " is not a JSON object" + where;
        return s;
    }
    auto text_ = [&](const char* key, std::string& out, bool required) {
        auto it = doc.find(key);
        if (it == doc.end()) {
            if (required) note(std::string(key) + " is missing");
        } else if (!it->is_string()) {
            note(std::string(key) + " is not text");
        } else {
            out = it->get<std::string>();
        }
    };
    text_("productionHost", s.productionHost, true);
    text_("host", s.host, false);
    if (auto it = doc.find("apiKey"); it == doc.end())
        note("apiKey is missing");
    else if (!it->is_string() || !apiKey)
        note("apiKey is not text");
    else
        s.apiKey = std::move(*apiKey);
    text_("supportMailbox", s.supportMailbox, true);
    text_("caFile", s.caFile, false);
    if (s.host.empty()) s.host = s.productionHost;
    if (auto it = doc.find("logPassword"); it == doc.end()) {
        note("logPassword is missing");
    } else if (!it->is_number_integer()) {
        note("logPassword is not a whole number");
    } else {
        s.logPassword = it->get<long long>();
    }
    if (!s.apiKey.empty()) {
        bool hex = s.apiKey.size() == 32;
        for (char c : s.apiKey.view()) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!hex) note("apiKey is not 32 lowercase hexadecimal characters");
    }
    if (!s.apiKey.empty()) {
        struct stat st {};
        if (::stat(readFrom.c_str(), &st) == 0 && (st.st_mode & S_IROTH)) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            s.warning = "the build settings " + file.string() +
                        " hold the API key and every user of this machine "
                        "can read them (mode " +
                        mode +
                        "); make the file readable by its owner and group only "
                        "(chmod o-r)";
        }
    }
    if (!problems.empty() && error) *error = "build settings " + file.string() + ": " + problems;
    return s;
}

}  // namespace platform
