#include "platform/os/LoadSave.h"

#include <algorithm>

#include "platform/os/Documents.h"
#include "platform/os/Print.h"
#include "platform/os/Services.h"

namespace LoadSave {

std::string encode(const nlohmann::ordered_json& table) {
    return table.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::size_t nestingDepth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::optional<nlohmann::ordered_json> decode(std::string_view text, std::string* error) {
    // A raw NUL byte is never part of a JSON text, but the parser would stop at it and accept what came before.
    if (text.find('\0') != std::string_view::npos) {
        if (error) *error = "the text holds a NUL byte";
        return std::nullopt;
    }
    // Every record the app reads (answers, stored files) is a few levels deep. A text nested far deeper is hostile
    // or damaged, and walking it (printing, copying, comparing) would recurse that deep, so it is refused first.
    if (nestingDepth(text, kMaxNesting) > kMaxNesting) {
        if (error) *error = "the text is nested more than " + std::to_string(kMaxNesting) + " levels deep";
        return std::nullopt;
    }
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::ordered_json::exception& e) {
        // The parser quotes the text it last read; that text may be a credential from an old settings file, so
        // only the position and the kind of fault are kept.
        std::string what = e.what();
        if (auto cut = what.find("; last read"); cut != std::string::npos) what.erase(cut);
        if (error) *error = what;
        return std::nullopt;
    }
}

std::optional<nlohmann::ordered_json> loadTable(std::string_view fileName) {
    auto* docs = platform::services().documents;
    if (!docs) return std::nullopt;
    if (!docs->present(fileName)) {
        platform::print("LoadSave: " + std::string(fileName) + " does not exist");
        return std::nullopt;
    }
    std::string error;
    auto text = docs->read(fileName, &error);
    if (!text) {
        platform::print("LoadSave: cannot read " + std::string(fileName) + ": " + error);
        return std::nullopt;
    }
    auto table = decode(*text, &error);
    if (!table) {
        platform::print("LoadSave: " + std::string(fileName) + " is not readable JSON: " + error);
        return std::nullopt;
    }
    return table;
}

bool saveTable(const nlohmann::ordered_json& table, std::string_view fileName) {
    auto* docs = platform::services().documents;
    if (!docs) return false;
    std::string error;
    if (!docs->write(fileName, encode(table), &error)) {
        platform::print("LoadSave: cannot write " + std::string(fileName) + ": " + error);
        return false;
    }
    return true;
}

}  // namespace LoadSave
