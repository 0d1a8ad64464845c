#pragma once
// The JSON table store: a file of the documents folder loaded as a decoded record and saved JSON-encoded.
// Loading never throws: a missing or unreadable file (a link or a special file among them) gives nothing, and the
// log says why.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace LoadSave {

std::optional<nlohmann::ordered_json> loadTable(std::string_view fileName);

// Replaces the file atomically. False (logged) when it could not be written; the file then holds what it held.
[[nodiscard]] bool saveTable(const nlohmann::ordered_json& table, std::string_view fileName);

// The encoding used for every stored record: compact, and text that is not valid UTF-8 replaced rather than
// refused, so a save can never fail half-way through encoding.
std::string encode(const nlohmann::ordered_json& table);

// The deepest nesting of lists and records any decoded text may have.
inline constexpr std::size_t kMaxNesting = 64;

// How deeply the lists and records of a JSON text nest (brackets inside strings do not count); the scan stops as
// soon as it passes limit. The text need not be valid JSON.
std::size_t nestingDepth(std::string_view text, std::size_t limit = kMaxNesting);

// Decodes text; nothing when it is not JSON or nests deeper than kMaxNesting (the reason in *error).
std::optional<nlohmann::ordered_json> decode(std::string_view text, std::string* error = nullptr);

}  // namespace LoadSave
